/*
 * Builds and tears down the space worlds the fuzz targets run in, on top of the harness's scene
 * state and the global g_SpaceRoot. The section world swaps a fresh root into g_SpaceRoot and puts
 * the old one back on close. The call world makes its root once per run; around each input,
 * Fuzz_BeginCallInput makes the scene state, tables and story, and Fuzz_EndCallInput runs the
 * story's tasks out and frees them, so the two must pair. Fuzz_Holds gathers the tasks that
 * objects, turrets and takes hold for the story's own module, and FuzzWaiters compares these
 * across calls. The rest fills sectors, cockpits, cameras, icons and textures into the global
 * tables the cockpit targets read.
 */
#include "fuzz/harness/spaceworld.h"

#include <algorithm>
#include <vector>

#include "base/ebm.h"
#include "base/general.h"
#include "base/memory.h"
#include "base/table.h"
#include "base/texcache.h"
#include "cockpit/cockpits.h"
#include "cockpit/overlay.h"
#include "cockpit/save.h"
#include "cockpit/update.h"
#include "fuzz/harness/harness.h"
#include "fuzz/harness/story.h"
#include "scene/allocs.h"
#include "scene/freeing.h"
#include "scene/names.h"
#include "scene/records.h"
#include "scene/state.h"
#include "scene/texdraw.h"
#include "scene/trees.h"
#include "script/context.h"
#include "script/interpreter.h"
#include "script/loader.h"
#include "script/tasks.h"
#include "script/values.h"
#include "space/create.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/typesdb.h"

namespace {

constexpr int32_t kInstances = 8;
constexpr int32_t kScenes = 2;

// Gives the type record a new port list of n entries, entry i pairing i with i + 1. A missing type
// record is skipped, and a failed allocation leaves the list null with no entries added.
void Ports(int32_t mainType, int32_t subType, int32_t n) {
    TypeRecord* t = SA_GetTypeRecord(mainType, subType);
    if (!t) return;
    t->dockPorts = static_cast<DockPortList*>(Int_AllocMem(sizeof(DockPortList), Int_MemTag(14) | INT_MEM_ZERO_TAIL));
    for (int32_t i = 0; t->dockPorts && i < n; ++i) SA_AppendDockPortEntry(t->dockPorts, DockPortEntry{i, i + 1, 0, 0});
}

}  // namespace

// A main type is appended once even when it both has a types file and is listed in extra, since
// the two tests are joined by or.
void Fuzz_AppendTypes(int32_t count, std::initializer_list<int32_t> extra) {
    for (int32_t m = 0; m < SA_MAIN_TYPE_COUNT; ++m)
        if (SA_TypesFileName(m) || std::find(extra.begin(), extra.end(), m) != extra.end())
            SA_AppendTypeRecords(m, count);
}

// Writes straight into the type database with no check, so the subtype must exist already (append
// types first). With scale 2 the speed is 300,000 and each step is 6,554.
int32_t* Fuzz_FlyingShipType(int32_t subType, int32_t scale) {
    int32_t* ship = g_TypeDB.types[SA_MT_SHIP][subType].field;
    ship[SA_TF_SHIP_SPEED] = 150000 * scale;
    ship[SA_TF_SHIP_ACCELERATION] = 30000;
    ship[SA_TF_STEP_X] = ship[SA_TF_STEP_Y] = ship[SA_TF_STEP_Z] = 3277 * scale;
    return ship;
}

// The scene state comes first because instances and scenes are allocated from it at the end. The
// old g_SpaceRoot is kept before SA_Init replaces it, so the close can restore it.
void Fuzz_OpenSpaceWorld(FuzzSpaceWorld* world) {
    Fuzz_NewSceneState();
    world->root = SpaceRoot{};
    world->saved = g_SpaceRoot;
    g_SpaceRoot = SA_Init(&world->root);
    Fuzz_AppendTypes(2);
    if (TypeRecord* ship = SA_GetTypeRecord(SA_MT_SHIP, 0)) ship->field[SA_TF_SHIP_TURRET_COUNT] = 2;
    Ports(SA_MT_SHIP, 0, 1);
    Ports(SA_MT_DOCK, 0, 2);
    Ports(SA_MT_FACTORY, 0, 1);
    for (int32_t i = 0; i < kInstances; ++i) B3D_AllocInst();
    for (int32_t i = 0; i < kScenes; ++i) B3D_SceneAlloc();
}

