/*
 * Starts the program inside the test process and takes it down again, with the helpers that tests
 * of a running program use. ProgramSession's members are built in declaration order, so the
 * temporary folder exists and is the working directory before the arguments are made. The
 * constructor then points the settings at that folder, lays out the game, starts the program and
 * fixes the random seed. The destructor undoes these steps in reverse, and the folder itself goes
 * last with the members. The test module's notes and action are function-local statics that
 * outlive any one session, so RegisterTestModule clears them for each new story.
 */
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/general.h"
#include "base/memory.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/table.h"
#include "platform/win32/msgbox.h"
#include "program/exit.h"
#include "program/main.h"
#include "base/standin_calls.h"
#include "program/startup.h"
#include "scene/startup.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "space/objects.h"
#include "space/typesdb.h"
#include "tools/lib/storyasm.h"

const char* const kQuietIntroStory = R"(
.func "_Init" need 1
    c0
    ret
.object 9
.func "Init" need 1
    c0
    ret
.func "Run" need 1
    c0
    ret
.func "Input" need 1
    c0
    ret
.func "Stop" need 1
    c0
    ret
)";

// A failed build records a fatal failure and returns from this helper only, without writing the
// file; the calling test keeps running.
void WriteStory(const TempGameFolder& folder, const std::string& name, const std::string& text) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(StoryAsm_Build(text, image, &error)) << error;
    folder.WriteBytes("L/" + name + ".obj", image);
}

const char* const kFightWorldStory = R"(
.func "_Init" need 1
    c0
    ret
.object 9
.var "Frames" int 0
.var "Attacker" int 0
.var "Target" int 0
.var "Sector" int 0
.var "Noted" int 0
.var "Counted" int 0
.var "Part" int 0
.func "Init" need 8
    c1
    c1
    c2
    sys "SA_AllocObject"
    setv 3
    pop
    c0
    pushw 7
    c2
    sys "SA_AllocObject"
    setv 1
    pop
    c0
    pushw 7
    c2
    sys "SA_AllocObject"
    setv 2
    pop
    c0
    pushw 8
    c2
    sys "SA_AllocObject"
    setv 6
    pop
    getv 1
    getv 6
    c2
    sys "SA_StartObjectInSpace"
    pop
    c0
    pushw 9
    c2
    sys "SA_AllocObject"
    setv 6
    pop
    getv 2
    getv 6
    c2
    sys "SA_StartObjectInSpace"
    pop
    getv 3
    getv 1
    c2
    sys "SA_StartObjectInSpace"
    pop
    getv 3
    getv 2
    c2
    sys "SA_StartObjectInSpace"
    pop
    c0
    ret
.func "Stop" need 1
    c0
    ret
)";

// The pointers are taken only after every push_back into args_, so no later growth of args_ can
// move the strings under them. The trailing nullptr ends argv as a C main expects, while argc()
// counts args_ alone and so leaves it out.
ProgramArgs::ProgramArgs(std::vector<std::string> args) {
    args_.push_back("WinCalled");
    for (std::string& a : args) args_.push_back(std::move(a));
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
}

// "-noabout" goes first, so the program sees "WinCalled -noabout" and then the caller's arguments;
// for example, {"-x"} becomes WinCalled -noabout -x.
static std::vector<std::string> WithNoAbout(std::vector<std::string> args) {
    args.insert(args.begin(), "-noabout");
    return args;
}

