#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/general.h"
#include "base/log.h"
#include "base/strings.h"
#include "cockpit/cockpits.h"
#include "program/gameloop.h"
#include "program/main.h"
#include "program/shell.h"
#include "base/standin_calls.h"
#include "program/startup.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "scene/allocs.h"
#include "scene/state.h"
#include "scene/trees.h"
#include "script/values.h"
#include "space/objects.h"
#include "space/referrers.h"
#include "support/program.h"
#include "system/standin_fields.h"
#include "system/video.h"
#include "platform/d3d9/seam.h"

namespace {

using Calls = std::vector<std::string>;

// The recorded calls of one running frame, in order; the expected sequences are built from these
// lists and the slices taken of them.
const Calls kFrame = {"SFX_VBI",
                      "MOV_CheckFinished",
                      "J3D_TakesUpdate",
                      "SA_UpdateSpace",
                      "O_DeleteKilledChildren",
                      "EO_MoveExplObjects",
                      "INS_UpdateAllCockpits",
                      "B3D_DrawObjects"};
// A paused frame leaves out the takes update, the space update and the deletion of killed
// children, but still moves explosions, updates the cockpits and draws.
const Calls kPausedFrame = {"SFX_VBI", "MOV_CheckFinished", "EO_MoveExplObjects", "INS_UpdateAllCockpits",
                            "B3D_DrawObjects"};
// The calls of a run's end, after its last frame.
const Calls kEnd = {"EO_FreeExplosions", "EO_FreeEffects", "SFX_ReleaseSounds", "SA_FreeAllObjects"};
// The frames before the world runs record only the sound and movie steps.
const Calls kIdleFrame = {"SFX_VBI", "MOV_CheckFinished"};
// Recorded once before the first frame and again after the run's end.
const Calls kLocationReset = {"SFX_IntFreeSample", "B3D_ReplayFreeAll", "MOV_FreeAllMovies", "MOV_FreeVoices"};

// Concatenates the parts in the order given, so an expected sequence reads like the run it
// describes.
Calls Join(std::initializer_list<Calls> parts) {
    Calls out;
    for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The test's requests, made by the hook when the named call has been seen
// `count` times.
struct Request {
    // Name of the recorded call to watch; null leaves the slot unused.
    const char* call = nullptr;
    // Count of matching calls at which `action` fires: once, when `seen` reaches it exactly, never
    // again after that.
    int count = 0;
    void (*action)() = nullptr;
    // Matching calls seen so far; replacing the request resets it to 0.
    int seen = 0;
};
// Four request slots, each counted on its own, so several can fire on the same call.
Request s_requests[4];

void Hook(const char* call) {
    for (Request& r : s_requests)
        if (r.call && std::strcmp(r.call, call) == 0 && ++r.seen == r.count && r.action) r.action();
}

// Sets the load bit with slot 7 and extra 2, so the loop returns 307.
void RequestLoadSlot7Extra2() {
    g_ProgramState->requestBits |= P_REQUEST_LOAD;
    g_ProgramState->requestedSlot = 7;
    g_ProgramState->extraValue = 2;
}

// Sets the load bit with slot 4 and extra 0, so the loop returns 104; most tests end their run
// this way.
void RequestLoadSlot4() {
    g_ProgramState->requestBits |= P_REQUEST_LOAD;
    g_ProgramState->requestedSlot = 4;
    g_ProgramState->extraValue = 0;
}

// `session_` is a member, so it is built before `SetUp` runs, and the objects allocated there go
// into that session's space.
class GameLoopTest : public testing::Test {
protected:
    void SetUp() override {
        // Clears requests left by an earlier test; a stale one would fire in this run.
        for (Request& r : s_requests) r = Request{};
        // One sector and one other object in space: the sector's killed
        // children are deleted every frame.
        O_AllocObject(SA_TypeCode(SA_MT_SECTOR, 0));
        O_AllocObject(SA_TypeCode(SA_MT_BACKGROUND, 0));
        StandIn_SetRecording(true);
        StandIn_SetHook(Hook);
    }
    // Slot `i` runs from 0 to 3; the new request starts with `seen` at 0.
    void On(int i, const char* call, int count, void (*action)()) { s_requests[i] = Request{call, count, action}; }

    ProgramSession session_;
};

bool s_cockpitsInFrame = false;
void NoteCockpits() { s_cockpitsInFrame = g_CockpitSystem != nullptr; }

TEST_F(GameLoopTest, FramesRunInTheirOrderUntilALoadIsRequested) {
    // A load asked during the second draw ends the loop in the next frame, after that frame's
    // first five calls (through `O_DeleteKilledChildren`), which is why `lastFrame` is that slice.
    On(0, "B3D_DrawObjects", 2, RequestLoadSlot7Extra2);
    On(1, "J3D_TakesUpdate", 1, NoteCockpits);
    s_cockpitsInFrame = false;
    EXPECT_EQ(CL_GameLoop(), 307);
    // The run's cockpit system lives from before the first frame to the end.
    EXPECT_TRUE(s_cockpitsInFrame);
    // Checked after the run: the loop has freed its cockpit system.
    EXPECT_EQ(g_CockpitSystem, nullptr);
    const Calls start = {"MOV_StopPlayingMovies", "GS_ClearGalaxy"};
    // The first five entries of `kFrame`: the loop acts on the load after the killed children are
    // deleted and before the explosions move.
    const Calls lastFrame(kFrame.begin(), kFrame.begin() + 5);
    EXPECT_EQ(StandIn_Calls(), Join({start,
                                     kLocationReset,
                                     kIdleFrame,
                                     {"EO_Init"},
                                     kIdleFrame,
                                     kIdleFrame,
                                     kFrame,
                                     kFrame,
                                     lastFrame,
                                     kEnd,
                                     kLocationReset}));
    EXPECT_EQ(g_ProgramState->requestBits & P_REQUEST_LOAD, 0u);
    EXPECT_EQ(g_SpaceRoot->running, 1);
    EXPECT_EQ(g_StopFlag, 1);
}

TEST_F(GameLoopTest, PausedFramesLeaveTakesAndSpaceAlone) {
    g_ProgramState->requestBits |= P_REQUEST_PAUSE;
    On(0, "B3D_DrawObjects", 2, RequestLoadSlot4);
    EXPECT_EQ(CL_GameLoop(), 104);
    // A paused frame has no space step, so the last frame stops after the sound and movie steps.
    const Calls lastFrame(kPausedFrame.begin(), kPausedFrame.begin() + 2);
    EXPECT_EQ(CallsFrom("EO_Init"),
              Join({{"EO_Init"}, kIdleFrame, kIdleFrame, kPausedFrame, kPausedFrame, lastFrame, kEnd, kLocationReset}));
    // The intro story's input step never clears the pause.
    EXPECT_NE(g_ProgramState->requestBits & P_REQUEST_PAUSE, 0u);
}

// Writes 5 into the result word at the first takes update, before "Input" has started its wait.
void LateAnswerOfFive() { Ruzo_ReturnInt(0, 5); }

TEST(GameLoopResultWord, AStaleResultNeverEndsTheLoop) {
    // "Input" waits for an engine call. A result that reached the result word
    // before it started (a late answer of "Run") is not taken for Input's.
    ProgramSession session({}, R"(
.func "_Init" need 1
    c0
    ret
.object 9
.func "Run" need 1
    c0
    ret
.func "Input" need 2
    c0
    sys "Test_Wait"
    ret
)");
    // Registers the module that provides "Test_Wait", which the story's "Input" calls.
    RegisterTestModule();
    for (Request& r : s_requests) r = Request{};
    // The stale answer comes in the first frame; the load at the third draw must still be what
    // ends the loop, giving 104 rather than 5.
    s_requests[0] = Request{"J3D_TakesUpdate", 1, LateAnswerOfFive};
    s_requests[1] = Request{"B3D_DrawObjects", 3, RequestLoadSlot4};
    StandIn_SetHook(Hook);
    EXPECT_EQ(CL_GameLoop(), 104);
}

// Asks for a save to slot 3 and a load to slot 4 in the same frame; the save's names are heap
// copies, and the test expects the loop to clear both pointers once it has saved.
void RequestSaveAndLoad() {
    ProgramState* ps = g_ProgramState;
    ps->requestBits |= P_REQUEST_SAVE;
    ps->requestedSlot = 3;
    ps->saveName1 = Qel_StrDup("First");
    ps->saveName2 = Qel_StrDup("Second");
    ps->saveValue = 17;
    RequestLoadSlot4();
}

TEST_F(GameLoopTest, ASaveAndALoadInOneFrameSaveFirst) {
    // The requests come during the first frame's space update, so that frame never reaches its
    // draw.
    On(0, "SA_UpdateSpace", 1, RequestSaveAndLoad);
    EXPECT_EQ(CL_GameLoop(), 104);
    // The save begins by freeing the object effects; the loop ends right after it.
    const Calls calls = CallsFrom("EO_FreeObjectEffects");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "EO_FreeObjectEffects");
    // No draw is recorded from the start of the save onward: the load follows the save without
    // another frame.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "B3D_DrawObjects"), 0);
    EXPECT_EQ(g_CockpitSystem, nullptr);
    EXPECT_EQ(g_ProgramState->saveName1, nullptr);
    EXPECT_EQ(g_ProgramState->saveName2, nullptr);
    EXPECT_EQ(g_ProgramState->requestBits & (P_REQUEST_SAVE | P_REQUEST_LOAD), 0u);
}

int32_t s_detailAtDraw = -1;
int32_t s_detailAtCapture = -1;
int s_presentsAtDraw = -1;
int s_presentsAtCapture = -1;
void RequestCapture() { g_FrameCaptureRequest = 1; }
// Records the detail level and the present count when the frame is drawn.
void NoteDraw() {
    s_detailAtDraw = g_SysStandIn.detailLevel;
    s_presentsAtDraw = g_D3D9Seam.presentCount;
}
void NoteCapture() {
    s_detailAtCapture = g_SysStandIn.detailLevel;
    s_presentsAtCapture = g_D3D9Seam.presentCount;
}
// The capture folder lies below a plain file, so every capture logs its
// failure at the moment it runs.
int s_captures = 0;
// Log-capture callback: only the line of a failed capture counts, and it samples the state at the
// moment the capture runs.
void NoteCaptureLine(const char* text, size_t length, void*) {
    if (std::string(text, length).find("Error capturing frame") == std::string::npos) return;
    ++s_captures;
    NoteCapture();
}

TEST_F(GameLoopTest, ACaptureFrameIsDrawnAtFullDetail) {
    const struct {
        bool captureBeforePresent;
        int presentsBeforeCapture;
    } cases[] = {{false, 1}, {true, 0}};
    // Video record flag 0x8000000 chooses a capture before the present: 0 presents between the
    // draw and the capture, instead of 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.captureBeforePresent);
        g_SystemState->VideoD3DFlags |= 0x800000;  // automatic quality keeps the level
        g_SysStandIn.detailLevel = 40;
        g_DetailState = {};
        if (c.captureBeforePresent) g_VideoRecord->flags |= 0x8000000;
        else g_VideoRecord->flags &= ~0x8000000u;
        for (Request& r : s_requests) r = Request{};
        On(0, "J3D_TakesUpdate", 1, RequestCapture);
        On(1, "B3D_DrawObjects", 1, NoteDraw);
        // Slot 2 is left empty; the load at the second draw ends each case.
        On(3, "B3D_DrawObjects", 2, RequestLoadSlot4);
        // Creates the plain file "plain", so the folder "plain/shots" cannot be created and every
        // capture fails and logs.
        std::fclose(std::fopen("plain", "w"));
        g_SystemState->captureFolder = Qel_StrReassign(g_SystemState->captureFolder, "plain/shots");
        s_captures = 0;
        Qel_SetLogCapture(NoteCaptureLine, nullptr);
        EXPECT_EQ(CL_GameLoop(), 104);
        Qel_SetLogCapture(nullptr, nullptr);
        // The frame asked for capture is drawn at level 100 although the level is 40.
        EXPECT_EQ(s_detailAtDraw, 100);
        EXPECT_EQ(s_detailAtCapture, 40);  // back before the present
        EXPECT_EQ(s_presentsAtCapture - s_presentsAtDraw, c.presentsBeforeCapture);
        EXPECT_EQ(g_FrameCaptureRequest, 0);
        EXPECT_EQ(s_captures, 1);
        // Clears the automatic-quality bit so later tests start without it.
        g_SystemState->VideoD3DFlags &= ~0x800000u;
    }
}

