/*
 * Draws a cockpit's radar and target panel textures each frame through INS_RadarStep and
 * INS_TargetPanelStep, using the cockpit's reference object as the ship. The radar clears its
 * texture and draws distance rings. It places each valid scanner entry with Relative, Place and
 * Project, then draws partner lines and symbols; ID_ObjectSymbolFlags packs each symbol's state
 * into bits for ID_DrawGObjectSymbol2. In radar mode the range then eases toward the range
 * INS_RadarTargetRange picks. The panel prints distance and speeds, and tells the story when the
 * target enters or leaves laser range. CockpitHud keeps the blink, target range and laser-range
 * state across frames.
 */
#include "cockpit/hud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/general.h"
#include "base/log.h"
#include "cockpit/syscall.h"
#include "cockpit/ticker.h"
#include "scene/names.h"
#include "scene/records.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/texdraw.h"
#include "script/textpages.h"
#include "space/objects.h"
#include "space/orders.h"
#include "space/queries.h"
#include "space/records.h"
#include "space/typesdb.h"
#include "space/weapons.h"
#include "system/clock.h"

namespace {

constexpr int32_t kIconList = 0;
constexpr const char* kIconTexture = "effects/menugfx/gui_master";
// Each colour pairs with the distance at the same index in kRingDistances; the distances ascend,
// which Rings relies on to stop at the first ring outside the radar.
constexpr uint32_t kRingColours[] = {0xFFBBBBBB, 0xFF999999, 0xFF777777, 0xFF555555, 0xFF333333};
constexpr int64_t kRingDistances[] = {5000, 50000, 500000, 5000000, 50000000};
constexpr int32_t kRingShown = 3276;      // a ring at or below this fraction of the range is a dot
constexpr int32_t kRingOutside = 131072;  // ... and at or past this one lies outside the radar
constexpr uint32_t kPartnerColour = 0xFFBBBBBB;
constexpr int32_t kHighlightStep = 1000;  // ms
constexpr int32_t kHighlightShown = 600;  // ms left in a step while the object is drawn highlighted
// At most this many of the nearest scanner distances are kept to choose the radar range.
constexpr int32_t kKept = 20;
constexpr int16_t kMarkedShip = 71;
constexpr uint32_t kFlagBit24 = 1u << 24;
constexpr uint32_t kFlagBit26 = 1u << 26;
constexpr int32_t kTextPage = 35, kMetreText = 967, kKilometreText = 966;
constexpr uint32_t kHostileColour = 0xFFD20101, kPlainColour = 0x34628F, kFastColour = 0xFFD2C301;
constexpr uint32_t kLandingColour = 0xFF01AA55;
constexpr int32_t kPanelSize = 64, kRowHeight = 16;

// Both clocks read 0 when no system state exists; HighlightStep and the blink in
// ID_ObjectSymbolFlags use them.
int32_t Now() { return g_SystemState ? g_SystemState->gameClock : 0; }
int32_t RealNow() { return g_SystemState ? g_SystemState->realClock : 0; }

// Null when no B3D state exists or the list has no row for the id; callers check before drawing.
const B3DIconRow* Icon(int32_t id) { return g_B3DState ? B3D_GetIconData(kIconList, id) : nullptr; }

int32_t IconTexture() { return B3D_GetTextureID(kIconTexture); }

void BlitCentred(const B3DIconRow* icon, int32_t texture, int32_t x, int32_t y) {
    // Centres the icon on (x, y) by offsetting half its width and height: a 16 by 12 icon at (64,
    // 64) is blitted from (56, 58).
    B3D_TexBlit(IconTexture(), texture, icon->x, icon->y, x - icon->w / 2, y - icon->h / 2, icon->w, icon->h, -1, 1);
}

// ---------------------------------------------------------------- radar geometry

struct RadarFrame {
    // cx, cy are half the radar texture's largest pixel index, the radar's centre; range is the
    // world distance shown from the centre to the left or right edge.
    int32_t cx, cy;
    int64_t range;
};

struct RadarPoint {
    // sx, sy locate the object's foot on the radar plane; y2 is that point moved by the object's
    // height y, where the stem ends.
    int32_t sx, sy, y2;
};

RadarPoint Project(const RadarFrame& f, double x, double y, double z) {
    const double r = static_cast<double>(f.range);
    const auto clamp = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e6, 1e6)); };
    // x spans the width at range r; depth z counts half, so it spans the height at 2r; y moves y2
    // at full scale. E.g. cx=cy=64, r=10000, point (5000, 2000, 4000): sx=96, sy=64-0.2*64=51,
    // y2=64-(0.2+0.2)*64=38. Clamping to plus or minus 1e6 keeps the int conversion in range for
    // far points.
    return {clamp(f.cx + x / r * f.cx), clamp(f.cy - z / (2 * r) * f.cy), clamp(f.cy - (y / r + z / (2 * r)) * f.cy)};
}

