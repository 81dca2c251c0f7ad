// The demo game's raid as a player who touches nothing sees it: the demo
// story plays headless through the real frame loop, and within its first
// twenty seconds of game time the raiders close in and their shots land on
// the player's side; the raid ends with the raiders breaking off, and the
// player's side lives through it. The raiders hold off the trading post's
// lanes: the player docks and launches again, touching nothing on the way
// out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/standin_calls.h"
#include "cockpit/cockpits.h"
#include "platform/dinput/seam.h"
#include "program/gameloop.h"
#include "scene/records.h"
#include "space/collisions.h"
#include "space/objects.h"
#include "space/orders.h"
#include "space/queries.h"
#include "space/records.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "system/clock.h"

namespace {

constexpr int32_t kFrameMs = 100;
constexpr int kRaidFrame = 20000 / kFrameMs;  // twenty seconds of game time
constexpr int kRaidOver = 45000 / kFrameMs;   // both raids over
constexpr uint32_t kScanD = 0x20;
constexpr int kTap = 3;           // frames a key is held
constexpr int kDockedFrames = 5;  // half a second in the hangar
// How far out from the post's middle the launch is watched: past where the
// raiders hold, 1,200,000 from it, and their size.
constexpr int64_t kWayOut = 1400000;
constexpr int kLastFrame = kRaidOver + 400;

struct RaidWatch {
    int frames = 0;
    int64_t lastStrength = -1;  // side A's fighters' hulls and shields, the frame before
    int firstLoss = 0;          // the first frame that took some of it away
    int32_t lastHull = 0;       // the player's hull once the raids are over, 0 when killed
    std::string firstRaid;      // the log of the first twenty seconds
    // The dock and the untouched launch after the raid.
    bool flyingIn = false;
    int dockedAt = 0;
    int launchedAt = 0;       // the first frame of the way out
    int outAt = 0;            // the first frame the ship was kWayOut from the post's middle
    int touched = 0;          // frames from the launch on whose collision pass found the ship touching something
    double nearestLane = -1;  // the raiders' hulls from the arm's line (the post's z axis) as the ship launched
};
RaidWatch s_raid;
const LogCapture* s_log = nullptr;

// The hull and the shields' energy of the player's ship and of the other
// ships of its side outside the hangar (the hauler docks, the wingman flies).
int64_t SideStrength(SectorObject* player) {
    int64_t sum = 0;
    for (SectorObject* o = SA_ListFirst(O_GetChildList(player->container)); o; o = SA_ListNext(o)) {
        if (o->mainType != SA_MT_SHIP || (o->flags & SA_FLAG_KILLED) || SA_IsEnemy(player, o)) continue;
        sum += o->hull;
        for (SectorObject* c = SA_ListFirst(O_GetChildList(o)); c; c = SA_ListNext(c))
            if (c->mainType == SA_MT_SHIELD && c->typeData) sum += static_cast<const ShieldData*>(c->typeData)->energy;
    }
    return sum;
}

// The raiders' hulls from the line through the post's middle along its z
// axis (the post stands unturned), the nearest of them.
double NearestToTheLane(SectorObject* player, const SectorObject* post) {
    double nearest = -1;
    for (SectorObject* o = SA_ListFirst(O_GetChildList(player->container)); o; o = SA_ListNext(o)) {
        if (o->mainType != SA_MT_SHIP || !SA_IsEnemy(player, o) || !o->instance) continue;
        const double dx = static_cast<double>(o->instance->pos.x) - post->instance->pos.x;
        const double dy = static_cast<double>(o->instance->pos.y) - post->instance->pos.y;
        const double d = std::sqrt(dx * dx + dy * dy) - o->instance->radius;
        if (nearest < 0 || d < nearest) nearest = d;
    }
    return nearest;
}

void Tap(int at, int frame) {
    if (at && frame == at) DInput_SeamKey(kScanD, true);
    if (at && frame == at + kTap) DInput_SeamKey(kScanD, false);
}

// The raids over, the ship is put 300,000 before the post, on the line of
// its docking arm, and d is tapped: it docks, and half a second later d
// launches it, after which nothing is pressed.
void DockAndLaunch(RaidWatch& w, SectorObject* player) {
    SectorObject* post = ThePost(player);
    if (!post || !post->instance || !player->instance) return;
    if (w.frames == kRaidOver) {
        player->instance->pos = post->instance->pos;
        player->instance->pos.z -= 300000;
    }
    Tap(kRaidOver + 2, w.frames);
    Tap(w.dockedAt ? w.dockedAt + kDockedFrames : 0, w.frames);
    const ShipData* ship = O_ShipData(player);
    if (ship->CourseType == VER_FLYINTO) w.flyingIn = true;
    if (w.flyingIn && !w.dockedAt && ship->CourseType != VER_FLYINTO) w.dockedAt = w.frames;
    if (!w.launchedAt && w.dockedAt && ship->CourseType == VER_CLEARHANGAR) {
        w.launchedAt = w.frames;
        w.nearestLane = NearestToTheLane(player, post);
    }
    if (!w.launchedAt) return;
    if (player->flags2 & SA_FLAG2_TOUCHING) ++w.touched;
    if (O_GetDistance(player, post) >= kWayOut) {
        w.outAt = w.frames;
        g_StopFlag = 1;
    }
}

// Once a frame, after the space update: nothing is pressed; the first frame
// in which side A lost hull or shield is kept, and the log of the first
// kRaidFrame frames. Once both raids are over the ship docks and launches;
// the run stops when it is out, or after kLastFrame frames.
void Untouched(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    RaidWatch& w = s_raid;
    ++w.frames;
    SectorObject* player = INS_SteeredShip();
    if (player && player->container && w.frames <= kRaidOver) {
        const int64_t strength = SideStrength(player);
        if (!w.firstLoss && w.lastStrength >= 0 && strength < w.lastStrength) w.firstLoss = w.frames;
        w.lastStrength = strength;
    }
    if (w.frames == kRaidFrame) w.firstRaid = s_log->Text();
    if (w.frames == kRaidOver) w.lastHull = player && !(player->flags & SA_FLAG_KILLED) ? player->hull : 0;
    if (w.frames >= kRaidOver && player && player->container) DockAndLaunch(w, player);
    if (w.frames >= kLastFrame) g_StopFlag = 1;
}

// The raiders start ahead, beyond the trading post, and attack at once: a
// player who sits still sees them come in and fire, and a shot of theirs
// lands on the player or the wingman (the story's "AttackedBy" logs it) in
// the first twenty seconds, not after the raid's time has run out. Their
// bolts wear the shields and some of the hull: the raid over, both raiders
// break off, and the player's side is still there. They hold off the lanes
// of the trading post, clear of its docking arm's line, along which ships
// come in and launch: a dock and a launch without a key pressed on the way
// out touch nothing.
TEST(DemoRaid, TheRaidersShotsLandWithinTwentySecondsAndTheirHoldKeepsTheLanesClear) {
    DInput_SeamReset();
    ProgramSession session;
    const FreshDataHome home(session.Folder().Path() + "/data");
    ASSERT_TRUE(PrepareDemoGame(session));
    s_raid = RaidWatch{};
    S_SetFixedFrameStep(kFrameMs);
    LogCapture log;
    s_log = &log;
    StandIn_SetHook(Untouched);
    CL_GameLoop();
    StandIn_SetHook(nullptr);
    s_log = nullptr;
    const std::string text = log.Text();
    const std::string& raid = s_raid.firstRaid;
    EXPECT_GT(s_raid.frames, kRaidOver) << text;
    EXPECT_NE(raid.find("Demo: a raider's shot hit side A: raider "), std::string::npos) << raid;
    EXPECT_GT(s_raid.firstLoss, 0) << raid;
    EXPECT_LE(s_raid.firstLoss, kRaidFrame) << raid;
    EXPECT_EQ(raid.find("Demo: a raider's attack ended\n"), std::string::npos) << raid;
    // Both raids over, each raider holds outside the post; no ship of side A
    // was lost, so no order of the story names a freed one.
    size_t breaks = 0;
    for (size_t at = text.find("breaks off and holds outside"); at != std::string::npos;
         at = text.find("breaks off and holds outside", at + 1))
        ++breaks;
    EXPECT_EQ(breaks, 2u) << text;
    EXPECT_EQ(text.find("failed!"), std::string::npos) << text;
    EXPECT_GT(s_raid.lastHull, 0);
    EXPECT_EQ(text.find("ILLEGAL"), std::string::npos) << text;
    // The untouched launch: out along the docking arm and on past where the
    // raiders hold, without a knock.
    ASSERT_GT(s_raid.dockedAt, 0) << text;
    ASSERT_GT(s_raid.launchedAt, 0) << text;
    EXPECT_GT(s_raid.outAt, 0) << "launched in frame " << s_raid.launchedAt;
    EXPECT_EQ(s_raid.touched, 0) << "launched in frame " << s_raid.launchedAt;
    EXPECT_GT(s_raid.nearestLane, 500000);
    DInput_SeamDisable();
}

}  // namespace
