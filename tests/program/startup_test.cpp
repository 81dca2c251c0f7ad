/*
 * Tests the program start-up end to end: how it seeds the random numbers, the order and numbers of
 * the modules it starts, the 3D-sound flag for each audio case, the flags set from the command
 * line, and how each failing step ends the process. Each test builds its own state through
 * `ProgramSession`, `TempGameFolder` and the platform seams, and resets the seams it changed so
 * that later tests start clean. Failure tests run `P_StartUp` as a gtest death test in a child
 * process, and match its exit code and standard error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/display.h"
#include "base/general.h"
#include "base/memory.h"
#include "base/random.h"
#include "cockpit/galaxy.h"
#include "cockpit/cockpits.h"
#include "platform/dsound/seam.h"
#include "platform/win32/memory.h"
#include "platform/win32/timer.h"
#include "program/gamesound.h"
#include "program/main.h"
#include "program/movies.h"
#include "program/pcalls.h"
#include "base/standin_calls.h"
#include "program/startup.h"
#include "platform/win32/dialog.h"
#include "platform/win32/msgbox.h"
#include "scene/framedraw.h"
#include "scene/names.h"
#include "scene/replay.h"
#include "scene/smallops.h"
#include "scene/startup.h"
#include "scene/state.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "space/records.h"
#include "support/program.h"
#include "system/sound.h"
#include "system/timer.h"

namespace {

// The numbers a story draws first after a start-up at the given calendar clock.
std::vector<int32_t> FirstDrawsAfterStartAt(int64_t clock) {
    // The clock seam is set before the session starts, so the start-up seeds from it. It is put
    // back to 0 afterwards so that later tests read the real clock.
    g_Win32TimeSeam = clock;
    // Seeding 1 first makes the draws independent of earlier tests; the draws can then only differ
    // if the start-up seeds again.
    Qel_SeedRandom(1);  // what a fresh process holds
    TempGameFolder folder;
    GeneralSession session;
    std::vector<int32_t> draws;
    // The four draws are compared as a whole. One draw equal by chance cannot make two starts look
    // alike.
    for (int i = 0; i < 4; ++i) draws.push_back(Qel_Random(1000000));
    g_Win32TimeSeam = 0;
    return draws;
}

// Clocks 1700000000 and 1700000001 give different draws, and 1700000000 again gives the first
// draws back. So the seed depends on the clock alone, not on anything left by the earlier start.
TEST(StartUpRandom, EachStartDrawsFromItsOwnClock) {
    const std::vector<int32_t> first = FirstDrawsAfterStartAt(1700000000);
    EXPECT_NE(FirstDrawsAfterStartAt(1700000001), first);
    EXPECT_EQ(FirstDrawsAfterStartAt(1700000000), first);  // the seed is the clock
}

// A test run with a fixed frame step repeats itself, pictures included (the
// dust, the AI's turns): its draws are the same whatever the clock says.
TEST(StartUpRandom, AFixedFrameStepDrawsAlikeAtAnyClock) {
    // The variable is removed before the check runs, so a failing check does not leave a fixed
    // frame step set for the tests that follow.
    setenv("TREVAN_FRAME_MS", "50", 1);
    const std::vector<int32_t> first = FirstDrawsAfterStartAt(1700000000);
    const std::vector<int32_t> later = FirstDrawsAfterStartAt(1800000000);
    unsetenv("TREVAN_FRAME_MS");
    EXPECT_EQ(later, first);
}

using Calls = std::vector<std::string>;

// The calls of the program's own module stubs and of the stand-ins of
// subsystems 5 to 8, in order.
Calls ModuleCalls() {
    // `S_3DInit` is in the filter but not in the expected list below. The order test therefore
    // also fails if a plain start-up calls it.
    static const std::set<std::string> modules = {"B3D_Init",        "SFX_Init",      "P_LoadScreens", "MOV_Init",
                                                  "S_3DInit",        "B3DB_Init",     "GS_Init",       "SA_Init",
                                                  "SA_LoadObjectDB", "SFX_InitSounds"};
    Calls out;
    // Filtering keeps the recorded order and any repeated call, so a module started twice shows up
    // in the comparison.
    for (const std::string& c : StandIn_Calls())
        if (modules.count(c)) out.push_back(c);
    return out;
}

TEST(StartUp, StartsEveryModuleInItsOrder) {
    // The dialog seam is reset so that `shown` counts only this session's dialogs.
    Win32_DialogSeamReset();
    // Recording is switched on before the session exists, so the calls the start-up makes are
    // captured.
    StandIn_SetRecording(true);
    ProgramSession session;
    EXPECT_EQ(ModuleCalls(), (Calls{"B3D_Init", "SFX_Init", "P_LoadScreens", "MOV_Init", "B3DB_Init", "GS_Init",
                                    "SA_Init", "SA_LoadObjectDB", "SFX_InitSounds"}));
    // The video display is opened with its own surfaces (flag 0x20): the
    // first view is its back buffer, which the scene engine keeps as its background.
    EXPECT_EQ(g_ScreenViews[0], Qel_GetVideoSurface(0));
    // The equality above would also hold if both pointers were null; this check rules that out.
    EXPECT_NE(g_ScreenViews[0], nullptr);
    EXPECT_EQ(g_B3DState->backgroundRecord, g_ScreenViews[0]);
    // "-noabout": no configuration story, no start dialog.
    EXPECT_EQ(Win32_DialogSeam().shown, 0);
}

// The module numbers run consecutively from 2 to 10, and `nextModule` holds 11, the first number
// still free.
TEST(StartUp, ModulesKeepTheirNumbers) {
    ProgramSession session;
    EXPECT_EQ(g_B3DState->moduleNumber, 2);
    EXPECT_EQ(g_PState->moduleNumber, 3);
    EXPECT_EQ(g_TimerBase->moduleNumber, 4);
    EXPECT_EQ(g_SfxState->moduleNumber, 5);
    EXPECT_EQ(g_MovieModule, 6);
    EXPECT_EQ(g_GalaxyGrid->moduleNumber, 7);
    EXPECT_EQ(g_SpaceRoot->moduleNumber, 8);
    EXPECT_EQ(g_ProgramState->ruzoModule, 9);
    EXPECT_EQ(g_CockpitModule.moduleNumber, 10);
    EXPECT_EQ(g_SEContext->nextModule, 11);
}

// Instance sounds (the ships' engines) are heard only under the system's
// 3D-sound flag: the audio start-up sets it when the device runs with a
// listener, and leaves it clear in a run without sound.
struct Sound3DCase {
    const char* name;
    std::vector<std::string> args;
    void (*setup)(DSoundSeam&);
    bool on;
};

// gtest uses this to print a case by its name in failure messages, instead of dumping its bytes.
void PrintTo(const Sound3DCase& c, std::ostream* os) { *os << c.name; }

class StartUpSound3D : public testing::TestWithParam<Sound3DCase> {};

TEST_P(StartUpSound3D, TurnsOnWhereTheDeviceHasAListener) {
    const Sound3DCase& c = GetParam();
    // The seam is reset before and after each case, so one case's failure flags cannot reach the
    // next.
    DSound_ResetSeam();
    if (c.setup) c.setup(DSound_Seam());
    {
        // The session sits in its own block so that it shuts down before the seam is reset at the
        // end.
        ProgramSession session(c.args);
        EXPECT_EQ((g_SystemState->SysFlags & SYS_FLAG_3D_SOUND) != 0, c.on);
        EXPECT_EQ(S_Sound3DAvailable(), c.on);
        // Every case, with or without a listener, still has a positive number of 3D sounds.
        EXPECT_GT(g_SystemState->Num3DSounds, 0);
    }
    DSound_ResetSeam();
}

// The name generator turns each case's `name` into the test name, for example
// `Audio/StartUpSound3D.TurnsOnWhereTheDeviceHasAListener/NoDevice`.
INSTANTIATE_TEST_SUITE_P(
    Audio, StartUpSound3D,
    testing::Values(Sound3DCase{"Device", {}, nullptr, true}, Sound3DCase{"SoundSwitchedOff", {"-s"}, nullptr, false},
                    Sound3DCase{"NoDevice", {}, [](DSoundSeam& s) { s.failCreate = true; }, false},
                    Sound3DCase{"NoListener", {}, [](DSoundSeam& s) { s.failListener = true; }, false}),
    [](const testing::TestParamInfo<Sound3DCase>& info) { return info.param.name; });

TEST(StartUp, SetsTheFirstRunAndTheStartUpFlags) {
    // Here `-obj 5` becomes `startMode`, `-par 77` becomes `startScene`, and `-profi` sets the
    // profiling and texture bits checked below.
    ProgramSession session({"-obj", "5", "-par", "77", "-profi"});
    EXPECT_STREQ(g_ProgramState->storyName, "trevanintro");
    EXPECT_EQ(g_ProgramState->startMode, 5);
    EXPECT_EQ(g_ProgramState->startScene, 77);
    EXPECT_NE(g_SystemState->SysProfilingFlags & 0x200, 0u);
    EXPECT_NE(g_SystemState->textureFlags & 0x10000, 0u);
    EXPECT_EQ(Int_GetMemoryFlushHook(), &P_MemoryFlushHook);
}

TEST(StartUp, TheMovieModuleKeepsItsNumberWithoutAMovieTable) {
    // A configuration without movies must not shift the numbers of the modules
    // after it: saved games keep module numbers.
    ProgramSession session;
    S_FreeMovies();
    // Heap allocations are made to fail while `MOV_Init` runs, so it builds no table and returns
    // null. The count is set back to 0 straight after.
    g_Win32MemorySeam.failHeapAllocs = 2;
    // The number is read before the call, because the module must take exactly this number and
    // move `nextModule` on by one.
    const int32_t next = g_SEContext->nextModule;
    EXPECT_EQ(MOV_Init(), nullptr);
    g_Win32MemorySeam.failHeapAllocs = 0;
    EXPECT_EQ(g_MovieModule, next);
    EXPECT_EQ(g_SEContext->nextModule, next + 1);
    // Even without a table, a handler is registered under the module's number.
    EXPECT_NE(g_SEContext->modules[next].handler, nullptr);
}

struct FailureCase {
    const char* name;
    P_StartupStep step;
    // `reason` is the expected exit code and `line` is a regex matched against standard error.
    // `noAbout` chooses whether `-noabout` is passed.
    bool noAbout;
    int reason;
    const char* line;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartUpFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StartUpFailure, EndsWithItsExitReason) {
    const FailureCase& c = GetParam();
    TempGameFolder folder;
    // The configuration story is written so that the steps after its load can be reached.
    WriteStory(folder, P_CONFIG_STORY, kQuietIntroStory);
    ProgramArgs args(c.noAbout ? std::vector<std::string>{"-noabout"} : std::vector<std::string>{});
    // `g_StartupFailStep` is set inside the child process only, so the parent's start-up is
    // unaffected. `std::exit(99)` makes a start-up that returns, instead of exiting, fail the
    // exit-code match.
    EXPECT_EXIT(
        {
            PrintMessageBoxesAtExit();
            g_StartupFailStep = c.step;
            P_StartUp(args.argc(), args.argv());
            std::exit(99);
        },
        testing::ExitedWithCode(c.reason), c.line);
}

std::string FailureName(const testing::TestParamInfo<FailureCase>& info) { return info.param.name; }

// The script-engine step is run both with and without `-noabout`, and only the `-noabout` case
// must log "nach init video" before `EXIT(12)`. A cancelled dialog ends with code 0.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartUpFailure,
    testing::Values(FailureCase{"General", P_STEP_INIT_GENERAL, true, 5, "EXIT\\(5\\)"},
                    FailureCase{"ScriptEngine", P_STEP_SCRIPT_ENGINE, true, 12, "nach init video.*EXIT\\(12\\)"},
                    FailureCase{"ScriptEngineBeforeDialog", P_STEP_SCRIPT_ENGINE, false, 12, "EXIT\\(12\\)"},
                    FailureCase{"ConfigStory", P_STEP_CONFIG_STORY, false, 1,
                                "Can't load story trevanconfig!.*EXIT\\(1\\).*Message box: File not found"},
                    FailureCase{"DialogCancelled", P_STEP_START_DIALOG, false, 0, "EXIT\\(0\\)"},
                    FailureCase{"Video", P_STEP_VIDEO, true, 7, "EXIT\\(7\\).*Message box: Error opening video"},
                    FailureCase{"SceneEngine", P_STEP_SCENE_ENGINE, true, 30, "EXIT\\(30\\)"},
                    FailureCase{"Input", P_STEP_INPUT, true, 6, "EXIT\\(6\\)"},
                    FailureCase{"Audio", P_STEP_AUDIO, true, 2, "EXIT\\(2\\)"},
                    FailureCase{"ProgramModule", P_STEP_PROGRAM_MODULE, true, 9, "EXIT\\(9\\)"},
                    FailureCase{"GameSound", P_STEP_GAME_SOUND, true, 20, "EXIT\\(20\\)"},
                    FailureCase{"Screens", P_STEP_SCREENS, true, 1, "error opening gfx resources.*EXIT\\(1\\)"},
                    FailureCase{"Renderer", P_STEP_RENDERER, true, 7, "EXIT\\(7\\)"},
                    FailureCase{"Materials", P_STEP_MATERIALS, true, 7, "B3D_PrepareMaterials: Error.*EXIT\\(7\\)"}),
    FailureName);

// A catalog whose data file is cut short is refused: the start ends with the
// box that names the log, rather than a game without its data.
TEST(StartUpFailure, ACatalogCutShortEndsWithItsBox) {
    TempGameFolder folder;
    WriteStory(folder, P_CONFIG_STORY, kQuietIntroStory);
    // A catalog of two members is written, and its data file is then cut to 7 bytes. The expected
    // log says that `b.txt` is the first member past the end.
    folder.WriteCatalog("01.cat", Members({{"a.txt", "first"}, {"b.txt", "second"}}));
    std::vector<uint8_t> data = folder.Read("01.dat");
    data.resize(7);
    folder.WriteBytes("01.dat", data);
    ProgramArgs args({"-noabout"});
    EXPECT_EXIT(
        {
            PrintMessageBoxesAtExit();
            P_StartUp(args.argc(), args.argv());
            std::exit(99);
        },
        testing::ExitedWithCode(5),
        "01.cat: its data file 01.dat .* holds 7 bytes, and 1 member lies past that end, the first b.txt.*"
        "EXIT\\(5\\).*Message box: Error opening SystemBase.\n\nThe log \\(.*\\) says what failed");
}

// No story is written here. The start-up fails when it loads the configuration story and exits
// with 1.
TEST(StartUpFailure, AMissingConfigurationStoryEndsWithReasonOne) {
    TempGameFolder folder;
    ProgramArgs args({});
    EXPECT_EXIT(
        {
            P_StartUp(args.argc(), args.argv());
            std::exit(99);
        },
        testing::ExitedWithCode(1), "Error in SE_LoadLocation.*Can't load story trevanconfig!.*EXIT\\(1\\)");
}

TEST(StartUpFailure, TheConfigurationStoryRunsBeforeTheDialog) {
    TempGameFolder folder;
    WriteStory(folder, P_CONFIG_STORY, kQuietIntroStory);
    ProgramArgs args({});
    EXPECT_EXIT(
        {
            Win32_DialogSeamReset().driver = [](HWND dialog, int) { Win32_DialogClick(dialog, IDCANCEL); };
            P_StartUp(args.argc(), args.argv());
            std::exit(99);
        },
        testing::ExitedWithCode(0), "SB_LoadLocation\\(\\) loading story file trevanconfig.*EXIT\\(0\\)");
}

TEST(StartUp, TheDemoDialogShowsTheTextsItsConfigurationStoryLoaded) {
    // `TREVAN_BINARY_DIR` must name the build folder that holds `demo`; the `ASSERT` stops the
    // test when it is missing.
    const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
    ASSERT_NE(binaryDir, nullptr);
    TempGameFolder folder;
    std::filesystem::copy(std::filesystem::path(binaryDir) / "demo", folder.Path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    ProgramArgs args({});
    EXPECT_EXIT(
        {
            Win32_DialogSeamReset().driver = [](HWND dialog, int) {
                // The caption, the text of the OK button and the text of control 1249 are printed
                // to standard error, where the regex below reads them.
                std::fprintf(stderr, "dialog: %s / %s / %s\n", Win32_DialogCaption(dialog).c_str(),
                             Win32_DialogControl(dialog, IDOK)->text.c_str(),
                             Win32_DialogControl(dialog, 1249)->text.c_str());
                Win32_DialogClick(dialog, IDCANCEL);
            };
            P_StartUp(args.argc(), args.argv());
            std::exit(99);
        },
        testing::ExitedWithCode(0), "dialog: Trevan / Start / Check for Updates\n.*EXIT\\(0\\)");
}

// The memory status is replaced before the start-up reads it: 128 MiB of physical memory and 100
// MiB of page file, all other fields zero. The start ends with code 0 and the low-memory box.
TEST(StartUpFailure, LowMemoryEndsNormallyWithItsMessage) {
    TempGameFolder folder;
    ProgramArgs args({"-noabout"});
    EXPECT_EXIT(
        {
            PrintMessageBoxesAtExit();
            Win32MemorySeam& seam = g_Win32MemorySeam;
            seam.statusOverridden = true;
            seam.status = MEMORYSTATUS{};
            seam.status.dwTotalPhys = 128ull << 20;
            seam.status.dwTotalPageFile = 100ull << 20;
            P_StartUp(args.argc(), args.argv());
            std::exit(99);
        },
        testing::ExitedWithCode(0), "EXIT\\(0\\).*Message box: Your machine is low on virtual memory");
}

}  // namespace