// Runs in the reverse order of the open: objects first, then the saved root, then the scene state.
void Fuzz_CloseSpaceWorld(FuzzSpaceWorld* world) {
    SA_ResetObjectDB(&world->root);
    g_SpaceRoot = world->saved;
    Fuzz_FreeSceneState();
}

// Allocation order gives the sector and then the two ships. A ship joins the sector only when both
// were made, and the camera id stays 0 when no camera can be allocated.
FuzzCockpitObjects Fuzz_AddCockpitObjects() {
    FuzzCockpitObjects out{};
    out.sector = O_AllocObject(SA_TypeCode(SA_MT_SECTOR, 0));
    for (SectorObject*& ship : out.ships) {
        ship = O_AllocObject(SA_TypeCode(SA_MT_SHIP, 0));
        if (ship && out.sector) O_SetContainer(ship, out.sector);
    }
    if (Camera3D* camera = B3D_CameraAlloc()) out.camera = camera->inst.id;
    return out;
}

// The early false return keeps the root and image from being made twice; an empty story image
// traps.
bool Fuzz_StartCallWorld(FuzzCallWorld* world, const std::string& storyText) {
    if (g_SpaceRoot) return false;
    world->image = Fuzz_StoryImage(storyText);
    if (world->image.empty()) __builtin_trap();
    g_SpaceRoot = SA_Init(&world->root);
    // Each input makes its own tables.
    Qel_TableFree(world->root.ids);
    Qel_TableFree(world->root.takes);
    world->root.ids = world->root.takes = nullptr;
    return true;
}

void Fuzz_BeginCallInput(FuzzCallWorld* world, SE_Context* ctx) {
    // The scene engine without a module of its own: the registry keeps the
    // numbers it gave out for the whole run.
    g_SEContext = nullptr;
    // The context is null while the store and its id tables are made, and is set to ctx only after
    // that.
    g_B3DState = B3D_InitStore();
    if (!g_B3DState || B3D_InitBodyIdTable() != 1 || B3D_InitCutIdTable() != 1) __builtin_trap();
    g_SEContext = ctx;
    world->root.ids = Qel_TableCreate();
    world->root.takes = Qel_TableCreate();
    // The loader gets a copy, so every input starts from the same bytes of world->image.
    std::vector<uint8_t> copy = world->image;
    if (!SB_LoadStoryImage(ctx, "fuzz", "fuzz", copy.data(), static_cast<uint32_t>(copy.size()))) __builtin_trap();
    // Caps the story work of one input; the end of the input puts the budget back to -1.
    SE_SetStepBudget(50000);
}

void Fuzz_EndCallInput(FuzzCallWorld* world, SE_Context* ctx) {
    SpaceRoot& root = world->root;
    // The objects are gone; the story's tasks may still ask for the player.
    root.game = SpaceGameWords{};
    // Tasks run both before and after the late answers, so whatever those answers let run also
    // finishes before the budget is reset and the location freed.
    SE_RunAllTasks();
    Fuzz_AnswerLater();
    SE_RunAllTasks();
    SE_SetStepBudget(-1);
    SB_FreeLocation(ctx);
    Fuzz_ForgetLater();
    Qel_TableFree(root.ids);
    Qel_TableFree(root.takes);
    root.ids = root.takes = nullptr;
    SE_AnswerSlotClear(&root.answer);
    // Cuts are freed before the store that holds them.
    J3D_FreeAllCuts();  // the store keeps the cuts it loaded
    B3D_FreeStore();
    g_B3DState = nullptr;
    // Removes sect.bin from the scratch folder so the next input does not find it.
    Fuzz_RemoveFile("sect.bin");
}

// Only tasks still found and waiting count; an unknown or finished id passes.
void Fuzz_CheckAnswered(SE_Context* ctx, const std::vector<uint32_t>& tasks) {
    for (uint32_t id : tasks)
        if (SE_Task* t = SE_FindTask(ctx, id))
            if (t->state == SE_TASK_WAITING && !t->answered) __builtin_trap();
}

