// A story's end through the start-mode loop as the program runs it: a story
// leaves one task waiting in each kind of record that keeps a waiting caller
// (a sound channel, the dummy, a compact-disc track, a movie and its voice,
// a timer, a take, an instance's job, a space take, a ship's order, a text in
// the ticker), then ends. Every caller is answered once, by the record's own
// free or release, and no record answers an old caller later: neither a
// fresh story, whose frames see every record's natural end (the track ends,
// real and game time pass), nor a save game loaded across the end, whose
// restored tasks hear only from what its sections restore.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/general.h"
#include "platform/dshow/seam.h"
#include "platform/dsound/mci.h"
#include "platform/win32/timer.h"
#include "program/gameloop.h"
#include "program/gamesound.h"
#include "program/main.h"
#include "scene/records.h"
#include "script/builtins_args.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "script/values.h"
#include "space/records.h"
#include "space/typesdb.h"
#include "space/space_fixture.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "support/shell.h"
#include "support/syscall_runner.h"
#include "system/cdaudio.h"
#include "system/clock.h"
#include "tools/lib/media_fixtures.h"
#include "tools/lib/types_writer.h"

namespace {

constexpr int32_t kFrameMs = 16;
constexpr int32_t kSpaceCut = 801;  // a path the space take lends the ship's instance
constexpr int32_t kSceneCut = 802;  // a path with a body of its own
constexpr int32_t kMovie = 5;
constexpr int32_t kVoiceMovie = 6;
constexpr int32_t kLanguage = 44;
constexpr int32_t kSlot = 7;
constexpr int32_t kNextStory = 10;  // the start-mode loop runs the same story again
constexpr int32_t kRunEnd = 42;
constexpr int32_t kObjectFreed = 8;        // what an order or a turret answers when its ship goes
constexpr int32_t kSecondRunFrames = 120;  // past every timer's and cut's end

// What a kind's caller hears at the story's end.
enum class AtEnd {
    kAnswered,   // answered while the story stands, once, with the row's value
    kWithStory,  // its record goes in the location reset after the story's tasks: nobody is left to answer
    kAtCall,     // answered at its call: it never waits
};

// What a task restored by a save game loaded across the end hears.
enum class AfterLoad {
    kNothing,    // the section keeps no caller: only a stale record could answer
    kOnce,       // the section restores its caller, whose record answers once in the frames after the load
    kAtLoadEnd,  // the section restores its caller, whose record still works when the loaded story ends
    kAtSave,     // the save itself stops the record and answers its caller
};

// The ids of the world the first story makes.
struct World {
    int32_t scene = 0, take = 0, inst = 0, sector = 0, ship = 0, shipInst = 0, target = 0, spaceTake = 0, cockpit = 0;
};

struct Kind {
    const char* name;
    const char* call;
    std::vector<ScriptValue> (*args)(const World&);
    int tasks;
    AtEnd atEnd;
    int32_t value;  // the answer at the end (kAnswered) or at the call (kAtCall)
    AfterLoad afterLoad;
};

using V = std::vector<ScriptValue>;
ScriptValue I(int32_t n) { return SysCallRunner::Int(n); }

const Kind kKinds[] = {
    // The effect and the samples take the 32 channels, so that the dummy
    // takes the last request.
    {"a looping effect of the table", "SFX_PlaySound", [](const World&) { return V{I(102)}; }, 1, AtEnd::kAnswered, 1,
     AfterLoad::kOnce},
    {"a sample played by id", "SFX_PlaySample", [](const World&) { return V{I(1), I(-1), I(0), I(100), I(5), I(64)}; },
     31, AtEnd::kAnswered, 1, AfterLoad::kOnce},
    {"the dummy", "SFX_PlaySample", [](const World&) { return V{I(2), I(-1), I(0), I(100), I(4), I(64)}; }, 1,
     AtEnd::kAnswered, 1, AfterLoad::kOnce},
    {"a compact-disc track", "CD_PlayTrack", [](const World&) { return V{I(2)}; }, 1, AtEnd::kAnswered, 1,
     AfterLoad::kNothing},
    {"a movie", "MOV_PlayMovie", [](const World&) { return V{I(kMovie)}; }, 1, AtEnd::kWithStory, 0,
     AfterLoad::kAtSave},
    {"a movie's voice", "MOV_PlayMovieVoice",
     [](const World&) {
         return V{I(kVoiceMovie), I(kLanguage), I(1), I(0)};
     },
     1, AtEnd::kWithStory, 0, AfterLoad::kAtSave},
    {"speech", "SP_Speak", [](const World&) { return V{SysCallRunner::Text("hello")}; }, 1, AtEnd::kAtCall, 0,
     AfterLoad::kNothing},
    {"a timer", "TI_Delay", [](const World&) { return V{I(500)}; }, 1, AtEnd::kAnswered, 0, AfterLoad::kOnce},
    {"an interruptible timer", "TI_WaitForInterrupt",
     [](const World&) {
         return V{I(500), I(5)};
     },
     1, AtEnd::kAnswered, 0, AfterLoad::kOnce},
    {"a take", "J3D_TakeStart",
     [](const World& w) {
         return V{I(w.take), I(kSceneCut), I(w.scene)};
     },
     1, AtEnd::kWithStory, 0, AfterLoad::kOnce},
    {"an instance's job", "J3D_JobStartS",
     [](const World& w) {
         return V{I(w.inst), I(kSceneCut), I(0)};
     },
     1, AtEnd::kWithStory, 0, AfterLoad::kOnce},
    // Its take goes with the space objects and frees the cut, which stops the
    // scene engine's take that plays it.
    {"a space take", "SA_StartTake",
     [](const World& w) { return V{I(w.spaceTake), I(kSpaceCut), I(-1), I(w.shipInst), I(0), I(0)}; }, 1,
     AtEnd::kAnswered, B3D_REPLY_TAKE_STOPPED, AfterLoad::kOnce},
    {"a ship's order", "SA_MovePos",
     [](const World& w) {
         return V{I(w.ship), I(0), I(0), I(90000000), I(1000)};
     },
     1, AtEnd::kAnswered, kObjectFreed, AfterLoad::kAtLoadEnd},
    {"a turret's order", "SA_TurretTurnToObject",
     [](const World& w) {
         return V{I(w.ship), I(w.target), I(1), I(60000), I(60000)};
     },
     1, AtEnd::kAnswered, kObjectFreed, AfterLoad::kAtLoadEnd},
    {"a text in the ticker", "INS_CockpitDisplayText",
     [](const World& w) {
         return V{I(w.cockpit), SysCallRunner::Text("12"), I(0)};
     },
     1, AtEnd::kAnswered, 0, AfterLoad::kNothing},
};
constexpr int kKindCount = static_cast<int>(std::size(kKinds));
constexpr int kDummy = 2;

// The first story, its end, the next story (or the loaded one), its end.
enum class Phase { kRun, kEnd, kNext, kNextEnd };

struct HeardAnswer {
    uint32_t handle;
    int32_t value;
    Phase phase;
    bool storyLoaded;
};

// The first story and what was heard.
struct Scenario {
    bool viaLoad = false;
    int32_t module = 0;
    SE_ReturnIntFn storyAnswers = nullptr;  // the script engine's own
    Phase phase = Phase::kRun;
    int run = 1;
    int frame = 0;
    World world;
    std::vector<std::vector<uint32_t>> tasks = std::vector<std::vector<uint32_t>>(kKindCount);
    std::vector<HeardAnswer> heard;             // every answer told to a story task
    std::map<int, std::vector<int32_t>> ended;  // kind -> the results of its tasks that ran to their end
    int32_t worldAnswer = 0;
    uint32_t dummyCaller = 0;  // the task the sound module's dummy held
};
Scenario* s_scenario = nullptr;

void Release(std::vector<ScriptValue>& values) {
    for (ScriptValue& v : values) SV_Release(&v);
}

std::string Arguments(int argc) {
    std::string s;
    for (int i = 0; i < argc; ++i) s += "    getl " + std::to_string(argc + 3) + "\n";
    return s + "    pushw " + std::to_string(argc) + "\n";
}

// A function of the global object that makes the call with its own arguments
// and answers the call's answer.
std::string CallFunction(const std::string& name, const char* call, int argc) {
    return ".func \"" + name + "\" need " + std::to_string(argc + 8) + "\n" + Arguments(argc) + "    sysl \"" + call +
           "\"\n    ret\n";
}

std::string WorldFunction(const char* call, int argc) { return "W_" + std::string(call) + std::to_string(argc); }

// The calls the world is made with.
const std::pair<const char*, int> kWorldCalls[] = {
    {"SFX_SetMusicType", 1}, {"MOV_LoadVoiceInfo", 1}, {"B3D_SceneAlloc", 0},        {"J3D_TakeAlloc", 0},
    {"B3D_InstAlloc", 0},    {"SA_AllocObject", 2},    {"SA_StartObjectInSpace", 2}, {"SA_SetSpaceScene", 2},
    {"SA_GetInst3D", 1},     {"SA_AllocTake", 1},      {"INS_CockpitAlloc", 0},      {"Ruzo_Save", 5},
    {"Ruzo_Load", 2},
};

// Object 9 of the intro story hands each frame to the test; its "Stop"
// tells the test that the story's end began.
std::string StoryText() {
    std::string text = ".func \"_Init\" need 1\n    c0\n    ret\n";
    for (int k = 0; k < kKindCount; ++k) {
        std::vector<ScriptValue> args = kKinds[k].args(World{});
        text += CallFunction("K" + std::to_string(k), kKinds[k].call, static_cast<int>(args.size()));
        Release(args);
    }
    for (const auto& [call, argc] : kWorldCalls) text += CallFunction(WorldFunction(call, argc), call, argc);
    return text + R"(
.object 9
.func "Init" need 1
    c0
    ret
.func "Run" need 1
    c0
    ret
.func "Restart" need 1
    c0
    ret
.func "SaveFinished2" need 1
    c0
    ret
.func "Stop" need 4
    c0
    sysl "Test_Stop"
    ret
.func "Input" need 4
    c0
    sysl "Test_Frame"
    ret
)";
}

