// Story code re-entering the engine. The story defines every event function
// the engine calls out to (in the global object, in event object 77 and in
// the notice object 2100); each body asks the fuzzer's own call "R_Act",
// which runs up to three engine calls drawn from the input through the story
// (objects freed, killed, moved into containers, aimed at, put into hangars;
// takes made, started, stopped and freed; cuts loaded and freed; cockpits
// made, pointed and freed; orders given and stopped; the scene engine's
// frees) before it answers a value drawn from the input. Nested event
// functions do the same up to a depth of three. The ids the calls get are
// the world's, made up, or guessed as a story could: the newest few of each
// kind the engine handed out (objects, instances, takes, cuts, cameras,
// scenes, cockpits) and the next ones it will hand out.
//
// The outer steps are the operations that run those events: the same story
// calls; frames (takes, the space update, killed objects, cockpits, effects,
// tasks); a frame of steering from random keys with a turret cockpit active
// or the ship's own (the autopilot, full speed, the time sped up, the
// mouse's sums, gestures and buttons, keys let go); a take's load, unload and
// removal, a hangar start, an unlink, a kill, a free, a move into the
// sector, a detail switch (a debris field stepping down once its parts'
// story is done among them) and a decoupling called directly; objects made
// (dependants of others, with the event object or without); saves and
// loads of the space and cockpit sections; the richer world's steps (0xF0
// and up) and its further ones (0xF1 and a selector): the galaxy map in a
// scene of its own, icon menus under the mouse, a cockpit riding a ship
// (tracking, hostile targets in and out of reach, known objects, lasers and
// shield running low), the effects loaded (a kill's debris and wreck told
// to the story, an impact's breakup, a carrier's end), the program's pause
// step and a pending save, and story objects for instances playing cuts
// with notes. The story's calls also free scenes and cameras.
//
// After every story call a record that a free call named answers no call
// any more, inside a pass too; after every step no cockpit, take slot or
// turret names a freed record, and no object is in a freed container or
// holds a freed instance; after every step and story call no task that an
// object, a turret or a take held still waits on it once it is gone (one
// that a later call replaced waits for good: that is the rule); after every
// input every object, take and cockpit is freed, every task they held has
// been answered, and the memory books are back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/general.h"
#include "base/memory.h"
#include "base/strings.h"
#include "base/table.h"
#include "cockpit/callnames.h"
#include "cockpit/cockpits.h"
#include "cockpit/controlmatrix.h"
#include "cockpit/effects.h"
#include "cockpit/explosions.h"
#include "cockpit/galaxymap.h"
#include "cockpit/hud.h"
#include "cockpit/iconmenus.h"
#include "cockpit/scenes.h"
#include "cockpit/statuspanel.h"
#include "cockpit/steering.h"
#include "cockpit/syscall.h"
#include "cockpit/tracking.h"
#include "cockpit/update.h"
#include "fuzz/harness/harness.h"
#include "fuzz/harness/spaceworld.h"
#include "fuzz/harness/story.h"
#include "program/gameloop.h"
#include "program/main.h"
#include "program/pcalls.h"
#include "program/shell.h"
#include "scene/allocs.h"
#include "scene/bodyrecord.h"
#include "scene/caches.h"
#include "scene/calls.h"
#include "scene/freeing.h"
#include "scene/instcoll.h"
#include "scene/jobs.h"
#include "scene/lists.h"
#include "scene/records.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/takes.h"
#include "scene/trees.h"
#include "script/callouts.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "script/values.h"
#include "space/behaviour.h"
#include "space/callnames.h"
#include "space/collisions.h"
#include "space/create.h"
#include "space/cutscene.h"
#include "space/detail.h"
#include "space/hangars.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/orders.h"
#include "space/save.h"
#include "space/takes.h"
#include "space/typesdb.h"
#include "space/utility.h"
#include "space/weapons.h"
#include "space/flight.h"
#include "space/referrers.h"
#include "system/clock.h"
#include "system/input.h"
#include "system/userpaths.h"
#include "system/window.h"
#include "tools/lib/bodyconv.h"
#include "tools/lib/cutconv.h"
#include "tools/lib/types_writer.h"