// Walks every object in root.ids. One object can add several holds: -1 for its own order plus one
// per turret whose caller is the story's module. Takes in the scene state's take table add -2
// holds only when a scene state exists.
std::vector<FuzzHold> Fuzz_Holds(const SpaceRoot& root, SE_Context* ctx) {
    std::vector<FuzzHold> holds;
    const auto ownModule = static_cast<uint32_t>(ctx->ownModule);
    for (uint32_t k = Qel_TableNext(root.ids, 0); k; k = Qel_TableNext(root.ids, k)) {
        auto* o = reinterpret_cast<SectorObject*>(Qel_TableGet(root.ids, k));
        if (o->callerModule == ownModule) holds.push_back({o->callerHandle, k, o, -1});
        if (const ShipData* ship = O_ShipData(o))
            for (int32_t n = 0; ship->turrets && n < ship->turretCount; ++n)
                if (ship->turrets[n].caller.module == ownModule)
                    holds.push_back({ship->turrets[n].caller.handle, k, o, n});
    }
    if (g_B3DState)
        for (uint32_t k = Qel_TableNext(g_B3DState->takeTable, 0); k; k = Qel_TableNext(g_B3DState->takeTable, k))
            if (const auto* take = reinterpret_cast<const J3D_Take*>(Qel_TableGet(g_B3DState->takeTable, k));
                take && take->replyModule == ctx->ownModule)
                holds.push_back({static_cast<uint32_t>(take->replyHandle), k, take, -2});
    return holds;
}

// kinds is a mask; FUZZ_HOLD_ORDERS | FUZZ_HOLD_TAKES (5) keeps object orders and takes but not
// turret holds.
std::vector<uint32_t> Fuzz_HeldTasks(const SpaceRoot& root, SE_Context* ctx, int kinds) {
    std::vector<uint32_t> held;
    for (const FuzzHold& h : Fuzz_Holds(root, ctx))
        if (kinds & (h.turret == -1 ? FUZZ_HOLD_ORDERS : h.turret == -2 ? FUZZ_HOLD_TAKES : FUZZ_HOLD_TURRETS))
            held.push_back(h.task);
    return held;
}

void FuzzWaiters::Look(const SpaceRoot& root, SE_Context* ctx) {
    const std::vector<FuzzHold> now = Fuzz_Holds(root, ctx);
    // Records match by id, address and turret slot, never by task.
    const auto sameRecord = [](const FuzzHold& a, const FuzzHold& b) {
        return a.record == b.record && a.address == b.address && a.turret == b.turret;
    };
    // A held task is dropped once it is gone, answered or no longer waiting. Otherwise its record
    // must still be present, and the task is dropped when that record now holds a different task.
    std::erase_if(held_, [&](const FuzzHold& h) {
        const SE_Task* t = SE_FindTask(ctx, h.task);
        if (!t || t->state != SE_TASK_WAITING || t->answered) return true;
        const auto record = std::find_if(now.begin(), now.end(), [&](const FuzzHold& n) { return sameRecord(n, h); });
        if (record == now.end()) __builtin_trap();  // gone, or dropped the task, without an answer
        return record->task != h.task;
    });
    // Every current hold not yet followed with the same task on the same record is added, so a
    // replacing caller is followed from now on.
    for (const FuzzHold& n : now)
        if (std::none_of(held_.begin(), held_.end(),
                         [&](const FuzzHold& h) { return h.task == n.task && sameRecord(h, n); }))
            held_.push_back(n);
}

// Everything allocated here is freed again before the return.
void Fuzz_GrowCockpitPools() {
    INS_NewCockpitSystem();
    for (int32_t i = 0; i < 320; ++i) INS_AddCockpit(g_CockpitSystem);
    INS_FreeCockpitSystem();
    std::vector<Inst3D*> insts;
    for (int32_t i = 0; i < 4000; ++i) insts.push_back(B3D_AllocInst());
    for (Inst3D* inst : insts) B3D_InstFree(inst);
    std::vector<SectorObject*> objects;
    for (int32_t i = 0; i < 400; ++i) objects.push_back(O_AllocObject(SA_TypeCode(SA_MT_SHIP, 0)));
    for (SectorObject* o : objects) O_DeleteSectorObject(o);
}

