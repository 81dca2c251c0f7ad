// The demo game's controls through the real input path: keys pressed on the
// scripted keyboard reach the demo story's "TranslateKey" and "Input" through
// the frame loop's input step and the steering of the player's ship.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/general.h"
#include "base/imagefiles.h"
#include "base/standin_calls.h"
#include "base/strings.h"
#include "base/texcache.h"
#include "cockpit/cockpits.h"
#include "cockpit/overlay.h"
#include "cockpit/scenes.h"
#include "cockpit/ticker.h"
#include "platform/dinput/seam.h"
#include "platform/win32/timer.h"
#include "program/gameloop.h"
#include "program/main.h"
#include "render/partdraw.h"
#include "scene/geometry.h"
#include "scene/lists.h"
#include "scene/records.h"
#include "scene/smallops.h"
#include "scene/texdraw.h"
#include "space/objects.h"
#include "space/orders.h"
#include "space/queries.h"
#include "space/records.h"
#include "space/typesdb.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "support/surfacesupport.h"
#include "system/clock.h"

namespace {

constexpr int32_t kFrameMs = 20;
constexpr uint32_t kScanA = 0x1E;   // a: faster
constexpr uint32_t kScanT = 0x14;   // t: the next enemy
constexpr uint32_t kScanD = 0x20;   // d: ask to dock
constexpr uint32_t kScanF5 = 0x3F;  // F5: save
constexpr uint32_t kScanF9 = 0x43;  // F9: load
constexpr int kTapFrames = 15;      // a tap of 0.3 s, reported down in each frame
constexpr int kLastFrame = 150;
constexpr int kTargetText = 16;      // the strip over the target panel, which the story draws
constexpr int kScratchTexture = 90;  // the demo's spare render texture
constexpr const char* kDockWord = "Docking requested";

struct Watch {
    int frames = 0;
    int32_t speedBefore = -1;
    int32_t speedHeld = -1;
    bool nameMatches = false;  // the strip over the target panel names the locked raider
    bool nameOwn = false;      // ... by a name that no other ship of its sector has
    int dockSaid = 0;          // the frame in which the ticker got the dock request's word
    int tickerText = -1;       // the ticker's pixels of text two seconds after it
    int wordText = -1;         // ... and the word's, drawn whole on its own
};
Watch s_watch;

int32_t PlayerDesiredSpeed() {
    const SectorObject* player = INS_SteeredShip();
    return player ? player->desiredSpeed : -1;
}

// A memory bitmap put in the texture table in place of a spare texture for
// the time of one drawing, so that a text can be drawn alone as the HUD
// draws it.
class Scratch {
public:
    Scratch(int w, int h) : w_(w), h_(h), spare_(TC_TextureTable[kScratchTexture].bitmap) {
        TC_TextureTable[kScratchTexture].bitmap = MakeBitmap(Layout::Bits32, w, h);
    }
    ~Scratch() {
        FreeILBM(TC_TextureTable[kScratchTexture].bitmap);
        TC_TextureTable[kScratchTexture].bitmap = spare_;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // The pixels of texture `id` (RGB) in rows y0 .. y1 - 1 and columns
    // 0 .. x1 - 1, row by row.
    static std::vector<uint32_t> Rows(int id, int y0, int y1, int x1 = 1 << 16) {
        EBM* b = TC_GetTextureEBM(id, 1);
        std::vector<uint32_t> out;
        for (int y = y0; b && y < std::min<int>(y1, b->height); ++y)
            for (int x = 0; x < std::min<int>(x1, b->width); ++x) out.push_back(PixelAt(b, x, y) & 0xFFFFFF);
        return out;
    }
    std::vector<uint32_t> Rows() const { return Rows(kScratchTexture, 0, h_); }
    int w() const { return w_; }
    int h() const { return h_; }

private:
    int w_, h_;
    EBM* spare_;
};

int Differing(const std::vector<uint32_t>& pixels, uint32_t background) {
    return static_cast<int>(pixels.size() - std::count(pixels.begin(), pixels.end(), background));
}

// The name strip matches the locked raider's name, drawn alone the way the
// story draws it: centred, in the red of an enemy. No other ship of its
// sector has that name, so that the player tells the raiders apart.
void LookAtTheNameStrip(Watch& w) {
    const Cockpit* cockpit = INS_ActiveControlCockpit();
    SectorObject* target = cockpit ? cockpit->trackedObject : nullptr;
    if (!target || !target->name || !target->container) return;
    const std::vector<uint32_t> strip = Scratch::Rows(kTargetText, 0, 16);
    Scratch alone(static_cast<int>(strip.size() / 16), 16);
    B3D_TexTextBlockCentered(kScratchTexture, target->name, INS_HudFont(), 0, 0, alone.w(), 0xFFD20101, 0);
    w.nameMatches = !strip.empty() && strip == alone.Rows();
    w.nameOwn = true;
    for (const SectorObject* o = SA_ListFirst(O_GetChildList(target->container)); o; o = SA_ListNext(o))
        if (o != target && o->mainType == SA_MT_SHIP && o->name && std::strcmp(o->name, target->name) == 0)
            w.nameOwn = false;
}

// The ticker's word in the band (the text texture's rows under the status
// panel, left of the static text) against the word drawn whole on its own
// over the band's colour: as many pixels of it when none is cut off.
void CountTicker(Watch& w) {
    const int32_t x0 = B3D_TexGetWidth(INS_TEXT_TEXTURE) * 5 / 8, h = B3D_TexGetHeight(INS_TEXT_TEXTURE);
    const std::vector<uint32_t> band = Scratch::Rows(INS_TEXT_TEXTURE, 128, h, x0);
    if (band.empty()) return;
    const uint32_t colour = band.back();  // the band's foot stays clear
    w.tickerText = Differing(band, colour);
    Scratch alone(256, 32);
    const int32_t font = INS_HudFont();
    B3D_TexRectFill(kScratchTexture, 0, 0, alone.w(), alone.h(), colour);
    B3D_TexText(kScratchTexture, kDockWord, font, 0, 0, alone.w(), 0xFFFFFF,
                static_cast<int32_t>(B3D_TexFontStyle(font, 0)));
    w.wordText = Differing(alone.Rows(), colour);
}

// Once a frame, after the space update: a holds for 20 frames from frame 5,
// d, t, F9 and F5 are tapped from frames 30, 50, 70 and 90; the ticker and
// the name strip are looked at (as the last frame drew them), and the run
// stops at kLastFrame.
void EachFrame(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    Watch& w = s_watch;
    ++w.frames;
    if (w.frames == 5) {
        w.speedBefore = PlayerDesiredSpeed();
        DInput_SeamKey(kScanA, true);
    }
    if (w.frames == 25) {
        w.speedHeld = PlayerDesiredSpeed();
        DInput_SeamKey(kScanA, false);
    }
    int tap = 30;
    for (uint32_t scan : {kScanD, kScanT, kScanF9, kScanF5}) {
        if (w.frames == tap) DInput_SeamKey(scan, true);
        if (w.frames == tap + kTapFrames) DInput_SeamKey(scan, false);
        tap += 20;
    }
    if (w.frames == 80) LookAtTheNameStrip(w);
    const Cockpit* cockpit = INS_ActiveControlCockpit();
    const CockpitHud* hud = cockpit ? cockpit->hud : nullptr;
    if (!w.dockSaid && hud && !hud->texts.empty() && hud->texts.front().text == kDockWord) w.dockSaid = w.frames;
    if (w.dockSaid && w.frames == w.dockSaid + 2000 / kFrameMs + 1) CountTicker(w);
    if (w.frames == kLastFrame) g_StopFlag = 1;
}

// Plays the demo game (its story and types in place of the session's own,
// less the file `removed` when given) until `eachFrame`, called with every
// recorded call, stops it. A load the game asks for is run as the start-mode
// loop runs it: the game goes on from the save.
int s_runs = 0;
void PlayDemoGame(ProgramSession& session, void (*eachFrame)(const char*), const char* removed = nullptr) {
    ASSERT_TRUE(PrepareDemoGame(session, removed));
    s_watch = Watch{};
    S_SetFixedFrameStep(kFrameMs);
    StandIn_SetHook(eachFrame);
    for (s_runs = 1;; ++s_runs) {
        const int32_t result = CL_GameLoop();
        if (result < P_LOAD_RESULT_BASE || P_ChooseNextRun(result) != P_RUN_ON || !g_ProgramState->loadFlag) break;
    }
    StandIn_SetHook(nullptr);
}

size_t Count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// A held key speeds the ship up; a tap that spans frames (dock, lock, load,
// save) does its thing once, and the story hands the player's ticker a word
// for the dock request, the load and the save's answer. F9 with nothing
// saved says so and the game goes on (a load of an empty slot would end
// it). The ticker's word is still whole on the screen two seconds after it
// was said, and the strip over the target panel names the locked raider by
// a name of its own.
// The loop's end (the stop flag, as a quit while paused sets it) runs the
// story's "Stop", which ends the ships' orders before the ships are freed:
// no order's task is still waiting then.
TEST(DemoGame, KeysSpeedUpTheShipAndATapActsOnce) {
    DInput_SeamReset();
    {
        ProgramSession session;
        const FreshDataHome home(session.Folder().Path() + "/data");
        LogCapture log;
        PlayDemoGame(session, EachFrame);
        const std::string text = log.Text();
        EXPECT_EQ(s_watch.frames, kLastFrame) << text;
        EXPECT_EQ(s_watch.speedBefore, 0) << text;
        EXPECT_GT(s_watch.speedHeld, 0) << text;
        const size_t locked = text.find("Demo: target locked ");
        ASSERT_NE(locked, std::string::npos) << text;
        EXPECT_GT(std::atoi(text.c_str() + locked + std::strlen("Demo: target locked ")), 0) << text;
        EXPECT_EQ(Count(text, "Demo: target locked "), 1u) << text;
        for (const char* once :
             {"Demo: the player asks the trading post to dock\n", "Demo: the ticker says Docking requested\n",
              "Demo: slot 1 holds no game to load\n", "Demo: the ticker says Nothing saved in slot 1\n",
              "Demo: saving slot 1\n", "Demo: saving slot 1 answered 1\n", "Demo: the ticker says Game saved\n"})
            EXPECT_EQ(Count(text, once), 1u) << once << text;
        EXPECT_FALSE(log.Contains("Loading game")) << text;
        EXPECT_FALSE(log.Contains("ILLEGAL")) << text;
        EXPECT_FALSE(log.Contains("a task waits for a system call")) << text;
        EXPECT_TRUE(s_watch.nameMatches);
        EXPECT_TRUE(s_watch.nameOwn);
        ASSERT_GT(s_watch.dockSaid, 0);
        EXPECT_GT(s_watch.wordText, 20);
        EXPECT_EQ(s_watch.tickerText, s_watch.wordText);
    }
    DInput_SeamDisable();
}

// The brackets the target overlay shows, as the last frame drew them: the
// main type of each shown object and the look of its bracket, by object id.
using Marks = std::map<uint32_t, std::pair<int32_t, uint32_t>>;
Marks ShownBrackets() {
    Marks marks;
    const Cockpit* cockpit = INS_ActiveControlCockpit();
    const CockpitOverlayScene* overlay = cockpit ? cockpit->overlay : nullptr;
    for (int32_t i = 0; overlay && i < overlay->entryCount; ++i) {
        const OverlayEntry& e = overlay->entries[i];
        const SectorObject* o = SA_FindObjectByID(e.object);
        if (o && e.shown && e.bracket.state) marks[e.object] = {o->mainType, e.bracket.extra};
    }
    return marks;
}

struct MarksWatch {
    int frames = 0;
    int loadedAt = 0;  // the first frame of the run the load started
    Marks beforeSave, afterLoad;
};
MarksWatch s_marks;
constexpr int kLoadedFrames = 5;  // frames played from the save before the marks are taken

// F5 is tapped from frame 30 and F9 from frame 60; the marks are taken just
// before the save, and in the run the load starts, once it has drawn a few
// frames.
void SaveAndLoad(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    MarksWatch& w = s_marks;
    ++w.frames;
    if (s_runs == 1) {
        if (w.frames == 29) w.beforeSave = ShownBrackets();
        for (const auto& [scan, tap] : {std::pair{kScanF5, 30}, std::pair{kScanF9, 60}}) {
            if (w.frames == tap) DInput_SeamKey(scan, true);
            if (w.frames == tap + kTapFrames) DInput_SeamKey(scan, false);
        }
        if (w.frames == kLastFrame) g_StopFlag = 1;  // the load never came
        return;
    }
    if (!w.loadedAt) w.loadedAt = w.frames;
    if (w.frames - w.loadedAt < kLoadedFrames) return;
    w.afterLoad = ShownBrackets();
    g_StopFlag = 1;
}

// A save keeps no overlay brackets setting: the cockpit system a load makes
// starts without them, and the story shows them again. After F5 and F9 the
// raiders have their red brackets and the trading post its cyan one, as
// before the save.
TEST(DemoGame, ALoadGivesBackTheOverlaysBrackets) {
    DInput_SeamReset();
    {
        ProgramSession session;
        const FreshDataHome home(session.Folder().Path() + "/data");
        s_marks = MarksWatch{};
        LogCapture log;
        PlayDemoGame(session, SaveAndLoad);
        const std::string text = log.Text();
        ASSERT_EQ(s_runs, 2) << text;
        EXPECT_EQ(Count(text, "Demo: the game loaded\n"), 1u) << text;
        const Marks& before = s_marks.beforeSave;
        const auto marked = [&](int32_t mainType, int32_t bracket) {
            const std::pair<int32_t, uint32_t> mark{mainType, static_cast<uint32_t>(bracket)};
            return std::count_if(before.begin(), before.end(), [&](const auto& m) { return m.second == mark; });
        };
        EXPECT_EQ(marked(SA_MT_SHIP, INS_OVERLAY_BRACKET_ICONS[1]), 2);  // the raiders, red
        EXPECT_EQ(marked(SA_MT_DOCK, INS_OVERLAY_BRACKET_ICONS[0]), 1);  // the trading post, neutral: cyan
        EXPECT_EQ(s_marks.afterLoad, before);
    }
    DInput_SeamDisable();
}

// A save of the flight test loaded in a game played: the game goes on from
// it, where the test would end once back from its load.
struct TestSaveWatch {
    const LogCapture* log = nullptr;
    int frames = 0;
    int f9 = 0;        // the frame F9 is tapped, once the save has answered
    int loadedAt = 0;  // the first frame of the run the load started
};
TestSaveWatch s_testSave;
constexpr int kTestSaveFrameMs = 100;
constexpr int kPlayedOn = 20;  // frames played from the save
bool s_inGame = false;         // the game may not end the test's process

void LoadTheTestsSave(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kTestSaveFrameMs);
    TestSaveWatch& w = s_testSave;
    ++w.frames;
    if (w.frames >= kLastFrame) g_StopFlag = 1;
    if (s_runs > 1) {
        if (!w.loadedAt) w.loadedAt = w.frames;
        if (w.frames - w.loadedAt >= kPlayedOn) g_StopFlag = 1;
        return;
    }
    if (w.frames == 2) DInput_SeamKey(kScanF5, true);
    if (w.frames == 5) DInput_SeamKey(kScanF5, false);
    if (!w.f9 && w.log->Contains("Demo: saving slot 2 answered 1\n")) {
        // From here on the run is a game played, as a start without the
        // flight test's parameter makes it.
        g_ProgramState->stringParameter = Qel_StrReassign(g_ProgramState->stringParameter, "");
        w.f9 = w.frames;
    }
    if (w.f9 && w.frames == w.f9 + 1) DInput_SeamKey(kScanF9, true);
    if (w.f9 && w.frames == w.f9 + 4) DInput_SeamKey(kScanF9, false);
}

// The flight test saves into a slot of its own, not the player's slot 1.
// A game played that loads that save goes on from it: what the run is for
// (the flight test, the benchmark, a game played) comes from the run, not
// from the save, so the loaded test's pilot does not end the game.
TEST(DemoGame, AGameThatLoadsTheFlightTestsSaveGoesOn) {
    DInput_SeamReset();
    {
        ProgramSession session;
        const std::string data = session.Folder().Path() + "/data";
        const FreshDataHome home(data);
        LogCapture log;
        s_testSave = TestSaveWatch{};
        s_testSave.log = &log;
        ASSERT_TRUE(PrepareDemoGame(session));
        g_ProgramState->stringParameter = Qel_StrReassign(g_ProgramState->stringParameter, "flight test");
        // A game that ends itself would end this process with status 0.
        static const bool guarded = [] {
            std::atexit([] {
                if (!s_inGame) return;
                std::fprintf(stderr, "the game ended the test's process\n");
                std::_Exit(1);
            });
            return true;
        }();
        (void)guarded;
        s_inGame = true;
        S_SetFixedFrameStep(kTestSaveFrameMs);
        StandIn_SetHook(LoadTheTestsSave);
        for (s_runs = 1;; ++s_runs) {
            const int32_t result = CL_GameLoop();
            if (result < P_LOAD_RESULT_BASE || P_ChooseNextRun(result) != P_RUN_ON || !g_ProgramState->loadFlag) break;
        }
        StandIn_SetHook(nullptr);
        s_inGame = false;
        const std::string text = log.Text();
        EXPECT_TRUE(log.Contains("Demo: the flight begins (test 1)\n")) << text;
        EXPECT_FALSE(std::filesystem::exists(data + "/Veldrim/Trevan/save/Qel01.sav"));
        ASSERT_EQ(s_runs, 2) << text;
        EXPECT_TRUE(log.Contains("Demo: loading slot 2\n")) << text;
        EXPECT_TRUE(log.Contains("Demo: the game loaded\n")) << text;
        EXPECT_EQ(s_testSave.frames, s_testSave.loadedAt + kPlayedOn) << text;
        EXPECT_FALSE(log.Contains("Demo: the flight test ends")) << text;
    }
    DInput_SeamDisable();
}

// A dock in the middle of the raid, seen frame by frame: what the overlay
// drew over the hangar, how near the raiders' hulls came to the trading
// post's middle while the player sat in it, and whom they went for once
// the player was out again.
struct DockWatch {
    int frames = 0;
    bool flyingIn = false;
    int dockedAt = 0;        // the frame whose space update put the player's ship in its port
    bool raidOn = false;     // ... with a raider on the attack then
    int dLaunch = 0;         // the frame d is tapped again
    int launchedAt = 0;      // the first frame the player's ship flies out
    int markedFrames = 0;    // docked frames drawn with a mark of the overlay
    int firstMarked = 0;     // ... the first of them
    int64_t postSize = 0;    // the trading post's size
    int64_t clearance = -1;  // the raiders' hulls from the post's middle, the nearest while docked
    int attacked = 0;        // docked frames with a raider on the attack against the player
    int backAt = 0;          // the first frame after the launch a raider attacks the player
};
DockWatch s_dock;
constexpr int32_t kDockFrameMs = 100;  // the flight test's step: a raid and a dock in a few hundred frames
constexpr int kDockTap = 3;            // frames a tap of d is held
constexpr int kDockedFrames = 60;      // six seconds in the hangar
constexpr int kDockLastFrame = 500;

// Shown marks of the overlay (icons, brackets, shield bars) as the last frame drew them.
int OverlayMarks() {
    const Cockpit* cockpit = INS_ActiveControlCockpit();
    const CockpitOverlayScene* overlay = cockpit ? cockpit->overlay : nullptr;
    int marks = 0;
    for (int32_t i = 0; overlay && i < overlay->entryCount; ++i) {
        const OverlayEntry& e = overlay->entries[i];
        if (e.shown && (e.icon.state || e.bracket.state || e.shield.state)) ++marks;
    }
    return marks;
}

// In the third frame the player's ship is put 300,000 before the post and
// the raiders 150,000 behind it, on its tail; d is tapped in the fifth, and
// again six seconds after the dock.
void DockInTheRaid(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kDockFrameMs);
    DockWatch& w = s_dock;
    ++w.frames;
    SectorObject* player = INS_SteeredShip();
    ShipData* ship = player ? O_ShipData(player) : nullptr;
    SectorObject* post = nullptr;
    std::vector<SectorObject*> raiders;
    for (SectorObject* o = player ? SA_ListFirst(O_GetChildList(player->container)) : nullptr; o; o = SA_ListNext(o)) {
        if (o->mainType == SA_MT_DOCK) post = o;
        if (o->mainType == SA_MT_SHIP && SA_IsEnemy(player, o)) raiders.push_back(o);
    }
    if (!ship || !post || !player->instance || !post->instance || w.frames >= kDockLastFrame) {
        g_StopFlag = 1;
        return;
    }
    if (w.frames == 3) {
        player->instance->pos = post->instance->pos;
        player->instance->pos.z -= 300000;
        w.postSize = post->instance->radius;
        int32_t side = 50000;
        for (SectorObject* r : raiders) {
            r->instance->pos = player->instance->pos;
            r->instance->pos.x += side;
            r->instance->pos.z -= 150000;
            side = -side;
        }
    }
    for (const int tap : {5, w.dLaunch}) {
        if (tap && w.frames == tap) DInput_SeamKey(kScanD, true);
        if (tap && w.frames == tap + kDockTap) DInput_SeamKey(kScanD, false);
    }
    const bool docked = w.dockedAt && !w.launchedAt;
    // The frame after a docked one shows what that one drew.
    if (docked && w.frames > w.dockedAt && OverlayMarks() > 0 && !w.markedFrames++) w.firstMarked = w.frames - 1;
    if (ship->CourseType == VER_FLYINTO) w.flyingIn = true;
    if (w.flyingIn && !w.dockedAt && ship->CourseType != VER_FLYINTO) {
        w.dockedAt = w.frames;
        w.dLaunch = w.frames + kDockedFrames;
        for (SectorObject* r : raiders)
            if (O_ShipData(r)->CourseType == VER_ATTACK) w.raidOn = true;
    }
    if (w.dockedAt && w.frames <= w.dLaunch) {
        for (const SectorObject* r : raiders) {
            if (!r->instance) continue;
            const int64_t hull = int64_t{O_GetDistance(post, r)} - r->instance->radius;
            if (w.clearance < 0 || hull < w.clearance) w.clearance = hull;
        }
        // The dock's own frame ends with the raiders called off.
        if (w.frames > w.dockedAt && std::any_of(raiders.begin(), raiders.end(), [&](SectorObject* r) {
                return O_ShipData(r)->CourseType == VER_ATTACK && O_ShipData(r)->OrderTarget == player;
            }))
            ++w.attacked;
    }
    if (w.dockedAt && !w.launchedAt && w.frames > w.dLaunch && ship->CourseType == VER_CLEARHANGAR)
        w.launchedAt = w.frames;
    if (w.launchedAt && !w.backAt)
        for (SectorObject* r : raiders)
            if (O_ShipData(r)->CourseType == VER_ATTACK && O_ShipData(r)->OrderTarget == player) w.backAt = w.frames;
    if (w.backAt) g_StopFlag = 1;
}