// The story's control cockpit, made in the first frame, holds a ship outside
// any sector; the steering stops its turning in the frame's input step.
SectorObject* s_steered = nullptr;
int32_t s_turnAfterInput = -1;
// The ship is allocated outside any sector with a turn of 99; the cockpit refers to it and becomes
// the active control, so the steering has something to stop.
void MakeControlCockpit() {
    s_steered = O_AllocObject(SA_TypeCode(SA_MT_SHIP, 0));
    s_steered->rotSpeed[0] = 99;
    const uint32_t id = INS_AddCockpit(g_CockpitSystem);
    INS_TableGet(g_CockpitSystem, id)->refObject = s_steered;
    g_CockpitSystem->activeControl = static_cast<int32_t>(id);
}
void NoteTurn() { s_turnAfterInput = s_steered->rotSpeed[0]; }

TEST_F(GameLoopTest, GameStoriesSteerThroughThePauseStep) {
    // The story name differs from the intro story's name, so the running story is not taken for
    // the intro.
    P_SetStoryName("trevanintro");
    g_ProgramOptions.introStory = Qel_StrReassign(g_ProgramOptions.introStory, "otherintro");
    g_ProgramState->startMode = 2100;
    On(0, "B3D_DrawObjects", 2, RequestLoadSlot4);
    On(1, "J3D_TakesUpdate", 1, MakeControlCockpit);
    // Explosions move after the input step, so this reads the turn the steering left.
    On(2, "EO_MoveExplObjects", 1, NoteTurn);
    s_turnAfterInput = -1;
    EXPECT_EQ(CL_GameLoop(), 104);
    EXPECT_EQ(s_turnAfterInput, 0);
}

