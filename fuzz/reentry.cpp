// Story code re-entering the engine. The story defines every event function
// the engine calls out to (in the global object, in event object 77 and in
// the notice object 2100); each body asks the fuzzer's own call "R_Act",
// which runs up to three engine calls drawn from the input through the story
// (objects freed, killed, moved into containers, aimed at, put into hangars;
// takes made, started, stopped and freed; cuts loaded and freed; cockpits
// made, pointed and freed; orders given and stopped; the scene engine's
// frees) before it answers a value drawn from the input. Nested event
// functions do the same up to a depth of three.
//
// The outer steps are the operations that run those events: the same story
// calls; frames (takes, the space update, killed objects, cockpits, effects,
// tasks); a frame of steering from random keys with a turret cockpit active;
// a take's load, unload and removal, a hangar start, an unlink, a kill, a
// free, a move into the sector, a detail switch and a decoupling called
// directly; objects made (dependants of others, with the event object or
// without); saves and loads of the space and cockpit sections.
//
// After every story call a record that a free call named answers no call
// any more, inside a pass too; after every step no cockpit, take slot or
// turret names a freed record, and no object is in a freed container; after
// every step and story call no task that an object, a turret or a take held
// still waits on it once it is gone (one that a later call replaced waits
// for good: that is the rule); after every input every object, take and
// cockpit is freed, every task they held has been answered, and the memory
// books are back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/general.h"
#include "base/table.h"
#include "cockpit/callnames.h"
#include "cockpit/cockpits.h"
#include "cockpit/explosions.h"
#include "cockpit/steering.h"
#include "cockpit/syscall.h"
#include "cockpit/update.h"
#include "fuzz/harness/harness.h"
#include "fuzz/harness/spaceworld.h"
#include "fuzz/harness/story.h"
#include "program/main.h"
#include "program/shell.h"
#include "scene/allocs.h"
#include "scene/calls.h"
#include "scene/freeing.h"
#include "scene/records.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/takes.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "script/values.h"
#include "space/callnames.h"
#include "space/create.h"
#include "space/cutscene.h"
#include "space/detail.h"
#include "space/hangars.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/save.h"
#include "space/takes.h"
#include "space/typesdb.h"
#include "space/referrers.h"
#include "system/clock.h"
#include "system/input.h"
#include "system/window.h"
#include "tools/lib/cutconv.h"

