// The demo's launch from the trading post as the player sees it: the way out
// turns the ship about in the hub and leads it along the docking arm, and
// while the ship is inside the post's hull the main screen looks at it from
// outside, never from the cockpit into the walls; the cockpit view comes
// back once the ship is clear, after a save and a load during the launch
// too.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/standin_calls.h"
#include "cockpit/cockpits.h"
#include "cockpit/scenes.h"
#include "platform/dinput/seam.h"
#include "program/gameloop.h"
#include "program/main.h"
#include "scene/records.h"
#include "space/objects.h"
#include "space/orders.h"
#include "space/queries.h"
#include "space/records.h"
#include "support/gamefolder.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "system/clock.h"

namespace {

constexpr int32_t kFrameMs = 100;
constexpr uint32_t kScanD = 0x20;
constexpr uint32_t kScanF5 = 0x3F;
constexpr uint32_t kScanF9 = 0x43;
constexpr int kTap = 3;            // frames a key is held
constexpr int kDockedFrames = 20;  // two seconds in the hangar before d again
constexpr int kClearFrames = 20;   // frames watched after the ship is clear
constexpr int kLastFrame = 900;

// F5 and F9 tapped in the first run, counted in frames from the dock
// (savedDocked) or from the launch's first frame (0: not tapped).
struct Case {
    const char* name;
    int savedDocked;
    int saveAt;
    int loadAt;
};

struct LaunchWatch {
    Case keys{};
    int frames = 0;
    int runs = 0;        // the game loop's runs: a load starts the next
    int startedRun = 0;  // the run whose first frame has been seen
    bool flyingIn = false;
    int dockedAt = 0;
    int dLaunch = 0;       // the frame d is tapped in the hangar
    int launchedAt = 0;    // the first frame drawn with the ship on its way out
    int insideFrames = 0;  // frames drawn with the ship's middle inside the post's hull
    double nearest = -1;   // ... the sector camera's nearest to the post's middle in them
    int nearestAt = 0;     // ... in this frame
    int aside = 0;         // frames drawn on the way out with the ship outside the camera's view
    int asideAt = 0;       // ... the first of them
    int32_t postRadius = 0;
    int hangarFrames = 0;   // frames drawn in the hangar after a load, before the launch
    int hangarCockpit = 0;  // ... of them from the ship's cockpit
    int clearAt = 0;        // the first frame drawn after the ship's way out has ended
    int cockpitFrames = 0;  // frames drawn from then on from the ship's cockpit
    int32_t window[4]{};    // the sector camera's viewport in the hangar: the frame's window
    int partView = 0;       // frames drawn inside the hull without the whole screen
    int windowBack = 0;     // frames drawn from the cockpit after it through its window again
};
LaunchWatch s_launch;

double Distance(const QelVector& a, const QelVector& b) {
    const double x = static_cast<double>(a.x) - b.x, y = static_cast<double>(a.y) - b.y,
                 z = static_cast<double>(a.z) - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

void Tap(uint32_t scan, int at, int frame) {
    if (at && frame == at) DInput_SeamKey(scan, true);
    if (at && frame == at + kTap) DInput_SeamKey(scan, false);
}

int LastRun(const Case& keys) { return keys.loadAt ? 2 : 1; }

// As each frame is drawn: where the sector camera stands, against the
// post's middle while the ship leaves the hangar, against the ship's own
// middle in the hangar and once the ship is clear.
void LookAtTheDraw(LaunchWatch& w) {
    const Cockpit* cockpit = INS_ActiveControlCockpit();
    SectorObject* player = cockpit ? cockpit->cockpitRefObject : nullptr;
    const SectorObject* post = ThePost(player);
    const Camera3D* camera = cockpit ? IC_FindCamera(cockpit->sectorCamera) : nullptr;
    if (!w.dockedAt || !post || !camera || !player->instance || !post->instance) return;
    const QelVector& middle = post->instance->pos;
    const bool fromCockpit =
        cockpit->viewMode == 1 && Distance(camera->inst.pos, player->instance->pos) < player->instance->radius;
    const bool leaving = O_ShipData(player)->CourseType == VER_CLEARHANGAR;
    if (!leaving && !w.launchedAt) std::copy(camera->viewport, camera->viewport + 4, w.window);
    if (!leaving && !w.launchedAt && w.runs == LastRun(w.keys) && w.runs > 1) {
        ++w.hangarFrames;
        if (fromCockpit) ++w.hangarCockpit;
    }
    if (leaving && !w.launchedAt) w.launchedAt = w.frames;
    if (!w.launchedAt) return;
    w.postRadius = post->instance->radius;
    // The ship in the camera's frame (the cockpit update keeps it): ahead,
    // within the field of view of a quarter turn.
    const QelVector& seen = player->instance->viewPos;
    if (leaving && !(seen.z > 0 && std::abs(seen.x) < seen.z && std::abs(seen.y) < seen.z) && !w.aside++)
        w.asideAt = w.frames;
    const bool inside = Distance(player->instance->pos, middle) < w.postRadius;
    if (leaving && inside) {
        ++w.insideFrames;
        // The cockpit's frame is gone: the view takes the whole screen.
        const int32_t* v = camera->viewport;
        if (std::count(v, v + 4, 0) != 2 || std::count(v, v + 4, QEL_FIX_ONE) != 2) ++w.partView;
        const double d = Distance(camera->inst.pos, middle);
        if (w.nearest < 0 || d < w.nearest) {
            w.nearest = d;
            w.nearestAt = w.frames;
        }
    }
    if (leaving || inside || w.runs != LastRun(w.keys)) return;
    if (!w.clearAt) w.clearAt = w.frames;
    if (fromCockpit) ++w.cockpitFrames;
    if (fromCockpit && std::equal(w.window, w.window + 4, camera->viewport)) ++w.windowBack;
    if (w.frames >= w.clearAt + kClearFrames) g_StopFlag = 1;
}

// The player's ship is put 300,000 before the post in the third frame and
// asks to dock in the fifth; two seconds after the dock d launches it. A
// load that goes back into the hangar launches again two seconds after.
void DockAndLaunch(const char* call) {
    LaunchWatch& w = s_launch;
    if (std::strcmp(call, "B3D_DrawObjects") == 0) return LookAtTheDraw(w);
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    ++w.frames;
    if (w.startedRun != w.runs) {
        w.startedRun = w.runs;
        if (w.runs > 1 && w.keys.savedDocked) {
            w.launchedAt = 0;
            w.dLaunch = w.frames + kDockedFrames;
        }
    }
    SectorObject* player = INS_SteeredShip();
    SectorObject* post = ThePost(player);
    if (!player || !post || !player->instance || !post->instance || w.frames >= kLastFrame) {
        g_StopFlag = 1;
        return;
    }
    if (w.runs == 1) {
        if (w.frames == 3) {
            player->instance->pos = post->instance->pos;
            player->instance->pos.z -= 300000;
        }
        Tap(kScanD, 5, w.frames);
        Tap(kScanF5, w.dockedAt && w.keys.savedDocked ? w.dockedAt + w.keys.savedDocked : 0, w.frames);
        Tap(kScanF5, w.launchedAt && w.keys.saveAt ? w.launchedAt + w.keys.saveAt : 0, w.frames);
        Tap(kScanF9, w.launchedAt && w.keys.loadAt ? w.launchedAt + w.keys.loadAt : 0, w.frames);
    }
    Tap(kScanD, w.dLaunch, w.frames);
    const ShipData* ship = O_ShipData(player);
    if (ship->CourseType == VER_FLYINTO) w.flyingIn = true;
    if (w.flyingIn && !w.dockedAt && ship->CourseType != VER_FLYINTO) {
        w.dockedAt = w.frames;
        w.dLaunch = w.frames + kDockedFrames;
    }
}

class LaunchView : public testing::TestWithParam<Case> {};

TEST_P(LaunchView, ShowsTheShipFromOutsideTheHullUntilItIsClear) {
    DInput_SeamReset();
    {
        ProgramSession session;
        const FreshDataHome home(session.Folder().Path() + "/data");
        ASSERT_TRUE(PrepareDemoGame(session));
        s_launch = LaunchWatch{};
        s_launch.keys = GetParam();
        S_SetFixedFrameStep(kFrameMs);
        LogCapture log;
        StandIn_SetHook(DockAndLaunch);
        for (s_launch.runs = 1;; ++s_launch.runs) {
            const int32_t result = CL_GameLoop();
            if (result < P_LOAD_RESULT_BASE || P_ChooseNextRun(result) != P_RUN_ON || !g_ProgramState->loadFlag) break;
        }
        StandIn_SetHook(nullptr);
        const std::string text = log.Text();
        const LaunchWatch& w = s_launch;
        ASSERT_GT(w.launchedAt, 0) << text;
        EXPECT_EQ(w.runs, LastRun(w.keys)) << text;
        if (w.keys.loadAt) {
            EXPECT_TRUE(log.Contains("Demo: the game loaded\n")) << text;
        }
        // From the first frame of the launch on, while the ship is inside
        // the post, the camera stands outside the post's hull.
        ASSERT_GT(w.insideFrames, 0);
        EXPECT_GT(w.nearest, w.postRadius) << "in frame " << w.nearestAt << ", launched in frame " << w.launchedAt;
        EXPECT_EQ(w.aside, 0) << "the first in frame " << w.asideAt << ", launched in frame " << w.launchedAt;
        // Clear of the post, the player looks from the cockpit again: the
        // story hears of the end of the way out in the next frame.
        ASSERT_GT(w.clearAt, 0) << text;
        EXPECT_GE(w.cockpitFrames, kClearFrames) << "clear in frame " << w.clearAt;
        EXPECT_EQ(w.partView, 0);
        EXPECT_EQ(w.windowBack, w.cockpitFrames);
        EXPECT_TRUE(log.Contains("Demo: the player's launch answered 1\n")) << text;
        // A load that goes back into the hangar shows it from the cockpit.
        EXPECT_EQ(w.hangarCockpit, w.hangarFrames);
        if (w.keys.savedDocked) {
            EXPECT_GT(w.hangarFrames, 0);
        }
    }
    DInput_SeamDisable();
}

INSTANTIATE_TEST_SUITE_P(DemoLaunch, LaunchView,
                         testing::Values(Case{"Untouched", 0, 0, 0}, Case{"SavedAndLoadedInTheHub", 0, 10, 25},
                                         Case{"SavedDockedLoadedInTheHub", 5, 0, 10}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