// A game story's "Input" of the pause step, or its "SaveFinished2" after a
// pending save, frees the steered ship, only its instance, or the control
// cockpit (made in the first frame); the frame goes on with the steering,
// the effects, the cockpits and the draw, and what the story freed is gone.
struct FreeRun {
    const char* call;
    // Index into `ids`; the chosen id is what the story frees.
    int freed;  // 0 the ship, 1 its instance, 2 the cockpit
    uint32_t ids[3];
    bool gone;
};
FreeRun s_free;
void MakeFreedControlCockpit() {
    MakeControlCockpit();
    s_steered->instance = B3D_AllocInst();
    SA_NoteInstance(s_steered, s_steered->instance);
    s_free.ids[0] = s_steered->id;
    s_free.ids[1] = s_steered->instance->id;
    s_free.ids[2] = static_cast<uint32_t>(g_CockpitSystem->activeControl);
    // Stores the chosen id in the story's first variable, which the generated code reads with
    // `getg 0` and passes to the free call.
    SV_AssignInt(&g_SEContext->objects[0].variables[0], static_cast<int32_t>(s_free.ids[s_free.freed]));
}
void RequestSave() {
    g_ProgramState->requestBits |= P_REQUEST_SAVE;
    g_ProgramState->requestedSlot = 3;
}
void NoteFreed() {
    const uint32_t id = s_free.ids[s_free.freed];
    // Looks the freed id up where it lived: space objects, scene instances or the cockpit table.
    s_free.gone = s_free.freed == 0   ? SA_LookupObject(id) == nullptr
                  : s_free.freed == 1 ? B3D_InstFind(id) == nullptr
                                      : INS_TableGet(g_CockpitSystem, id) == nullptr;
}