namespace {

constexpr int kArgs = 6;
constexpr int kMaxSteps = 160;
constexpr int kMaxDepth = 3;
constexpr int kMaxSaves = 8;
constexpr int32_t kEventObject = 77;
constexpr int32_t kNoticeObject = 2100;
constexpr int32_t kTakeCut = 801;  // two ships, the player's ship, a plain path, a body with a father
constexpr int32_t kShipCut = 4500;
constexpr int32_t kDebrisBody = 7300;
constexpr int32_t kPieceBody = 7400;  // the decoupling cut's piece: a missile

void Check(bool ok, const char* what) { Fuzz_Check(ok, "reentry", what); }

// Every function the engine starts by name in story code.
constexpr const char* kEvents[] = {"SelfDestruct",
                                   "KilledBy",
                                   "CreateRock",
                                   "MakeDamage",
                                   "AttackedBy",
                                   "CanLand",
                                   "CanWarp",
                                   "CollisionWarn",
                                   "CatchWare",
                                   "NotifyPlanetCollision",
                                   "NotifyDockingAbort",
                                   "NotifySelfDestruct",
                                   "GetAmmunitionCountReload",
                                   "UseAmmunition",
                                   "GetTurretFiringMask",
                                   "SetTractorDst",
                                   "MissileLaunched",
                                   "MissileAlert",
                                   "NotifyMissileAlert",
                                   "DetailSwitch",
                                   "CreateDecoupleMissile",
                                   "CreateDecoupleShip",
                                   "GetPlayerShipCutID",
                                   "CreatePCObject",
                                   "CreateSceneShip",
                                   "CreateWreck",
                                   "CreateDebris",
                                   "CutEvent",
                                   "GetHUDInfo",
                                   "NotifyTargetLost",
                                   "NotifyTargetLock",
                                   "NotifyLaserLow",
                                   "NotifyShieldLow",
                                   "NotifyIntoLaserRange",
                                   "NotifyOutofLaserRange",
                                   "GetScannerRange",
                                   "SetKnown",
                                   "NotifyAlert",
                                   "NotifyIconMenuSelect",
                                   "NotifyIconMenuHighlight",
                                   "NotifyIconMenuNoHighlight",
                                   "GetMapSectorState",
                                   "GetMapGateState",
                                   "ConvertSectorNameID",
                                   "WriteGalaxyMapSectorName",
                                   "TranslateKey",
                                   "Input",
                                   "CheckEquipment",
                                   "SetAutopilot",
                                   "InputAction",
                                   "StopFastForward",
                                   "InputMouseDelta"};

// The engine calls the story makes, by name: "K<index>_<n>" calls it with
// the globals A0..A(n-1).
struct Call {
    const char* name;
    int argc;  // the count the call reads
};
constexpr Call kCalls[] = {
    {"SA_AllocObject", 2},
    {"SA_FreeObject", 1},
    {"SA_KillObject", 2},
    {"SA_SetEventObject", 2},
    {"SA_FlyObjectIntoContainer", 2},
    {"SA_WarpObjectAway", 1},
    {"SA_StartInHangar", 3},
    {"SA_AttackObject", 2},
    {"SA_StopObjectTurret", 2},
    {"SA_TurretTurnToObject", 3},
    {"SA_MovePos", 4},
    {"SA_WarpObjectIn", 2},
    {"SA_MoveObjectIntoContainer", 2},
    {"SA_FireOnObject", 3},
    {"SA_FireAhead", 2},
    {"SA_LoadCutScene", 1},
    {"SA_FreeCutScene", 1},
    {"SA_AllocTake", 1},
    {"SA_StartTake", 4},
    {"SA_StopTake", 1},
    {"SA_FinishTake", 1},
    {"SA_FreeTake", 1},
    {"SA_SetAsPlayerObject", 1},
    {"SA_DecoupleShips", 4},
    {"SA_CreateObjectCutScene", 3},
    {"SA_RestartObjectCut", 1},
    {"SA_TractorConnect", 2},
    {"SA_TractorDisconnect", 1},
    {"SA_FollowObjectByCut", 3},
    {"SA_LandAllObjectsInHangar", 1},
    {"SA_ClearObjectFromHangar", 1},
    {"INS_CockpitAlloc", 0},
    {"INS_CockpitFree", 1},
    {"INS_CockpitSetRefObject", 2},
    {"INS_CockpitSetCockpitRefObject", 2},
    {"INS_CockpitSetSectorSpace", 2},
    {"INS_CockpitDoTracking", 2},
    {"INS_CockpitSetTracking", 3},
    {"INS_CockpitChangeView", 2},
    {"INS_CockpitSetViewMode", 2},
    {"INS_CockpitSetCockpitNumber", 2},
    {"J3D_FreeCut", 1},
    {"J3D_TakeFree", 1},
    {"J3D_TakeStart", 3},
    {"B3D_InstFree", 1},
};
constexpr int kCallCount = static_cast<int>(std::size(kCalls));

std::string StoryText() {
    std::string s = "    end\n";
    for (int i = 0; i < kArgs; ++i) s += ".var \"A" + std::to_string(i) + "\" int 0\n";
    for (int i = 0; i < kCallCount; ++i)
        for (int n = 0; n <= kArgs; ++n) {
            s += ".func \"K" + std::to_string(i) + "_" + std::to_string(n) + "\" need 16\n";
            for (int k = n - 1; k >= 0; --k) s += "    getg " + std::to_string(k) + "\n";
            s += "    pushw " + std::to_string(n) + "\n    sysl \"" + kCalls[i].name + "\"\n    ret\n";
        }
    std::string events;
    for (const char* name : kEvents)
        events += ".func \"" + std::string(name) + "\" need 16\n    pushw 0\n    sysl \"R_Act\"\n    ret\n";
    s += events;
    s += ".object " + std::to_string(kEventObject) + "\n" + events;
    s += ".object " + std::to_string(kNoticeObject) + "\n" + events;
    return s;
}

struct World {
    SE_Context* ctx = nullptr;
    FuzzInput* in = nullptr;
    int depth = 0;
    uint32_t sectorId = 0;           // the story may free the sector: it is looked up each time
    std::vector<uint32_t> objects;   // every object ID made in this input, live or not
    std::vector<uint32_t> takes;     // every take id handed out
    std::vector<uint32_t> cockpits;  // every cockpit id handed out
    FuzzWaiters waiters;             // the tasks records hold
    InputState input{};
    int saves = 0;
};
World s_w;

uint32_t Pick(const std::vector<uint32_t>& ids) { return Fuzz_PickId(s_w.in->next(), ids); }

SectorObject* PickObject() { return SA_LookupObject(Pick(s_w.objects)); }

SectorObject* Sector() { return SA_LookupObject(s_w.sectorId); }

void NoteIds() {
    for (uint32_t k = Qel_TableNext(g_SpaceRoot->ids, 0); k; k = Qel_TableNext(g_SpaceRoot->ids, k))
        if (s_w.objects.size() < 512 && std::find(s_w.objects.begin(), s_w.objects.end(), k) == s_w.objects.end())
            s_w.objects.push_back(k);
    for (uint32_t k = Qel_TableNext(g_SpaceRoot->takes, 0); k; k = Qel_TableNext(g_SpaceRoot->takes, k))
        if (s_w.takes.size() < 64 && std::find(s_w.takes.begin(), s_w.takes.end(), k) == s_w.takes.end())
            s_w.takes.push_back(k);
    for (uint32_t id : INS_CockpitIds(g_CockpitSystem))
        if (s_w.cockpits.size() < 64 && std::find(s_w.cockpits.begin(), s_w.cockpits.end(), id) == s_w.cockpits.end())
            s_w.cockpits.push_back(id);
}

// A value the calls read: an object, a take, a cockpit, a cut, an instance,
// a small or a large number.
int32_t Value() {
    FuzzInput& in = *s_w.in;
    switch (in.next() % 8) {
        case 0:
        case 1: return static_cast<int32_t>(Pick(s_w.objects));
        case 2: return static_cast<int32_t>(Pick(s_w.takes));
        case 3: return static_cast<int32_t>(Pick(s_w.cockpits));
        case 4: {
            static const int32_t cuts[] = {kTakeCut, kShipCut, 802, 0};
            return cuts[in.next() & 3];
        }
        case 5: return in.next() % 64;  // an instance id, live or not
        case 6: return static_cast<int8_t>(in.next());
        default: return in.next16() * 4099;
    }
}

void SetGlobal(int i, int32_t n) {
    ScriptValue& v = s_w.ctx->objects[0].variables[i];
    SV_Release(&v);
    v = ScriptValue{};
    v.tag = VARTYPE_INTEGER;
    v.i = n;
}

// Whether the record that a free call names answers: as the calls look it
// up (a take as the pair that "SA_FreeTake" frees). False for other calls.
bool Answers(const char* call, int32_t id) {
    const auto key = static_cast<uint32_t>(id);
    if (!std::strcmp(call, "SA_FreeObject")) return SA_LookupObject(key) != nullptr;
    if (!std::strcmp(call, "SA_FreeTake")) return ST_FindTake(id) && J3D_TakeFind(key);
    if (!std::strcmp(call, "J3D_TakeFree")) return J3D_TakeFind(key) != nullptr;
    if (!std::strcmp(call, "SA_FreeCutScene") || !std::strcmp(call, "J3D_FreeCut"))
        return J3D_CutIsLoaded(id) != nullptr;
    if (!std::strcmp(call, "INS_CockpitFree")) return INS_TableGet(g_CockpitSystem, key) != nullptr;
    return false;
}

// One of the calls, from a new story task, with the count it reads (now and
// then one fewer or more). A free, in a pass or not, leaves its record
// answering no call.
void StoryCall() {
    FuzzInput& in = *s_w.in;
    const int call = in.next() % kCallCount;
    const uint8_t shape = in.next();
    const int n = std::clamp(kCalls[call].argc + (shape < 16 ? -1 : shape > 240 ? 1 : 0), 0, kArgs);
    int32_t first = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t v = Value();
        if (i == 0) first = v;
        SetGlobal(i, v);
    }
    const bool freed = n > 0 && Answers(kCalls[call].name, first);
    const std::string name = "K" + std::to_string(call) + "_" + std::to_string(n);
    SE_RunIntArgs(s_w.ctx, 0, 0, 0, name.c_str(), VARTYPE_INTEGER, 0, nullptr);
    Check(!freed || !Answers(kCalls[call].name, first), "a freed record still answers");
    s_w.waiters.Look(*g_SpaceRoot, s_w.ctx);
}