// Docked during the raid, the player sees the hangar's walls and nothing
// of the overlay over them, from the first docked frame on; the raiders
// break off and keep their hulls out of the post while the player sits in
// it, and come back for the player after the launch.
TEST(DemoGame, ADockDuringTheRaidShowsNoMarksAndKeepsTheRaidersOut) {
    DInput_SeamReset();
    {
        ProgramSession session;
        s_dock = DockWatch{};
        LogCapture log;
        PlayDemoGame(session, DockInTheRaid);
        const std::string text = log.Text();
        const DockWatch& w = s_dock;
        ASSERT_GT(w.dockedAt, 0) << text;
        EXPECT_EQ(Count(text, "Demo: the player's ship docked, answered 1\n"), 1u) << text;
        EXPECT_TRUE(w.raidOn) << "docked in frame " << w.dockedAt;
        EXPECT_EQ(w.markedFrames, 0) << "the first in frame " << w.firstMarked << ", docked in frame " << w.dockedAt;
        ASSERT_GT(w.postSize, 0);
        EXPECT_EQ(w.attacked, 0);
        EXPECT_GT(w.clearance, w.postSize) << text;
        ASSERT_GT(w.launchedAt, 0) << text;
        EXPECT_GT(w.backAt, 0) << text;
        EXPECT_FALSE(log.Contains("a task waits for a system call")) << text;
    }
    DInput_SeamDisable();
}