// Where the object lies in the ship's axes.
QelVector Relative(const Cockpit* cockpit, const SectorObject* ship, const SectorObject* o) {
    // With no instance the object sits at the frame's origin. View modes other than 4 use the
    // instance's stored viewPos; mode 4 takes the offset from the ship and turns it into the
    // ship's axes with Qel_MatTransMulVec, leaving the raw offset when the ship has no instance.
    if (!o->instance) return QelVector{};
    if (cockpit->viewMode != 4) return o->instance->viewPos;
    const QelVector at = ship->instance ? ship->instance->pos : QelVector{};
    const QelVector d = INS_VecSub(o->instance->pos, at);
    QelVector out = d;
    if (ship->instance) Qel_MatTransMulVec(&ship->instance->matrix, &d, &out);
    return out;
}

// Gates far out stand on the edge at 0.85 of the range; other objects that
// far are not shown. False when the object is not shown.
bool Place(const RadarFrame& f, const SectorObject* o, double* x, double* y, double* z) {
    const double r = static_cast<double>(f.range);
    if (o->mainType == SA_MT_GATE) {
        // A gate within these bounds keeps its place. Past them, x and the half-weighted z are
        // scaled so their length is 0.85 and y is flattened: x=2r, z=0 gives hx=2, len=2, so
        // x=0.85r, z=0.
        if (std::abs(*x) > 0.85 * r || std::abs(*z) > 1.7 * r) {
            // The depth counts half, as the radar draws it.
            const double hx = *x / r, hz = *z / (2 * r);
            const double len = std::sqrt(hx * hx + hz * hz);
            if (len > 0) {
                *x = hx / len * 0.85 * r;
                *z = hz / len * 0.85 * 2 * r;
                *y = 0;
            }
        }
        return true;
    }
    // Other objects are shown only strictly inside the frame, with |x| < r and |z| < 2r; their
    // height y never cuts them.
    return std::abs(*x) < r && std::abs(*z) < 2 * r;
}

void Rings(int32_t texture, const RadarFrame& f) {
    const auto ring = [&](int64_t distance, uint32_t colour) {
        // fraction is distance over range in 1/65536 units: range 100000 and distance 50000 give
        // 32768, a ring of radius cx/2. From twice the range on it returns false, which ends the
        // ascending loop since every later ring is farther.
        const int64_t fraction = distance * 65536 / f.range;
        if (fraction >= kRingOutside) return false;
        if (fraction > kRingShown)
            B3D_TexCircle(texture, f.cx, f.cy, static_cast<int32_t>(fraction * f.cx / 65536), colour, 0);
        return true;
    };
    for (size_t i = 0; i < std::size(kRingDistances); ++i)
        if (!ring(kRingDistances[i], kRingColours[i])) break;
    // These two rings are tried whatever ring the loop stopped at; their results are ignored.
    ring(30000, 0xFFFFFFFF);
    ring(200000, 0xFFFF8888);
    // A single pixel marks the ship at the centre.
    B3D_TexSetPix(texture, f.cx, f.cy, 0xFFFFFFFF);
}

