#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/general.h"
#include "platform/win32/messages.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/registry.h"
#include "platform/win32/signals.h"
#include "program/exit.h"
#include "program/gameloop.h"
#include "program/main.h"
#include "base/standin_calls.h"
#include "program/startup.h"
#include "scene/state.h"
#include "space/records.h"
#include "space/typesdb.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "system/entry.h"
#include "system/keys.h"

namespace {

struct ExitCase {
    int reason;
    int status;
    const char* line;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << "reason " << c.reason; }

std::string ExitCaseName(const testing::TestParamInfo<ExitCase>& info) {
    return "Reason" + std::to_string(info.param.reason);
}

class ExitStatus : public testing::TestWithParam<ExitCase> {};

// The status tells a failure from a normal end; reasons past 255 never wrap
// to 0. The log's last line gives the status the process ends with.
TEST_P(ExitStatus, IsTheReason) {
    const ExitCase& c = GetParam();
    EXPECT_EXIT(
        {
            PrintMessageBoxesAtExit();
            P_Exit(c.reason);
        },
        testing::ExitedWithCode(c.status), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ExitStatus,
    testing::Values(ExitCase{0, 0, "=\nEXIT\\(0\\)!!!\n="}, ExitCase{3, 3, "EXIT\\(3\\)!!!"},
                    ExitCase{29, 29, "EXIT\\(29\\).*Message box: Error loading savegame, may be corrupt!\n"},
                    ExitCase{36, 0,
                             "=\nEXIT\\(0\\)!!!\n=(.|\n)*Message box: Trevan - Ostrala - 3D benchmark completed"},
                    ExitCase{37, 37, "EXIT\\(37\\)!!!"}, ExitCase{256, 255, "EXIT\\(255\\)!!!"},
                    ExitCase{0x10007, 7, "EXIT\\(7\\)!!!"}),
    ExitCaseName);

// A box that a stop signal ends while it is up (as one that blocked would be)
// ends the program with the reason it was about to give, and the log names
// the signal.
TEST(ExitBox, AStopSignalWhileTheBoxIsUpKeepsItsReason) {
    EXPECT_EXIT(
        {
            Win32_InstallStopSignals();
            Win32_MessageBoxSeamReset().stopSignal = SIGTERM;
            P_Exit(5);
        },
        testing::ExitedWithCode(5), "SIGTERM received: the program ends\n(.|\n)*EXIT\\(5\\)!!!");
}

// A failure's box says where the log that tells what failed and where is; the
// ends that went as asked do not.
TEST(ExitBox, AFailuresBoxSaysWhereTheLogIs) {
    ProgramSession session({"-o", "trevan.log"});
    const std::string log = std::filesystem::canonical(session.Folder().Path() + "/trevan.log").string();
    Win32MessageBoxSeam& boxes = Win32_MessageBoxSeamReset();
    P_Shutdown(1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "File not found.\n\nThe log (" + log + ") says what failed and where.\n");
    boxes.shown.clear();
    P_Shutdown(35);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Deleting registry settings.\n");
}

TEST(ExitBox, WithoutALogFileTheBoxNamesStandardError) {
    ProgramSession session;
    Win32MessageBoxSeam& boxes = Win32_MessageBoxSeamReset();
    P_Shutdown(29);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "Error loading savegame, may be corrupt!\n\nThe log (standard error) says what failed and where.\n");
}

TEST(ExitGuard, SecondCallEndsAtOnce) {
    // A handler that runs while the process ends calls P_Exit again.
    EXPECT_EXIT(
        {
            std::atexit([] { P_Exit(9); });
            P_Exit(5);
        },
        testing::ExitedWithCode(9), "EXIT\\(5\\)!!!");
}

TEST(ExitReasons, Texts) {
    EXPECT_STREQ(P_ExitReasonText(0), "Ready.\n");
    EXPECT_STREQ(P_ExitReasonText(7),
                 "Error opening video.\nCheck your display settings!\nFurther information can be found in the manual "
                 "or readme.txt!\n");
    EXPECT_STREQ(P_ExitReasonText(34), "Error initialiting Movie replay");
    EXPECT_STREQ(P_ExitReasonText(37), "Generic error (custom string is displayed instead of this text)");
    EXPECT_EQ(P_ExitReasonText(38), nullptr);
    EXPECT_EQ(P_ExitReasonText(-1), nullptr);
}

using Calls = std::vector<std::string>;

// The calls of the stand-ins and stubs of the program's modules, in order.
Calls ModuleCalls() {
    static const std::set<std::string> ignored = {"S_SaveRegistrySettings", "S_CloseAudio",    "S_CloseIO",
                                                  "Qel_CloseVideo",         "S_SystemMessage", "TC_MemoryFlush"};
    Calls out;
    for (const std::string& c : StandIn_Calls())
        if (!ignored.count(c)) out.push_back(c);
    return out;
}

TEST(Shutdown, FreesTheModulesInOrder) {
    ProgramSession session;
    StandIn_SetRecording(true);
    P_Shutdown(0);
    EXPECT_EQ(ModuleCalls(),
              (Calls{"EO_FreeExplosions", "EO_FreeEffects", "SA_FreeAllObjects", "SFX_IntFreeSample",
                     "B3D_ReplayFreeAll", "MOV_FreeAllMovies", "MOV_FreeVoices", "P_FreeScreens", "SA_ResetObjectDB",
                     "B3D_FreeTextureFormats", "SFX_Exit", "MOV_Exit", "SFX_FreeAllSamples"}));
    // The scene engine's state went whole, after the release of its bodies.
    EXPECT_EQ(g_B3DState, nullptr);
    EXPECT_EQ(g_SEContext, nullptr);
    EXPECT_EQ(g_SpaceRoot, nullptr);
}

TEST(Shutdown, SettingsAreSavedOnlyAtANormalEnd) {
    const struct {
        int reason;
        uint32_t profiling;
        bool saved;
    } cases[] = {{0, 0, true}, {7, 0, false}, {0, 0x10 | 0x40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ProgramSession session;
        g_SystemState->SysProfilingFlags |= c.profiling;
        // Every write fails, so an attempt to save shows in the log.
        g_Win32RegistrySeam.failWrites = 1000;
        Win32MessageBoxSeam& boxes = Win32_MessageBoxSeamReset();
        LogCapture capture;
        P_Shutdown(c.reason);
        const std::string log = capture.Take();
        g_Win32RegistrySeam.failWrites = 0;
        EXPECT_EQ(log.find("Couldn't save registry settings.") != std::string::npos, c.saved);
        // Saved once: the settings' own end does not save them again.
        if (c.saved) {
            EXPECT_NE(g_SystemState->SysProfilingFlags & 0x40, 0u);
        }
        EXPECT_EQ(boxes.shown.size(), c.reason != 0 ? 1u : 0u);
    }
}

TEST(BenchmarkReport, WritesOneRowPerMeasuredScene) {
    ProgramSession session;
    g_SystemState->VideoD3DFlags &= ~0x800000u;
    g_SystemState->VideoD3DFlags2 = 0x80 | 0x800;
    g_BenchmarkTable[0] = {30.0f, 20.0f, 40.0f};
    g_BenchmarkTable[1] = {50.0f, 45.5f, 60.0f};
    g_BenchmarkTable[3] = {70.0f, 65.0f, 75.0f};  // scene 2 never ran
    EXPECT_DOUBLE_EQ(P_WriteBenchmarkReport(), 50.0);
    g_BenchmarkTable[0] = {};
    g_BenchmarkTable[1] = {};
    g_BenchmarkTable[3] = {};
    const std::vector<uint8_t> bytes = session.Folder().Read("qelperf.txt");
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("--------------------------\n     Trevan - Ostrala\n--------------------------\n", 0), 0u);
    EXPECT_NE(text.find("\tAuto Quality Control:\tdisabled\n"), std::string::npos);
    EXPECT_NE(
        text.find("\tHigh quality bumpmaps:\tenabled\n\tEnvironment mapping:\tenabled\n\tGlow Filter:\t\tenabled\n"
                  "\tShip Color Variations:\tdisabled\n\tmore dynamic Lights:\tenabled\n"),
        std::string::npos);
    EXPECT_NE(text.find("\nFramerates\n----"), std::string::npos);
    EXPECT_NE(text.find("  Scene\t 00\t 30.0 average fps\t 20.0 minimum fps\t 40.0 maximum fps\n"
                        "  Scene\t 01\t 50.0 average fps\t 45.5 minimum fps\t 60.0 maximum fps\n"
                        "  Scene\t 03\t 70.0 average fps\t 65.0 minimum fps\t 75.0 maximum fps\n\n"
                        "Overall average framerate: 50.0 fps\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Scene\t 02"), std::string::npos);
}

// Runs a whole session to the end of a benchmark, in a death-test child: a
// forked copy of a running session would inherit the sound driver's thread
// state and can hang when it closes. Says at exit whether the report was written.
[[noreturn]] void EndBenchmarkSession() {
    static ProgramSession* session = new ProgramSession;
    g_BenchmarkTable[0] = {25.0f, 20.0f, 30.0f};
    std::atexit([] {
        std::fprintf(stderr, "report file: %s\n", session->Folder().Exists("qelperf.txt") ? "present" : "missing");
    });
    PrintMessageBoxesAtExit();
    P_Exit(36);
}

TEST(BenchmarkReport, TheEndOfABenchmarkRunWritesItAndSucceeds) {
    EXPECT_EXIT(EndBenchmarkSession(), testing::ExitedWithCode(0),
                "EXIT\\(0\\)!!!(.|\n)*Results saved in qelperf.txt.\nOverall average framerate: 25.000 fps."
                "(.|\n)*report file: present");
}

// A story whose "Run" orders its ship away, so that the task waits for the
// order's answer; its first "Input" asks the test for the end from outside
// ("Test_Action"), which the next frame's look at the window finds; its
// "Stop" ends the order (answer 3) as a game's does.
const char* const kOrderedShipStory = R"(
.func "_Init" need 1
    c0
    ret
.object 9
.var "Ship" int 0
.var "Sector" int 0
.var "Asked" int 0
.func "Init" need 8
    c1
    c1
    c2
    sys "SA_AllocObject"
    setv 1
    pop
    c0
    pushw 7
    c2
    sys "SA_AllocObject"
    setv 0
    pop
    getv 1
    getv 0
    c2
    sys "SA_StartObjectInSpace"
    pop
    c1
    getv 0
    c2
    sys "SA_SetAutopilot"
    pop
    c0
    ret
.func "Run" need 8
    pushl 20000
    pushl 90000000
    c0
    c0
    getv 0
    c5
    sys "SA_MovePos"
    pushds "Story: the order answered %d\n"
    c0
    c3
    sys "SE_DMprintf"
    pop
    c0
    ret
.func "Input" need 8
    getv 2
    jf ask
    c0
    ret
ask:
    c1
    setv 2
    pop
    c0
    sys "Test_Action"
    pop
    c0
    ret
.func "Stop" need 8
    pushds "Story: Stop\n"
    c0
    c2
    sys "SE_DMprintf"
    pop
    c3
    getv 0
    c2
    sys "SA_StopObject"
    pop
    c0
    ret
)";