int32_t Make(const char* call, std::vector<int32_t> args) {
    Scenario& s = *s_scenario;
    s.worldAnswer = 0;
    SE_RunIntArgs(g_SEContext, s.module, 0, 0, WorldFunction(call, static_cast<int>(args.size())).c_str(),
                  SE_RETURN_INT, static_cast<int32_t>(args.size()), args.data());
    return s.worldAnswer;
}

// Runs a kind's function; the tasks that wait in their call are the kind's.
void StartKind(int k) {
    Scenario& s = *s_scenario;
    const Kind& kind = kKinds[k];
    for (int t = 0; t < kind.tasks; ++t) {
        std::vector<ScriptValue> args = kind.args(s.world);
        std::vector<const ScriptValue*> ptrs;
        for (const ScriptValue& v : args) ptrs.push_back(&v);
        const auto number = static_cast<uint32_t>(k + 1);
        SE_RunValueArgs(g_SEContext, s.module, number, 0, ("K" + std::to_string(k)).c_str(), SE_RETURN_INT,
                        static_cast<int32_t>(args.size()), ptrs.data());
        Release(args);
        SE_ListNode* last = g_SEContext->waiting.tail.pred;
        if (SE_ListIsTask(last) && SE_ListTask(last)->callerNumber == number)
            s.tasks[k].push_back(SE_ListTask(last)->id);
    }
}

