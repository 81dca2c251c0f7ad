/*
 * Keeps one global cockpit system whose table maps cockpit IDs to heap Cockpit records.
 * INS_NewCockpitSystem must run before INS_AddCockpit, and each cockpit leaves through
 * INS_FreeCockpit, which takes it out of the table at once but hands its memory to
 * SE_ReleaseAfterPass. Calls from the space simulation (reference removal, hit shake, ship lookup)
 * walk a sorted copy of the IDs and read each cockpit from the table again. The view getters try
 * the ship's cockpit view point through the g_INSCockpitView hook and fall back to the ship's
 * instance. The fixed-point helpers compute in 64 bits and saturate into 32.
 */
#include "cockpit/cockpits.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "base/general.h"
#include "base/standin_calls.h"
#include "base/strings.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/table.h"
#include "cockpit/helpers.h"
#include "cockpit/hudsteps.h"
#include "cockpit/iconmenus.h"
#include "cockpit/panels.h"
#include "cockpit/scenes.h"
#include "cockpit/ticker.h"
#include "cockpit/viewcalls.h"
#include "cockpit/steering.h"
#include "scene/names.h"
#include "scene/records.h"
#include "scene/state.h"
#include "scene/takes.h"
#include "scene/trees.h"
#include "script/passes.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/typesdb.h"
#include "system/clock.h"

// Set only by a successful INS_NewCockpitSystem and reset to null by INS_FreeCockpitSystem.
CockpitSystem* g_CockpitSystem = nullptr;
CockpitModule g_CockpitModule;

