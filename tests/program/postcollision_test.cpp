// The demo's player ship flown at full speed straight at the trading post's
// hub: the two touch, the ship bounces back and both take collision damage,
// instead of the ship flying on into the post's hull.
#include <gtest/gtest.h>

#include <algorithm>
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

void FlyAtThePost(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetTimeStep(kFrameMs);
    Ram& w = s_ram;
    ++w.frames;
    SectorObject* player = INS_SteeredShip();
    SectorObject* post = nullptr;
    for (SectorObject* o = player ? SA_ListFirst(O_GetChildList(player->container)) : nullptr; o; o = SA_ListNext(o))
        if (o->mainType == SA_MT_DOCK) post = o;
    if (!player || !post || !player->instance || !post->instance || w.frames >= kLastFrame) {
        g_StopFlag = 1;
        return;
    }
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

TEST(PostCollision, AShipFlownIntoThePostBouncesOffItsHull) {
    DInput_SeamReset();
    {
        ProgramSession session;
        ASSERT_TRUE(PrepareDemoGame(session));
        s_ram = Ram{};
        S_SetTimeStep(kFrameMs);
        LogCapture log;
        StandIn_SetHook(FlyAtThePost);
        CL_GameLoop();
        StandIn_SetHook(nullptr);
        const std::string text = log.Text();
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

}  // namespace