void MakeWorld(World& w) {
    Make("SFX_SetMusicType", {1});
    Make("MOV_LoadVoiceInfo", {kLanguage});
    w.scene = Make("B3D_SceneAlloc", {});
    w.take = Make("J3D_TakeAlloc", {});
    w.inst = Make("B3D_InstAlloc", {});
    w.sector = Make("SA_AllocObject", {SA_MT_SECTOR, 0});
    Make("SA_SetSpaceScene", {w.sector, w.scene});
    w.ship = Make("SA_AllocObject", {SA_MT_SHIP, 0});
    Make("SA_StartObjectInSpace", {w.ship, w.sector});
    w.shipInst = Make("SA_GetInst3D", {w.ship});
    w.target = Make("SA_AllocObject", {SA_MT_SHIP, 1});
    Make("SA_StartObjectInSpace", {w.target, w.sector});
    w.spaceTake = Make("SA_AllocTake", {w.sector});
    w.cockpit = Make("INS_CockpitAlloc", {});
}

// The second story's first frame: every record's natural end comes.
void LetEverythingEnd() {
    Mci_SeamFinishPlay();
    DShow_SeamAdvance(600000);
}

Win32TimerSeam s_clock{};

int32_t TestCall(int32_t, SE_Task* task, int32_t call, int32_t, ScriptValue*) {
    Scenario& s = *s_scenario;
    if (call == 1) {  // Test_Stop
        s.phase = s.run == 1 ? Phase::kEnd : Phase::kNextEnd;
        return SE_AnswerInt(g_SEContext, task, 0);
    }
    int32_t result = 0;
    ++s.frame;
    if (s.run == 1) {
        if (s.frame == 1) {
            MakeWorld(s.world);
            for (int k = 0; k < kKindCount; ++k) StartKind(k);
            s.dummyCaller = static_cast<uint32_t>(g_SfxState->dummy->handle);
        } else if (s.frame == 2 && s.viaLoad) {
            Make("Ruzo_Save", {kSlot, 0, 0, 0, 0});
        } else if (s.frame == 3) {
            if (s.viaLoad) Make("Ruzo_Load", {kSlot, 0});
            else result = kNextStory;
        }
    } else {
        if (s.frame == 1) {
            LetEverythingEnd();
            // Real time: every sound and the dummy would be over.
            s_clock.counter += int64_t{100} * 1000000000;
        }
        if (s.frame >= kSecondRunFrames) result = kRunEnd;
    }
    return SE_AnswerInt(g_SEContext, task, result);
}