// Runs the story above through the game loop, in a death-test child (a
// forked copy of a running session would inherit the sound driver's
// threads); `end` asks for the end from outside.
[[noreturn]] void RunOrderedShipUntilEnded(void (*end)()) {
    static ProgramSession* session = new ProgramSession({}, kOrderedShipStory);
    (void)session;
    RegisterTestModule();
    TestAction() = end;
    int32_t* f = SA_AppendTypeRecords(SA_MT_SHIP, 1)->field;
    f[SA_TF_SHIP_SPEED] = 150000;
    f[SA_TF_SHIP_ACCELERATION] = 30000;
    f[SA_TF_SHIP_MAX_HULL] = 100;
    PrintMessageBoxesAtExit();
    Win32_InstallStopSignals();
    CL_GameLoop();
    std::fprintf(stderr, "the run ended by itself\n");
    std::_Exit(99);
}

struct OutsideEnd {
    const char* name;
    void (*end)();
    const char* logged;  // what the log says of the end
};

void PrintTo(const OutsideEnd& c, std::ostream* os) { *os << c.name; }

class EndFromOutside : public testing::TestWithParam<OutsideEnd> {};

// A stop signal, the window's close and an error box that a signal ended all
// take the close's path from inside a frame: the story ends as at its last
// frame, its "Stop" ending the ship's order, before the exit frees the ship,
// so no task is left waiting on it. The status and the last line are a
// normal end's.
TEST_P(EndFromOutside, EndsTheStoryAsItsLastFrameWould) {
    const OutsideEnd& c = GetParam();
    EXPECT_EXIT(RunOrderedShipUntilEnded(c.end), testing::ExitedWithCode(0),
                testing::AllOf(
                    testing::ContainsRegex(std::string(c.logged) + "(.|\n)*Story: Stop\n(.|\n)*=\nEXIT\\(0\\)!!!\n="),
                    testing::Not(testing::HasSubstr("waits for a system call"))));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndFromOutside,
    testing::Values(OutsideEnd{"Signal", [] { raise(SIGTERM); }, "SIGTERM received: the program ends\n"},
                    OutsideEnd{"Close",
                               [] { PostMessageA(g_ApplicationRecord.mainWindow, WM_SYSCOMMAND, SC_CLOSE, 0); }, ""},
                    OutsideEnd{"ErrorBox",
                               [] {
                                   Win32_MessageBoxSeamReset().stopSignal = SIGINT;
                                   S_SystemMessage("Something failed.");
                               },
                               "SIGINT received: the program ends\n"}),
    [](const testing::TestParamInfo<OutsideEnd>& info) { return std::string(info.param.name); });

}  // namespace
