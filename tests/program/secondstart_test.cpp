// The program started twice in one process (a tool or a test that starts
// the engine again): the second session finds nothing of the first, its
// draws reach its own device through the effects as the first session's
// did, and each session's device is closed to no live reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/fonts.h"
#include "base/standin_calls.h"
#include "platform/d3d9/seam.h"
#include "program/gameloop.h"
#include "scene/texdraw.h"
#include "support/gamefolder.h"
#include "support/program.h"
#include "system/clock.h"
#include "system/standin_fields.h"
#include "system/window.h"
#include "cockpit/steering.h"

namespace {

constexpr int32_t kFrameMs = 100;
constexpr int kFrames = 40;

// What one frame drew, on every device.
struct FrameDraws {
    int64_t draws = 0;
    int64_t builtIn = 0;
    int64_t fragments = 0;
};

std::vector<FrameDraws> s_frames;
D3D9Seam s_before;

// Each frame's space update comes before its draws: the counts between two
// of them are one frame's.
void CountFrame(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    const D3D9Seam& now = g_D3D9Seam;
    if (!s_frames.empty() || s_before.countDraws)
        s_frames.push_back(
            {now.draws - s_before.draws, now.builtInDraws - s_before.builtInDraws, now.fragments - s_before.fragments});
    s_before = now;
    s_before.countDraws = true;
    if (static_cast<int>(s_frames.size()) >= kFrames) g_StopFlag = 1;
}

struct Session {
    std::vector<FrameDraws> frames;
    int liveDevicesAfter = -1;    // devices the session left once it had ended
    int liveResourcesAfter = -1;  // ... and device objects
};

// One session of the demo game, untouched, its draws counted frame by frame.
// Devices and their objects are counted against what was live before it.
Session PlayTheDemo() {
    const int devices = D3D9_LiveDeviceCount();
    const int resources = D3D9_LiveResourceCount();
    s_frames.clear();
    s_before = D3D9Seam{};
    {
        ProgramSession session;
        const FreshDataHome home(session.Folder().Path() + "/data");
        if (!PrepareDemoGame(session)) return {};
        // Each frame one step of game time, whatever real time passes.
        S_SetFixedFrameStep(kFrameMs);
        g_D3D9Seam.countDraws = true;
        StandIn_SetHook(CountFrame);
        CL_GameLoop();
        StandIn_SetHook(nullptr);
        g_D3D9Seam.countDraws = false;
        S_SetFixedFrameStep(0);
    }
    return {s_frames, D3D9_LiveDeviceCount() - devices, D3D9_LiveResourceCount() - resources};
}

TEST(SecondStart, DrawsAsTheFirstThroughItsOwnDevice) {
    const Session one = PlayTheDemo();
    const Session two = PlayTheDemo();
    EXPECT_EQ(one.liveDevicesAfter, 0);
    EXPECT_EQ(two.liveDevicesAfter, 0);
    EXPECT_EQ(one.liveResourcesAfter, 0);
    EXPECT_EQ(two.liveResourcesAfter, 0);
    const std::vector<FrameDraws>& first = one.frames;
    const std::vector<FrameDraws>& second = two.frames;
    ASSERT_EQ(first.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(second.size(), first.size());
    // The frames repeat themselves (a fixed step and one seed), none drawn
    // without its effect.
    int64_t builtIn = 0;
    int differing = 0;
    std::string firstDiffering;
    for (size_t f = 0; f < first.size(); ++f) {
        EXPECT_GT(first[f].draws, 0) << "frame " << f;
        builtIn += first[f].builtIn + second[f].builtIn;
        if (second[f].draws == first[f].draws && second[f].fragments == first[f].fragments) continue;
        if (!differing++)
            firstDiffering = "frame " + std::to_string(f) + ": " + std::to_string(first[f].draws) + " draws, " +
                             std::to_string(first[f].fragments) + " fragments, then " +
                             std::to_string(second[f].draws) + " draws, " + std::to_string(second[f].fragments) +
                             " fragments";
    }
    EXPECT_EQ(builtIn, 0);
    EXPECT_EQ(differing, 0) << firstDiffering;
}

// What a run leaves behind as it ends (a font the story opened, a key held
// and one not yet read, the detail lowered, a benchmark scene measured, the
// first frame timed, a capture asked for) is gone when the program starts
// again: the font's picture, a texture, would keep the first device alive
// and be handed to the second session by the font's name.
TEST(SecondStart, BeginsWithNothingTheFirstLeftBehind) {
    const int devices = D3D9_LiveDeviceCount();
    {
        ProgramSession first;
        ASSERT_TRUE(PrepareDemoGame(first));
        ASSERT_GE(B3D_OpenFontNumbered("Tahoma", 13, 16, 0, 0), 0);
        g_STSPressed[5] = 1;
        g_STSPressTime[5] = 1234;
        g_STSButtonHold[0] = 1;
        g_SteeringState.speed.word = 7;
        S_KeyRingStore(0x1E, 'a', KEY_KIND_CHAR);
        g_SysStandIn.detailLevel = 40;
        g_DetailState = {2, 50.0, 1, 1};
        g_BenchmarkTable[3] = {30.0f, 20.0f, 40.0f};
        P_MarkProgramStart();
        P_FrameTimeDone(P_FrameTimeStart());
        ASSERT_GE(P_GetFrameFigures().firstFrameMs, 0);
        g_FrameCaptureRequest = 1;
    }
    EXPECT_EQ(D3D9_LiveDeviceCount(), devices);
    for (const QelFont* font : g_QelFonts) EXPECT_EQ(font, nullptr);
    ProgramSession second;
    EXPECT_EQ(g_STSPressed[5], 0);
    EXPECT_EQ(g_STSPressTime[5], 0);
    EXPECT_EQ(g_STSButtonHold[0], 0);
    EXPECT_EQ(g_SteeringState.speed.word, 0);
    EXPECT_EQ(S_KeyRingNext(false), nullptr);
    EXPECT_EQ(g_SysStandIn.detailLevel, 100);
    EXPECT_EQ(g_DetailState.samples, 0);
    EXPECT_EQ(g_DetailState.lowCount, 0);
    EXPECT_EQ(g_BenchmarkTable[3].average, 0.0f);
    EXPECT_EQ(P_GetFrameFigures().firstFrameMs, -1);
    EXPECT_EQ(g_FrameCaptureRequest, 0);
}

}  // namespace