TEST_F(GameLoopTest, TheGamesFunctionsMayFreeWhatTheFrameSteers) {
    const char* const calls[] = {"SA_FreeObject", "B3D_InstFree", "INS_CockpitFree"};
    for (const char* event : {"Input", "SaveFinished2"}) {
        for (int freed = 0; freed < 3; ++freed) {
            SCOPED_TRACE(std::string(event) + " " + calls[freed]);
            // Story code that frees the id in the chosen way; it goes into "Input" or into
            // "SaveFinished2", and the other function gets only the plain return.
            const std::string free =
                "    getg 0\n    pushw 1\n    sys \"" + std::string(calls[freed]) + "\"\n    pop\n";
            const std::string plain = "    c0\n    ret\n";
            WriteStory(session_.Folder(), "trevanintro",
                       "    end\n.var \"Id\" int 0\n.func \"_Init\" need 1\n" + plain + ".object 2100\n" +
                           ".func \"Init\" need 1\n" + plain + ".func \"Run\" need 1\n" + plain +
                           ".func \"Stop\" need 1\n" + plain + ".func \"Input\" need 8\n" +
                           (std::string(event) == "Input" ? free : "") + plain + ".func \"SaveFinished2\" need 8\n" +
                           (std::string(event) == "Input" ? "" : free) + plain);
            P_SetStoryName("trevanintro");
            g_ProgramOptions.introStory = Qel_StrReassign(g_ProgramOptions.introStory, "otherintro");
            g_ProgramState->startMode = 2100;
            for (Request& r : s_requests) r = Request{};
            s_free = FreeRun{calls[freed], freed, {}, false};
            // Order within a run: cockpit and ship in the first takes update, the save asked at
            // the first space update, the check at the second draw, and the load that ends the run
            // at the third.
            On(0, "J3D_TakesUpdate", 1, MakeFreedControlCockpit);
            On(1, "SA_UpdateSpace", 1, RequestSave);
            On(2, "B3D_DrawObjects", 2, NoteFreed);
            On(3, "B3D_DrawObjects", 3, RequestLoadSlot4);
            EXPECT_EQ(CL_GameLoop(), 104);
            EXPECT_TRUE(s_free.gone);
            // Empties the record between rounds so each run's calls start fresh.
            StandIn_ClearCalls();
        }
    }
}