namespace {

constexpr int32_t kRadarRange = 10000000;
// Added to the game clock by INS_StartShipRappel to give each shake's end time.
constexpr int32_t kShakeTime = 1000;
constexpr int32_t kShakeLevelMax = 100;

// Looked up in this order into g_CockpitModule.hudBodies, so the order must match that array's
// comment in the header.
const char* const kHudBodyNames[5] = {
    "effects\\menugfx\\GUI\\gui_master", "effects\\menugfx\\hud_icon_text", "effects\\menugfx\\hud_target_text",
    "effects\\menugfx\\docked",          "effects\\menugfx\\dockhere",
};

// Gives 0 when there is no system state, so times stored before it exists start at 0.
int32_t Now() { return g_SystemState ? g_SystemState->gameClock : 0; }

// Saturates instead of wrapping: 3,000,000,000 becomes 2147483647.
int32_t ClampToInt(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The default hook: returning 0 makes CockpitView fail, so the view getters use the ship's
// instance.
int NoCockpitView(SectorObject*, int32_t, QelVector*, QelMatrix*) { return 0; }

// The cockpit view point of the cockpit's number, when its ship has one.
bool CockpitView(const Cockpit* cockpit, QelVector* position, QelMatrix* matrix) {
    // The hook writes into locals, so a failed lookup leaves the caller's outputs as they were.
    // The zero vector or identity the getters set first then still holds for their fallback.
    // Either output pointer may be null.
    QelVector p{};
    QelMatrix m{};
    // The number is checked first, so the hook is only called for a present ship and an in-range
    // cockpit number.
    if (!IC_HasCockpitView(cockpit) || !g_INSCockpitView(cockpit->cockpitRefObject, cockpit->cockpitNumber, &p, &m))
        return false;
    if (position) *position = p;
    if (matrix) *matrix = m;
    return true;
}

// What a freed cockpit still holds (its scenes, menus, panels: a running
// operation may be in the middle of them) goes with its memory.
void ReleaseCockpit(void* record) { INS_DeleteCockpit(static_cast<Cockpit*>(record)); }

}  // namespace

INS_CockpitViewFn g_INSCockpitView = NoCockpitView;

// ---------------------------------------------------------------- the system

CockpitSystem* INS_CreateCockpitSystem(CockpitSystem* block) {
    // Fields not set below stay as the zeroed block left them. A null return leaves the caller to
    // free the block.
    block->cockpits = Qel_TableCreate();
    if (!block->cockpits) return nullptr;
    block->stateWords[0] = block->stateWords[1] = 0;
    block->timeWarpFactor = 0;
    block->unitDisplay = 0;
    block->activeControl = 0;
    block->hudFont = -1;
    block->radarOn = 1;
    block->overlayBrackets = 0;
    block->statusFlags = 0;
    block->crossHair = 0;
    block->dustBody = B3D_GetBodyID("environments\\others\\dust");
    block->gridBody = B3D_GetBodyID(INS_GRID_BODY);
    block->tooltipBody = B3D_GetBodyID(INS_TOOLTIP_BODY);
    // These module values live outside the block and are reset on every system creation.
    CockpitModule& module = g_CockpitModule;
    module.bayDoorStatus = 0;
    module.bayDoorContent[0] = module.bayDoorContent[1] = 0;
    module.bayDoorValue = 0;
    for (int i = 0; i < 5; ++i) module.hudBodies[i] = B3D_GetBodyID(kHudBodyNames[i]);
    return block;
}

CockpitSystem* INS_NewCockpitSystem() {
    // Any earlier system is freed first, and its cockpits go through INS_FreeCockpit, so there is
    // only ever one record.
    INS_FreeCockpitSystem();
    auto* block = Int_AllocRecord<CockpitSystem>(0);
    if (!block) return nullptr;
    if (!INS_CreateCockpitSystem(block)) {
        // On failure g_CockpitSystem stays null, as the free above left it.
        Int_FreeRecord(block, 0);
        return nullptr;
    }
    return g_CockpitSystem = block;
}

void INS_FreeCockpitSystem() {
    CockpitSystem* system = g_CockpitSystem;
    if (!system) return;
    // Cockpits go before the table, because INS_ClearAllCockpits reads their IDs from it.
    INS_ClearAllCockpits(system);
    Qel_TableFree(system->cockpits);
    SE_AnswerSlotClear(&system->answer);
    Int_FreeRecord(system, 0);
    g_CockpitSystem = nullptr;
}

// ---------------------------------------------------------------- cockpits

Cockpit* IC_InitCockpitScenes(Cockpit* cockpit) {
    // Read once, so the three shake ends, the focus start and wordTime all share one time.
    const int32_t now = Now();
    Qel_MatIdentity(&cockpit->viewMatrix);
    cockpit->viewTurnRate = QEL_FIX_ONE;
    cockpit->focus = 16384;
    cockpit->focusDurationStart = now;
    cockpit->cinematicLoopTime = 15000;
    cockpit->monitorNumber = -1;
    cockpit->flagWord = 1;
    cockpit->hitShakeEnd = cockpit->secondShakeEnd = cockpit->cockpitShakeEnd = now;
    cockpit->radarMode = 1;
    cockpit->radarRange = cockpit->secondRange = kRadarRange;
    cockpit->wordTime = now;
    cockpit->missileType = -1;
    cockpit->fieldOfView = 16384;
    // An empty head/tail/tail-predecessor list: head points at the tail word, which the zeroed
    // record leaves null, and the tail predecessor points back at the head.
    cockpit->emptyList[0] = &cockpit->emptyList[1];
    cockpit->emptyList[2] = &cockpit->emptyList[0];
    cockpit->draw2D = 1;
    cockpit->zoom = QEL_FIX_ONE;
    cockpit->cockpitBodyOn = cockpit->radarBodyOn = cockpit->displayBodyOn = 1;
    return cockpit;
}

Cockpit* INS_TableGet(const CockpitSystem* system, uint32_t id) {
    if (!system || !system->cockpits) return nullptr;
    return reinterpret_cast<Cockpit*>(Qel_TableGet(system->cockpits, id));
}

// Pointer identity: after the ID is freed, or reused for a different record, the check fails.
bool INS_CockpitHeld(const Cockpit* cockpit, uint32_t id) {
    return cockpit && INS_TableGet(g_CockpitSystem, id) == cockpit;
}

bool INS_ObjectHeld(const SectorObject* object, uint32_t id) { return object && SA_LookupObject(id) == object; }

bool INS_ObjectInPlay(const SectorObject* object, uint32_t id) {
    return INS_ObjectHeld(object, id) && !(object->flags & SA_FLAG_KILLED);
}

uint32_t INS_AddCockpit(CockpitSystem* system) {
    if (!system || !system->cockpits) return 0;
    auto* cockpit = Int_AllocRecord<Cockpit>(0);
    if (!cockpit) return 0;
    IC_InitCockpitScenes(cockpit);
    // Scenes are only made when the scene engine's state exists.
    if (g_B3DState) IC_InitAllScenes(cockpit);
    const uint32_t id = Qel_TableAdd(system->cockpits, reinterpret_cast<uintptr_t>(cockpit));
    // Key 0 means the table refused the entry; the cockpit was never reachable, so it is deleted
    // at once.
    if (!id) INS_DeleteCockpit(cockpit);
    else cockpit->id = id;
    return id;
}

void INS_FreeCockpit(CockpitSystem* system, uint32_t id) {
    if (!system || !system->cockpits) return;
    // Removed first, so every lookup by ID misses it while its memory waits for the pass to end;
    // an unknown ID returns here.
    auto* cockpit = reinterpret_cast<Cockpit*>(Qel_TableRemove(system->cockpits, id));
    if (!cockpit) return;
    if (system->activeControl == static_cast<int32_t>(id)) system->activeControl = 0;
    STS_ForgetCockpit(id);
    // The tasks waiting on its texts are answered now; the HUD record, which
    // a running step may hold, goes with the rest.
    INS_AnswerTexts(cockpit);
    SE_ReleaseAfterPass(ReleaseCockpit, cockpit);
}

void INS_ClearAllCockpits(CockpitSystem* system) {
    // INS_CockpitIds returns a copy, so INS_FreeCockpit may remove entries from the table during
    // the loop.
    for (uint32_t id : INS_CockpitIds(system)) INS_FreeCockpit(system, id);
}

void INS_ClearCockpit(Cockpit* cockpit) {
    INS_FreeIconMenus(cockpit);
    Qel_StrFree(cockpit->trackingText);
    cockpit->trackingText = nullptr;
    // Tasks waiting on the ticker are answered before the cockpit goes.
    INS_FreeHud(cockpit);
    INS_FreePanels(cockpit);
    IC_SlotFree(&cockpit->gridSlot);
    for (InstSlot& slot : cockpit->hudParts) IC_SlotFree(&slot);
    IC_FreeAllScenes(cockpit);
    // Pointers and camera IDs are zeroed, so nothing reads a cleared cockpit's old references.
    cockpit->refObject = cockpit->cockpitRefObject = cockpit->sectorSpace = nullptr;
    cockpit->refViewObject = cockpit->trackedObject = cockpit->secondObject = nullptr;
    cockpit->sectorCamera = cockpit->galaxyCamera = cockpit->dustCamera = 0;
}

std::vector<uint32_t> INS_CockpitIds(const CockpitSystem* system) {
    std::vector<uint32_t> ids;
    if (!system || !system->cockpits) return ids;
    // Next from 0 starts the walk and 0 ends it; the sort gives ascending keys whatever order the
    // table walks in.
    for (uint32_t id = Qel_TableNext(system->cockpits, 0); id; id = Qel_TableNext(system->cockpits, id))
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

Cockpit* INS_FindCockpitByShip(const SectorObject* ship) {
    CockpitSystem* system = g_CockpitSystem;
    if (!ship) return nullptr;
    for (uint32_t id : INS_CockpitIds(system))
        if (Cockpit* c = INS_TableGet(system, id); c->monitorNumber == 0 && c->cockpitRefObject == ship) return c;
    return nullptr;
}

void INS_RemoveObjectReferences(SectorObject* object) {
    // Recorded with the object's ID, or with 0 for null, before the null check.
    StandIn_RecordObjectCall("INS_RemoveObjectReferences", {object ? object->id : 0});
    if (!object) return;
    CockpitSystem* system = g_CockpitSystem;
    if (!system) return;
    Qel_DPrintf(4, "INS_RemoveObjectReferences(%d)\n", static_cast<int32_t>(object->id));
    for (uint32_t id : INS_CockpitIds(system)) {
        Cockpit* c = INS_TableGet(system, id);
        // The sector shown and the cinematic view's object are references
        // like the others: they would be left pointing at a freed record.
        for (SectorObject** ref : {&c->refObject, &c->cockpitRefObject, &c->secondObject, &c->trackedObject,
                                   &c->refViewObject, &c->sectorSpace})
            if (*ref == object) *ref = nullptr;
        // The HUD drops its own references to the object as well.
        INS_HudForget(c, object);
    }
}

void INS_StartShipRappel(const SectorObject* ship, int32_t level) {
    CockpitSystem* system = g_CockpitSystem;
    if (!system || !ship) return;
    // 150 becomes 100 and -5 becomes 0. The end time is computed once and shared by every matching
    // cockpit.
    level = std::clamp(level, 0, kShakeLevelMax);
    const int32_t end = S_ClockAdvance(Now(), kShakeTime);
    for (uint32_t id : INS_CockpitIds(system)) {
        Cockpit* c = INS_TableGet(system, id);
        // Equality, not a bit test: view mode 5 (1 plus bit value 4) does not shake.
        if (c->cockpitRefObject != ship || c->viewMode != 1) continue;
        c->hitShakeEnd = end;
        c->hitShakeLevel = level;
    }
}

Cockpit* INS_ActiveControlCockpit() {
    const CockpitSystem* system = g_CockpitSystem;
    // activeControl 0 means no cockpit is under control.
    return system && system->activeControl ? INS_TableGet(system, static_cast<uint32_t>(system->activeControl))
                                           : nullptr;
}

void INS_HideActiveTooltip(uint32_t owner) {
    if (Cockpit* active = INS_ActiveControlCockpit()) g_INSViews.hideTooltip(active, owner);
}

void INS_DropTrackedObject(const SectorObject* object) {
    Cockpit* c = INS_ActiveControlCockpit();
    // A null object drops whatever is tracked; a non-null one must be the tracked object.
    if (!c || (object && c->trackedObject != object)) return;
    c->trackedObject = nullptr;
    if (c->overlay) IC_HideOverlayEntries(c->overlay, 0);
}

SectorObject* INS_SteeredShip() {
    const Cockpit* c = INS_ActiveControlCockpit();
    if (!c) return nullptr;
    return (c->viewMode & 4) ? c->cockpitRefObject : c->refObject;
}

bool INS_HudRuns(const Cockpit* cockpit) {
    const SectorObject* ship = cockpit->cockpitRefObject;
    return ship && ship->mainType == SA_MT_SHIP && ship->container && ship->container->mainType == SA_MT_SECTOR;
}

// ---------------------------------------------------------------- views

void IC_SetCockpitNumber(Cockpit* cockpit, int32_t number) {
    if (number < 0) number = 0;
    // Only logged: the number is kept even when it is past the ship's count.
    if (number >= SA_GetShipCockpitCount(cockpit->cockpitRefObject))
        Qel_DPrintf(0, "IC_SetCockpitNumber(%d) to big!\n", number);
    cockpit->cockpitNumber = number;
}

bool IC_HasCockpitView(const Cockpit* cockpit) {
    const int32_t n = cockpit->cockpitNumber;
    // The number must fall below both the ship type's cockpit count and SA_SHIP_MAX_COCKPITS.
    const int32_t count = std::min(SA_GetShipCockpitCount(cockpit->cockpitRefObject), SA_SHIP_MAX_COCKPITS);
    return cockpit->cockpitRefObject && n >= 0 && n < count;
}

void INS_GetViewPosition(const Cockpit* cockpit, QelVector* out) {
    *out = QelVector{};
    const SectorObject* ship = cockpit->cockpitRefObject;
    // A found cockpit view point is final; otherwise the ship's instance position is used, and
    // without either the zero set above stays.
    if (!ship || CockpitView(cockpit, out, nullptr)) return;
    if (ship->instance) *out = ship->instance->pos;
}

void INS_GetViewMatrix(const Cockpit* cockpit, QelMatrix* out) {
    Qel_MatIdentity(out);
    const SectorObject* ship = cockpit->cockpitRefObject;
    if (!ship || CockpitView(cockpit, nullptr, out)) return;
    if (ship->instance) *out = ship->instance->matrix;
}

int32_t INS_VecDistance(const QelVector* a, const QelVector* b) { return ClampToInt(SA_VecDistance(a, b)); }

QelVector INS_VecSub(const QelVector& a, const QelVector& b) {
    // Subtracted in 64 bits: 2,000,000,000 minus -2,000,000,000 gives INT32_MAX rather than a
    // wrapped negative. The fourth component is 0.
    return QelVector{ClampToInt(int64_t{a.x} - b.x), ClampToInt(int64_t{a.y} - b.y), ClampToInt(int64_t{a.z} - b.z), 0};
}

int32_t INS_MaxAbsComponent(const QelVector* v) {
    // llabs of a 64-bit INT32_MIN is 2147483648, which then clamps to INT32_MAX.
    const int64_t m = std::max({std::llabs(v->x), std::llabs(v->y), std::llabs(v->z)});
    return ClampToInt(m);
}

int32_t INS_MaxAbsDifference(const QelVector* a, const QelVector* b) {
    const int64_t m = std::max(
        {std::llabs(int64_t{b->x} - a->x), std::llabs(int64_t{b->y} - a->y), std::llabs(int64_t{b->z} - a->z)});
    return ClampToInt(m);
}

int32_t INS_MulDiv(int32_t a, int32_t b, int32_t c) { return c ? ClampToInt(int64_t{a} * b / c) : 0; }

int32_t INS_Clamp32(int64_t v) { return ClampToInt(v); }

// The dividend is shifted into 16.16 first: INS_FixDiv(1, 2) gives 32768, a half.
int32_t INS_FixDiv(int32_t a, int32_t b) { return b ? ClampToInt(int64_t{a} * 65536 / b) : 0; }

// 1.5 times 1.5: 98304 times 98304 is 9663676416, plus 0x8000 and shifted down by 16 gives 147456,
// which is 2.25.
int32_t INS_FixMul(int32_t a, int32_t b) { return ClampToInt((int64_t{a} * b + 0x8000) >> 16); }

int32_t INS_Interpolate(int32_t a, int32_t b, int32_t t, int32_t lo, int32_t hi) {
    // Returned unchanged when lo equals hi, so the span below is never zero.
    const int64_t mid = (int64_t{a} + b) / 2;
    if (lo == hi) return static_cast<int32_t>(mid);
    if (t <= lo) return a;
    if (t >= hi) return b;
    const int64_t span = int64_t{hi} - lo;
    const int64_t delta = int64_t{b} - a;
    // Doubled so that half of lo+hi stays exact. With a=0, b=60, lo=0, hi=3 and t=1: mid is 30,
    // and 30 + 60 × (-1) / 6 gives 20, a third of the way.
    if (t < 65536 && span < 65536) return ClampToInt(mid + delta * (2 * int64_t{t} - lo - hi) / (2 * span));
    // Here (lo+hi)/2 truncates: the same inputs would give t minus 1, which is 0, and so return
    // 30.
    return ClampToInt(mid + delta * (t - (int64_t{lo} + hi) / 2) / span);
}