// A tap within one frame, while frames crawl (the keyboard's events of a
// frame are read together): Tab, then Backspace, then t, each pressed and
// released between two frames of 200 ms.
struct TapWatch {
    int frames = 0;
    int32_t maxSpeed = -1;
    int32_t afterTab = -1;
    int32_t afterBackspace = -1;
    int32_t fastestFps = 0;
};
TapWatch s_taps;
Win32TimerSeam s_slowClock;
constexpr uint32_t kScanTab = 0x0F, kScanBackspace = 0x0E;

void Tap(uint32_t scan) {
    DInput_SeamKey(scan, true);
    DInput_SeamKey(scan, false);
}

void TapWithinAFrame(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    s_slowClock.counter += s_slowClock.frequency / 5;
    TapWatch& w = s_taps;
    ++w.frames;
    if (w.frames >= 5) w.fastestFps = std::max(w.fastestFps, g_SystemState->averageFps);
    if (w.frames == 5) Tap(kScanTab);
    if (w.frames == 8) {
        const SectorObject* player = INS_SteeredShip();
        w.maxSpeed = player ? O_GetMaxSpeed(player) : -1;
        w.afterTab = PlayerDesiredSpeed();
        Tap(kScanBackspace);
    }
    if (w.frames == 11) {
        w.afterBackspace = PlayerDesiredSpeed();
        Tap(kScanT);
    }
    if (w.frames == 14) g_StopFlag = 1;
}