// The tracked object blinks three times when it becomes the tracked one:
// whether this frame shows it highlighted.
bool HighlightStep(Cockpit* cockpit, CockpitHud* hud) {
    // No tracked object compares as id 0, so losing the target also restarts the count.
    const uint32_t tracked = cockpit->trackedObject ? cockpit->trackedObject->id : 0;
    if (tracked != hud->lastTracked) {
        hud->lastTracked = tracked;
        hud->highlightCount = INS_RADAR_HIGHLIGHTS;
        // The first step ends one kHighlightStep after the change.
        hud->nextHighlight = S_ClockAdvance(Now(), kHighlightStep);
    }
    // Each time the clock reaches nextHighlight the deadline moves one step on and one blink is
    // used up.
    if (hud->highlightCount && S_ClockDiff(Now(), hud->nextHighlight) >= 0) {
        hud->nextHighlight = S_ClockAdvance(hud->nextHighlight, kHighlightStep);
        --hud->highlightCount;
    }
    // True while blinks remain and more than kHighlightShown ms are left in the step: with a step
    // ending at 1000, a frame at 300 (700 left) shows the highlight, a frame at 500 (500 left)
    // does not.
    return hud->highlightCount && S_ClockDiff(hud->nextHighlight, Now()) > kHighlightShown;
}

// An entry counts only while its id still resolves to the same object and that object is not
// killed, so stale scanner pointers are skipped.
bool Valid(const ScannerEntry& e) { return SA_LookupObject(e.id) == e.object && !(e.object->flags & SA_FLAG_KILLED); }

}  // namespace

// ---------------------------------------------------------------- icons and symbols

void ID_DrawGObjectSymbol2(int32_t texture, int32_t mainType, int32_t subType, int32_t x, int32_t y2, int32_t y,
                           uint32_t flags) {
    // A texture with no width is taken as absent and nothing is drawn.
    const int32_t width = B3D_TexGetWidth(texture), height = B3D_TexGetHeight(texture);
    if (width <= 0) return;
    const B3DIconRow* own = Icon(INS_GetObjectIcon(mainType, subType, static_cast<int32_t>(flags)));
    // The stem is drawn only for columns inside the texture. Bit 2, set from hostile value 2 by
    // ID_ObjectSymbolFlags, picks variant 1; otherwise bit 8, set for group 10, picks variant 2.
    if ((flags & INS_SYMBOL_STEM) && x >= 0 && x < width) {
        const int32_t pick = (flags & 2) ? 1 : (flags & 8) ? 2 : 0;
        const B3DIconRow* stem = Icon(461 + 3 * pick);
        const B3DIconRow* end = Icon(469 + pick);
        if (!stem || !end) {
            Qel_DPrintf(0, "ERROR: ID_DrawGObjectSymbol2() B3DBase->B3DB_FindIcon failed!\n");
            return;
        }
        // The stem runs from just below the symbol down to y2, or from y2 down to just above the
        // symbol when y2 lies higher, clipped to the texture's rows.
        int32_t top = y + 6, bottom = y2;
        if (y2 < y) top = y2, bottom = y - 4;
        top = std::max(top, 0);
        bottom = std::min(bottom, height);
        if (bottom > top)
            B3D_TexBltTilesAlpha(IconTexture(), texture, stem->x, stem->y, stem->w, stem->h, x - stem->w / 2, top,
                                 stem->w, bottom - top, -1);
        // The end icon marks y2; the marker and own icon drawn after it cover it where they
        // overlap.
        BlitCentred(end, texture, x, y2);
    }
    // Docks and factories get a marker under their own icon unless INS_SYMBOL_PLAIN is set; in the
    // blink phase the 0x100 and 0x200 variants drop out, leaving group 10 objects with the plain
    // group marker.
    if (!(flags & INS_SYMBOL_PLAIN) && (mainType == SA_MT_DOCK || mainType == SA_MT_FACTORY)) {
        const bool on = !(flags & INS_SYMBOL_BLINK);
        int32_t marker = 0;
        if ((flags & 2) || ((flags & 8) && (flags & 0x100) && on)) marker = 452;
        else if ((flags & 8) && (flags & 0x200) && on) marker = 451;
        else if (flags & 8) marker = 453;
        if (const B3DIconRow* m = marker ? Icon(marker) : nullptr) BlitCentred(m, texture, x, y);
    }
    // The own icon goes last so it lies on top of the stem end and the marker.
    if (own) BlitCentred(own, texture, x, y);
}