// "R_Act": the body of every event function.
int32_t ActHandler(int32_t /*callerModule*/, SE_Task* task, int32_t /*call*/, int32_t /*argc*/, ScriptValue* /*args*/) {
    const uint32_t taskId = task->id;
    int32_t answer = 0;
    if (s_w.in && s_w.depth < kMaxDepth) {
        ++s_w.depth;
        FuzzInput& in = *s_w.in;
        const uint8_t b = in.next();
        for (int k = 0; k < (b & 3); ++k) {
            if (in.next() == 0xFF) {  // the space section written in the middle of it all
                if (QelFile* f = Qel_fcopen("sect.bin", "wb", 0)) {
                    SA_SaveSectors(f);
                    Qel_fclose(f);
                }
            } else {
                StoryCall();
            }
        }
        switch (b >> 5) {
            case 0: answer = 0; break;
            case 1: answer = 1; break;
            case 2: answer = static_cast<int32_t>(Pick(s_w.objects)); break;
            case 3: answer = kShipCut; break;
            case 4: answer = 512 + in.next() % 64; break;  // the steering's codes
            case 5: answer = -1; break;
            default: answer = Value(); break;
        }
        --s_w.depth;
    }
    if (SE_Task* t = SE_FindTask(s_w.ctx, taskId)) SE_TaskReturnInt(t, answer);
    return 1;
}
const char* const kActNames[] = {"R_Act", nullptr};