TEST(DemoGame, AKeyTappedWithinOneSlowFrameActsOnce) {
    DInput_SeamReset();
    {
        ProgramSession session;
        // Five frames a second: the game crawls.
        s_slowClock = Win32TimerSeam{0, 0, false, false};
        QueryPerformanceFrequency(&s_slowClock.frequency);
        QueryPerformanceCounter(&s_slowClock.counter);
        Win32_SetTimerSeam(&s_slowClock);
        s_taps = TapWatch{};
        LogCapture log;
        PlayDemoGame(session, TapWithinAFrame);
        const std::string text = log.Text();
        EXPECT_LE(s_taps.fastestFps, 10) << text;
        EXPECT_EQ(s_taps.frames, 14) << text;
        EXPECT_GT(s_taps.maxSpeed, 0) << text;
        EXPECT_EQ(s_taps.afterTab, s_taps.maxSpeed) << text;
        EXPECT_EQ(s_taps.afterBackspace, 0) << text;
        EXPECT_EQ(Count(text, "Demo: target locked "), 1u) << text;
    }
    Win32_SetTimerSeam(nullptr);
    DInput_SeamDisable();
}

// Without the cockpit's texture the cockpit draws with the renderer's bump
// dummy (its name ends in neither "diff" nor "spec"): the normal straight
// out of the surface, a light blue. The log names each form of the picture
// looked for, where on disk and why it was not read, and then the dummy,
// once: not in every frame that draws it.
struct StandIn {
    bool held = false;  // the cockpit's texture entry holds the bump dummy
    uint32_t dummyFlag = 0, texel = 0;
};
StandIn s_standIn;