uint32_t ID_ObjectSymbolFlags(const SectorObject* o, int32_t hostile, bool highlighted, bool withStem) {
    // The hostile value keeps only its two low bits; the object's flags, group and type then add
    // the further bits that ID_DrawGObjectSymbol2 reads.
    uint32_t flags = static_cast<uint32_t>(hostile) & 3;
    if (o->flags & 8) flags |= 4;
    if (o->group == 10) flags |= 8;
    if ((o->mainType == SA_MT_SHIP && o->subType == kMarkedShip) ||
        (o->mainType == SA_MT_MISSILE && (o->flags & kFlagBit24)))
        flags |= 0x80;
    if (o->flags & kFlagBit26) flags |= 0x100;
    if (o->flags & 0x8000) flags |= 0x200;
    // A highlighted object sets the blink bit in the second half of each 2000 ms of real time,
    // e.g. at 1500 but not at 500.
    if (highlighted && RealNow() % 2000 > 1000) flags |= INS_SYMBOL_BLINK;
    if (withStem) flags |= 0x41000;
    // Marks the reference object of the active control cockpit.
    if (const Cockpit* active = INS_ActiveControlCockpit(); active && active->cockpitRefObject == o) flags |= 0x2000;
    if (o->flags2 & 0x1000) flags |= 0x4000;
    if (o->flags2 & 0x2000) flags |= 0x8000;
    if (o->flags2 & kFlagBit24) flags |= 0x10000;
    return flags;
}

void ID_DrawObjectSymbolFlags(SectorObject* o, int32_t texture, int32_t x, int32_t y2, int32_t y, int32_t hostile,
                              bool highlighted, bool withStem) {
    ID_DrawGObjectSymbol2(texture, o->mainType, o->subType, x, y2, y,
                          ID_ObjectSymbolFlags(o, hostile, highlighted, withStem));
}

// Ships count by flag bit 24 or SA_IsEnemy, missiles by bit 24 alone; the listed types and the
// ware range are never hostile, and any other type asks SA_IsEnemy.
bool INS_RadarHostile(SectorObject* ship, SectorObject* o) {
    switch (o->mainType) {
        case SA_MT_SHIP: return (o->flags & kFlagBit24) || SA_IsEnemy(ship, o);
        case SA_MT_MISSILE: return (o->flags & kFlagBit24) != 0;
        case SA_MT_PLANET:
        case SA_MT_LASER:
        case SA_MT_SHIELD:
        case SA_MT_ASTEROID:
        case SA_MT_GATE:
        case SA_MT_SPECIAL: return false;
        default:
            if (o->mainType >= SA_MT_WARE_FIRST && o->mainType <= SA_MT_WARE_LAST) return false;
            return SA_IsEnemy(ship, o) != 0;
    }
}

// ---------------------------------------------------------------- radar

