// A dock request in the demo game that the player steers out of: the
// steering key calls the dock off and hands the whole ship back at once, so
// that the speed keys and the stop act and d asks again; in the hangar and
// on the way out the keys take nothing from the launch. A key in the frames
// round the one in which the dock is made either calls the dock off or
// leaves it made, never both; and a held key stops nothing of the story's
// per-frame step.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "base/random.h"
#include "base/standin_calls.h"
#include "cockpit/cockpits.h"
#include "platform/dinput/seam.h"
#include "program/gameloop.h"
#include "scene/records.h"
#include "script/tasks.h"
#include "space/objects.h"
#include "space/orders.h"
#include "space/records.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "system/clock.h"
#include "system/window.h"

namespace {

constexpr int32_t kFrameMs = 100;
constexpr uint32_t kScanD = 0x20, kScanA = 0x1E, kScanTab = 0x0F, kScanBackspace = 0x0E, kScanLeft = 0xCB,
                   kScanX = 0x2D;
constexpr int32_t kKeyLeft = 260;
// A key pressed in a frame's hook is in the input of the frame after next.
constexpr int kKeyLag = 2;
constexpr int kTap = 3;           // frames a key is held
constexpr int kStopFrames = 50;   // five seconds from the stop to rest
constexpr int kLastFrame = 1200;  // two minutes of game time

// The keys of a test, each held for frames [down, up) counted from the mark
// it names: the start, the ship at rest after Backspace, docked, the first
// frame of the way out, and the player's again once clear of the post.
enum Mark { kStart, kStopped, kDocked, kLeaving, kOut, kMarks };
struct Press {
    Mark mark;
    int down, up;
    uint32_t scan;
};

// A play may give the steering's notice itself, in the hook of a frame:
// after the space update, before the story's step has run.
constexpr int kNoNotice = 0;

struct DockWatch {
    const Press* keys = nullptr;
    int keyCount = 0;
    Mark last = kStart;  // the run ends a few frames after this mark
    int32_t before = 0;  // the ship's distance before the post as it asks
    int frames = 0;
    int marks[kMarks] = {1};
    int backspaceAt = 0;       // the frame Backspace was pressed
    int fastest = 0;           // the ship's highest speed from then on, until it rests
    int flyingIn = 0;          // frames a dock order flew the ship
    QelVector port{};          // where the ship rests in the hangar
    int movedInHangar = 0;     // frames in the hangar the ship was off its port
    int handedBack = 0;        // frames in the hangar or on the way out the ship was the player's
    QelMatrix turn{};          // how the ship rests in the hangar
    int turnedInHangar = 0;    // frames in the hangar the ship was turned from it
    int orderEnded = 0;        // the frame whose space update ended the first dock order
    int noticeAt = kNoNotice;  // the frame whose hook gives the notice
    int leftSeen = 0;          // the first frame whose input holds Left
};
DockWatch s_dock;

void PressKeys(DockWatch& w) {
    for (int k = 0; k < w.keyCount; ++k) {
        const Press& p = w.keys[k];
        const int at = w.marks[p.mark];
        if (!at) continue;
        if (w.frames == at + p.down) DInput_SeamKey(p.scan, true);
        if (w.frames == at + p.up) DInput_SeamKey(p.scan, false);
        if (p.scan == kScanBackspace && w.frames == at + p.down) w.backspaceAt = w.frames;
    }
}

// What the steering does when a steering key takes the ship from the
// autopilot: the story hears of it, and the flag goes.
void SteeringNotice(SectorObject* player) {
    const uint32_t id = player->id;
    SE_Run(0, 0, 2100, "SetAutopilot", 1, 2, 1, 0);
    if (SectorObject* ship = SA_LookupObject(id)) ship->flags &= ~SA_FLAG_AUTOPILOT;
}

// Once a frame, after the space update: the ship is put before the post, on
// the line of its docking arm, in the third frame; the keys are pressed, and
// what became of the ship is kept.
void Watch(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    DockWatch& w = s_dock;
    ++w.frames;
    SectorObject* player = INS_SteeredShip();
    SectorObject* post = ThePost(player);
    if (!post || !post->instance || !player->instance || w.frames >= kLastFrame ||
        (w.marks[w.last] && w.frames >= w.marks[w.last] + 5)) {
        g_StopFlag = 1;
        return;
    }
    if (w.frames == 3) {
        player->instance->pos = post->instance->pos;
        player->instance->pos.z -= w.before;
    }
    PressKeys(w);
    const ShipData* ship = O_ShipData(player);
    const bool autopilot = player->flags & SA_FLAG_AUTOPILOT;
    int* m = w.marks;
    if (w.backspaceAt && !m[kStopped]) {
        if (player->speed == 0) m[kStopped] = w.frames;
        else if (player->speed > w.fastest) w.fastest = player->speed;
    }
    if (ship->CourseType == VER_FLYINTO) ++w.flyingIn;
    if (w.flyingIn && !w.orderEnded && ship->CourseType != VER_FLYINTO) w.orderEnded = w.frames;
    if (w.flyingIn && !m[kDocked] && ship->CourseType == VER_STOP && autopilot) {
        m[kDocked] = w.frames;
        w.port = player->instance->pos;
        w.turn = player->instance->matrix;
    }
    if (m[kDocked] && !m[kLeaving] && ship->CourseType == VER_CLEARHANGAR) m[kLeaving] = w.frames;
    if (m[kLeaving] && !m[kOut] && ship->CourseType == VER_STOP && !autopilot) m[kOut] = w.frames;
    if (m[kDocked] && !m[kOut]) {
        if (!autopilot) ++w.handedBack;
        if (!m[kLeaving] && std::memcmp(&w.port, &player->instance->pos, sizeof w.port) != 0) ++w.movedInHangar;
        if (!m[kLeaving] && std::memcmp(&w.turn, &player->instance->matrix, sizeof w.turn) != 0) ++w.turnedInHangar;
    }
    if (w.frames == w.noticeAt) SteeringNotice(player);
    if (!w.leftSeen && g_InputState && g_InputState->keyDown[kKeyLeft]) w.leftSeen = w.frames;
}

std::string PlayTheDemo(const Press* keys, int count, Mark last, int32_t before, int noticeAt = kNoNotice) {
    DInput_SeamReset();
    std::string text;
    {
        ProgramSession session;
        const FreshDataHome home(session.Folder().Path() + "/data");
        EXPECT_TRUE(PrepareDemoGame(session));
        s_dock = DockWatch{};
        s_dock.keys = keys;
        s_dock.keyCount = count;
        s_dock.last = last;
        s_dock.before = before;
        s_dock.noticeAt = noticeAt;
        S_SetFixedFrameStep(kFrameMs);
        // The frames of a play repeat those of another one to the key
        // that sets them apart, whatever ran before in the process.
        Qel_SeedRandom(1);
        LogCapture log;
        StandIn_SetHook(Watch);
        CL_GameLoop();
        StandIn_SetHook(nullptr);
        text = log.Text();
    }
    DInput_SeamDisable();
    return text;
}

// The player's ship put 100,000 before the post on the line of its docking
// arm, d tapped in the fifth frame: the dock order ends in this frame's
// space update (the same in every play: the random numbers start alike).
constexpr int32_t kNearThePost = 100000;
constexpr int kDockFrame = 21;

size_t Count(const std::string& text, const char* line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// As the tester had it: d far out before the post, then within four seconds
// Tab, Left held for a second, and Backspace; once the ship rests, d again.
constexpr Press kSteeredOut[] = {
    {kStart, 5, 5 + kTap, kScanD},           {kStart, 15, 15 + kTap, kScanTab}, {kStart, 20, 30, kScanLeft},
    {kStart, 32, 32 + kTap, kScanBackspace}, {kStopped, 10, 10 + kTap, kScanD},
};

TEST(DemoDockCancel, ASteeringKeyCallsTheDockOffAndTheShipStopsAndDocksAgain) {
    const std::string text = PlayTheDemo(kSteeredOut, std::size(kSteeredOut), kDocked, 1000000);
    const DockWatch& w = s_dock;
    EXPECT_EQ(Count(text, "Demo: the ticker says Docking cancelled\n"), 1u) << text;
    EXPECT_EQ(text.find("Docking failed"), std::string::npos) << text;
    // Backspace stops the ship that the dock was flying: the whole ship is
    // the player's.
    ASSERT_GT(w.backspaceAt, 0) << text;
    ASSERT_GT(w.marks[kStopped], 0) << "flying at " << w.fastest << " for " << w.frames - w.backspaceAt
                                    << " frames after Backspace\n"
                                    << text;
    EXPECT_LE(w.marks[kStopped], w.backspaceAt + kStopFrames);
    EXPECT_GT(w.fastest, 0);
    // d asks again, and the ship docks.
    ASSERT_GT(w.marks[kDocked], w.marks[kStopped]) << text;
    EXPECT_EQ(Count(text, "Demo: the player asks the trading post to dock\n"), 2u) << text;
    EXPECT_EQ(Count(text, "Demo: the ticker says Docked at the trading post\n"), 1u) << text;
}

// Docked: the speed key and Left held in the hangar, d, and the same keys
// held on the way out; the launch flies the ship out all the same, and once
// it is clear the keys are the player's: Backspace stops it.
constexpr Press kSteeredInTheHangar[] = {
    {kStart, 5, 5 + kTap, kScanD},       {kDocked, 5, 15, kScanA},  {kDocked, 5, 15, kScanLeft},
    {kDocked, 20, 20 + kTap, kScanD},    {kLeaving, 2, 30, kScanA}, {kLeaving, 2, 30, kScanLeft},
    {kOut, 5, 5 + kTap, kScanBackspace},
};

TEST(DemoDockCancel, TheKeysTakeNothingFromTheHangarOrTheWayOut) {
    const std::string text = PlayTheDemo(kSteeredInTheHangar, std::size(kSteeredInTheHangar), kStopped, 300000);
    const DockWatch& w = s_dock;
    ASSERT_GT(w.marks[kDocked], 0) << text;
    ASSERT_GT(w.marks[kLeaving], 0) << text;
    EXPECT_EQ(w.movedInHangar, 0);
    EXPECT_EQ(w.handedBack, 0);
    EXPECT_EQ(Count(text, "Demo: the player's launch answered 1\n"), 1u) << text;
    EXPECT_EQ(text.find("Docking cancelled"), std::string::npos) << text;
    ASSERT_GT(w.marks[kOut], 0) << text;
    EXPECT_GT(w.marks[kStopped], w.marks[kOut]) << text;
    EXPECT_LE(w.marks[kStopped], w.backspaceAt + kStopFrames);
}

// Where the nth copy of the line starts; npos when there are fewer.
size_t At(const std::string& text, const char* line, int nth = 1) {
    size_t at = text.find(line);
    for (int n = 1; n < nth && at != std::string::npos; ++n) at = text.find(line, at + 1);
    return at;
}

constexpr const char* kInTheHangar = "Demo: the player's ship is in the hangar\n";
constexpr const char* kAnswered1 = "Demo: the player's ship docked, answered 1\n";
constexpr const char* kAsks = "Demo: the player asks the trading post to dock\n";
constexpr const char* kCancelled = "Demo: the ticker says Docking cancelled\n";
constexpr const char* kDockedSaid = "Demo: the ticker says Docked at the trading post\n";

// A key held from before the dock to after it that steers nothing: the
// story's step still runs in each of its frames, and sees the dock in the
// frame it is made, before the order's task hears of it in the next.
TEST(DemoDockCancel, AHeldKeyLeavesTheStepToSeeTheDockInItsOwnFrame) {
    constexpr Press keys[] = {{kStart, 3, kDockFrame + 3, kScanX}, {kStart, 5, 5 + kTap, kScanD}};
    const std::string text = PlayTheDemo(keys, std::size(keys), kDocked, kNearThePost);
    const DockWatch& w = s_dock;
    ASSERT_EQ(w.orderEnded, kDockFrame) << text;
    ASSERT_NE(At(text, kAnswered1), std::string::npos) << text;
    EXPECT_LT(At(text, kInTheHangar), At(text, kAnswered1)) << text;
    EXPECT_EQ(Count(text, kDockedSaid), 1u) << text;
}

// A steering key first seen in a frame round the one in which the dock is
// made (from the dock's frame), held over a second, then Backspace, and d
// once the ship rests: it launches, or docks again. A launch is watched for
// its first half second: it keeps the autopilot it starts with the whole
// way out, whatever the keys (TheKeysTakeNothingFromTheHangarOrTheWayOut).
constexpr int kHold = 12;  // frames the key is held

struct RaceCase {
    const char* name;
    int keyAt;
    bool noticeFirst;  // the steering's notice comes before the story's step
    bool docked;       // the dock stands; else it is called off
};

class KeyRoundTheDock : public testing::TestWithParam<RaceCase> {};

TEST_P(KeyRoundTheDock, CallsTheDockOffOrLeavesItMadeNeverBoth) {
    const RaceCase& c = GetParam();
    const int pressed = kDockFrame + c.keyAt - kKeyLag;
    const Press keys[] = {
        {kStart, 5, 5 + kTap, kScanD},
        {kStart, pressed, pressed + kHold, kScanLeft},
        {kStart, pressed + kHold + 2, pressed + kHold + 2 + kTap, kScanBackspace},
        {kStopped, 5, 5 + kTap, kScanD},
    };
    const std::string text = PlayTheDemo(keys, std::size(keys), c.docked ? kLeaving : kDocked, kNearThePost,
                                         c.noticeFirst ? kDockFrame : kNoNotice);
    const DockWatch& w = s_dock;
    ASSERT_EQ(w.leftSeen, kDockFrame + c.keyAt) << text;
    EXPECT_EQ(text.find("Docking failed"), std::string::npos) << text;
    EXPECT_EQ(Count(text, kDockedSaid), 1u) << text;
    if (c.docked) {
        // Made: the ship is the post's; no key turns it at its port, and
        // d launches it under the autopilot, as always.
        ASSERT_EQ(w.orderEnded, kDockFrame) << text;
        EXPECT_EQ(w.marks[kDocked], kDockFrame);
        EXPECT_EQ(Count(text, kCancelled), 0u) << text;
        EXPECT_EQ(Count(text, kAsks), 1u) << text;
        EXPECT_LT(At(text, kInTheHangar), At(text, kAnswered1)) << text;
        EXPECT_EQ(w.movedInHangar, 0);
        EXPECT_EQ(w.turnedInHangar, 0);
        EXPECT_GT(w.marks[kLeaving], 0) << text;
        EXPECT_EQ(w.handedBack, 0);
        return;
    }
    // Called off while the order still flew the ship in: the ship is the
    // player's whole, Backspace stops it and d docks it.
    EXPECT_EQ(Count(text, kCancelled), 1u) << text;
    ASSERT_GT(w.marks[kStopped], 0) << text;
    EXPECT_LE(w.marks[kStopped], w.backspaceAt + kStopFrames);
    ASSERT_GT(w.marks[kDocked], w.marks[kStopped]) << text;
    EXPECT_EQ(Count(text, kAsks), 2u) << text;
    EXPECT_LT(At(text, kCancelled), At(text, kAsks, 2)) << text;
    EXPECT_LT(At(text, kAsks, 2), At(text, kDockedSaid)) << text;
}

INSTANTIATE_TEST_SUITE_P(DemoDock, KeyRoundTheDock,
                         testing::Values(RaceCase{"TwoFramesBefore", -2, false, false},
                                         RaceCase{"OneFrameBefore", -1, false, false},
                                         RaceCase{"InTheFrameOfTheDock", 0, false, true},
                                         RaceCase{"OneFrameAfter", 1, false, true},
                                         RaceCase{"NoticeBeforeTheStep", 0, true, true}),
                         [](const testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

}  // namespace