ProgramSession::ProgramSession(std::vector<std::string> args, const std::string& intro, const std::string& game)
    : args_(WithNoAbout(std::move(args))) {
    // Only a set variable is saved. A variable that was set but empty is saved as empty, so the
    // destructor unsets it rather than restoring it.
    if (const char* home = std::getenv("XDG_CONFIG_HOME")) savedConfigHome_ = home;
    setenv("XDG_CONFIG_HOME", (folder_.Path() + "/config").c_str(), 1);
    StandIn_Reset();
    // The copy comes before WriteStory, so the intro given here replaces any "trevanintro" the
    // copied game holds.
    if (!game.empty())
        std::filesystem::copy(
            game, folder_.Path(),
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    WriteStory(folder_, "trevanintro", intro);
    P_StartUp(args_.argc(), args_.argv());
    // The start-up seeds the random numbers from the time of day: a test
    // that plays frames on a fixed step repeats itself only from one seed.
    Qel_SeedRandom(1);
    P_ChooseFirstRun();
}

// The body runs before the members are destroyed, so the program is shut down while the temporary
// folder still exists and is still the working directory.
ProgramSession::~ProgramSession() {
    // A text result is released while the script engine still exists.
    if (g_ProgramState) SV_Release(&g_ProgramState->result);
    P_Shutdown(0);
    ExitGeneral(0);
    FreeProgramState();
    P_FreeOptions(&g_ProgramOptions);
    StandIn_Reset();
    if (savedConfigHome_.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", savedConfigHome_.c_str(), 1);
}

// The function does nothing when there is no state, and it clears the global on the way out. A
// second call, or a call after the destructor's own release, therefore finds nothing to free
// twice.
void FreeProgramState() {
    ProgramState* ps = g_ProgramState;
    if (!ps) return;
    SV_Release(&ps->result);
    // Each field takes back whatever Qel_StrFree returns, so none is left holding the freed text.
    for (char** text : {&ps->saveName1, &ps->saveName2, &ps->stringParameter, &ps->storyName})
        *text = Qel_StrFree(*text);
    Qel_TableFree(ps->callerTable);
    Int_FreeRecord(ps, 0);
    g_ProgramState = nullptr;
}

namespace {
// The position in this null-ended list is the call number TestModuleCall receives: 0 is Test_Note,
// 1 is Test_Wait and 2 is Test_Action.
const char* const kTestCallNames[] = {"Test_Note", "Test_Wait", "Test_Action", nullptr};

int32_t TestModuleCall(int32_t, SE_Task* task, int32_t call, int32_t argc, ScriptValue* args) {
    // No SE_TaskReturnIntEx is made, so the task stays waiting for an answer that never comes.
    if (call == 1) return 1;  // Test_Wait: no answer
    if (call == 2) {
        if (TestAction()) TestAction()();
        SE_TaskReturnIntEx(task, g_SEContext, 0);
        return 1;
    }
    std::string note;
    for (int32_t i = 0; i < argc; ++i) {
        if (i) note += ' ';
        const char* text = SV_GetString(&args[i]);
        // A value with no string shows its integer. For example, the arguments "hit" and 5 give
        // the note "hit 5".
        note += text ? std::string(text) : std::to_string(args[i].i);
    }
    TestNotes().push_back(note);
    SE_TaskReturnIntEx(task, g_SEContext, 0);
    return 1;
}
}  // namespace

// This registers into whatever g_SEContext currently holds, so a script context must already be
// set.
void RegisterTestModule() {
    TestNotes().clear();
    TestAction() = nullptr;
    SB_RegisterEngineModule(g_SEContext, TestModuleCall, kTestCallNames, nullptr, nullptr, nullptr);
}

std::vector<std::string>& TestNotes() {
    static std::vector<std::string> notes;
    return notes;
}

std::function<void()>& TestAction() {
    static std::function<void()> action;
    return action;
}

// Each call resets the seam and adds one more exit handler. Two calls would print every box twice,
// and each handler prints the boxes the seam holds when the process ends.
void PrintMessageBoxesAtExit() {
    Win32_MessageBoxSeamReset();
    std::atexit([] {
        for (const Win32MessageBox& box : Win32_MessageBoxSeam().shown)
            std::fprintf(stderr, "Message box: %s\n", box.text.c_str());
    });
}

std::vector<std::string> CallsFrom(const std::string& from) {
    const auto& calls = StandIn_Calls();
    auto it = std::find(calls.begin(), calls.end(), from);
    // When no recorded call matches, the whole list is returned. An empty `from` matches only a
    // call recorded with an empty name.
    if (it == calls.end()) it = calls.begin();
    return {it, calls.end()};
}

SectorObject* ThePost(const SectorObject* ship) {
    for (SectorObject* o = ship && ship->container ? SA_ListFirst(O_GetChildList(ship->container)) : nullptr; o;
         o = SA_ListNext(o))
        if (o->mainType == SA_MT_DOCK) return o;
    return nullptr;
}

// The demo is copied over the session's folder, and then the object types are reloaded from
// g_SpaceRoot so that they come from the demo.
bool PrepareDemoGame(const ProgramSession& session, const char* removed) {
    const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
    EXPECT_NE(binaryDir, nullptr);
    if (!binaryDir) return false;
    const std::filesystem::path folder = session.Folder().Path();
    std::filesystem::copy(std::filesystem::path(binaryDir) / "demo", folder,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    // remove returns false when the file is not there, and that absence counts as a failure.
    if (removed && !std::filesystem::remove(folder / removed)) {
        ADD_FAILURE() << "the demo has no " << removed;
        return false;
    }
    SA_FreeObjectDB();
    EXPECT_EQ(SA_LoadObjectDB(g_SpaceRoot), 1);
    // The demo's textures, the HUD's among them, at the sizes it gives them.
    EXPECT_EQ(B3DB_Init(), 1);
    P_SetStoryName("trevanstory");
    g_ProgramState->startMode = P_MODE_GAME;
    g_ProgramState->startScene = -1;
    // HasFailure counts every failure of the current test so far, so an earlier failure in the
    // test also makes this false.
    return !::testing::Test::HasFailure();
}