int32_t INS_RadarTargetRange(int32_t range, const int32_t* kept, int32_t keptCount, int32_t hostileExtent,
                             int32_t hostileCount) {
    // Without kept distances the given range is only clamped.
    int64_t target = range;
    if (keptCount > 0) {
        // The nearest objects fill the radar; with five hostiles or more all of
        // them are kept in view.
        target = static_cast<int64_t>(1.1 * kept[keptCount - 1]);
        if (hostileCount >= 5) target = std::max<int64_t>(target, static_cast<int64_t>(1.1 * hostileExtent));
        // Small changes are not followed: growing needs a fifth more, shrinking a quarter less.
        if (target > range && target < range + static_cast<int64_t>(0.2 * range)) target = range;
        if (target < range && target > range - static_cast<int64_t>(0.25 * range)) target = range;
    }
    // E.g. range 100000 with farthest kept 80000: target 88000 lies within a quarter below, so
    // 100000 stays; farthest 60000 gives 66000, which is taken. The result always lies between
    // INS_SMALLEST_RADAR_RANGE and INS_RADAR_FAR.
    return static_cast<int32_t>(std::clamp<int64_t>(target, INS_SMALLEST_RADAR_RANGE, INS_RADAR_FAR));
}

void INS_BuildRadar(Cockpit* cockpit, SectorObject* ship) {
    const int32_t texture = INS_RADAR_TEXTURE;
    // w and h are the largest pixel indices; a zero-width texture makes w negative and stops the
    // build.
    const int32_t w = B3D_TexGetWidth(texture) - 1, h = B3D_TexGetHeight(texture) - 1;
    CockpitHud* hud = INS_Hud(cockpit);
    if (w < 0 || !hud || !ship) return;
    // Cleared before the range check, so a bad range leaves an empty radar rather than the last
    // frame.
    B3D_TexRectFill(texture, 0, 0, w + 1, h + 1, 0);
    if (cockpit->radarRange <= 0) {
        Qel_DPrintf(0, "INS_BuildRadar: range==0\n");
        return;
    }
    const RadarFrame f{w / 2, h / 2, cockpit->radarRange};
    Rings(texture, f);

    struct Shown {
        SectorObject* object;
        RadarPoint at;
        bool hostile;
    };
    std::vector<Shown> shown;
    std::vector<int32_t> kept;
    int32_t hostileExtent = 0, hostileCount = 0;
    // The blink step runs every frame even without a target, so its count stays current;
    // hud->highlighted reports the result.
    const bool highlight = HighlightStep(cockpit, hud) && cockpit->trackedObject;
    hud->highlighted = highlight ? 1 : 0;
    for (const ScannerEntry& e : hud->scanner) {
        // The ship itself and stale entries are skipped.
        if (e.object == ship || !Valid(e)) continue;
        SectorObject* o = e.object;
        QelVector rel = Relative(cockpit, ship, o);
        // Distances are capped at INS_RADAR_FAR; a negative one is logged and taken as that far.
        double distance = std::min(e.distance, double{INS_RADAR_FAR});
        if (distance < 0) {
            Qel_DPrintf(0, "Object %s as negative distance: %d\n", o->name ? o->name : "",
                        static_cast<int32_t>(distance));
            distance = INS_RADAR_FAR;
        }
        // kept stays sorted ascending, and dropping the last after each insert leaves the kKept
        // nearest. It is filled before Place, so objects off the radar still steer the range.
        kept.insert(std::upper_bound(kept.begin(), kept.end(), static_cast<int32_t>(distance)),
                    static_cast<int32_t>(distance));
        if (kept.size() > kKept) kept.pop_back();
        double x = rel.x, y = rel.y, z = rel.z;
        // Only shown hostiles count toward hostileCount and hostileExtent.
        if (!Place(f, o, &x, &y, &z)) continue;
        const bool hostile = INS_RadarHostile(ship, o);
        if (hostile) {
            ++hostileCount;
            hostileExtent = std::max(hostileExtent, static_cast<int32_t>(std::min(distance, double{INS_RADAR_FAR})));
        }
        shown.push_back({o, Project(f, x, y, z), hostile});
    }
    // A factory's line to its connection parent is drawn only when both are on the radar; each
    // symbol is drawn after its own line, so it covers that line's end.
    for (const Shown& s : shown) {
        const DockData* dock = s.object->mainType == SA_MT_FACTORY ? O_DockData(s.object) : nullptr;
        if (dock && dock->connectionParent) {
            for (const Shown& p : shown)
                if (p.object == dock->connectionParent)
                    B3D_TexLine(texture, s.at.sx, s.at.sy, p.at.sx, p.at.sy, kPartnerColour);
        }
        // The hostile flag becomes value 2, which picks the hostile stem variant; only the tracked
        // object can blink.
        ID_DrawObjectSymbolFlags(s.object, texture, s.at.sx, s.at.y2, s.at.sy, s.hostile ? 2 : 0,
                                 highlight && s.object == cockpit->trackedObject, true);
    }

    // Outside radar mode the range stays as set and targetRange is not refreshed.
    if (!cockpit->radarMode) return;
    hud->targetRange = INS_RadarTargetRange(cockpit->radarRange, kept.data(), static_cast<int32_t>(kept.size()),
                                            hostileExtent, hostileCount);
    const int64_t range = cockpit->radarRange;
    const int64_t frame = g_SystemState ? std::max(g_SystemState->gameFrameDelta, 0) : 0;
    // The range moves toward the target by range*frame/2000 per frame, at least 1, and never past
    // it: range 100000 with a frame delta of 20 moves by 1000.
    const int64_t step = std::max<int64_t>(range * frame / 2000, 1);
    int64_t next = range;
    if (hud->targetRange > range) next = std::min<int64_t>(range + step, hud->targetRange);
    else if (hud->targetRange < range) next = std::max<int64_t>(range - step, hud->targetRange);
    cockpit->radarRange = static_cast<int32_t>(std::max<int64_t>(next, INS_SMALLEST_RADAR_RANGE));
}