void Types() {
    Fuzz_AppendTypes(2);
    int32_t* ship = Fuzz_FlyingShipType(0);
    ship[SA_TF_SHIP_TURRET_COUNT] = 2;
    ship[SA_TF_SHIP_COCKPIT_COUNT] = 2;
    ship[SA_TF_SHIP_CUT] = kShipCut;  // its pieces when it decouples
    int32_t* debris = g_TypeDB.types[SA_MT_DEBRIS][0].field;
    debris[SA_TF_BODY] = kDebrisBody;
    debris[SA_TF_DEBRIS_LEVELS] = 3;
    debris[SA_TF_CUT] = kTakeCut;
    g_TypeDB.types[SA_MT_MISSILE][0].field[SA_TF_BODY] = kPieceBody;
    g_TypeDB.types[SA_MT_MISSILE][0].field[SA_TF_MISSILE_CUT] = kShipCut + 1;
}

void WriteCuts() {
    std::string cut, error;
    if (!Tool_CutSourceToText("path 0 4500\n  key 0x800 300 0 0 0 0 0 0 0.25\n  key 0x800 -1 900 0 0 0.5 0 0 0.25\n"
                              "path 1 9999\n  note 10 start 1\n  key 0x800 600 0 0 0 0 0 0 0.25\n"
                              "path 2 -1\n  key 0x800 -1 0 900 0 0 0 0 0.25\npath 3 7300\n"
                              "path 4 7400\n  key 0x800 10 0 0 0 0 0 0 0.25\npath 5 2953 1\n",
                              &cut, &error))
        __builtin_trap();
    Fuzz_WriteFile("cut/00801.bod", reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    // The pieces a ship and a missile decouple into.
    if (!Tool_CutSourceToText("path 0 7400\n  key 0x800 10 0 0 0 0 0 0 0.25\npath 1 -1\n", &cut, &error))
        __builtin_trap();
    Fuzz_WriteFile("cut/04500.bod", reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    Fuzz_WriteFile("cut/04501.bod", reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    if (!Tool_CutSourceToText("info nothing\n", &cut, &error)) __builtin_trap();
    Fuzz_WriteFile("cut/00802.bod", reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
}

// A ship, dock, gate, debris field or missile in the sector; with the event
// object or not, depending on another object or not.
void MakeObject() {
    FuzzInput& in = *s_w.in;
    SectorObject* sector = Sector();
    if (!sector) return;
    static const int16_t kinds[] = {SA_MT_SHIP, SA_MT_SHIP, SA_MT_DOCK, SA_MT_GATE, SA_MT_DEBRIS, SA_MT_MISSILE};
    const uint8_t how = in.next();
    SectorObject* o = O_AllocObject(SA_TypeCode(kinds[how % 6], 0));
    if (!o) return;
    if (how & 0x10) o->eventObject = kEventObject;
    if (o->mainType == SA_MT_DOCK || o->mainType == SA_MT_GATE) o->flags |= SA_FLAG_HOLDER;
    SectorObject* parent = PickObject();
    if ((how & 0x20) && parent && parent != o) {
        o->parent = parent;
        SA_NoteReference(o, parent);
    }
    O_SetContainer(o, sector);
    if (o->instance) o->instance->pos = QelVector{in.next16() * 64, in.next16() * 64, in.next16() * 64, 0};
    if (how & 0x40) g_SpaceRoot->game.playerObject = o;
}

// An engine operation that runs story code, called directly.
void Operation() {
    FuzzInput& in = *s_w.in;
    const uint8_t what = in.next();
    SA_Take* take = ST_FindTake(static_cast<int32_t>(Pick(s_w.takes)));
    SectorObject* o = PickObject();
    switch (what % 10) {
        case 0:
            if (SectorObject* sector = Sector(); !take && sector)
                if (J3D_Take* scene = J3D_TakeAlloc()) take = ST_CreateTake(static_cast<int32_t>(scene->id), sector);
            if (take && !take->cutId) ST_LoadCut(take, (what & 0x10) ? kTakeCut : 802, take->id);
            break;
        case 1:
            if (take) ST_UnloadCut(take);
            break;
        case 2:
            if (take) ST_RemoveTake(take);
            break;
        case 3:
            if (SectorObject* carrier = PickObject(); o && carrier && o != carrier)
                O_StartInHangar(o, carrier, in.next() % 3 - 1);
            break;
        case 4:
            if (o) O_UnlinkObject(o, in.next() & 1);
            break;
        case 5:
            if (o && o != Sector()) SS_KillObject(o, static_cast<int16_t>(in.next() % 4), PickObject(), 0);
            break;
        case 6:
            if (o && o != Sector()) O_DeleteSectorObject(o);
            break;
        case 7:
            if (SectorObject* sector = Sector(); o && sector && o != sector) O_SetContainer(o, sector);
            break;
        case 8:
            if (o) O_DetailSwitch(o, 1, in.next() & 1);
            break;
        default:
            if (o && o->mainType == SA_MT_SHIP) O_DecoupleShip(o, in.next(), in.next(), in.next());
            else if (o && o->mainType == SA_MT_MISSILE) O_DecoupleMissile(o);
            break;
    }
}

// A frame of steering: a turret cockpit of the player's ship active now and
// then, keys the story translates.
void SteeringFrame() {
    FuzzInput& in = *s_w.in;
    const uint8_t how = in.next();
    SectorObject* ship = PickObject();
    if (Cockpit* c = INS_TableGet(g_CockpitSystem, Pick(s_w.cockpits)); c && (how & 1)) {
        c->cockpitRefObject = ship;
        c->viewMode = 1;
        c->cockpitNumber = 1 + (how >> 1 & 1);
        g_CockpitSystem->activeControl = static_cast<int32_t>(c->id);
    }
    std::memset(s_w.input.keyDown, 0, sizeof s_w.input.keyDown);
    for (int k = 0; k < (how >> 2 & 3); ++k) s_w.input.keyDown[in.next() % STS_KEYS] = 1;
    s_w.input.mouseDX = static_cast<int8_t>(in.next());
    g_SystemState->gameFrameDelta = 33;
    if (ship && ship->mainType == SA_MT_SHIP) STS_Set(ship, 1);
}

void Frame() {
    static const int32_t steps[] = {16, 0, 250, 1000, 5000, 33, 100, 16};
    const int32_t step = steps[s_w.in->next() & 7];
    g_SystemState->gameClock = S_ClockAdvance(g_SystemState->gameClock, step);
    g_SystemState->gameFrameDelta = step;
    J3D_TakesUpdate();
    SA_UpdateSpace();
    SA_DeleteKilledObjects();
    INS_UpdateAllCockpits();
    EO_MoveExplObjects();
    SE_RunAllTasks();
}

void SaveAndLoad() {
    if (++s_w.saves > kMaxSaves) return;
    if (s_w.in->next() & 1) {
        Fuzz_SaveLoadCockpits("reentry");
        return;
    }
    if (QelFile* f = Qel_fcopen("sect.bin", "wb", 0)) {
        SA_SaveSectors(f);
        Qel_fclose(f);
    }
    // The cockpits name objects: they go with the game, as a load does.
    INS_FreeCockpitSystem();
    Check(INS_NewCockpitSystem() != nullptr, "no cockpit system");
    SA_FreeAllObjects(g_SpaceRoot);
    ST_RemoveAllTakes(g_SpaceRoot);
    if (QelFile* f = Qel_fcopen("sect.bin", "rb", 0)) {
        SA_ReadSectors(f);
        Qel_fclose(f);
    }
}

bool Live(const SectorObject* o) { return o->magic == SA_OBJECT_MAGIC && SA_LookupObject(o->id) == o; }

// No cockpit, take slot or turret names a freed record, and no task waits
// on one.
void CheckStep() {
    for (uint32_t id : INS_CockpitIds(g_CockpitSystem)) {
        const Cockpit* c = INS_TableGet(g_CockpitSystem, id);
        for (const SectorObject* o :
             {c->refObject, c->cockpitRefObject, c->secondObject, c->trackedObject, c->refViewObject, c->sectorSpace})
            Check(!o || Live(o), "a cockpit names a freed object");
    }
    for (const TurretChannel& t : g_SteeringState.turret)
        Check(t.cockpitId == 0 || INS_TableGet(g_CockpitSystem, t.cockpitId), "a turret names a freed cockpit");
    for (uint32_t k = Qel_TableNext(g_SpaceRoot->takes, 0); k; k = Qel_TableNext(g_SpaceRoot->takes, k)) {
        const auto* take = reinterpret_cast<const SA_Take*>(Qel_TableGet(g_SpaceRoot->takes, k));
        for (int32_t i = 0; take->slots && i < take->slotCount; ++i) {
            Check(!take->slots[i].object || Live(take->slots[i].object), "a take slot names a freed object");
            Check(!take->slots[i].inst || B3D_InstFind(take->slots[i].inst->id) == take->slots[i].inst,
                  "a take slot names a freed instance");
        }
    }
    for (uint32_t k = Qel_TableNext(g_SpaceRoot->ids, 0); k; k = Qel_TableNext(g_SpaceRoot->ids, k)) {
        const auto* o = reinterpret_cast<const SectorObject*>(Qel_TableGet(g_SpaceRoot->ids, k));
        Check(!o->container || Live(o->container), "an object is in a freed container");
    }
    s_w.waiters.Look(*g_SpaceRoot, s_w.ctx);
}

void Step() {
    FuzzInput& in = *s_w.in;
    switch (in.next() % 12) {
        case 0:
        case 1:
        case 2: StoryCall(); break;
        case 3:
        case 4: Frame(); break;
        case 5: SteeringFrame(); break;
        case 6:
        case 7:
        case 8: Operation(); break;
        case 9: MakeObject(); break;
        case 10: SaveAndLoad(); break;
        default:
            if (const uint32_t id = INS_AddCockpit(g_CockpitSystem))
                if (Cockpit* c = INS_TableGet(g_CockpitSystem, id)) c->sectorSpace = Sector();
            break;
    }
    NoteIds();
    CheckStep();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz_Init();
    s_w.ctx = Fuzz_ScriptContext();
    static FuzzCallWorld world{};
    static ProgramState program{};
    if (Fuzz_StartCallWorld(&world, StoryText())) {
        SB_RegisterEngineModule(s_w.ctx, B3D_SysCall, B3D_GetCallNames(), nullptr, nullptr, nullptr);
        SB_RegisterEngineModule(s_w.ctx, ActHandler, kActNames, nullptr, nullptr, nullptr);
        INS_RegisterSysCalls();
        g_ProgramState = &program;
        // The steering's questions answer through the program's module.
        program.ruzoModule = SB_RegisterEngineModule(s_w.ctx, Ruzo_SysCall, Ruzo_GetSysCallNames(), Ruzo_ReturnInt,
                                                     Ruzo_ReturnString, nullptr);
        Types();
        WriteCuts();
    }
    {
        FuzzMemoryGuard guard(s_w.ctx);
        Fuzz_BeginCallInput(&world, s_w.ctx);
        Check(INS_NewCockpitSystem() != nullptr, "no cockpit system");
        g_InputState = &s_w.input;
        FuzzInput in{data, size};
        s_w.in = &in;
        s_w.objects.clear();
        s_w.takes.clear();
        s_w.cockpits.clear();
        s_w.waiters.Clear();
        s_w.saves = 0;
        SectorObject* sector = O_AllocObject(SA_TypeCode(SA_MT_SECTOR, 0));
        s_w.sectorId = sector ? sector->id : 0;
        if (SectorSpace* space = sector ? O_Sector(sector) : nullptr) space->spaceScene = B3D_SceneAlloc();
        world.root.running = 1;
        NoteIds();
        for (int step = 0; step < kMaxSteps && in.more(); ++step) Step();
        s_w.in = nullptr;  // what the ends of the records run answers 0
        INS_FreeCockpitSystem();
        SA_FreeAllObjects(&world.root);
        ST_RemoveAllTakes(&world.root);
        J3D_TakeFreeAll();
        s_w.waiters.Look(world.root, s_w.ctx);
        g_InputState = nullptr;
        STS_Reset();
        SV_Release(&program.result);
        Fuzz_EndCallInput(&world, s_w.ctx);
    }
    return 0;
}