// Only the low three bits pick the entry; b = 0xF3 gives 0x7fffffff.
uint32_t Fuzz_MadeUpId(uint8_t b) {
    constexpr uint32_t kMadeUp[8] = {0, 1, 0x7ffffffe, 0x7fffffff, 0xffffffff, 12345, 2, 3};
    return kMadeUp[b & 7];
}

// With three ids, b = 0x25 picks ids[37 % 3], which is ids[1]. Bytes from 0xF0 up, or an empty
// list, always fall to a made-up id.
uint32_t Fuzz_PickId(uint8_t b, const std::vector<uint32_t>& ids) {
    return b < 0xF0 && !ids.empty() ? ids[b % ids.size()] : Fuzz_MadeUpId(b);
}

void Fuzz_NewSectorCamera(uint32_t* sceneId, uint32_t* cameraId) {
    Scene3D* scene = B3D_SceneAlloc();
    Camera3D* camera = B3D_CameraAlloc();
    if (!scene || !camera) __builtin_trap();
    // The camera is linked into the scene before the scene is enabled.
    B3D_SceneLinkInst(scene, camera);
    B3D_SceneEnable(scene);
    camera->aspect[0] = camera->aspect[1] = QEL_FIX_ONE;
    camera->viewport[1] = camera->viewport[3] = QEL_FIX_ONE;
    Qel_MatIdentity(&camera->inst.matrix);
    *sceneId = scene->id;
    *cameraId = camera->inst.id;
}

void Fuzz_FreeSectorCamera(uint32_t* sceneId, uint32_t* cameraId) {
    // Each id is looked up again, so one freed already is skipped, and the camera is freed only if
    // the instance found is flagged as a camera.
    Inst3D* inst = *cameraId ? B3D_InstFind(*cameraId) : nullptr;
    if (inst && (inst->flags & INST_CAMERA)) B3D_CameraFree(reinterpret_cast<Camera3D*>(inst));
    if (Scene3D* scene = *sceneId ? B3D_SceneFind(*sceneId) : nullptr) B3D_SceneFree(scene);
    *sceneId = *cameraId = 0;
}

void Fuzz_SetOverlayIcons() {
    std::vector<B3DIconRow> rows = {{150, 0, 0, 0, 8, 6}, {185, 0, 0, 0, 4, 4}};
    for (int32_t id : INS_OVERLAY_BRACKET_ICONS) rows.push_back({id, 0, 0, 0, 20, 20});
    // Inclusive loop: INS_OVERLAY_SHIELD_LEVELS + 1 shield rows, one per level from 0.
    for (int32_t i = 0; i <= INS_OVERLAY_SHIELD_LEVELS; ++i)
        rows.push_back({INS_OVERLAY_SHIELD_ICON + i, 0, 0, 0, 10, 2});
    // Replaces the first icon list of the scene state with rows in engine memory.
    B3DIconList& list = g_B3DState->icons[0];
    list.rowCount = static_cast<int32_t>(rows.size());
    list.rows = static_cast<B3DIconRow*>(Int_AllocMem(rows.size() * sizeof(B3DIconRow), 0));
    if (!list.rows) __builtin_trap();
    std::copy(rows.begin(), rows.end(), list.rows);
    g_B3DState->screenWidth = 640;
    g_B3DState->screenHeight = 480;
}

SectorObject* Fuzz_AddSectorShip(SectorObject* sector) {
    SectorObject* ship = O_AllocObject(SA_TypeCode(SA_MT_SHIP, 0));
    if (!sector || !ship) __builtin_trap();
    Fuzz_PutInSector(sector, ship);
    // Sets bit 1 of the foe mask (value 2).
    O_RelationWords(ship)->foeMask = 1u << 1;
    return ship;
}