namespace {

constexpr int kArgs = 7;
constexpr int kMaxSteps = 160;
constexpr int kMaxDepth = 3;
constexpr int kMaxSaves = 8;
constexpr int32_t kEventObject = 77;
constexpr int32_t kNoticeObject = 2100;
constexpr int32_t kTakeCut = 801;  // two ships, the player's ship, a plain path, a body with a father
constexpr int32_t kShipCut = 4500;
constexpr int32_t kDebrisBody = 7300;
constexpr int32_t kPieceBody = 7400;  // the decoupling cut's piece: a missile
// The richer world of the extended steps: subtype 1 of the types (and debris
// 2), objects with collision models, docks with a port, a camera.
constexpr int16_t kRich = 1;
constexpr int16_t kSmallField = 2;
constexpr int32_t kModelBody = 12;    // a small triangle: its instances get collision models
constexpr int32_t kStationCut = 803;  // a station's two ship parts
constexpr int32_t kRockCut = 804;     // a debris field's two rocks
constexpr int32_t kFieldBody = 7310, kSmallFieldBody = 7320, kRockBody = 7330, kPartBody = 7340;
constexpr int32_t kFar = 5000000;
// The further steps (0xF1 and a selector): the galaxy map, icon menus, a
// cockpit riding a ship, the effects, the program's pause and save, cut
// events.
constexpr int32_t kPlainObject = 78;  // "SaveFinished" without "SaveFinished2"
constexpr int32_t kNoteCut = 805;     // a path with frame, event and speech notes
constexpr int32_t kMapBack = 262144;  // how far the map camera stands back (16.16 times the zoom)
constexpr int32_t kImpactEffect = 6;  // the richer shots' impact: a breakup and a push
constexpr int32_t kProgramSaves = 2;  // whole saves an input makes at most
constexpr int32_t kHostileGroup = 3;
constexpr uint32_t kKnownFlag = 8;    // the scanner tells the story it lists the object
constexpr int16_t kListedGroup = 10;  // listed at any distance
constexpr int32_t kMouseXCode = 512;  // the mouse's x in the control matrix
constexpr int32_t kMouseSum = 11;     // the action that sums it for the story
constexpr int32_t kMouseGesture = 9;  // the action that makes a far move a gesture

void Check(bool ok, const char* what) { Fuzz_Check(ok, "reentry", what); }

// Every function the engine starts by name in story code, with the count of
// arguments it is given: each hands them to "R_Act".
struct Event {
    const char* name;
    int argc;
};
constexpr Event kEvents[] = {{"SelfDestruct", 1},
                             {"KilledBy", 3},
                             {"CreateRock", 1},
                             {"MakeDamage", 2},
                             {"AttackedBy", 2},
                             {"CanLand", 1},
                             {"CanWarp", 1},
                             {"CollisionWarn", 0},
                             {"CatchWare", 1},
                             {"NotifyPlanetCollision", 0},
                             {"NotifyDockingAbort", 1},
                             {"NotifySelfDestruct", 1},
                             {"GetAmmunitionCountReload", 2},
                             {"UseAmmunition", 3},
                             {"GetTurretFiringMask", 1},
                             {"SetTractorDst", 1},
                             {"MissileLaunched", 1},
                             {"MissileAlert", 2},
                             {"NotifyMissileAlert", 0},
                             {"DetailSwitch", 1},
                             {"CreateDecoupleMissile", 1},
                             {"CreateDecoupleShip", 6},
                             {"GetPlayerShipCutID", 0},
                             {"CreatePCObject", 5},
                             {"CreateSceneShip", 3},
                             {"CreateWreck", 0},
                             {"CreateDebris", 0},
                             {"CutEvent", 2},
                             {"GetHUDInfo", 1},
                             {"NotifyTargetLost", 1},
                             {"NotifyTargetLock", 2},
                             {"NotifyLaserLow", 0},
                             {"NotifyShieldLow", 0},
                             {"NotifyIntoLaserRange", 0},
                             {"NotifyOutofLaserRange", 0},
                             {"GetScannerRange", 0},
                             {"SetKnown", 1},
                             {"NotifyAlert", 1},
                             {"NotifyIconMenuSelect", 4},
                             {"NotifyIconMenuHighlight", 4},
                             {"NotifyIconMenuNoHighlight", 1},
                             {"GetMapSectorState", 2},
                             {"GetMapGateState", 3},
                             {"ConvertSectorNameID", 2},
                             {"WriteGalaxyMapSectorName", 4},
                             {"TranslateKey", 1},
                             {"Input", 1},
                             {"CheckEquipment", 1},
                             {"SetAutopilot", 2},
                             {"InputAction", 1},
                             {"StopFastForward", 0},
                             {"InputMouseDelta", 2},
                             {"NotifyPause", 1},
                             {"SaveFinished2", 1}};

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
    {"B3D_SceneFree", 1},
    {"B3D_CameraFree", 1},
};
constexpr int kCallCount = static_cast<int>(std::size(kCalls));

// The calls of the extended steps (and of event bodies that ask for them):
// placement, landing and missiles; a pose call reads the globals A1..A6 as
// an array.
struct MoreCall {
    const char* name;
    int argc;
    bool pose;
};
constexpr MoreCall kMoreCalls[] = {
    {"SA_StopObject", 2, false},
    {"SA_StartInGameScene", 4, false},
    {"SA_StartInGameScene2", 2, false},
    {"SA_ShootMissileOnObject", 5, false},
    {"SA_SetPlayerLand", 3, false},
    {"SA_RemoteDetonateMissile", 1, false},
    {"SA_SetPos", 4, false},
    {"SA_SetRot", 4, false},
    {"SA_SetDirection", 4, false},
    {"SA_SetSafePos", 4, false},
    {"SA_GetSafePos", 4, false},
    {"SA_CreateFactoryConnections", 2, false},
    {"SA_SetPosAndRot", 2, true},
    {"SA_SetPosAndDirection", 2, true},
    {"SA_SetSafePosAndRot", 2, true},
    {"SA_FreeObject", 1, false},
    {"B3D_InstFree", 1, false},
    {"SA_SetDebrisDensity", 2, false},
};
constexpr int kMoreCallCount = static_cast<int>(std::size(kMoreCalls));

// The functions "<prefix>_<n>" that make the call with the globals
// A0..A(n-1), for n from 0 to kArgs.
std::string CallFunctions(const std::string& prefix, const char* call) {
    std::string s;
    for (int n = 0; n <= kArgs; ++n) {
        s += ".func \"" + prefix + "_" + std::to_string(n) + "\" need 16\n";
        for (int k = n - 1; k >= 0; --k) s += "    getg " + std::to_string(k) + "\n";
        s += "    pushw " + std::to_string(n) + "\n    sysl \"" + call + "\"\n    ret\n";
    }
    return s;
}

std::string StoryText() {
    std::string s = "    end\n";
    for (int i = 0; i < kArgs; ++i) s += ".var \"A" + std::to_string(i) + "\" int 0\n";
    for (int i = 0; i < kCallCount; ++i) s += CallFunctions("K" + std::to_string(i), kCalls[i].name);
    for (int i = 0; i < kMoreCallCount; ++i) {
        const MoreCall& c = kMoreCalls[i];
        if (!c.pose) {
            s += CallFunctions("M" + std::to_string(i), c.name);
            continue;
        }
        // Nine words, element 0 pushed last: A1..A6, then A1..A3 again.
        s += ".func \"M" + std::to_string(i) + "\" need 16\n";
        for (int k : {3, 2, 1, 6, 5, 4, 3, 2, 1}) s += "    getg " + std::to_string(k) + "\n";
        s += "    pushw 9\n    mkarray\n    getg 0\n    pushw 2\n    sysl \"" + std::string(c.name) + "\"\n    ret\n";
    }
    // Argument k lies at getl 4 + k on entry; each push moves them one deeper,
    // so the last argument first and argument 0 last are all at getl 3 + n.
    std::string events;
    for (const Event& e : kEvents) {
        events += ".func \"" + std::string(e.name) + "\" need 16\n";
        for (int k = 0; k < e.argc; ++k) events += "    getl " + std::to_string(3 + e.argc) + "\n";
        events += "    pushw " + std::to_string(e.argc) + "\n    sysl \"R_Act\"\n    ret\n";
    }
    s += events;
    s += ".object " + std::to_string(kEventObject) + "\n" + events;
    s += ".object " + std::to_string(kNoticeObject) + "\n" + events;
    // The start mode of a save whose story has only the older notice.
    s += ".object " + std::to_string(kPlainObject) +
         "\n.func \"SaveFinished\" need 16\n    c0\n    sysl \"R_Act\"\n    ret\n";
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
    std::vector<int32_t> eventArgs;  // the integer arguments of the innermost event running
    InputState input{};
    int saves = 0;
    int programSaves = 0;
    bool effects = false;   // the effects table is loaded for this input
    uint32_t mapScene = 0;  // the galaxy map's scene and camera, made on demand
    uint32_t mapCamera = 0;
    uint32_t newestCut = 0;     // the largest cut id seen loaded
    uint32_t newestCamera = 0;  // the largest camera id seen in a scene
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
    // Cut ids are the files' and cameras share the instances' ids: the
    // newest of each is the largest seen.
    for (uint32_t k = Qel_TableNext(g_B3DState->cutTable, 0); k; k = Qel_TableNext(g_B3DState->cutTable, k))
        s_w.newestCut = std::max(s_w.newestCut, k);
    for (uint32_t k = Qel_TableNext(g_B3DState->sceneTable, 0); k; k = Qel_TableNext(g_B3DState->sceneTable, k))
        if (const Scene3D* scene = B3D_SceneFind(k))
            for (const Camera3D* c = B3D_First<Camera3D>(&scene->cameras); c; c = B3D_Next(c))
                s_w.newestCamera = std::max(s_w.newestCamera, c->inst.id);
}

