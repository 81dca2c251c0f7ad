/*
 * Keeps each cockpit's HUD record: a queue of story texts that scroll through a band of the shared
 * text texture, a static text beside them, the frame's scanner list, and the system-wide alert
 * level with its warning sounds. INS_DisplayText queues a text with its waiting caller. Each
 * frame, INS_CheckText moves the head text left at INS_TICKER_SPEED and answers its caller with 0
 * once the text has fully passed, then starts the next one. INS_BuildScannerList and
 * INS_CheckAlert rebuild their results every frame. Any answer or story run may change or free
 * cockpits, so the code checks what it holds again after each one.
 */
#include "cockpit/ticker.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/general.h"
#include "base/log.h"
#include "cockpit/syscall.h"
#include "scene/names.h"
#include "scene/records.h"
#include "scene/texdraw.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "space/syscall.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/records.h"
#include "system/clock.h"

namespace {

constexpr uint32_t kBandColour = 0x121B20;
constexpr uint32_t kTextColour = 0xFFFFFF;
constexpr uint32_t kSkippedFlags = 0x11;
constexpr uint32_t kSkippedFlags2 = 1u << 29;
constexpr uint32_t kKnownFlag = 8;
constexpr uint32_t kListedFlag2 = 16;
constexpr uint32_t kNearOnlyFlag2 = 0x4000;
constexpr double kNearOnlyReach = 250000;
constexpr int16_t kGroupAlwaysListed = 10;
constexpr int32_t kGlobalShadowLimit = 12;  // "SG_SCANNER_RANGE_SO_NEBULA"
constexpr int16_t kAlertFreeSubtype = 71;

// A missing system reads as time 0, so a text started then measures its scroll from 0.
int32_t Now() { return g_SystemState ? g_SystemState->gameClock : 0; }

// The HUD font's own style: a style of 0 has no pass to draw, so the text
// would neither measure nor show.
int32_t FontStyle() { return static_cast<int32_t>(B3D_TexFontStyle(INS_HudFont(), 0)); }

// A missing font or a null text measures 0. A text of width 0 is still held for x0 - 1 pixels of
// scrolling; with x0 = 160 that is 1250 ms.
int32_t TextWidth(const char* text) {
    const int32_t font = INS_HudFont();
    return font >= 0 && text ? B3D_TexTextWidth(font, FontStyle(), text) : 0;
}

// The width clips the text on the right; with no font or a width of 0 or less, nothing is drawn.
void DrawText(int32_t x, int32_t y, int32_t width, const char* text) {
    const int32_t font = INS_HudFont();
    if (font >= 0 && width > 0) B3D_TexText(INS_TEXT_TEXTURE, text, font, x, y, width, kTextColour, FontStyle());
}

// The ticker's rows of the text texture, which it shares with the status
// panel: a band from row x0 - 1 (x0 = 5/8 of the width), an eighth of the
// width and one row high, which the panel's pieces leave free (a texture
// too low for it gives the band its lowest rows). The text scrolls in the
// band's left x0 columns; the static text stands to their right.
struct Band {
    int32_t w, x0, top, height;
};

// For example, w = 256: x0 = 160, height = 33, and with h = 256 the top is 159. With h = 100 the
// top is clamped to 67, and with h = 20 the height becomes 20 and the top 0.
Band BandOf(int32_t w, int32_t h) {
    const int32_t x0 = w * 5 / 8;
    const int32_t height = std::min(w / 8 + 1, h);
    return Band{w, x0, std::clamp(x0 - 1, 0, h - height), height};
}

// The top of a text line whose foot sits two pixels above the band's bottom.
int32_t LineTop(const Band& b) {
    const int32_t font = INS_HudFont();
    const int32_t line = font >= 0 ? B3D_TexTextHeight(font, FontStyle()) : 0;
    // For example, a 16-pixel line in a band at 159 that is 33 rows high gives 159 + 15 = 174. A
    // line taller than the band sits at the band's top.
    return b.top + std::max(b.height - 2 - line, 0);
}

// Only the left x0 columns, the scrolling area, are filled, so the static text to the right
// survives each frame's clear.
void ClearBand(const Band& b) { B3D_TexRectFill(INS_TEXT_TEXTURE, 0, b.top, b.x0, b.height, kBandColour); }

// Up to the right edge, where a longer static text before may have reached.
void ClearStaticArea(const Band& b) {
    // This starts one column left of x0, so it also covers the last column of the scrolling area.
    B3D_TexRectFill(INS_TEXT_TEXTURE, b.x0 - 1, b.top, b.w - b.x0 + 1, b.height, kBandColour);
}

// The entry is taken off the queue before its caller is answered, so story code run by the answer
// sees a queue without it.
void FinishHead(CockpitHud* hud) {
    TextEntry done = std::move(hud->texts.front());
    hud->texts.pop_front();
    INS_AnswerCaller(done.module, done.handle, 0);
}

// A null object, or one with no instance, reads as the origin.
QelVector PositionOf(const SectorObject* o) { return o && o->instance ? o->instance->pos : QelVector{}; }

double Distance(const QelVector& a, const QelVector& b) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
                 dz = static_cast<double>(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A nebula's sphere; the scanner hides objects strictly inside it.
struct Shadow {
    QelVector centre;
    double radius;
};

// Strict comparison: a point exactly on a radius is not inside.
bool InsideAny(const std::vector<Shadow>& shadows, const QelVector& p) {
    return std::any_of(shadows.begin(), shadows.end(),
                       [&](const Shadow& s) { return Distance(s.centre, p) < s.radius; });
}

// The sector the ship's radar looks into: its container, or a dock's or
// factory's own container.
SectorObject* ScannedSector(const SectorObject* ship) {
    SectorObject* c = ship ? ship->container : nullptr;
    // Only one level is climbed: the result must be a sector, otherwise there is none.
    if (c && (c->mainType == SA_MT_DOCK || c->mainType == SA_MT_FACTORY)) c = c->container;
    return c && c->mainType == SA_MT_SECTOR ? c : nullptr;
}

// Tells the story object the alert state as a single integer argument.
void RunAlertStory(SE_Event name, int32_t value) { SE_Run(0, 0, INS_STORY_OBJECT, name, SE_RETURN_INT, 1, value); }

void NoSound(int32_t) {}

}  // namespace

// No-op defaults, so alerts before start-up sets the sounds call nothing null.
INSAlertSoundLink g_INSAlertSounds = {NoSound, NoSound};

void INS_SoundToggle(int32_t bit, INSSoundSwitches* record, int32_t on, int32_t mode) {
    if (!record || bit < 0 || bit > 31) return;
    const uint32_t mask = 1u << bit;
    // For example, bit 3 with flags 0, on = 1 and mode 1 sets flags to 8 and plays the sound. The
    // same call again changes nothing and plays nothing.
    if (((record->flags & mask) != 0) == (on != 0)) return;
    record->flags ^= mask;
    if ((on && mode == 1) || (!on && mode == 2)) g_INSAlertSounds.play(record->sound);
}

void INS_AnswerCaller(int32_t module, uint32_t handle, int32_t value) {
    if (module) SE_CallerReturnInt(module, value, handle);
}

// ---------------------------------------------------------------- the record

CockpitHud* INS_Hud(Cockpit* cockpit) {
    // Made with nothrow, so running out of memory gives null, which every caller checks.
    if (!cockpit->hud) cockpit->hud = new (std::nothrow) CockpitHud{};
    return cockpit->hud;
}

void INS_FreeHud(Cockpit* cockpit) {
    CockpitHud* hud = cockpit->hud;
    if (!hud) return;
    // Taken off the cockpit first: an answered task that runs at once finds
    // no queue to add to.
    cockpit->hud = nullptr;
    while (!hud->texts.empty()) FinishHead(hud);
    delete hud;
}

void INS_HudForget(Cockpit* cockpit, const SectorObject* object) {
    CockpitHud* hud = cockpit->hud;
    if (!hud) return;
    // Called before the object is freed, so no scanner entry is left pointing at it.
    std::erase_if(hud->scanner, [&](const ScannerEntry& e) { return e.object == object; });
}

int32_t INS_HudFont() {
    CockpitSystem* system = g_CockpitSystem;
    if (!system) return -1;
    // A font that cannot be opened is tried once per system, not every frame.
    if (system->hudFont < 0 && !system->fontTried) {
        system->fontTried = 1;
        system->hudFont = B3D_OpenFontNumbered("Tahoma", 13, 16, 33, 1);
    }
    return system->hudFont;
}

// ---------------------------------------------------------------- the ticker

void INS_DisplayText(const char* text, Cockpit* cockpit, int32_t module, uint32_t handle, int32_t extra) {
    // Without a text texture, nothing is queued and the caller is answered at once.
    if (B3D_TexGetWidth(INS_TEXT_TEXTURE) <= 0) {
        Qel_DPrintf(0, "INS_DisplayText(%s, %d) No textebm!\n", text ? text : "", static_cast<int32_t>(cockpit->id));
        INS_AnswerCaller(module, handle, 0);
        return;
    }
    if (!text) {
        INS_ClearText(cockpit);
        INS_AnswerCaller(module, handle, 0);
        return;
    }
    Qel_DPrintf(4, "INS_DisplayText(%s)\n", text);
    CockpitHud* hud = INS_Hud(cockpit);
    if (!hud) {
        INS_AnswerCaller(module, handle, 0);
        return;
    }
    // If the queue cannot grow, the caller is answered 0 rather than left waiting.
    try {
        hud->texts.push_back(TextEntry{text, TextWidth(text), module, handle, extra});
    } catch (const std::bad_alloc&) {
        INS_AnswerCaller(module, handle, 0);
    }
}

void INS_AnswerTexts(Cockpit* cockpit) {
    CockpitHud* hud = cockpit->hud;
    if (!hud) return;
    // Each answer may run story code that queues again: only what was queued
    // when the clear began is answered here.
    std::deque<TextEntry> queued;
    queued.swap(hud->texts);
    // Reset so that the next INS_CheckText starts whatever is queued from the beginning.
    hud->showing = 0;
    for (const TextEntry& e : queued) INS_AnswerCaller(e.module, e.handle, 0);
}

void INS_ClearText(Cockpit* cockpit) {
    if (!cockpit->hud) return;
    INS_AnswerTexts(cockpit);
    const int32_t w = B3D_TexGetWidth(INS_TEXT_TEXTURE), h = B3D_TexGetHeight(INS_TEXT_TEXTURE);
    if (w > 0) ClearBand(BandOf(w, h));
}

int32_t INS_DisplayTextCall(Cockpit* cockpit, const SA_Call& call, const char* text, int32_t value, bool longForm,
                            int32_t fourth) {
    // The task's ID is the handle by which the waiting task is answered later; without a task it
    // is 0, and module 0 means nobody is answered.
    INS_DisplayText(text, cockpit, call.callerModule, call.task ? call.task->id : 0, longForm ? fourth : value);
    return 1;
}

void INS_ClearTextCall(Cockpit* cockpit, int32_t) { INS_ClearText(cockpit); }

void INS_SetStaticText(Cockpit* cockpit, const char* text) {
    CockpitHud* hud = INS_Hud(cockpit);
    if (!hud) return;
    hud->staticText = text ? text : "";
    // Drawn by the next INS_CheckText frame that has no text scrolling.
    hud->staticPending = 1;
}

void INS_CheckText(Cockpit* cockpit) {
    CockpitHud* hud = cockpit->hud;
    const int32_t w = B3D_TexGetWidth(INS_TEXT_TEXTURE), h = B3D_TexGetHeight(INS_TEXT_TEXTURE);
    if (!hud || w <= 0) return;
    const Band band = BandOf(w, h);
    const int32_t x0 = band.x0;
    if (!hud->showing && !hud->texts.empty()) {
        hud->showing = 1;
        hud->width = hud->texts.front().width;
        hud->startTime = Now();
        Qel_DPrintf(4, "INS_CheckText() new text %s\n", hud->texts.front().text.c_str());
    }
    // The static area is redrawn only when it changed and nothing scrolls; ClearBand never reaches
    // it.
    if (!hud->showing) {
        if (hud->staticPending) {
            ClearStaticArea(band);
            DrawText(x0 + 4, LineTop(band), w - x0 - 4, hud->staticText.c_str());
            hud->staticPending = 0;
        }
        return;
    }
    ClearBand(band);
    // The product is taken in 64 bits so it cannot overflow. For example, 2000 ms gives 2000 * 128
    // / 1000 = 256 pixels.
    int64_t scrolled = int64_t{S_ClockDiff(Now(), hud->startTime)} * INS_TICKER_SPEED / 1000;
    // The text started at column x0 - 1, so its right end has left the band once the scroll passes
    // width + x0 - 1. With width 100 and x0 = 160, that means 260 pixels, reached after 2032 ms.
    if (scrolled > int64_t{hud->width} + x0 - 1) {
        // The ID is read before the answer, because the answer may free the cockpit.
        const uint32_t id = cockpit->id;
        FinishHead(hud);
        // The answer may have run story code that freed the cockpit.
        if (!INS_CockpitHeld(cockpit, id) || cockpit->hud != hud) return;
        if (!hud->texts.empty()) {
            hud->width = hud->texts.front().width;
            hud->startTime = Now();
            scrolled = 0;
            Qel_DPrintf(4, "INS_CheckText() change text %s\n", hud->texts.front().text.c_str());
        } else {
            hud->showing = 0;
            Qel_DPrintf(4, "INS_CheckText() last text\n");
            return;
        }
    }
    // An answer may have emptied the queue, for example through a clear, while the record stayed.
    if (hud->texts.empty()) return;
    const std::string& text = hud->texts.front().text;
    int64_t x = x0 - 1 - scrolled;
    size_t first = 0;
    // Past the left edge the text loses its leading characters one by one.
    while (x < 0 && first < text.size()) {
        const char one[2] = {text[first], 0};
        x += std::max(TextWidth(one), 1);
        ++first;
    }
    // The width x0 - x stops the text at the right edge of the scrolling area.
    if (first < text.size())
        DrawText(static_cast<int32_t>(x), LineTop(band), x0 - static_cast<int32_t>(x), text.c_str() + first);
}

// ---------------------------------------------------------------- the scanner list

void INS_BuildScannerList(Cockpit* cockpit) {
    CockpitHud* hud = INS_Hud(cockpit);
    if (!hud) return;
    // Cleared first, so every early return leaves an empty list and a range of 0.
    hud->scanner.clear();
    hud->scannerRange = 0;
    // Only monitor 0 lists objects without radar; any other monitor needs both the system's and
    // the cockpit body's radar on.
    if (cockpit->monitorNumber != 0 && !(g_CockpitSystem->radarOn && cockpit->radarBodyOn)) return;
    SectorObject* ship = cockpit->cockpitRefObject;
    SectorObject* sector = ScannedSector(ship);
    if (!sector) return;
    const uint32_t cockpitId = cockpit->id, shipId = ship->id, sectorId = sector->id;
    const auto stillHere = [&] {
        return INS_CockpitHeld(cockpit, cockpitId) && cockpit->hud == hud && cockpit->cockpitRefObject == ship &&
               INS_ObjectInPlay(ship, shipId) && INS_ObjectHeld(sector, sectorId);
    };
    // A freed object keeps its memory while the pass is open (and leaves the
    // list through INS_HudForget), so every entry stays readable until the
    // killed ones are dropped below.
    SA_Pass pass;
    // Without an event object the range stays 0, so only the kinds listed regardless of distance
    // (and any at distance 0) appear.
    if (ship->eventObject) {
        hud->scannerRange = INS_RunStoryInt(static_cast<int32_t>(ship->eventObject), "GetScannerRange", 0);
        if (!stillHere()) return;
    }
    const double range = hud->scannerRange;
    QelVector view;
    INS_GetViewPosition(cockpit, &view);

    std::vector<Shadow> shadows;
    bool viewInside = false;
    // At most INS_MAX_SHADOWS nebulas count, in sector order. Each must have words[0] (its radius)
    // and words[15] of at least 1.
    for (SectorObject* o = SA_ListFirst(O_GetChildList(sector)); o; o = SA_ListNext(o)) {
        if (o->mainType != SA_MT_NEBULA || shadows.size() >= INS_MAX_SHADOWS || !o->typeData) continue;
        const auto* nebula = static_cast<const NebulaData*>(o->typeData);
        if (nebula->words[0] < 1 || nebula->words[15] < 1) continue;
        const double radius = nebula->words[0];
        const double d = Distance(view, PositionOf(o));
        // For example, with range 1000 and radius 500, a nebula 1400 from the view is kept and one
        // 1500 away is not.
        if (d >= range + radius) continue;
        shadows.push_back({PositionOf(o), radius});
        viewInside = viewInside || d < radius;
    }
    // While the view sits inside a nebula, everything farther than this limit is hidden; otherwise
    // only objects inside a kept nebula are.
    const double limit = SA_GetGlobalParameter(kGlobalShadowLimit);
    const auto shadowed = [&](const SectorObject* o, double d) {
        return (viewInside && d > limit) || InsideAny(shadows, PositionOf(o));
    };

    // Story code may run for an object ("SetKnown"): the walk goes over the
    // IDs taken before it and looks each one up when its turn comes.
    for (uint32_t id : SA_ChildIds(sector)) {
        // Null when the ID no longer names a child of the sector.
        SectorObject* o = SA_PassChild(id, sector);
        if (!o || o == ship || (o->flags & kSkippedFlags) || (o->flags2 & kSkippedFlags2)) continue;
        const double d = Distance(view, PositionOf(o));
        // The tracked object ignores range and flags but not shadow: once shadowed it stops being
        // tracked and is left off the list.
        if (o == cockpit->trackedObject) {
            if (shadowed(o, d)) cockpit->trackedObject = nullptr;
            else hud->scanner.push_back({o, id, d});
            continue;
        }
        // Tested in order: asteroids are never listed; group 10 always is; flag 16 of flags2
        // without the known flag is; anything else must be in range, within kNearOnlyReach when
        // near-only, and not shadowed.
        bool listed = true;
        if (o->mainType == SA_MT_ASTEROID) listed = false;
        else if (o->group == kGroupAlwaysListed) listed = true;
        else if ((o->flags2 & kListedFlag2) && !(o->flags & kKnownFlag)) listed = true;
        else listed = !(d > range || ((o->flags2 & kNearOnlyFlag2) && d > kNearOnlyReach) || shadowed(o, d));
        if (!listed) continue;
        // Story code clears a known object's flag through "SetKnown"; after that the ID must still
        // name the same object, else it is skipped. Without an event object the flag is cleared
        // here.
        if (o->flags & kKnownFlag) {
            if (o->eventObject) {
                INS_RunStoryInt(static_cast<int32_t>(o->eventObject), "SetKnown", 1, 1);
                if (!stillHere()) return;
                if (SA_PassChild(id, sector) != o) continue;
            } else {
                o->flags &= ~kKnownFlag;
            }
        }
        hud->scanner.push_back({o, id, d});
    }
    // Killed objects are dropped only after the walk, because story code during it may kill them.
    std::erase_if(hud->scanner, [](const ScannerEntry& e) { return (e.object->flags & SA_FLAG_KILLED) != 0; });
    // The stable sort keeps sector order among objects at equal distances.
    std::stable_sort(hud->scanner.begin(), hud->scanner.end(),
                     [](const ScannerEntry& a, const ScannerEntry& b) { return a.distance < b.distance; });
}

// ---------------------------------------------------------------- alerts

void INS_NotifyMissileAlert(SectorObject* missile) {
    CockpitSystem* system = g_CockpitSystem;
    const SectorObject* player = g_SpaceRoot ? g_SpaceRoot->game.playerObject : nullptr;
    if (!system || !player || !missile || missile->mainType != SA_MT_MISSILE) return;
    const MissileData* data = O_MissileData(missile);
    if (!data || data->target != player) return;
    // Sets bit 4 of the status word, then notifies the story object with no argument.
    system->statusFlags |= 4;
    SE_Run(0, 0, INS_STORY_OBJECT, "NotifyMissileAlert", SE_RETURN_INT, 0);
}

void INS_CheckAlert() {
    CockpitSystem* system = g_CockpitSystem;
    if (!system) return;
    int32_t& current = system->stateWords[0];
    int32_t& pending = system->stateWords[1];
    int32_t level = 0;
    SectorObject* player = g_SpaceRoot ? g_SpaceRoot->game.playerObject : nullptr;
    if (player && player->container && player->container->mainType == SA_MT_SECTOR) {
        const QelVector at = PositionOf(player);
        for (SectorObject* o = SA_ListFirst(O_GetChildList(player->container)); o; o = SA_ListNext(o)) {
            // Both missiles and ships count only when SA_IsEnemy holds for them.
            if (o == player || (o->mainType == SA_MT_SHIP && o->subType == kAlertFreeSubtype)) continue;
            if (!SA_IsEnemy(player, o)) continue;
            const MissileData* m = O_MissileData(o);
            // A missile aimed at the player gives level 2 at once and ends the search.
            if (o->mainType == SA_MT_MISSILE && m && m->target == player) {
                level = 2;
                break;
            }
            const QelVector p = PositionOf(o);
            const int32_t axis = INS_MaxAbsDifference(&at, &p);
            // An alert already on holds at the wider INS_ALERT_HOLD. For example, an enemy
            // 3,000,000 away on its largest axis keeps level 1 but cannot raise it from 0.
            if (axis < (current ? INS_ALERT_HOLD : INS_ALERT_RAISE)) level = 1;
        }
    }
    // A pending value already above this frame's level is kept for this frame.
    if (level > pending) pending = level;
    if (pending != current) {
        const int32_t was = current;
        current = pending;
        // Moving between levels 1 and 2 only swaps the sound; the story hears "NotifyAlert" 1 only
        // when coming from off.
        switch (pending) {
            case 2:
                if (was == 1) g_INSAlertSounds.stop(INS_ALERT_NEAR_SOUND);
                else RunAlertStory("NotifyAlert", 1);
                g_INSAlertSounds.play(INS_ALERT_MISSILE_SOUND);
                break;
            case 1:
                if (was == 2) g_INSAlertSounds.stop(INS_ALERT_MISSILE_SOUND);
                else RunAlertStory("NotifyAlert", 1);
                g_INSAlertSounds.play(INS_ALERT_NEAR_SOUND);
                break;
            // Any other pending value turns the alert off and tells the story 0.
            default:
                if (was == 1) g_INSAlertSounds.stop(INS_ALERT_NEAR_SOUND);
                if (was == 2) g_INSAlertSounds.stop(INS_ALERT_MISSILE_SOUND);
                RunAlertStory("NotifyAlert", 0);
                break;
        }
    }
    // Reset only when the system is unchanged: a story run above may have replaced it, and these
    // references point into the old one.
    if (g_CockpitSystem == system) pending = 0;
}