void RunFrames(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    if (++s_watch.frames < 20) return;
    g_StopFlag = 1;
    const uint32_t id = TC_GetTextureIdByName("cockpit");
    EBM* b = id > 0 && id < 0xFFFF ? TC_TextureTable[id].bitmap : nullptr;
    s_standIn = {b && b == g_TextureDummies.bump, b ? b->flags & EBM_DUMMY : 0u, b ? PixelAt(b, 1, 1) & 0xFFFFFF : 0u};
}

TEST(DemoGame, AMissingTextureFallsBackOnTheDummyAndIsSaidOnce) {
    ProgramSession session;
    LogCapture log;
    s_standIn = StandIn{};
    PlayDemoGame(session, RunFrames, "dds/cockpit.dds");
    const std::string text = log.Text();
    EXPECT_EQ(s_watch.frames, 20) << text;
    EXPECT_TRUE(s_standIn.held);
    EXPECT_NE(s_standIn.dummyFlag, 0u);
    EXPECT_EQ(s_standIn.texel, 0x8080FFu);
    const std::string folder = std::filesystem::canonical(session.Folder().Path()).string();
    const std::string banner = "======================================\n";
    std::string said = banner;
    for (std::string form :
         {"dds\\cockpit.dds", "textures\\cockpit.dds", "textures\\cockpit.tga", "textures\\cockpit.jpg"}) {
        std::string disk = form;
        std::replace(disk.begin(), disk.end(), '\\', '/');
        said +=
            "File " + form + " (" + folder + "/" + disk + "): cannot open it for reading: No such file or directory\n";
    }
    said += banner + banner + "WARNING: Unable to load texture textures\\cockpit, using dummy texture \n" + banner;
    EXPECT_EQ(Count(text, said), 1u) << text;
    EXPECT_EQ(Count(text, "WARNING: Unable to load texture "), 1u) << text;
    for (const char* never : {"ERROR: cant load texture Dummy", "Error reloading texture cockpit(",
                              "using black dummy texture", "D3DXGetImageInfoFromFileInMemory"})
        EXPECT_EQ(Count(text, never), 0u) << never << "\n" << text;
}