// An id a story guesses rather than was given: one of the newest few the
// engine handed out of a kind, or one it hands out next (an id table's key
// counter is the last key it gave). The selector's low three bits pick the
// kind (objects, instances, takes, cuts, cameras, scenes, cockpits), the
// rest how far from the newest: three back to four on.
int32_t GuessedId(uint8_t selector) {
    uint32_t newest = 0;
    switch (selector & 7) {
        case 0: newest = Qel_TableGetNextKey(g_SpaceRoot->ids); break;
        case 1:
        case 7: newest = Qel_TableGetNextKey(g_B3DState->instTable); break;
        case 2: newest = Qel_TableGetNextKey(g_B3DState->takeTable); break;
        case 3: newest = s_w.newestCut; break;
        case 4: newest = s_w.newestCamera; break;
        case 5: newest = Qel_TableGetNextKey(g_B3DState->sceneTable); break;
        default: newest = g_CockpitSystem ? Qel_TableGetNextKey(g_CockpitSystem->cockpits) : 0; break;
    }
    return static_cast<int32_t>(newest) + (selector >> 3 & 7) - 3;
}

// An object an event is about (one its arguments name, the other party
// among them) or one picked; the instance of it, of its container or of its
// parent, or its own id: what the scene engine's free and the calls get.
int32_t PartyValue(uint8_t kind) {
    FuzzInput& in = *s_w.in;
    const std::vector<int32_t>& args = s_w.eventArgs;
    SectorObject* o = (kind & 1) && !args.empty()
                          ? SA_LookupObject(static_cast<uint32_t>(args[in.next() % args.size()]))
                          : PickObject();
    if (!o) return 0;
    const Inst3D* inst = nullptr;
    switch (kind >> 1 & 3) {
        case 0: inst = o->instance; break;
        case 1: inst = o->container ? o->container->instance : nullptr; break;
        case 2: inst = o->parent ? o->parent->instance : nullptr; break;
        default: return static_cast<int32_t>(o->id);
    }
    return inst ? static_cast<int32_t>(inst->id) : 0;
}

// A scene or a camera the world holds: the sector's scene, the galaxy map's
// scene or camera, a cockpit's scene, sector camera or icon-menu scene.
int32_t RecordValue() {
    FuzzInput& in = *s_w.in;
    const uint8_t which = in.next();
    const Cockpit* c = INS_TableGet(g_CockpitSystem, Pick(s_w.cockpits));
    const SectorObject* sector = Sector();
    const SectorSpace* space = sector ? O_Sector(const_cast<SectorObject*>(sector)) : nullptr;
    uint32_t id = 0;
    switch (which % 6) {
        case 0: id = space && space->spaceScene ? space->spaceScene->id : 0; break;
        case 1: id = s_w.mapScene; break;
        case 2: id = s_w.mapCamera; break;
        case 3: id = c ? c->scene : 0; break;
        case 4: id = c ? c->sectorCamera : 0; break;
        default: id = c && c->iconMenus ? c->iconMenus->scene : 0; break;
    }
    return static_cast<int32_t>(id);
}

