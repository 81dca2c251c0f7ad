// The demo's player ship flown at full speed straight at the trading post's
// hub: the two touch, the ship bounces back and both take collision damage,
// instead of the ship flying on into the post's hull.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/general.h"
#include "base/standin_calls.h"
#include "cockpit/cockpits.h"
#include "platform/dinput/seam.h"
#include "program/gameloop.h"
#include "space/collisions.h"
#include "space/flight.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/records.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "system/clock.h"

namespace {

constexpr int32_t kFrameMs = 100;
constexpr int kPlacedFrame = 3;  // the ship is put before the post in this frame
constexpr int kLastFrame = 40;
constexpr int32_t kStart = 300000;  // the ship's distance before the post's middle

struct Ram {
    int frames = 0;
    int32_t fullSpeed = 0;
    int32_t strengthBefore = -1;  // the ship's shield plus hull as it sets off
    int touchedAt = 0;            // the first frame whose pass found the two touching
    int turnedAt = 0;             // the first frame the ship flies backward
    int64_t nearest = -1;         // the nearest the ship's middle came to the post's
    int32_t strengthAfter = -1;   // ... and just after the knock
};
Ram s_ram;

int32_t Strength(const SectorObject* o) { return O_GetShield(o) + o->hull; }

// The frame's player ship and trading post, when both stand with their
// instances; else the game is stopped, as it is after `lastFrame` frames.
bool PlayerAndPost(int frame, int lastFrame, SectorObject** player, SectorObject** post) {
    *player = INS_SteeredShip();
    *post = nullptr;
    for (SectorObject* o = *player ? SA_ListFirst(O_GetChildList((*player)->container)) : nullptr; o;
         o = SA_ListNext(o))
        if (o->mainType == SA_MT_DOCK) *post = o;
    if (*player && *post && (*player)->instance && (*post)->instance && frame < lastFrame) return true;
    g_StopFlag = 1;
    return false;
}

void FlyAtThePost(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    Ram& w = s_ram;
    ++w.frames;
    SectorObject *player, *post;
    if (!PlayerAndPost(w.frames, kLastFrame, &player, &post)) return;
    if (w.frames == kPlacedFrame) {
        // Straight along the docking arm into the hub, the way the ship looks.
        player->instance->pos = post->instance->pos;
        player->instance->pos.z -= kStart;
        w.fullSpeed = player->speed = player->desiredSpeed = O_GetMaxSpeed(player);
        w.strengthBefore = Strength(player);
    }
    if (w.frames <= kPlacedFrame) return;
    const int64_t d = O_GetDistance(player, post);
    if (w.nearest < 0 || d < w.nearest) w.nearest = d;
    if (!w.touchedAt && (player->flags2 & SA_FLAG2_TOUCHING) && (post->flags2 & SA_FLAG2_TOUCHING)) {
        w.touchedAt = w.frames;
        w.strengthAfter = Strength(player);
    }
    if (!w.turnedAt && player->speed < 0) w.turnedAt = w.frames;
}

// The demo game played, each frame handed to the hook, until the hook stops
// it; the log of the play.
std::string PlayTheDemo(void (*hook)(const char*)) {
    ProgramSession session;
    if (!PrepareDemoGame(session)) return "no demo game";
    S_SetFixedFrameStep(kFrameMs);
    LogCapture log;
    StandIn_SetHook(hook);
    CL_GameLoop();
    StandIn_SetHook(nullptr);
    return log.Text();
}

TEST(PostCollision, AShipFlownIntoThePostBouncesOffItsHull) {
    DInput_SeamReset();
    {
        s_ram = Ram{};
        const std::string text = PlayTheDemo(FlyAtThePost);
        const Ram& w = s_ram;
        ASSERT_EQ(w.frames, kLastFrame) << text;
        ASSERT_GT(w.fullSpeed, 0);
        // The models touch as the ship's nose reaches the arm's mouth, a
        // frame's flight before the middles come as near as the sizes.
        ASSERT_GT(w.touchedAt, 0) << "nearest " << w.nearest;
        // The post does not give way: the ship turns back in the frame of
        // the knock, and its nose never gets past the arm's mouth.
        EXPECT_EQ(w.turnedAt, w.touchedAt) << "touched in frame " << w.touchedAt;
        EXPECT_GT(w.nearest, kStart / 3);
        // The knock costs the ship the least collision damage (100, taken
        // by its shield at 96 to 100 %).
        EXPECT_LE(w.strengthAfter, w.strengthBefore - 90);
    }
    DInput_SeamDisable();
}

// ---------------------------------------------------------------- the ring

constexpr int kRingFrames = kPlacedFrame + 100;  // 10 s of game time held against the ring
// The post's ring in its body: a tube of radius 0.9 round a circle of
// radius 9 in the body's x-z plane, in a body whose largest coordinate,
// 9.9, is the instance's scale in world units.
constexpr double kRingCircle = 9.0 / 9.9, kRingTube = 0.9 / 9.9;
constexpr int32_t kBolt = 25;  // a raider's bolt

struct Press {
    int frames = 0;
    double scale = 0;  // world units of the post's largest coordinate
    int touches = 0;   // frames whose pass found the two touching
    int knocks = 0;    // touches that cost the ship strength
    int32_t knockLeast = INT32_MAX, knockMost = 0;
    int lastKnock = -100;
    int knocksInARest = 0;  // knocks within a second of the touch before
    int lastTouch = -100;
    int turnedAt = 0;       // the first frame after a touch that the ship moves off the ring
    double deepest = 1e30;  // the least clearance of the ship's middle from the tube's surface
    double lastClearance = 0;
    int32_t lastStrength = 0;
    bool touchedLast = false;
};
Press s_press;

// How far a world point lies outside the ring's tube, in world units.
double RingClearance(const SectorObject* post, const QelVector& at, double scale) {
    const Inst3D* inst = post->instance;
    const double d[3] = {double(at.x) - inst->pos.x, double(at.y) - inst->pos.y, double(at.z) - inst->pos.z};
    double local[3];  // in the post's axes: the matrix rows are its axes
    for (int r = 0; r < 3; ++r)
        local[r] =
            (d[0] * inst->matrix.m[4 * r] + d[1] * inst->matrix.m[4 * r + 1] + d[2] * inst->matrix.m[4 * r + 2]) /
            65536.0 / scale;
    const double across = std::hypot(local[0], local[2]) - kRingCircle;
    return (std::hypot(across, local[1]) - kRingTube) * scale;
}

// The player's ship set at rest before the ring's outer edge, on the side
// toward the docking arm (-z), its nose at the tube's front, and flown
// with its throttle held full for ten seconds.
void HoldAgainstTheRing(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    Press& w = s_press;
    ++w.frames;
    SectorObject *player, *post;
    if (!PlayerAndPost(w.frames, kRingFrames, &player, &post)) return;
    if (w.frames == kPlacedFrame) {
        w.scale = post->instance->scale.x;
        // On the ring's outer half, in the post's axes, a little before the tube.
        const double x = (kRingCircle + kRingTube / 2) * w.scale;
        const double z = -(kRingTube * w.scale + 1.2 * player->size);
        const QelVector offset{int32_t(x), 0, int32_t(z), 0};
        player->instance->pos = O_LocalToWorld(&post->instance->pos, &post->instance->matrix, &offset, 65536);
        player->instance->matrix = post->instance->matrix;
        player->speed = 0;
        for (int32_t& d : player->drift) d = 0;
        w.lastClearance = RingClearance(post, player->instance->pos, w.scale);
        w.lastStrength = Strength(player);
    }
    if (w.frames < kPlacedFrame) return;
    // The throttle held: full speed ahead wanted all the while.
    player->desiredSpeed = O_GetMaxSpeed(player);
    const bool touching = (player->flags2 & SA_FLAG2_TOUCHING) && (post->flags2 & SA_FLAG2_TOUCHING);
    const double clearance = RingClearance(post, player->instance->pos, w.scale);
    w.deepest = std::min(w.deepest, clearance);
    // The raiders' shots cost strength too, a bolt at a time: a knock is a
    // touch that costs more than a bolt.
    const int32_t lost = w.lastStrength - Strength(player);
    if (touching) {
        ++w.touches;
        if (lost > kBolt) {
            ++w.knocks;
            w.knockLeast = std::min(w.knockLeast, lost);
            w.knockMost = std::max(w.knockMost, lost);
            if (w.frames - w.lastTouch <= 1000 / kFrameMs) ++w.knocksInARest;
        }
        w.lastTouch = w.frames;
    }
    if (!w.turnedAt && w.touchedLast && clearance > w.lastClearance) w.turnedAt = w.frames;
    w.touchedLast = touching;
    w.lastClearance = clearance;
    w.lastStrength = Strength(player);
}

// Held against the ring's edge by its engines, the ship is turned off it at
// each touch and rests there: it never sinks into the tube, and it takes
// a few contacts' collision damage, not one a frame.
TEST(PostCollision, AShipHeldAgainstTheRingRestsOutsideIt) {
    DInput_SeamReset();
    {
        s_press = Press{};
        const std::string text = PlayTheDemo(HoldAgainstTheRing);
        const Press& w = s_press;
        ASSERT_EQ(w.frames, kRingFrames) << text;
        ASSERT_GT(w.scale, 0);
        ASSERT_GT(w.touches, 0) << "nearest " << w.deepest;
        EXPECT_GT(w.turnedAt, 0);
        // Its nose, not its middle, meets the ring: the middle never gets into the tube.
        EXPECT_GT(w.deepest, 0) << "sank " << -w.deepest << " into the ring";
        // Each bump costs one collision's damage, no bump within a second of
        // the touch before costs anything, and a bump comes no more often than
        // the engines bring the ship back (from the ring's edge, 1.6 s).
        EXPECT_GE(w.knocks, 1);
        EXPECT_LE(w.knocks, 6) << w.touches << " frames touching";
        EXPECT_EQ(w.knocksInARest, 0);
        EXPECT_GE(w.knockLeast, 90);
        EXPECT_LE(w.knockMost, 100 + kBolt);
    }
    DInput_SeamDisable();
}

}  // namespace