void TestReturnInt(uint32_t callerNumber, int32_t value) {
    Scenario& s = *s_scenario;
    if (callerNumber == 0) s.worldAnswer = value;
    else s.ended[static_cast<int>(callerNumber) - 1].push_back(value);
}

void StoryAnswerSpy(uint32_t handle, int32_t value) {
    Scenario& s = *s_scenario;
    s.heard.push_back({handle, value, s.phase, g_SEContext->storyName != nullptr});
    s.storyAnswers(handle, value);
}

const char* const kTestCalls[] = {"Test_Frame", "Test_Stop", nullptr};

class StoryEnd : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
        ASSERT_NE(binaryDir, nullptr);
        // The demo's types, samples and bodies, under this test's story.
        session_ =
            std::make_unique<ProgramSession>(std::vector<std::string>{}, StoryText(), std::string(binaryDir) + "/demo");
        const TempGameFolder& folder = session_->Folder();
        WriteSourceCut(folder, kSpaceCut,
                       "path 0 -1\n  key 0x800 1000 0 0 0 0 0 0 0.25\n  key 0x800 -1 65536 0 0 0 0 0 0.25\n");
        WriteSourceCut(folder, kSceneCut,
                       "path 0 500\n  key 0x800 1000 0 0 0 0 0 0 0.25\n  key 0x800 -1 65536 0 0 0 0 0 0.25\n");
        std::filesystem::create_directories(folder.Path() + "/mov");
        std::string error;
        // Sound only: a picture would need a texture to go to.
        MediaMovieSpec soundOnly;
        soundOnly.frames = 0;
        for (int32_t movie : {kMovie, kVoiceMovie}) {
            char name[32];
            std::snprintf(name, sizeof name, "/mov/%05d.dat", movie);
            ASSERT_TRUE(Media_WriteMovie(folder.Path() + name, soundOnly, &error)) << error;
        }
        folder.Write("mov/00044.xml",
                     "<ROOT><l id=\"44\"><p id=\"1\" stream=\"6\"><v id=\"0\" s=\"0\" l=\"60000\"/>"
                     "</p></l></ROOT>");
        DShow_Seam().manualClock = true;
        MciSeamDrive drive;
        drive.letter = 'd';
        drive.tracks = {MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(2, 30, 5)};
        Mci_Seam().drives = {drive};
        ASSERT_EQ(S_OpenCDAudio("d:"), 1);
        // Real time stands still but where the test moves it; each frame is
        // 16 ms of game time.
        s_clock.frequency = 1000000000;
        ASSERT_TRUE(QueryPerformanceCounter(&s_clock.counter));
        Win32_SetTimerSeam(&s_clock);
        S_SetFixedFrameStep(kFrameMs);
        // The ships' engine sounds would take the test's channels over.
        g_SystemState->SysFlags &= ~SYS_FLAG_3D_SOUND;
        // The demo's scout with a second turret, which a story may aim.
        std::string types = ReadSource("data/types/space.types");
        const std::string scoutTurrets = "{0 0 3 {0 0 600 0 NULL 0, 1 0 600 0 NULL 0}}";
        const size_t at = types.find(scoutTurrets);
        ASSERT_NE(at, std::string::npos);
        types.replace(at, scoutTurrets.size(), "{0 0 3 {0 0 600 0 NULL 0, 1 0 600 0 NULL 0}, 2 0 0 {}}");
        ASSERT_TRUE(Tool_WriteTypesFiles(types, folder.Path() + "/types", -1, &error)) << error;
        SA_FreeObjectDB();
        ASSERT_EQ(SA_LoadObjectDB(g_SpaceRoot), 1);
        ASSERT_EQ(SA_GetTypeRecord(SA_MT_SHIP, 0)->field[SA_TF_SHIP_TURRET_COUNT], 2);

        scenario_.viaLoad = GetParam();
        s_scenario = &scenario_;
        SE_Context* ctx = g_SEContext;
        scenario_.module = SB_RegisterEngineModule(ctx, TestCall, kTestCalls, TestReturnInt, nullptr, nullptr);
        ASSERT_GT(scenario_.module, 0);
        scenario_.storyAnswers = ctx->modules[ctx->ownModule].ReturnInt;
        ctx->modules[ctx->ownModule].ReturnInt = StoryAnswerSpy;
    }
    void TearDown() override {
        if (g_SEContext) g_SEContext->modules[g_SEContext->ownModule].ReturnInt = scenario_.storyAnswers;
        S_SetFixedFrameStep(0);
        Win32_SetTimerSeam(nullptr);
        session_.reset();
        s_scenario = nullptr;
        S_CloseCDAudio();
        Mci_ResetSeam();
        DShow_ResetSeam();
    }

    // The answers the tasks of a kind heard in a phase, to a story that stands.
    std::vector<int32_t> Heard(int k, Phase phase, bool storyLoaded = true) const {
        std::vector<int32_t> values;
        for (uint32_t task : scenario_.tasks[k])
            for (const HeardAnswer& h : scenario_.heard)
                if (h.handle == task && h.phase == phase && h.storyLoaded == storyLoaded) values.push_back(h.value);
        return values;
    }

    std::unique_ptr<ProgramSession> session_;
    Scenario scenario_;
};