// ---------------------------------------------------------------- target panel

void INS_FormatDistance(char* out, size_t size, int32_t d, int32_t unitDisplay) {
    // Unit mode 0 divides by 500 and takes its unit words from the text page: d=2500000 gives
    // m=5000, printed 5.00 with the kilometre text, and d=100000 gives 200 with the metre text.
    if (unitDisplay == 0) {
        const int32_t m = d / 500;
        const char* km = SB_GetText(kTextPage, kKilometreText);
        if (m < 1000) std::snprintf(out, size, "%d %s", m, SB_GetText(kTextPage, kMetreText));
        else if (m < 10000) std::snprintf(out, size, "%d.%02d%s", m / 1000, (m % 1000) / 10, km);
        else if (m < 100000) std::snprintf(out, size, "%d.%d%s", m / 1000, (m % 1000) / 100, km);
        else std::snprintf(out, size, "%d%s", m / 1000, km);
        return;
    }
    // Other modes print d itself with K or M, with fewer decimals as it grows: 25000 prints 25.00
    // K and 2500000 prints 2.500 M.
    if (d <= 1000) std::snprintf(out, size, "%d", d);
    else if (d <= 10000) std::snprintf(out, size, "%1.3f K", d / 1000.0);
    else if (d < 100000) std::snprintf(out, size, "%2.2f K", d / 1000.0);
    else if (d < 1000000) std::snprintf(out, size, "%3.1f K", d / 1000.0);
    else if (d < 10000000) std::snprintf(out, size, "%1.3f M", d / 1000000.0);
    else if (d < 100000000) std::snprintf(out, size, "%3.1f M", d / 1000000.0);
    else std::snprintf(out, size, "%d M", d / 1000000);
}