// The player's view as the demo set it up, taken in the eighth frame after
// the player's ship was put far ahead of the origin in the fifth.
struct ViewState {
    bool found = false;
    uint32_t sectorFlags = 0, dustFlags = 0;
    int32_t sectorPriority = 0, dustPriority = 0;
    int32_t galaxyZ = 0;  // the galaxy camera's place along the ship's way
    int skyLayers = 0;    // instances of the background's star and nebula bodies
    int cameraOutside = 0;
};
ViewState s_view;
constexpr int32_t kFarAhead = 60000000;

bool IsSkyBody(const TypeRecord* bg, int32_t body) {
    for (int32_t list : {SA_TF_BG_STARS, SA_TF_BG_NEBULAS})
        for (int k = 0; k < 16; ++k)
            if (bg->field[list + k] > 0 && bg->field[list + k] == body) return true;
    return false;
}

void TakeView(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    ++s_watch.frames;
    const Cockpit* cockpit = INS_ActiveControlCockpit();
    if (s_watch.frames == 5)
        if (SectorObject* player = INS_SteeredShip(); player && player->instance) player->instance->pos.z = kFarAhead;
    if (s_watch.frames < 8) return;
    g_StopFlag = 1;
    const Camera3D* sector = cockpit ? IC_FindCamera(cockpit->sectorCamera) : nullptr;
    const Camera3D* dust = cockpit ? IC_FindCamera(cockpit->dustCamera) : nullptr;
    const Camera3D* galaxy = cockpit ? IC_FindCamera(cockpit->galaxyCamera) : nullptr;
    const auto* space = cockpit ? reinterpret_cast<const SectorSpace*>(cockpit->sectorSpace) : nullptr;
    const TypeRecord* bg = space ? SA_GetTypeRecord(SA_MT_BACKGROUND, space->backgroundType) : nullptr;
    if (!sector || !dust || !galaxy || !bg) return;
    ViewState& v = s_view;
    v = {true, sector->camFlags, dust->camFlags, sector->priority, dust->priority, galaxy->inst.pos.z};
    for (Inst3D* i = B3D_First<Inst3D>(&galaxy->inst.scene->insts); i; i = B3D_Next(i)) {
        if (!IsSkyBody(bg, i->bodyId)) continue;
        ++v.skyLayers;
        v.cameraOutside += B3D_VecDistance(&i->worldPos, &galaxy->inst.worldPos) >= B3D_InstGetTotalSize(i);
    }
}