TEST_P(StoryEnd, AnswersEveryWaitingCallerOnceAndNoOldCallerLater) {
    Scenario& s = scenario_;
    LogCapture log;
    const int32_t first = CL_GameLoop();
    EXPECT_EQ(first, s.viaLoad ? P_LoadResult(kSlot, 0) : kNextStory) << log.Text();
    ASSERT_EQ(s.tasks[kDummy].size(), 1u);
    EXPECT_EQ(s.dummyCaller, s.tasks[kDummy][0]);
    std::vector<size_t> endedInFirst(kKindCount);
    for (int k = 0; k < kKindCount; ++k) {
        const Kind& kind = kKinds[k];
        SCOPED_TRACE(kind.name);
        endedInFirst[k] = s.ended[k].size();
        if (kind.atEnd == AtEnd::kAtCall) {
            EXPECT_TRUE(s.tasks[k].empty());
            EXPECT_EQ(s.ended[k], std::vector<int32_t>{kind.value});
            continue;
        }
        ASSERT_EQ(s.tasks[k].size(), static_cast<size_t>(kind.tasks));
        const std::vector<int32_t> atEnd = Heard(k, Phase::kEnd);
        if (s.viaLoad && kind.afterLoad == AfterLoad::kAtSave) {
            // The save stopped it and answered its caller, who went on.
            EXPECT_EQ(Heard(k, Phase::kRun), std::vector<int32_t>(kind.tasks, 1));
            EXPECT_EQ(s.ended[k].size(), s.tasks[k].size());
            EXPECT_TRUE(atEnd.empty());
            continue;
        }
        // Each task waited in its call until the story's end.
        EXPECT_TRUE(Heard(k, Phase::kRun).empty());
        EXPECT_TRUE(s.ended[k].empty());
        if (kind.atEnd == AtEnd::kAnswered) EXPECT_EQ(atEnd, std::vector<int32_t>(kind.tasks, kind.value));
        else EXPECT_TRUE(atEnd.empty());
        // Whatever the records' frees tell after the story's tasks went finds none of them.
        EXPECT_LE(Heard(k, Phase::kEnd, false).size(), s.tasks[k].size());
    }

    ASSERT_EQ(P_ChooseNextRun(first), P_RUN_ON);
    s.phase = Phase::kNext;
    s.run = 2;
    s.frame = 0;
    EXPECT_EQ(CL_GameLoop(), kRunEnd) << log.Text();
    for (int k = 0; k < kKindCount; ++k) {
        const Kind& kind = kKinds[k];
        SCOPED_TRACE(kind.name);
        // After a load the restored tasks run on: answered once by their
        // restored record, or ready with the answer the save found them
        // with. Nothing else reaches an old caller.
        const bool restoredCaller = s.viaLoad && kind.afterLoad == AfterLoad::kOnce;
        const bool restoredAnswer = s.viaLoad && kind.afterLoad == AfterLoad::kAtSave;
        const bool stillWorking = s.viaLoad && kind.afterLoad == AfterLoad::kAtLoadEnd;
        EXPECT_EQ(Heard(k, Phase::kNext).size(), restoredCaller ? s.tasks[k].size() : 0u);
        EXPECT_EQ(s.ended[k].size() - endedInFirst[k], restoredCaller || restoredAnswer ? s.tasks[k].size() : 0u);
        const std::vector<int32_t> atNextEnd = Heard(k, Phase::kNextEnd);
        if (stillWorking) EXPECT_EQ(atNextEnd, std::vector<int32_t>(kind.tasks, kind.value));
        else EXPECT_TRUE(atNextEnd.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(NextStory, StoryEnd, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ALoadedSave" : "AFreshStory";
                         });

}  // namespace
