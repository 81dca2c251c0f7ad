// The demo game's raid as a player who touches nothing sees it: the demo
// story plays headless through the real frame loop, and within its first
// twenty seconds of game time the raiders close in and their shots land on
// the player's side; the raid ends with the raiders breaking off, and the
// player's side lives through it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/standin_calls.h"
#include "cockpit/cockpits.h"
#include "program/gameloop.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/records.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "system/clock.h"

namespace {

constexpr int32_t kFrameMs = 100;
constexpr int kRaidFrame = 20000 / kFrameMs;  // twenty seconds of game time
constexpr int kLastFrame = 45000 / kFrameMs;  // both raids over

struct RaidWatch {
    int frames = 0;
    int64_t lastStrength = -1;  // side A's fighters' hulls and shields, the frame before
    int firstLoss = 0;          // the first frame that took some of it away
    int32_t lastHull = 0;       // the player's hull in the last frame, 0 when killed
    std::string firstRaid;      // the log of the first twenty seconds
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

// Once a frame, after the space update: nothing is pressed; the first frame
// in which side A lost hull or shield is kept, and the log of the first
// kRaidFrame frames; the run stops after kLastFrame frames.
void Untouched(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetTimeStep(kFrameMs);
    RaidWatch& w = s_raid;
    ++w.frames;
    SectorObject* player = INS_SteeredShip();
    if (player && player->container) {
        const int64_t strength = SideStrength(player);
        if (!w.firstLoss && w.lastStrength >= 0 && strength < w.lastStrength) w.firstLoss = w.frames;
        w.lastStrength = strength;
    }
    if (w.frames == kRaidFrame) w.firstRaid = s_log->Text();
    if (w.frames == kLastFrame) w.lastHull = player && !(player->flags & SA_FLAG_KILLED) ? player->hull : 0;
    if (w.frames >= kLastFrame) g_StopFlag = 1;
}

// The raiders start ahead, beyond the trading post, and attack at once: a
// player who sits still sees them come in and fire, and a shot of theirs
// lands on the player or the wingman (the story's "AttackedBy" logs it) in
// the first twenty seconds, not after the raid's time has run out. Their
// bolts wear the shields and some of the hull: the raid over, both raiders
// break off, and the player's side is still there.
TEST(DemoRaid, TheRaidersShotsLandWithinTwentySecondsOfUntouchedPlay) {
    ProgramSession session;
    const FreshDataHome home(session.Folder().Path() + "/data");
    ASSERT_TRUE(PrepareDemoGame(session));
    s_raid = RaidWatch{};
    S_SetTimeStep(kFrameMs);
    LogCapture log;
    s_log = &log;
    StandIn_SetHook(Untouched);
    CL_GameLoop();
    StandIn_SetHook(nullptr);
    s_log = nullptr;
    const std::string text = log.Text();
    const std::string& raid = s_raid.firstRaid;
    EXPECT_EQ(s_raid.frames, kLastFrame) << text;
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
}

}  // namespace