class DetailTest : public testing::Test {
protected:
    // Starts at level 50 with automatic quality on, between an upper limit of 60 fps and a lower
    // one of 20 fps.
    void SetUp() override {
        g_DetailState = {};
        g_SysStandIn.detailLevel = 50;
        g_SystemState->VideoD3DFlags |= 0x800000;
        general_.State()->upperFpsLimit = 60.0;
        general_.State()->lowerFpsLimit = 20.0;
    }
    // Puts back the full level and clears the flag, since these globals outlive the test.
    void TearDown() override {
        g_SystemState->VideoD3DFlags &= ~0x800000u;
        g_SysStandIn.detailLevel = 100;
    }
    // The detail level after each evaluation (every fourth frame).
    std::vector<int32_t> Evaluations(int32_t frameMs, int count) {
        std::vector<int32_t> levels;
        general_.State()->gameFrameDelta = frameMs;
        for (int frame = 0; frame < count * 4; ++frame) {
            P_AdaptDetailLevel();
            if (frame % 4 == 3) levels.push_back(g_SysStandIn.detailLevel);
        }
        return levels;
    }
    // Declared before `general_`, so the folder exists before the session and is destroyed after
    // it.
    TempGameFolder folder_;
    GeneralSession general_;
};

TEST_F(DetailTest, FastFramesRaiseTheLevelAtEveryEvaluation) {
    // 5 ms frames are 200 fps, above 60, so each evaluation adds 5: 55, 60, 65, 70.
    EXPECT_EQ(Evaluations(5, 4), (std::vector<int32_t>{55, 60, 65, 70}));  // 200 fps
}