// A value the calls read: an object, a take, a cockpit, a cut, an instance,
// a small or a large number; from a byte of 0xF0 and more, a party of the
// event or its instance, from 0xF8 a scene or camera of the world.
int32_t Value() {
    FuzzInput& in = *s_w.in;
    const uint8_t kind = in.next();
    if (kind >= 0xF8) return RecordValue();
    if (kind >= 0xF0) return PartyValue(kind);
    switch (kind % 8) {
        case 0:
        case 1: return static_cast<int32_t>(Pick(s_w.objects));
        case 2: return static_cast<int32_t>(Pick(s_w.takes));
        case 3: return static_cast<int32_t>(Pick(s_w.cockpits));
        case 4: {
            static const int32_t cuts[] = {kTakeCut, kShipCut, 802, kNoteCut};
            return cuts[in.next() & 3];
        }
        case 5: {
            // An instance id, live or not; from 0xC0 an id guessed.
            const uint8_t b = in.next();
            return b < 0xC0 ? b % 64 : GuessedId(b);
        }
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

// One of the extended calls from a new story task, with the count it reads
// (now and then one fewer or more); a pose call with its array.
void MoreStoryCall() {
    FuzzInput& in = *s_w.in;
    const int call = in.next() % kMoreCallCount;
    const MoreCall& c = kMoreCalls[call];
    const uint8_t shape = in.next();
    const int n = c.pose ? kArgs : std::clamp(c.argc + (shape < 16 ? -1 : shape > 240 ? 1 : 0), 0, kArgs);
    for (int i = 0; i < n; ++i) SetGlobal(i, Value());
    const std::string name = "M" + std::to_string(call) + (c.pose ? "" : "_" + std::to_string(n));
    SE_RunIntArgs(s_w.ctx, 0, 0, 0, name.c_str(), VARTYPE_INTEGER, 0, nullptr);
    s_w.waiters.Look(*g_SpaceRoot, s_w.ctx);
}

// "R_Act": the body of every event function.
int32_t ActHandler(int32_t /*callerModule*/, SE_Task* task, int32_t /*call*/, int32_t argc, ScriptValue* args) {
    const uint32_t taskId = task->id;
    int32_t answer = 0;
    if (s_w.in && s_w.depth < kMaxDepth) {
        ++s_w.depth;
        std::vector<int32_t> outer = std::move(s_w.eventArgs);
        s_w.eventArgs.clear();
        for (int32_t i = 0; i < argc; ++i)
            if (args[i].tag == VARTYPE_INTEGER) s_w.eventArgs.push_back(args[i].i);
        FuzzInput& in = *s_w.in;
        const uint8_t b = in.next();
        for (int k = 0; k < (b & 3); ++k) {
            if (in.next() == 0xFF) {  // the space section written in the middle of it all
                if (QelFile* f = Qel_fcopen("sect.bin", "wb", 0)) {
                    SA_SaveSectors(f);
                    Qel_fclose(f);
                }
            } else if (b & 4) {  // bit 2: the extended calls
                MoreStoryCall();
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
        s_w.eventArgs = std::move(outer);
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
    // The richer types: a fighting ship with ammunition lasers, a station
    // whose detail is two such ships, a field that steps down to a smaller
    // one that has none below (its rocks its detail), a missile that expires
    // and blasts an area.
    SA_AppendTypeRecords(SA_MT_DEBRIS, 1);
    int32_t* fighter = Fuzz_FlyingShipType(kRich);
    fighter[SA_TF_BODY] = kPartBody;
    fighter[SA_TF_SHIP_TURRET_COUNT] = 2;
    fighter[SA_TF_SHIP_MAX_HULL] = 2000;
    fighter[SA_TF_SHIP_LASER_POWER_MAX] = 100;
    fighter[SA_TF_SHIP_LASER_POWER_RELOAD] = 50;
    g_TypeDB.types[SA_MT_DOCK][kRich].field[SA_TF_STATION_CUT] = kStationCut;
    for (const int16_t sub : {kRich, kSmallField}) {
        int32_t* field = g_TypeDB.types[SA_MT_DEBRIS][sub].field;
        field[SA_TF_BODY] = sub == kRich ? kFieldBody : kSmallFieldBody;
        field[SA_TF_DEBRIS_LEVELS] = 3;
        field[SA_TF_DEBRIS_NEXT_BODY] = sub == kRich ? kSmallFieldBody : 0;
        field[SA_TF_CUT] = kRockCut;
    }
    g_TypeDB.types[SA_MT_ASTEROID][kRich].field[SA_TF_BODY] = kRockBody;
    int32_t* missile = g_TypeDB.types[SA_MT_MISSILE][kRich].field;
    missile[SA_TF_MISSILE_FLIGHT_TIME] = 400;
    missile[SA_TF_MISSILE_DAMAGE] = 3000;
    missile[SA_TF_MISSILE_RADIUS] = 400000;
    missile[SA_TF_MISSILE_FLAGS] = 0x41;  // it seeks, and its launcher may detonate it
    int32_t* bullet = g_TypeDB.types[SA_MT_BULLET][kRich].field;
    bullet[SA_TF_BULLET_FLAGS] = SA_BULLET_AMMUNITION;
    bullet[SA_TF_BULLET_SPEED] = 200000;
    bullet[SA_TF_BULLET_LIFETIME] = 1500;
    bullet[SA_TF_BULLET_SHIELD_DAMAGE] = bullet[SA_TF_BULLET_HULL_DAMAGE] = 800;
    g_TypeDB.types[SA_MT_LASER][kRich].field[SA_TF_LASER_BULLET_TYPE] = kRich;
    // Their impacts break the player's ship up once the effects are loaded;
    // a shield of the richer kind holds what its ship has.
    bullet[SA_TF_BULLET_IMPACT_EFFECT] = missile[SA_TF_MISSILE_IMPACT_EFFECT] = kImpactEffect;
    g_TypeDB.types[SA_MT_SHIELD][kRich].field[SA_TF_SHIELD_ENERGY] = 1000;
}

// The panels' textures (the target panel, the status panel and its icons):
// the HUD draws its panels and tells the story what runs low or comes into
// reach.
void Textures() {
    Fuzz_DeviceTextures(100,
                        {{INS_TARGET_TEXTURE, 128, 128}, {INS_PANEL_TEXTURE, 128, 128}, {INS_PANEL_ICONS, 128, 128}});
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
    // The detail of a station and of a field: two parts each, ahead and behind.
    for (const auto& [id, body] : {std::pair{kStationCut, kPartBody}, std::pair{kRockCut, kRockBody}}) {
        const std::string ref = std::to_string(body);
        if (!Tool_CutSourceToText("path 0 " + ref + "\n  key 0x800 0 0 0 30000 0 0 0 0.25\npath 1 " + ref +
                                      "\n  key 0x800 0 0 0 -30000 0 0 0 0.25\n",
                                  &cut, &error))
            __builtin_trap();
        char name[32];
        std::snprintf(name, sizeof name, "cut/%05d.bod", id);
        Fuzz_WriteFile(name, reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    }
    std::string body;
    if (!Tool_ModelToTextBody("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", &body, &error)) __builtin_trap();
    char name[32];
    std::snprintf(name, sizeof name, "v/%05d.bod", kModelBody);
    Fuzz_WriteFile(name, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    // A path with notes: its frames, an event, a speech and its end.
    if (!Tool_CutSourceToText("path 0 -1\n  note 1 event boom\n  note 2 event speak\n  note 4 end speak\n"
                              "  key 0x800 2000 0 0 0 0 0 0 0.25\n  key 0x800 -1 900 0 0 0 0 0 0.25\n",
                              &cut, &error))
        __builtin_trap();
    std::snprintf(name, sizeof name, "cut/%05d.bod", kNoteCut);
    Fuzz_WriteFile(name, reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    // The galaxy map's layout: the first two rows and columns of sectors.
    std::string map;
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 2; ++c) {
            const std::string at = std::to_string(c * 0x8000) + " " + std::to_string(r * 0x8000) + " 262144 0 0 0\n";
            map += "path " + std::to_string(ID_SectorKey(r, c)) + " -1\n  key 0x0 1000 " + at + "  key 0x0 -1 " + at;
        }
    if (!Tool_CutSourceToText(map, &cut, &error)) __builtin_trap();
    Fuzz_WriteFile("cut/effects/menugfx/galaxy_map.bod", reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    // The effects: a destruction that tells the story of its debris at once
    // and of its wreck a tenth of a second later, and an impact that breaks
    // the player's ship up and pushes.
    if (!Tool_WriteTypesFiles("[effects]\n48 EDF_NONE 0 1.0\n  EEDF_DEBRIS 0 NULL 1 1 0 0 0 0 0 0 0 0 0\n"
                              "  EEDF_TIMEOUT|EEDF_WRECK 0 NULL 1 1 100 0 0 0 0 0 0 0 0\n" +
                                  std::to_string(kImpactEffect) +
                                  " EDF_NONE 0 1.0\n  EEDF_BREAKUP 0 NULL 1 1 0 0 0 0 0 0 0 0 0\n"
                                  "  EEDF_PUSH 0 NULL 1 1 0 0 0 0 0 0 0 0 100\n",
                              "types", -1, &error))
        __builtin_trap();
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

// How often the replay reached a call-out (0 while nothing counts).
uint32_t Reached(const SE_Event& place) {
    if (!g_SECallouts) return 0;
    const auto at = g_SECallouts->find(SE_CalloutKey(place));
    return at == g_SECallouts->end() ? 0 : at->second;
}
const SE_Event kPartsTold("SelfDestruct", "EndDetailObjects", "space/detail.cpp");

// A detail switch called directly. In the replay a debris field that
// stepped down in a switch whose parts' "SelfDestruct" ran first counts a
// mark of its own: the list of call-outs names it, so that a kept input
// keeps reaching the replacement made after the parts' story.
void DetailSwitch(SectorObject* o, int32_t forced, int32_t detailed) {
    const uint32_t id = o->id;
    const int32_t code = SA_TypeCode(o->mainType, o->subType);
    const uint32_t told = Reached(kPartsTold);
    O_DetailSwitch(o, forced, detailed);
    if (SA_LookupObject(id) == o && SA_TypeCode(o->mainType, o->subType) != code && Reached(kPartsTold) > told)
        SE_CountCallout(SE_Event("ReplacedAfterPartsStory", "DetailSwitch", "fuzz/reentry.cpp"));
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
            if (o && o != Sector()) {
                const auto kind = static_cast<int16_t>(in.next() % 4);
                SS_KillObject(o, kind, PickObject(), 0);
            }
            break;
        case 6:
            if (o && o != Sector()) O_DeleteSectorObject(o);
            break;
        case 7:
            if (SectorObject* sector = Sector(); o && sector && o != sector) O_SetContainer(o, sector);
            break;
        case 8:
            if (o) DetailSwitch(o, 1, in.next() & 1);
            break;
        default:
            if (o && o->mainType == SA_MT_SHIP) {
                const uint8_t a = in.next(), b = in.next(), c = in.next();
                O_DecoupleShip(o, a, b, c);
            } else if (o && o->mainType == SA_MT_MISSILE) O_DecoupleMissile(o);
            break;
    }
}

// A frame of steering: a turret cockpit of the player's ship active now and
// then (or, with the autopilot on, the ship's own), keys the story
// translates (a second of the real clock between frames, so that a key let
// go is reported), the game's time sped up, the mouse's x summed for the
// story and its first button pressed.
void SteeringFrame() {
    FuzzInput& in = *s_w.in;
    const uint8_t how = in.next();
    SectorObject* ship = PickObject();
    if (Cockpit* c = INS_TableGet(g_CockpitSystem, Pick(s_w.cockpits)); c && (how & 1)) {
        c->cockpitRefObject = ship;
        c->viewMode = 1;
        c->cockpitNumber = (how & 0x20) ? 0 : 1 + (how >> 1 & 1);
        g_CockpitSystem->activeControl = static_cast<int32_t>(c->id);
    }
    std::memset(s_w.input.keyDown, 0, sizeof s_w.input.keyDown);
    for (int k = 0; k < (how >> 2 & 3); ++k) s_w.input.keyDown[in.next() % STS_KEYS] = 1;
    s_w.input.mouseDX = static_cast<int8_t>(in.next());
    s_w.input.mouseButtons = how >> 7;
    if (how & 0x10) g_SystemState->realClock = S_ClockAdvance(g_SystemState->realClock, 1000);
    if (ship && (how & 0x20)) ship->flags |= SA_FLAG_AUTOPILOT;
    g_SystemState->gameTimeScale = (how & 0x40) ? 2 * QEL_FIX_ONE : QEL_FIX_ONE;
    for (int32_t turret = 0; turret < 2; ++turret) {
        const int32_t action = turret ? kMouseGesture : kMouseSum;
        STS_SetControlMatrix(kMouseXCode, (how & 0x80) ? action : STS_CONTROL_MATRIX_DEFAULTS.buttons[turret][0],
                             turret, 0);
    }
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

// ---------------------------------------------------------------- the extended steps

// A place near the sector's centre (where the camera stands once there is
// one), so that objects touch, land, warp and switch their detail.
int32_t Near() { return (s_w.in->next() - 128) * 3000; }

// A collision model of half-size h around the object's instance.
void GiveModel(SectorObject* o, int32_t h) {
    Inst3D* inst = o->instance;
    if (!inst || B3D_InstSetBody(inst, kModelBody) != 1) return;
    inst->totalRadius = inst->size = o->size = h;
    B3D_CollBuildModelOcta(inst, h, h, h);
}

// A port for ships to land at, ahead of the dock: a child of its instance,
// so that it goes with it.
void GivePort(SectorObject* dock) {
    DockPortTable* table = SA_GetObjectSlot(dock);
    if (!table || table->slots || !dock->instance) return;
    Inst3D* port = B3D_AllocInst();
    if (!port) return;
    port->pos = QelVector{0, 0, dock->size + 20000, 0};
    Qel_MatIdentity(&port->matrix);
    B3D_InstAddToInst(port, dock->instance);
    auto* slots = static_cast<DockPortSlot*>(Int_AllocMem(sizeof(DockPortSlot), Int_MemTag(14) | INT_MEM_ZERO_TAIL));
    if (!slots) {
        B3D_InstFree(port);
        return;
    }
    slots->portInstance = port;
    table->slotCount = 1;
    table->slots = slots;
    SA_NoteInstance(dock, port);
}

// An object of the richer kinds near the centre, with a collision model:
// fighters with a laser, stations with a port (and their detail now and
// then), gates, fields, rocks in a field, planets, wares, expiring missiles,
// bullets, cameras following something.
void MakeRich() {
    FuzzInput& in = *s_w.in;
    SectorObject* sector = Sector();
    if (!sector) return;
    static const int16_t kinds[] = {SA_MT_SHIP,   SA_MT_DOCK,       SA_MT_GATE,     SA_MT_DEBRIS,
                                    SA_MT_PLANET, SA_MT_WARE_FIRST, SA_MT_ASTEROID, SA_MT_MISSILE,
                                    SA_MT_BULLET, SA_MT_CAMERA,     SA_MT_SHIP,     SA_MT_DOCK};
    const uint8_t how = in.next();
    const int16_t m = kinds[in.next() % std::size(kinds)];
    const int16_t sub = m == SA_MT_CAMERA ? 0 : m == SA_MT_DEBRIS && (how & 0x80) ? kSmallField : kRich;
    SectorObject* o = O_AllocObject(SA_TypeCode(m, sub));
    if (!o) return;
    if (o->instance) {
        o->instance->pos = o->instance->worldPos = QelVector{Near(), Near(), Near(), 0};
        Qel_MatIdentity(&o->instance->matrix);
        o->instance->worldMatrix = o->instance->matrix;
    }
    GiveModel(o, m == SA_MT_PLANET ? 200000 : 2000 + in.next() * 200);
    if (how & 1) o->eventObject = kEventObject;
    if (how & 0x20) o->hull = 1;  // the next blow kills it
    if (auto* field = m == SA_MT_DEBRIS ? static_cast<DensityData*>(o->typeData) : nullptr)
        field->density = in.next() % 4;  // below its levels it shows a smaller type
    if (m == SA_MT_DOCK || m == SA_MT_GATE || (m == SA_MT_SHIP && (how & 2))) o->flags |= SA_FLAG_HOLDER;
    if ((m == SA_MT_DOCK || m == SA_MT_DEBRIS) && (how & 4)) o->flags2 |= SA_FLAG2_DETAIL;
    SectorObject* other = PickObject();
    if (other == o) other = nullptr;
    if (m == SA_MT_DOCK) GivePort(o);
    if (MissileData* missile = O_MissileData(o)) {
        missile->target = other;
        missile->launcher = PickObject();
        SA_NoteReference(o, missile->target);
        SA_NoteReference(o, missile->launcher);
        missile->launchTime = SA_Now();
        if (how & 8) o->flags |= SA_FLAG_AREA_DAMAGE;
    }
    if (BulletData* bullet = O_BulletData(o)) {
        bullet->owner = other;
        SA_NoteReference(o, other);
        bullet->lifetime = 1500;
        bullet->expiryTime = SA_TimeAfter(bullet->lifetime);
    }
    if (CameraData* camera = O_CameraData(o)) {
        camera->destination = other;
        SA_NoteReference(o, other);
    }
    if (m == SA_MT_ASTEROID && other && other->mainType == SA_MT_DEBRIS) {
        o->parent = other;
        SA_NoteReference(o, other);
    }
    // A ship at the port of a dock, ready to land.
    DockPortTable* ports = other ? SA_GetObjectSlot(other) : nullptr;
    if (m == SA_MT_SHIP && (how & 8) && ports && ports->slots && ports->slots->portInstance && o->instance) {
        QelMatrix turn{};
        O_InstWorldPose(ports->slots->portInstance, &o->instance->pos, &turn);
        o->instance->worldPos = o->instance->pos;
    }
    const uint32_t id = o->id;
    O_SetContainer(o, sector);
    // The story code of its detail switch may have freed it already.
    if (SA_LookupObject(id) != o) return;
    if (m == SA_MT_SHIP)
        if (SectorObject* laser = O_AllocObject(SA_TypeCode(SA_MT_LASER, kRich))) {
            O_SetContainer(laser, o);
            if (auto* d = static_cast<LaserData*>(laser->typeData)) d->slot = static_cast<int16_t>(how >> 4 & 1);
        }
    if ((how & 0x40) && SA_LookupObject(id) == o) {
        g_SpaceRoot->game.playerObject = o;
        o->flags |= SA_FLAG_PLAYER;
    }
}

// A camera in the sector's space scene at the centre when it has none, else
// the camera moved near or far.
void MoveCamera() {
    FuzzInput& in = *s_w.in;
    SectorObject* sector = Sector();
    SectorSpace* space = sector ? O_Sector(sector) : nullptr;
    if (!space || !space->spaceScene) return;
    if (Camera3D* camera = B3D_First<Camera3D>(&space->spaceScene->cameras)) {
        const bool far = in.next() & 1;
        camera->inst.pos = QelVector{far ? kFar : Near(), Near(), Near(), 0};
    } else if ((camera = B3D_CameraAlloc())) {
        B3D_SceneLinkInst(space->spaceScene, camera);
    }
}

// A ship set to land at a carrier whose landing has run out, or one asked
// to stop while it lands.
void Landing() {
    FuzzInput& in = *s_w.in;
    SectorObject* ship = PickObject();
    SectorObject* carrier = PickObject();
    ShipData* d = ship ? O_ShipData(ship) : nullptr;
    if (!d || !carrier || carrier == ship) return;
    d->CourseType = VER_LAND;
    d->OrderTarget = carrier;
    SA_NoteReference(ship, carrier);
    d->NextThink = SA_TimeAfter(-static_cast<int32_t>(in.next()) * 100);
    d->PortIndex = -1;
}

// The turrets of a ship aimed at objects, and its turret step.
void Turrets() {
    SectorObject* ship = PickObject();
    ShipData* d = ship ? O_ShipData(ship) : nullptr;
    if (!d) return;
    for (int32_t n = 0; d->turrets && n < d->turretCount; ++n) {
        d->turrets[n].target = PickObject();
        // Set as no call would, so the lists are told here.
        SA_NoteReference(ship, d->turrets[n].target);
    }
    O_UpdateTurrets(ship, 20);
}

// ---------------------------------------------------------------- the further steps

// The galaxy map built in a scene of its own, whose camera stands back from
// the first sector (the corners, distance and zoom from the input): the map
// asks the story of every sector and gate and has it write the names.
void GalaxyMap() {
    FuzzInput& in = *s_w.in;
    Scene3D* scene = IC_FindScene(s_w.mapScene);
    if (!scene && (scene = B3D_SceneAlloc())) {
        s_w.mapScene = scene->id;
        if (Camera3D* camera = B3D_CameraAlloc()) {
            B3D_SceneLinkInst(scene, camera);
            s_w.mapCamera = camera->inst.id;
        }
    }
    if (!scene) return;
    const uint8_t how = in.next();
    const int32_t values[6] = {
        how & 1, how >> 1 & 1, how >> 2 & 1, how >> 3 & 1, (how & 0x10) ? -kMapBack : kMapBack, QEL_FIX_ONE};
    ID_BuildGalaxyMap(scene, values);
}

// A menu of two visible items for the event object or the notice object on
// a cockpit (its first frame shows it), then the mouse moved onto an item or
// off the menu, pressed and released there.
void MenuStep() {
    FuzzInput& in = *s_w.in;
    const uint8_t how = in.next();
    Cockpit* c = INS_TableGet(g_CockpitSystem, Pick(s_w.cockpits));
    if (!c) return;
    const uint32_t id = c->id;
    if (!c->menus || (how & 1)) {
        const int32_t values[10] = {how >> 1 & 1, 100, 200, 0, 0, 1, 1, 0, 0, 0};
        const int32_t entries[2 * IC_ENTRY_WORDS] = {1, static_cast<int32_t>(IC_ITEM_VISIBLE), 0, 10, 0, 0, 0, 0, 0,
                                                     2, static_cast<int32_t>(IC_ITEM_VISIBLE), 0, 11, 0, 0, 0, 0, 0};
        INS_AddIconMenu(c, (how & 4) ? kNoticeObject : kEventObject, values, 2, entries);
        INS_UpdateIconMenus(c);
    }
    // The centre of an item of the last menu, or a point off it.
    IconMenu* menu = c->menus;
    while (menu && menu->next) menu = menu->next;
    const IconMenuItem* item = menu ? menu->items : nullptr;
    if (item && (how & 8)) item = item->next;
    const bool off = (how & 0x10) || !item;
    const int32_t x = off ? -5000 : item->slots[0].x, y = off ? -5000 : item->slots[0].y;
    switch (how >> 5 & 3) {
        case 0: INS_IconMenuMouseMove(c, x, y); break;
        case 1: INS_IconMenuMouseDown(c, x, y); break;
        case 2: INS_IconMenuMouseUp(c, x, y); break;
        default:
            INS_IconMenuMouseMove(c, x, y);
            if (INS_TableGet(g_CockpitSystem, id) == c) INS_IconMenuMouseMove(c, -5000, -5000);
            break;
    }
}

// A cockpit rides a ship of the sector on the main screen, its scene shown:
// it tracks another object, hostile, in a mode (lost when the object is
// killed), or the other is known to the scanner and nothing is tracked; the
// ship's lasers and shield run low.
// Then a frame of the cockpits, whose HUD asks and tells the story.
void Ride() {
    FuzzInput& in = *s_w.in;
    const uint8_t how = in.next();
    Cockpit* c = INS_TableGet(g_CockpitSystem, Pick(s_w.cockpits));
    SectorObject* ship = PickObject();
    SectorObject* other = PickObject();
    if (!c || !ship) return;
    c->refObject = c->cockpitRefObject = ship;
    c->sectorSpace = Sector();
    c->viewMode = 1;
    c->monitorNumber = 0;
    if (Scene3D* scene = IC_Scene(c)) B3D_SceneEnable(scene);
    c->trackingMode = static_cast<int16_t>(how & 3);
    c->trackedObject = nullptr;
    if (other && other != ship && other != Sector()) {
        if (how & 4) {
            // Known and listed at any distance, not tracked (a lock then
            // holds nothing).
            other->flags |= kKnownFlag;
            other->group = kListedGroup;
            if (!other->eventObject) other->eventObject = kEventObject;
        } else {
            c->trackedObject = other;
            other->group = kHostileGroup;
            if (RelationWords* r = O_RelationWords(ship)) r->foeMask |= 1u << kHostileGroup;
            if (how & 0x20) SA_MarkKilled(other);
        }
    }
    if (ShipData* d = O_ShipData(ship); d && (how & 8)) d->laserEnergy = 0;
    if (how & 0x10)
        if (SectorObject* shield = O_AllocObject(SA_TypeCode(SA_MT_SHIELD, kRich))) O_SetContainer(shield, ship);
    if (!(how & 0x40)) INS_UpdateAllCockpits();
}

// Story objects for the instances of a take's trees, or an instance of its
// own playing the cut of notes in the sector's scene; frames follow.
void CutStory() {
    FuzzInput& in = *s_w.in;
    const uint8_t how = in.next();
    const int32_t object = (how & 1) ? kNoticeObject : kEventObject;
    if (J3D_Take* take = J3D_TakeFind(Pick(s_w.takes)); take && !(how & 2)) {
        for (int32_t i = 0; take->insts && i < take->instCount; ++i)
            if (Inst3D* inst = take->insts[i]) inst->storyObject = object;
        return;
    }
    SectorObject* sector = Sector();
    SectorSpace* space = sector ? O_Sector(sector) : nullptr;
    J3D_Cut* cut = J3D_GetCut(kNoteCut);
    Inst3D* inst = space && space->spaceScene && cut ? B3D_AllocInst() : nullptr;
    if (!inst) return;
    B3D_InstAddToScene(inst, space->spaceScene);
    J3D_JobStartInst(inst, 0, 0, cut, 0, 0);
    inst->storyObject = object;
}

// The clocks a program step reads from the system's timer: kept, so that
// every replay of an input steps the same.
struct KeptClocks {
    int32_t game = g_SystemState->gameClock, real = g_SystemState->realClock, delta = g_SystemState->gameFrameDelta;
    ~KeptClocks() {
        g_SystemState->gameClock = game;
        g_SystemState->realClock = real;
        g_SystemState->gameFrameDelta = delta;
    }
    KeptClocks() = default;
    KeptClocks(const KeptClocks&) = delete;
    KeptClocks& operator=(const KeptClocks&) = delete;
};

// The program's pause step: a key pressed or none, a pause that ends (a key
// other than the one that paused is waiting), the steering's key mark.
void Pause() {
    FuzzInput& in = *s_w.in;
    const uint8_t how = in.next();
    ProgramState* ps = g_ProgramState;
    KeptClocks kept;
    int32_t key = 'a' + (how >> 2 & 7);
    if (key == ps->lastKey) ++key;
    if (how & 1) ps->requestBits |= P_REQUEST_PAUSE;
    if (how & 3) S_KeyRingStore(0, key, KEY_KIND_CHAR);
    g_KeyHandled = how >> 5 & 1;
    P_Pause();
    S_KeyRingClear();
    ps->requestBits &= ~P_REQUEST_PAUSE;
}

// A save the story asked for, at most twice an input: the story hears that
// it is done, by the newer notice or (its start mode lacking it) the older.
void PendingSave() {
    FuzzInput& in = *s_w.in;
    const uint8_t how = in.next();
    if (++s_w.programSaves > kProgramSaves) return;
    ProgramState* ps = g_ProgramState;
    KeptClocks kept;
    ps->startMode = (how & 1) ? kPlainObject : kNoticeObject;
    ps->requestedSlot = 1;
    ps->requestBits |= P_REQUEST_SAVE;
    P_PendingSave();
    ps->startMode = 0;
}

// The further steps: the galaxy map, icon menus, a cockpit riding a ship,
// the effects loaded (then kills and impacts play them), a kill that tells
// the story of its wreck and debris, the program's pause and save, cut
// events.
void Further() {
    FuzzInput& in = *s_w.in;
    switch (in.next() % 8) {
        case 0: GalaxyMap(); break;
        case 1: MenuStep(); break;
        case 2: Ride(); break;
        case 3:
            if (!s_w.effects) s_w.effects = EO_Init() != 0;
            break;
        case 4: {
            SectorObject* a = PickObject();
            SectorObject* killer = PickObject();
            const uint8_t how = in.next();
            if (a && a != Sector())
                SS_KillObject(a, static_cast<int16_t>(how & 3), killer, (how & 4) ? kNoticeObject : kEventObject);
            break;
        }
        case 5: Pause(); break;
        case 6: PendingSave(); break;
        default: CutStory(); break;
    }
}

// The steps of the richer world: objects made; the camera; the setters near
// and far; a pair resolved; the collision, behaviour and hangar passes of
// the sector alone; lasers, turrets, missiles launched, detonated and
// blasting an area; tractor beams; landings; bullets swept; the extended calls.
void Extended(uint8_t what) {
    FuzzInput& in = *s_w.in;
    SectorObject* sector = Sector();
    // Every step but the making and the further steps picks two objects.
    SectorObject* a = (what & 14) ? PickObject() : nullptr;
    SectorObject* b = (what & 14) ? PickObject() : nullptr;
    switch (what & 15) {
        case 0: MakeRich(); break;
        case 1: Further(); break;
        case 2:
            MoveCamera();
            if (a) DetailSwitch(a, 0, 0);
            break;
        case 3: {
            if (!a) break;
            const bool far = in.next() & 1;
            const int32_t x = far ? kFar : Near(), y = Near(), z = far ? -kFar : Near();
            switch (in.next() % 3) {
                case 0: O_SetPos(a, x, y, z); break;
                case 1: O_SetRot(a, x, y, z); break;
                default: O_SetDirection(a, x, y, z); break;
            }
            break;
        }
        case 4:
            if (a && b && a != b) S_CollisionObjects(a, b);
            break;
        case 5:
            if (sector) S_CheckCollisions(sector);
            break;
        case 6:
            if (sector) VER_UpdateObjects(sector);
            break;
        case 7:
            if (sector) O_UpdateHangars(sector);
            break;
        case 8:
            if (a) {
                const uint8_t group = in.next() & 1, mode = in.next() & 15;
                O_FireLasers(a, b, group, mode, ~0u);
            }
            break;
        case 9: Turrets(); break;
        case 10:
            if (a) {
                const uint8_t behind = in.next() & 1, subType = in.next() & 1, flags = in.next() & 3;
                O_LaunchMissile(a, b, behind, subType, flags, Near());
            }
            break;
        case 11:
            if (a && (in.next() & 1)) O_RemoteDetonateMissile(a);
            else if (a && a != sector) SS_KillObject(a, 5, b, 0);
            break;
        case 12:
            if (a && b && a != b && (in.next() & 1)) O_LinkObjects(a, b, 0, 0, 0);
            else if (a) O_ReleaseTractor(a);
            break;
        case 13: Landing(); break;
        case 14: MoreStoryCall(); break;
        default:
            if (a) O_SweepBullet(a);
            break;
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
        // A freed instance goes back to its pool, where the sanitizer sees
        // no free: found again by its id it must be the same record.
        Check(!o->instance || B3D_InstFind(o->instance->id) == o->instance, "an object holds a freed instance");
    }
    s_w.waiters.Look(*g_SpaceRoot, s_w.ctx);
}

void Step() {
    FuzzInput& in = *s_w.in;
    const uint8_t step = in.next();
    if (step >= 0xF0) {
        Extended(step);
        NoteIds();
        CheckStep();
        return;
    }
    switch (step % 12) {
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
        Textures();
        // The user folder, where the program's saves go, is found once for
        // the process.
        Qel_StrFree(Qel_ResolvePath("save", 1));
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
        s_w.saves = s_w.programSaves = 0;
        s_w.effects = false;
        s_w.mapScene = s_w.mapCamera = 0;
        s_w.newestCut = s_w.newestCamera = 0;
        g_SystemState->realClock = 0;
        SectorObject* sector = O_AllocObject(SA_TypeCode(SA_MT_SECTOR, 0));
        s_w.sectorId = sector ? sector->id : 0;
        if (SectorSpace* space = sector ? O_Sector(sector) : nullptr) space->spaceScene = B3D_SceneAlloc();
        world.root.running = 1;
        NoteIds();
        for (int step = 0; step < kMaxSteps && in.more(); ++step) Step();
        s_w.in = nullptr;  // what the ends of the records run answers 0
        if (Scene3D* map = IC_FindScene(s_w.mapScene)) ID_ClearGalaxyMap(map);
        INS_FreeCockpitSystem();
        SA_FreeAllObjects(&world.root);
        ST_RemoveAllTakes(&world.root);
        J3D_TakeFreeAll();
        // The model body the richer objects loaded: the store keeps its bodies.
        while (B3DListNode* n = B3D_ListFirst(&g_B3DState->bodies)) B3D_FreeBody(reinterpret_cast<Body3D*>(n));
        s_w.waiters.Look(world.root, s_w.ctx);
        EO_FreeExplosions();
        EO_FreeEffects();
        g_InputState = nullptr;
        STS_Reset();
        g_ControlMatrix = STS_CONTROL_MATRIX_DEFAULTS;
        g_SystemState->gameTimeScale = QEL_FIX_ONE;
        g_StopFlag = g_KeyHandled = g_LastInputResult = 0;
        S_KeyRingClear();
        program.requestBits = 0;
        SV_Release(&program.result);
        Fuzz_EndCallInput(&world, s_w.ctx);
    }
    return 0;
}