uint32_t Fuzz_AddSectorCockpit(SectorObject* sector, uint32_t camera, SectorObject* ship) {
    const uint32_t id = INS_AddCockpit(g_CockpitSystem);
    // Returns before any field is touched when no cockpit was added.
    if (!id) return 0;
    Cockpit* c = INS_TableGet(g_CockpitSystem, id);
    c->sectorSpace = sector;
    c->sectorCamera = camera;
    c->refObject = c->cockpitRefObject = ship;
    c->viewMode = 1;
    c->monitorNumber = 0;
    return id;
}

void Fuzz_AdvanceGameClock(int32_t ms) {
    g_SystemState->gameFrameDelta = ms;
    // The clock wraps at 32,400,000 ms: at 32,399,900, adding 200 gives 100.
    g_SystemState->gameClock = (g_SystemState->gameClock + ms) % 32400000;
}

void Fuzz_CockpitFrame(int32_t ms) {
    Fuzz_AdvanceGameClock(ms);
    INS_UpdateAllCockpits();
}

void Fuzz_SaveLoadCockpits(const char* target) {
    // The section is written before the new cockpit system replaces the old one.
    const std::vector<uint8_t> saved = Fuzz_SaveSection(ID_Save);
    Fuzz_Check(INS_NewCockpitSystem() != nullptr, target, "no cockpit system");
    Fuzz_Check(Fuzz_LoadSection(ID_Load, saved.data(), saved.size()) == 1, target, "a saved section did not load");
}

void Fuzz_DeviceTextures(int32_t numbered, const std::vector<FuzzTexture>& textures) {
    if (!Fuzz_OpenDevice()) __builtin_trap();
    TC_FreeTextureTables();
    g_TCNumberedCount = static_cast<uint16_t>(numbered);
    g_TCNamedCount = 0;
    if (TC_AllocTextureTable()) __builtin_trap();
    B3D_ForgetMenuTextures();
    for (const FuzzTexture& t : textures) {
        // Each slot must lie below the numbered count, since the table was made with that size.
        TC_TextureTable[t.slot].bitmap =
            GenerateEbm(static_cast<int16_t>(t.width), static_cast<int16_t>(t.height), 32, EBM_CHUNKY | EBM_NOSHADOW);
        if (!TC_TextureTable[t.slot].bitmap) __builtin_trap();
        TC_SetTextureFlags(t.slot, 0);
    }
}

void Fuzz_CockpitTextures(const std::vector<FuzzTexture>& textures, const std::vector<int32_t>& icons) {
    constexpr int32_t kSheet = 3;
    std::vector<FuzzTexture> all = textures;
    all.push_back({kSheet, 64, 64});
    Fuzz_DeviceTextures(70, all);
    TC_SetTextureName(kSheet, "effects/menugfx/gui_master");
    B3D_TexRectFill(kSheet, 0, 0, 64, 64, 0xFF80C0E0);
    B3DIconList& list = g_B3DState->icons[0];
    list.rowCount = static_cast<int32_t>(icons.size());
    list.rows = static_cast<B3DIconRow*>(Int_AllocMem(icons.size() * sizeof(B3DIconRow), 0));
    if (!list.rows) __builtin_trap();
    // Eight cells to a row of the sheet: icon 9 sits at x 8, y 8.
    for (int32_t i = 0; i < list.rowCount; ++i) list.rows[i] = B3DIconRow{icons[i], 0, (i % 8) * 8, (i / 8) * 8, 5, 5};
}

void Fuzz_PutInSector(SectorObject* sector, SectorObject* o) {
    // Adds the object to the sector's child list and sets its container directly.
    SA_ListAddTail(O_GetChildList(sector), o);
    o->container = sector;
}

void Fuzz_MoveObject(const SectorObject* sector, SectorObject* o, const QelVector& pos) {
    // Objects with no instance are left where they are.
    if (o && o != sector && o->instance) o->instance->pos = pos;
}

void Fuzz_KillOrFreeObject(SectorObject* sector, SectorObject* o, bool kill, uint32_t kept) {
    if (!o || o == sector || o->id == kept) return;
    if (kill) SA_MarkKilled(o);
    else O_DeleteSectorObject(o);
    // Killed children of the sector are freed after either branch, so a kill takes effect at once
    // too.
    O_DeleteKilledChildren(sector);
}