class DemoView : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ProgramSession session;
        s_view = ViewState{};
        PlayDemoGame(session, TakeView);
    }
    void SetUp() override { ASSERT_TRUE(s_view.found); }
};

// The dust around the player is drawn by a camera of its own after the
// sector's, over the depth the sector's camera left: it tests against that
// depth and keeps it, or docked inside the trading post the dust's rocks
// show on the dock's walls.
TEST_F(DemoView, TheDustHidesBehindWhatTheSectorDrawsNearer) {
    const ViewState& v = s_view;
    EXPECT_GT(v.dustPriority, v.sectorPriority);
    EXPECT_TRUE(v.sectorFlags & S3D_CAM_KEEP_DEPTH);
    EXPECT_TRUE(v.dustFlags & S3D_CAM_KEEP_DEPTH) << std::hex << v.dustFlags;
    constexpr uint32_t kClearsDepth = 0x20 | 0x4;
    EXPECT_NE(v.dustFlags & kClearsDepth, kClearsDepth) << std::hex << v.dustFlags;
}

// The galaxy camera follows the ship a tenth of its way; the sky's layers
// go with it, so however far the ship flies the camera stays inside every
// layer and the sky keeps its stars instead of the camera's clear colour.
TEST_F(DemoView, TheSkyStaysRoundTheCameraWhereverTheShipFlies) {
    const ViewState& v = s_view;
    EXPECT_GT(v.galaxyZ, kFarAhead / 20);
    EXPECT_GT(v.skyLayers, 0);
    EXPECT_EQ(v.cameraOutside, 0) << "of " << v.skyLayers;
}

}  // namespace