void INS_DrawTargetPanel(Cockpit* cockpit, SectorObject* ship) {
    const int32_t texture = INS_TARGET_TEXTURE;
    CockpitHud* hud = INS_Hud(cockpit);
    if (B3D_TexGetWidth(texture) <= 0 || !hud || !ship) return;
    // Rows are kRowHeight pixels tall across the kPanelSize-wide panel: row 0 target speed, 1 own
    // speed, 2 distance, 3 distance to a landing carrier.
    const auto clearRow = [&](int32_t row) {
        B3D_TexRectFill(texture, 0, row * kRowHeight, kPanelSize, kRowHeight, 0);
    };
    SectorObject* target = cockpit->trackedObject;
    // Without a target only rows 0 and 2 are cleared; rows 1 and 3 keep what was drawn before.
    if (!target || !target->instance) {
        clearRow(0);
        clearRow(2);
        return;
    }
    QelVector from = ship->instance ? ship->instance->pos : QelVector{};
    // View mode 1 measures from the view position instead of the ship.
    if (cockpit->viewMode == 1) INS_GetViewPosition(cockpit, &from);
    const int32_t d = INS_VecDistance(&from, &target->instance->pos);
    const bool hostile = INS_RadarHostile(ship, target);

    int32_t alignment = 0, reach = 0;
    // In range only for a hostile target in tracking mode 3 that the ship's turret can reach.
    const bool inRange =
        hostile && cockpit->trackingMode == 3 && O_IsTargetInFiringRangeOfTurret(ship, target, 0, &alignment, &reach);
    // The story is told only when the state flips; the flag is stored before the call, so a nested
    // step does not tell it again.
    if (inRange != (hud->inLaserRange != 0)) {
        hud->inLaserRange = inRange;
        // Ids are copied first so each pointer can be checked against its id after the story has
        // run.
        const uint32_t id = cockpit->id, shipId = ship->id, targetId = target->id;
        INS_RunStoryInt(INS_STORY_OBJECT, inRange ? "NotifyIntoLaserRange" : "NotifyOutofLaserRange", 0);
        // The story may have freed the cockpit, the ship or the target.
        if (!INS_CockpitHeld(cockpit, id) || cockpit->hud != hud || !INS_ObjectHeld(ship, shipId) ||
            !INS_ObjectHeld(target, targetId) || cockpit->trackedObject != target)
            return;
    }

    const int32_t font = INS_HudFont();
    // Without a font nothing more is drawn, and earlier rows keep their text.
    if (font < 0) return;
    char text[64];
    const auto row = [&](int32_t r, uint32_t colour) {
        clearRow(r);
        B3D_TexTextBlockCentered(texture, text, font, 0, r * kRowHeight, kPanelSize, colour, 0);
    };
    INS_FormatDistance(text, sizeof text, d, g_CockpitSystem->unitDisplay);
    row(2, hostile ? kHostileColour : kPlainColour);
    // Target speed shows only for ships without flags2 bit 16; speeds use the same /500 scale as
    // distances.
    if (target->mainType == SA_MT_SHIP && !(target->flags2 & 16)) {
        std::snprintf(text, sizeof text, "%d", target->speed / 500);
        row(0, kPlainColour);
    } else {
        clearRow(0);
    }
    std::snprintf(text, sizeof text, "%d", ship->speed / 500);
    // Faster than it wants the way it flies: backing out beyond its wish counts too.
    const int64_t speed = ship->speed, wanted = ship->desiredSpeed;
    // E.g. speed 600 wanting 400, or -300 wanting -200, colours the row; speed 0 never does.
    row(1, (speed > 0 && speed > wanted) || (speed < 0 && speed < wanted) ? kFastColour : kPlainColour);
    // A landing ship is shown how far it still is from the carrier it lands on.
    const ShipData* order = O_ShipData(ship);
    // The carrier is used only while it has an instance and is not killed; otherwise row 3 is
    // cleared.
    const SectorObject* carrier = order && order->CourseType == VER_LAND ? order->OrderTarget : nullptr;
    if (carrier && carrier->instance && !(carrier->flags & SA_FLAG_KILLED)) {
        std::snprintf(text, sizeof text, "%d", INS_VecDistance(&from, &carrier->instance->pos) / 500);
        row(3, kLandingColour);
    } else {
        clearRow(3);
    }
}

// Both steps draw for the cockpit's reference object as the ship.
void INS_RadarStep(Cockpit* cockpit) { INS_BuildRadar(cockpit, cockpit->cockpitRefObject); }
void INS_TargetPanelStep(Cockpit* cockpit) { INS_DrawTargetPanel(cockpit, cockpit->cockpitRefObject); }
