// The demo game's raid as a player who touches nothing sees it: the demo
// story plays headless through the real frame loop, and within its first
// twenty seconds of game time the raiders close in and their shots land on
// the player's side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/standin_calls.h"
#include "cockpit/cockpits.h"
#include "program/gameloop.h"
#include "program/main.h"
#include "scene/startup.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/records.h"
#include "space/typesdb.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "system/clock.h"

namespace {

constexpr int32_t kFrameMs = 100;
constexpr int kLastFrame = 20000 / kFrameMs;  // twenty seconds of game time

struct RaidWatch {
    int frames = 0;
    int64_t lastStrength = -1;  // side A's fighters' hulls and shields, the frame before
    int firstLoss = 0;          // the first frame that took some of it away
};
RaidWatch s_raid;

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
// in which side A lost hull or shield is kept, and the run stops after
// kLastFrame frames.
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
    if (w.frames >= kLastFrame) g_StopFlag = 1;
}

// The raiders start ahead, beyond the trading post, and attack at once: a
// player who sits still sees them come in and fire, and a shot of theirs
// lands on the player or the wingman (the story's "AttackedBy" logs it) in
// the first twenty seconds, not after the raid's time has run out.
TEST(DemoRaid, TheRaidersShotsLandWithinTwentySecondsOfUntouchedPlay) {
    ProgramSession session;
    const FreshDataHome home(session.Folder().Path() + "/data");
    ASSERT_TRUE(PrepareDemoGame(session));
    s_raid = RaidWatch{};
    S_SetTimeStep(kFrameMs);
    LogCapture log;
    StandIn_SetHook(Untouched);
    CL_GameLoop();
    StandIn_SetHook(nullptr);
    const std::string text = log.Text();
    EXPECT_EQ(s_raid.frames, kLastFrame) << text;
    EXPECT_NE(text.find("Demo: a raider's shot hit side A: raider "), std::string::npos) << text;
    EXPECT_GT(s_raid.firstLoss, 0) << text;
    EXPECT_EQ(text.find("Demo: a raider's attack ended\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ILLEGAL"), std::string::npos) << text;
}

}  // namespace
