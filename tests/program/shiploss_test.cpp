// The demo game once the player's ship is destroyed, as the player meets it:
// the view leaves the cockpit for the whole screen and follows the killer
// from outside, or goes round the wreck's place looking at it, so that the
// picture never stands still while the world goes on; a line on
// the screen (not on the cockpit's frame, which went with the ship) says
// that the ship is lost and what F9 and Escape do; a save and a dock are
// refused with a line that says so, and the saved game keeps its bytes; F9
// brings the saved game back (or says that there is none), Escape ends the
// game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/general.h"
#include "base/standin_calls.h"
#include "base/table.h"
#include "base/texcache.h"
#include "cockpit/cockpits.h"
#include "cockpit/panels.h"
#include "cockpit/scenes.h"
#include "platform/dinput/seam.h"
#include "program/gameloop.h"
#include "program/main.h"
#include "scene/lists.h"
#include "scene/names.h"
#include "scene/records.h"
#include "scene/state.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/records.h"
#include "support/deathtest.h"
#include "support/gamefolder.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "support/surfacesupport.h"
#include "system/clock.h"
#include "system/surfaces.h"

namespace {

constexpr int32_t kFrameMs = 100;
constexpr uint32_t kScanEscape = 0x01, kScanD = 0x20, kScanF5 = 0x3F, kScanF9 = 0x43, kScanLeft = 0xCB;
constexpr int kTap = 3;  // frames a key is held
constexpr int kLastFrame = 300;
constexpr int kLoadedFrames = 5;  // frames played from the save before the view is looked at
// The screen's line as the log gives it: its two lines, after "the screen says".
constexpr const char* kLostLine = "Your ship is lost. F9 loads, Escape ends the game.";
constexpr const char* kNoSave = "No ship to save. F9 loads, Escape ends the game.";
constexpr const char* kNoDock = "No ship to dock. F9 loads, Escape ends the game.";
constexpr const char* kNothingSaved = "Nothing saved in slot 1. Escape ends the game.";
constexpr int32_t kLineTexture = 1230;  // the line's texture: the tooltip's, which the demo shows no other way
constexpr int kBand[2] = {102, 154};    // its rows that the band covers
// The view from outside: behind and above what it looks at (the wreck
// view: as far from it across and as high above it, going round it).
constexpr int32_t kBehind = -260000, kAbove = 100000;

// Counted in frames from the loss: the line is looked at, F5 and d are
// tapped, the killer is destroyed too, and F9 or Escape is tapped. A key
// acts in the frame after its release, and what it did is looked at in the
// frame after that.
constexpr int kLineAt = 2, kSaveAt = 3, kDockAt = 9, kKillerKilledAt = 15, kLastAt = 21;
constexpr int kActed = kTap + 2;
// The screen is taken twice, a second of game time apart.
constexpr int kShownAt[2] = {kLineAt, kLineAt + 1000 / kFrameMs};

enum class Kill { ShotDown, RammedThePost, Blasted };
enum class End { Load, Escape };

struct Case {
    const char* name;
    Kill kill;
    bool saved;  // a game saved in slot 1 first
    End end;     // F9 or Escape at the end
};

struct LossWatch {
    Case how{};
    const LogCapture* log = nullptr;
    std::string slotFile;
    int frames = 0;
    int runs = 1;
    int startedRun = 1;
    int loadedAt = 0;    // the first frame of the run the load started
    bool setUp = false;  // the ship made weak and put in harm's way
    bool blasted = false;
    std::string before;   // slot 1 as the save left it (empty: no file)
    std::string after;    // ... and after the refused save
    int lostAt = 0;       // the first frame after the space update that destroyed the ship
    uint32_t killer = 0;  // the ship the view follows
    int watched = 0;      // frames looked at while the ship is lost
    int wholeScreen = 0;  // ... with the galaxy's, the sector's and the dust's cameras on the whole screen
    int inStep = 0;       // ... with the galaxy camera and the dust camera placed after the sector camera
    int steered = 0;      // ... with a ship that the keys steer
    int moved = 0;        // ... following the killer, with the sector camera elsewhere than before
    int following = 0;    // ... following the killer
    QelVector lastCamera{};
    int wreckFrames = 0;   // frames looking at the wreck
    int atTheWreck = 0;    // ... from as far across and above it as behind and above, looking at it, near the ship's
                           // or killer's last place
    QelVector lastSeen{};  // where the ship, then its killer, was last seen
    std::string screenLine, afterSave, afterDock, afterLoad;  // what the screen's line said last
    std::string shown[2];    // the screen as the frame before showed it, at kShownAt (a Targa file)
    bool lineShown = false;  // the line is drawn over the whole screen, after the cockpit's frame
    int lineText = 0;        // its texture's text pixels
    // The wingman, and whether it flies on round the trading post before F9 or Escape.
    uint32_t wingman = 0;
    bool patrolling = false;
    // After the load: the ship steered again from its cockpit, through the frame's window.
    bool flown = false;
    bool fromCockpit = false;
    bool windowView = false;
    bool lineGone = false;
};
LossWatch s_loss;
ProgramSession* s_session = nullptr;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

void Tap(uint32_t scan, int at, int frame) {
    if (frame == at) DInput_SeamKey(scan, true);
    if (frame == at + kTap) DInput_SeamKey(scan, false);
}

// The ship of the player's side that escorts it.
SectorObject* TheWingman(SectorObject* player) {
    for (SectorObject* o = SA_ListFirst(O_GetChildList(player->container)); o; o = SA_ListNext(o)) {
        const ShipData* d = o->mainType == SA_MT_SHIP ? O_ShipData(o) : nullptr;
        if (d && d->OrderTarget == player && !SA_IsEnemy(player, o)) return o;
    }
    return nullptr;
}

// The ship loses its shield and all but a point of its hull, so that the
// next knock destroys it: a raider put ahead of it facing it, the trading
// post, which it is flown at, or a blast (Blast).
void PutInHarmsWay(SectorObject* player, Kill kill) {
    player->hull = 1;
    for (SectorObject* c = SA_ListFirst(O_GetChildList(player)); c; c = SA_ListNext(c))
        if (c->mainType == SA_MT_SHIELD && c->typeData) static_cast<ShieldData*>(c->typeData)->energy = 0;
    if (kill == Kill::ShotDown) {
        for (SectorObject* o = SA_ListFirst(O_GetChildList(player->container)); o; o = SA_ListNext(o)) {
            const ShipData* d = o->mainType == SA_MT_SHIP ? O_ShipData(o) : nullptr;
            if (!d || d->OrderTarget != player || !SA_IsEnemy(player, o)) continue;
            o->instance->pos = player->instance->pos;
            o->instance->pos.z += 300000;
        }
        return;
    }
    // The raiders are sent far off: the post, or the blast, is the ship's end.
    for (SectorObject* o = SA_ListFirst(O_GetChildList(player->container)); o; o = SA_ListNext(o))
        if (o->mainType == SA_MT_SHIP && SA_IsEnemy(player, o)) o->instance->pos.x += 30000000;
    if (kill == Kill::Blasted) return;
    const SectorObject* post = ThePost(player);
    player->instance->pos = post->instance->pos;
    player->instance->pos.z -= 300000;
    player->speed = player->desiredSpeed = O_GetMaxSpeed(player);
}

// The wingman blows up beside the ship (the blast of an exploding object,
// which leaves the kill to the story of what it destroys).
void Blast(SectorObject* player) {
    SectorObject* o = TheWingman(player);
    if (!o) return;
    o->instance->pos = player->instance->pos;
    o->instance->pos.z += 150000;
    O_KillObjectEvents(player->container, o, 1000, 300000, nullptr);
}

bool WholeScreen(const Camera3D* camera) {
    const int32_t* v = camera->viewport;
    return std::count(v, v + 4, 0) == 2 && std::count(v, v + 4, QEL_FIX_ONE) == 2;
}

double Distance(const QelVector& a, const QelVector& b) {
    const double x = static_cast<double>(a.x) - b.x, y = static_cast<double>(a.y) - b.y,
                 z = static_cast<double>(a.z) - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// The view while the ship is lost, as the frame before drew it.
void LookAtTheView(LossWatch& w, const Cockpit* cockpit) {
    const Camera3D* sector = IC_FindCamera(cockpit->sectorCamera);
    const Camera3D* galaxy = IC_FindCamera(cockpit->galaxyCamera);
    const Camera3D* dust = IC_FindCamera(cockpit->dustCamera);
    if (!sector || !galaxy || !dust) return;
    ++w.watched;
    if (INS_SteeredShip()) ++w.steered;
    if (WholeScreen(sector) && WholeScreen(galaxy) && WholeScreen(dust)) ++w.wholeScreen;
    const QelVector& p = sector->inst.pos;
    if (galaxy->inst.pos.x == p.x / 10 && galaxy->inst.pos.y == p.y / 10 && galaxy->inst.pos.z == p.z / 10 &&
        std::equal(dust->inst.matrix.m, dust->inst.matrix.m + 12, sector->inst.matrix.m))
        ++w.inStep;
    const SectorObject* ref = cockpit->refObject;
    if (ref && ref->mainType == SA_MT_SHIP) {
        ++w.following;
        if (p.x != w.lastCamera.x || p.y != w.lastCamera.y || p.z != w.lastCamera.z) ++w.moved;
        w.killer = ref->id;
        w.lastSeen = ref->instance->pos;
    } else if (ref && ref->mainType == SA_MT_SECTOR) {
        ++w.wreckFrames;
        const QelVector wreck{cockpit->refViewPos[0], cockpit->refViewPos[1], cockpit->refViewPos[2], 0};
        const double across = std::hypot(static_cast<double>(p.x) - wreck.x, static_cast<double>(p.z) - wreck.z);
        const double above = static_cast<double>(p.y) - wreck.y;
        const double d = Distance(p, wreck);
        const int32_t* forward = sector->inst.matrix.m + 8;
        const double ahead =
            ((static_cast<double>(wreck.x) - p.x) * forward[0] + (static_cast<double>(wreck.y) - p.y) * forward[1] +
             (static_cast<double>(wreck.z) - p.z) * forward[2]) /
            65536.0 / d;
        // The wreck lies where the ship or its killer was last seen, give
        // or take the last frame's flight.
        if (std::abs(across + kBehind) < 8 && std::abs(above - kAbove) < 2 && ahead > 0.999 &&
            Distance(wreck, w.lastSeen) < 100000)
            ++w.atTheWreck;
    }
    w.lastCamera = p;
}

// What the screen's line says: the log's last word of it.
std::string LastLine(const LogCapture* log) {
    const std::string key = "Demo: the screen says ";
    const std::string text = log ? log->Text() : "";
    const size_t at = text.rfind(key);
    if (at == std::string::npos) return "";
    return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

// Whether the screen's line is drawn: an enabled scene whose active camera,
// drawn after the cockpit's (priority 35), covers the whole screen and
// shows the piece with the line's texture.
bool LineDrawn() {
    const B3DState* s = g_B3DState;
    const int32_t body = B3D_GetBodyID(INS_TOOLTIP_BODY);
    for (uint32_t k = s ? Qel_TableNext(s->sceneTable, 0) : 0; k; k = Qel_TableNext(s->sceneTable, k)) {
        const auto* scene = reinterpret_cast<const Scene3D*>(Qel_TableGet(s->sceneTable, k));
        const Camera3D* camera = B3D_First<Camera3D>(&scene->cameras);
        if (!(scene->flags & SCENE_ENABLED) || !camera || !(camera->camFlags & CAM_ACTIVE) || camera->priority <= 35 ||
            !WholeScreen(camera))
            continue;
        for (const Inst3D* i = B3D_First<Inst3D>(&scene->insts); i; i = B3D_Next(i))
            if (i->bodyId == body && (i->flags & INST_IN_RENDERER)) return true;
    }
    return false;
}

// The line's text: its texture's pixels in the band that are not the
// band's black.
int TextPixels() {
    EBM* b = TC_GetTextureEBM(kLineTexture, 1);
    int n = 0;
    for (int y = kBand[0]; b && y < std::min<int>(kBand[1], b->height); ++y)
        for (int x = 0; x < b->width; ++x) n += (PixelAt(b, x, y) & 0xFFFFFF) != 0;
    return n;
}

// The share of the pixels of the screen's lower half (below the line's
// band) that differ between two pictures (Targa files as Shown takes
// them); -1 when they are not two pictures of one size.
double Changed(const std::string& a, const std::string& b) {
    constexpr size_t kHeader = 18;
    if (a.size() != b.size() || a.size() <= kHeader || a[0] != 0) return -1;
    const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(a[i])); };
    const size_t width = byte(12) | byte(13) << 8, height = byte(14) | byte(15) << 8;
    if (byte(16) != 32 || a.size() != kHeader + width * height * 4 || b.compare(0, kHeader, a, 0, kHeader) != 0)
        return -1;
    size_t changed = 0;
    for (size_t p = height / 2 * width; p < width * height; ++p)
        changed += a.compare(kHeader + p * 4, 3, b, kHeader + p * 4, 3) != 0;
    return static_cast<double>(changed) / static_cast<double>((height - height / 2) * width);
}

// The picture the last frame showed: the front buffer as a Targa file.
std::string Shown() {
    if (!S_SaveFrontBuffer("lostview")) return "";
    std::string bytes = ReadBytes("lostview.tga");
    std::filesystem::remove("lostview.tga");
    return bytes;
}

void AfterTheLoad(LossWatch& w) {
    if (!w.loadedAt) w.loadedAt = w.frames;
    if (w.frames - w.loadedAt < kLoadedFrames) return;
    const Cockpit* cockpit = INS_ActiveControlCockpit();
    const Camera3D* sector = cockpit ? IC_FindCamera(cockpit->sectorCamera) : nullptr;
    w.flown = INS_SteeredShip() && INS_SteeredShip() == cockpit->cockpitRefObject;
    w.fromCockpit = cockpit && cockpit->viewMode == 1 && cockpit->cockpitRefObject;
    w.windowView = sector && !WholeScreen(sector);
    w.lineGone = !LineDrawn();
    g_StopFlag = 1;
}

// Once a frame, after the space update: F5 in the second frame saves a
// game; once the save has answered, the ship is put in harm's way, and from
// its loss on F5, d and F9 or Escape are tapped.
void LoseTheShip(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    LossWatch& w = s_loss;
    ++w.frames;
    if (w.frames >= kLastFrame) {
        g_StopFlag = 1;
        return;
    }
    if (w.runs > 1) return AfterTheLoad(w);
    if (w.how.saved) Tap(kScanF5, 2, w.frames);
    const Cockpit* cockpit = INS_ActiveControlCockpit();
    SectorObject* player = cockpit ? cockpit->cockpitRefObject : nullptr;
    if (!w.setUp) {
        if (!player || (w.how.saved ? !w.log || !w.log->Contains("Demo: saving slot 1 answered 1\n") : w.frames < 3))
            return;
        w.before = ReadBytes(w.slotFile);
        if (const SectorObject* wingman = TheWingman(player)) w.wingman = wingman->id;
        PutInHarmsWay(player, w.how.kill);
        w.setUp = true;
        return;
    }
    if (w.how.kill == Kill::Blasted && !w.blasted && player) {
        w.blasted = true;
        Blast(player);
        player = cockpit ? cockpit->cockpitRefObject : nullptr;
    }
    if (!cockpit) return;
    if (!w.lostAt) {
        if (player) {
            w.lastSeen = player->instance->pos;
            w.lastCamera = IC_FindCamera(cockpit->sectorCamera)->inst.pos;
            return;
        }
        w.lostAt = w.frames;
    }
    const int since = w.frames - w.lostAt;
    // The frame of the loss drew before the ship went.
    if (since > 0) LookAtTheView(w, cockpit);
    for (int i = 0; i < 2; ++i)
        if (since == kShownAt[i]) w.shown[i] = Shown();
    // An arrow held through the two pictures: it steers nothing, and the
    // view goes on as without it.
    if (since == kShownAt[0] - 1) DInput_SeamKey(kScanLeft, true);
    if (since == kShownAt[1] + 1) DInput_SeamKey(kScanLeft, false);
    if (since == kLineAt) {
        w.screenLine = LastLine(w.log);
        w.lineShown = LineDrawn();
        w.lineText = TextPixels();
    }
    Tap(kScanF5, w.lostAt + kSaveAt, w.frames);
    if (since == kSaveAt + kActed) w.afterSave = LastLine(w.log);
    Tap(kScanD, w.lostAt + kDockAt, w.frames);
    if (since == kDockAt + kActed) w.afterDock = LastLine(w.log);
    if (since == kKillerKilledAt && w.killer)
        if (SectorObject* killer = SA_LookupObject(w.killer)) SS_KillObject(killer, 0, nullptr, 0);
    if (since == kLastAt - 1) {
        w.after = Exists(w.slotFile) ? ReadBytes(w.slotFile) : "";
        SectorObject* wingman = SA_LookupObject(w.wingman);
        w.patrolling = wingman && O_ShipData(wingman)->OrderTarget == ThePost(wingman) && wingman->desiredSpeed > 0;
    }
    Tap(w.how.end == End::Load ? kScanF9 : kScanEscape, w.lostAt + kLastAt, w.frames);
    if (since == kLastAt + kActed) {
        // A load that found nothing to load leaves the game going.
        w.afterLoad = LastLine(w.log);
        g_StopFlag = 1;
    }
}

// Plays the demo game from the start, the hook looking at each frame.
void PlayTheLoss(const LogCapture* log, const std::string& data) {
    ASSERT_TRUE(PrepareDemoGame(*s_session));
    s_loss.log = log;
    s_loss.slotFile = data + "/Veldrim/Trevan/save/Qel01.sav";
    S_SetFixedFrameStep(kFrameMs);
    StandIn_SetHook(LoseTheShip);
    for (;; ++s_loss.runs) {
        const int32_t result = CL_GameLoop();
        if (result < P_LOAD_RESULT_BASE || P_ChooseNextRun(result) != P_RUN_ON || !g_ProgramState->loadFlag) break;
    }
    StandIn_SetHook(nullptr);
}

class ShipLoss : public testing::TestWithParam<Case> {};

TEST_P(ShipLoss, TheGameGoesOnWithoutTheShipUntilALoad) {
    DInput_SeamReset();
    {
        ProgramSession session;
        s_session = &session;
        const std::string data = session.Folder().Path() + "/data";
        const FreshDataHome home(data);
        LogCapture log;
        s_loss = LossWatch{};
        s_loss.how = GetParam();
        PlayTheLoss(&log, data);
        s_session = nullptr;
        const std::string text = log.Text();
        const LossWatch& w = s_loss;
        ASSERT_GT(w.lostAt, 0) << "frames " << w.frames << " set up " << w.setUp << "\n" << text;
        EXPECT_TRUE(log.Contains("Demo: the player's ship is lost, killed by ")) << text;
        // The view takes the whole screen and keeps up with the world; the
        // keys steer no ship.
        EXPECT_GE(w.watched, kLastAt - 1);
        EXPECT_EQ(w.wholeScreen, w.watched);
        EXPECT_EQ(w.inStep, w.watched);
        EXPECT_EQ(w.steered, 0);
        if (w.how.kill != Kill::RammedThePost) {
            // It follows the raider that shot, or the wingman whose blast
            // destroyed the ship, from behind and above, as it flies; once
            // that ship is gone too, the view looks at its wreck.
            EXPECT_GE(w.following, kKillerKilledAt - 1);
            EXPECT_EQ(w.moved, w.following);
            EXPECT_GT(w.wreckFrames, 0);
        } else {
            // Rammed into the post, which stays: the view looks at the wreck.
            EXPECT_EQ(w.following, 0);
            EXPECT_EQ(w.wreckFrames, w.watched);
        }
        EXPECT_EQ(w.atTheWreck, w.wreckFrames);
        // The view never stands still: two pictures a second apart differ
        // in much of what they show below the line.
        EXPECT_GT(Changed(w.shown[0], w.shown[1]), 0.25);
        // The wingman, unless the blast was its end, flies on round the
        // trading post rather than stop where its escort ended.
        ASSERT_NE(w.wingman, 0u);
        EXPECT_EQ(w.patrolling, w.how.kill != Kill::Blasted);
        // The line on the screen, and the refusals.
        EXPECT_EQ(w.screenLine, kLostLine);
        EXPECT_TRUE(w.lineShown);
        EXPECT_GT(w.lineText, 100);
        EXPECT_EQ(w.afterSave, kNoSave);
        EXPECT_EQ(w.afterDock, kNoDock);
        // The slot keeps the game it held, or stays empty.
        EXPECT_EQ(w.before.empty(), !w.how.saved);
        EXPECT_TRUE(w.after == w.before) << w.after.size() << " bytes, " << w.before.size() << " before";
        EXPECT_EQ(text.find("Demo: saving slot 1\n"), text.rfind("Demo: saving slot 1\n")) << text;
        EXPECT_FALSE(log.Contains("Demo: the player asks the trading post to dock\n")) << text;
        for (const char* failure : {"failed!", "ILLEGAL"})
            EXPECT_FALSE(log.Contains(failure)) << failure << "\n" << text;
        if (w.how.saved) {
            // F9 brings back the game saved before the loss, flown from the
            // cockpit through its frame's window.
            ASSERT_EQ(w.runs, 2) << text;
            EXPECT_TRUE(log.Contains("Demo: the game loaded\n")) << text;
            EXPECT_TRUE(w.flown);
            EXPECT_TRUE(w.fromCockpit);
            EXPECT_TRUE(w.windowView);
            EXPECT_TRUE(w.lineGone);
        } else {
            // With nothing to load the line says so, and the game goes on.
            EXPECT_EQ(w.runs, 1) << text;
            EXPECT_EQ(w.afterLoad, kNothingSaved) << text;
            EXPECT_FALSE(log.Contains("Loading game")) << text;
        }
    }
    DInput_SeamDisable();
}

INSTANTIATE_TEST_SUITE_P(Demo, ShipLoss,
                         testing::Values(Case{"ShotDownThenLoaded", Kill::ShotDown, true, End::Load},
                                         Case{"RammedThePostWithNothingSaved", Kill::RammedThePost, false, End::Load},
                                         Case{"BlastedWithNothingSaved", Kill::Blasted, false, End::Load}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// In a death test's child: the ship rams the post, and Escape ends the game.
[[noreturn]] void RamAndEnd() {
    DInput_SeamReset();
    static ProgramSession* session = new ProgramSession;
    s_session = session;
    s_loss = LossWatch{};
    s_loss.how = Case{"Escape", Kill::RammedThePost, false, End::Escape};
    PlayTheLoss(nullptr, session->Folder().Path() + "/data");
    std::fprintf(stderr, "the game went on\n");
    std::_Exit(99);
}

// Escape on the screen of the lost ship ends the game as it does in flight:
// the orders of the ships still there end, and nothing asks after the ship
// that is gone.
TEST(ShipLossEnd, EscapeEndsTheGameWithoutTheShip) {
    EXPECT_EXIT(RamAndEnd(), testing::ExitedWithCode(0),
                testing::AllOf(testing::ContainsRegex("Demo: the player's ship is lost, killed by [0-9]+\n(.|\n)*"
                                                      "Demo: the player ends the game\n(.|\n)*=\nEXIT\\(0\\)!!!\n="),
                               testing::Not(testing::HasSubstr("failed!"))));
}

}  // namespace