TEST_F(DetailTest, SlightlyFastFramesRaiseItOnTheSixthEvaluation) {
    // 15 ms frames are about 66 fps, only a little above 60: the level holds at 50 for five
    // evaluations and rises to 55 on the sixth.
    EXPECT_EQ(Evaluations(15, 7), (std::vector<int32_t>{50, 50, 50, 50, 50, 55, 55}));  // 66 fps
}

TEST_F(DetailTest, SlowFramesLowerItAndTheLevelStaysInRange) {
    // 100 ms frames are 10 fps, below 20, so each evaluation takes 5 off: 45, 40.
    EXPECT_EQ(Evaluations(100, 2), (std::vector<int32_t>{45, 40}));  // 10 fps
    g_SysStandIn.detailLevel = 100;
    // At 100 even fast frames leave the level where it is: it stays in range.
    EXPECT_EQ(Evaluations(5, 1), (std::vector<int32_t>{100}));
}

TEST_F(DetailTest, WithoutAutomaticQualityTheLevelIsFull) {
    g_SystemState->VideoD3DFlags &= ~0x800000u;
    EXPECT_EQ(Evaluations(100, 1), (std::vector<int32_t>{100}));
}

TEST_F(DetailTest, ScaledGameTimeCountsInRealTime) {
    // A time scale of 4 in 16.16 fixed point: 20 ms of game time count as 5 ms real, which is 200
    // fps and one step up to 55.
    general_.State()->gameTimeScale = 4 * 0x10000;  // 20 ms of game time are 5 ms real
    EXPECT_EQ(Evaluations(20, 1), (std::vector<int32_t>{55}));
}

TEST(BenchmarkFrame, TheFirstFrameAndFilesOpenedDuringAFrameDoNotLowerTheMinimum) {
    TempGameFolder folder;
    GeneralSession general;
    // A local program state made global for the test; it is set back to null at the end so that
    // nothing keeps a pointer to it.
    ProgramState ps{};
    ps.benchmarkRunning = 1;
    // Selects row 2 of the benchmark table.
    ps.benchmarkScene = 2;
    g_ProgramState = &ps;
    g_BenchmarkTable[2] = {};
    SystemState* sys = general.State();
    const struct {
        int32_t fps;
        bool fileOpened;
        float minimum, maximum;
    } frames[] = {// The scene's first frame: its rate was taken before the scene began.
                  {1000, false, 0, 0}, {1, false, 0, 1},   {40, false, 40, 40},
                  {30, true, 40, 40},  {70, true, 40, 70}, {35, false, 35, 70}};
    for (const auto& f : frames) {
        sys->instantFps = f.fps;
        // Profiling flag 0x4000 marks a frame during which a file was opened: it may raise the
        // maximum (70) but not lower the minimum (30 leaves 40).
        sys->SysProfilingFlags = f.fileOpened ? 0x4000 : 0;
        P_BenchmarkFrame();
        EXPECT_EQ(g_BenchmarkTable[2].minimum, f.minimum) << f.fps;
        EXPECT_EQ(g_BenchmarkTable[2].maximum, f.maximum) << f.fps;
    }
    // Every frame is counted, including the first and those with file opens, even where they
    // change neither figure.
    EXPECT_EQ(ps.benchmarkFrames, 6u);
    g_BenchmarkTable[2] = {};
    g_ProgramState = nullptr;
}

}  // namespace
