/*
 * Script engine calls that place objects, read their pose into script arrays, and steer cameras,
 * ships, docking, explosions, videos and tractor beams. Each call reads its arguments through
 * SA_Call and answers through c.Answer or an array answer. Most calls answer 0 when argument 0
 * names no object. Moving or turning an object can run story code that frees it, so calls keep the
 * object's id and find it again with SA_FindAgain before touching it further. SACall_DecoupleShips
 * is the one call that can leave its task waiting on a ship.
 */
#include "space/placecalls.h"

#include <algorithm>
#include <vector>

#include "base/fixmath.h"
#include "base/general.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/texanim.h"
#include "cockpit/effects.h"
#include "cockpit/explosions.h"
#include "scene/caches.h"
#include "scene/jobs.h"
#include "scene/lists.h"
#include "scene/records.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "script/arrays.h"
#include "script/tasks.h"
#include "space/combatcalls.h"
#include "space/create.h"
#include "space/cutscene.h"
#include "space/detail.h"
#include "space/flight.h"
#include "space/hangars.h"
#include "space/helpers.h"
#include "space/kill.h"
#include "space/objectcalls.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/typesdb.h"
#include "space/weapons.h"
#include "space/referrers.h"

namespace {

// Laser energy is kept at this many units per point of the type's laser power maximum, so a
// maximum of 250 reloads to 250000.
constexpr int32_t kLaserEnergyScale = 1000;
// Answered by the nearest-port search when no listed port has a rendezvous point.
constexpr int32_t kNoPort = -1;
// Starting best distance of the nearest-port search; a port this far away or farther is never
// chosen.
constexpr int32_t kNoDistance = 0x7FFFFFFF;
// Object flag bit that lets a missile's dummy explosion use its type's own explosion effect.
constexpr uint32_t kMissileUsesTypeEffect = 0x1000000;
// Pose array layout: position in words 0 to 2, rotation angles in 3 to 5, and matrix entries 8 to
// 10 (the direction) in 6 to 8.
constexpr int32_t kPoseWords = 9;
// The position-and-rotation form is the first six words of the same layout.
constexpr int32_t kPosRotWords = 6;
// A video record as FindVideo answers it: the movie, then three start words and three end words.
constexpr int32_t kVideoWords = 7;

// Camera data of argument 0's object, or null when the object is missing or holds none.
CameraData* CameraArg(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    return o ? O_CameraData(o) : nullptr;
}

// Ship data of argument 0's object, or null when the object is missing or is no ship.
ShipData* ShipArg(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    return o ? O_ShipData(o) : nullptr;
}

// Writes argument 1 into one int field of argument 0's ship, chosen by member pointer; a missing
// object or a non-ship is skipped and the call still answers 0.
template <int32_t ShipData::*Field>
int32_t SetShipWord(const SA_Call& c) {
    if (ShipData* ship = ShipArg(c)) ship->*Field = c.Int(1);
    return c.Answer(0);
}

// Position, rotation angles and direction of an object as the story reads them.
void ReadPose(const SectorObject* o, int32_t out[kPoseWords]) {
    const QelVector p = Obj_Position(o);
    const QelMatrix m = Obj_Matrix(o);
    // Words 6 to 8 come from the matrix rather than the angles, so the direction form of SetPose
    // gets back the same three words.
    const int32_t pose[kPoseWords] = {p.x, p.y, p.z, o->rot[0], o->rot[1], o->rot[2], m.m[8], m.m[9], m.m[10]};
    std::copy(pose, pose + kPoseWords, out);
}

// Sets position (safe or not) and direction or rotation from a pose array.
template <int32_t Words, bool Safe>
int32_t SetPose(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    int32_t pose[kPoseWords] = {};
    // Exactly Words ints are read from argument 1; when the object is missing or the read fails,
    // nothing moves.
    if (!o || !SACall_ReadInts(c, 1, pose, Words)) return c.Answer(0);
    // Kept so the object can be looked up again after moving; the pointer may be stale by then.
    const uint32_t id = o->id;
    if (Safe) O_SetSafePos(o, pose[0], pose[1], pose[2]);
    else O_SetPos(o, pose[0], pose[1], pose[2]);
    // The placement's detail switch runs story code.
    if (!(o = SA_FindAgain(id))) return c.Answer(0);
    // With 9 words the direction words 6 to 8 set the facing and the angles in 3 to 5 are ignored;
    // with 6 words the angles are set. For example, {0,0,0, 1,2,3, 0,0,65536} in the 9-word form
    // sets direction (0,0,65536) and not angles 1,2,3.
    if (Words == kPoseWords) O_SetDirection(o, pose[6], pose[7], pose[8]);
    else O_SetRot(o, pose[3], pose[4], pose[5]);
    return c.Answer(0);
}

template <int32_t Words>
int32_t GetPose(const SA_Call& c) {
    const SectorObject* o = c.Object(0);
    int32_t pose[kPoseWords] = {};
    if (o) {
        ReadPose(o, pose);
        SACall_WriteInts(c, 1, pose, Words);
    }
    return c.Answer(0);
}

// Component-wise sum; the fourth word is always 0.
QelVector Add(const QelVector& a, const QelVector& b) { return QelVector{a.x + b.x, a.y + b.y, a.z + b.z, 0}; }

// The explosion effect a dummy explosion shows for the object.
int32_t DummyExplosionEffect(SectorObject* o) {
    const TypeRecord* t = O_GetTypeRecord(o);
    int32_t effect = 0;
    // Docks and factories share the station effect. Any other main type, or a missing type record,
    // falls back to the default.
    if (t) switch (o->mainType) {
            case SA_MT_DOCK:
            case SA_MT_FACTORY: effect = t->field[SA_TF_STATION_EXPLOSION_EFFECT]; break;
            case SA_MT_SHIP: effect = t->field[SA_TF_SHIP_EXPLOSION_EFFECT]; break;
            case SA_MT_MISSILE:
                // A missile without the flag bit keeps effect 0 and so gets the default.
                if (o->flags & kMissileUsesTypeEffect) effect = t->field[SA_TF_MISSILE_EXPLOSION_EFFECT];
                break;
            default: break;
        }
    return effect ? effect : SA_DUMMY_EXPLOSION_EFFECT;
}

}  // namespace

// ---------------------------------------------------------------- shared operations

void O_TractorDisconnect(SectorObject* object) {
    // The held object is let go only when this object is its source, so an object held by another
    // stays held. Then this object is released from whatever holds it.
    if (object->tractorHeld && object->tractorHeld->tractorSource == object) O_ReleaseTractor(object->tractorHeld);
    if (object->tractorSource) O_ReleaseTractor(object);
}

int O_GetDockPortRendezvous(SectorObject* station, int32_t port, SectorObject* ship, QelVector* out) {
    DockPortTable* table = SA_GetObjectSlot(station);
    if (!table || !ship) return 0;
    // The port instance is picked by the ship's subtype and the port number, so two ship types can
    // get different points at the same port.
    const DockPortSlot* slot = O_GetShipDockPortInst(ship->subType, port, table);
    QelVector at{};
    QelVector approach{};
    QelVector axis{};
    // Only the approach point of the three is used. On any failure up to here, out stays untouched
    // and 0 is answered.
    if (!slot || !O_GetPortPoints(slot, &at, &approach, &axis)) return 0;
    *out = approach;
    return 1;
}

void O_SetSafePos(SectorObject* object, int32_t x, int32_t y, int32_t z) {
    // The id lets the object be found again after O_SetPos, whose placement can run story code
    // that frees it.
    const uint32_t id = object->id;
    O_SetPos(object, x, y, z);
    object = SA_FindAgain(id);
    // The object is moved again only when it is still alive, sits in a container that has a
    // sector, and its space is taken.
    if (object && object->container && O_Sector(object->container) && !O_IsSpaceFree(object))
        O_PlaceNearObject(object, nullptr);
}

// ---------------------------------------------------------------- calls

int32_t SACall_CreateObjectCutScene(const SA_Call& c) {
    // A zero in argument 1 means no parent instance, and a zero in argument 3 means no object.
    Inst3D* parent = c.Int(1) ? B3D_InstFind(static_cast<uint32_t>(c.Int(1))) : nullptr;
    SectorObject* object = c.Int(3) ? c.Object(3) : nullptr;
    Inst3D* top = O_BuildCutScene(c.Int(0), parent, object, nullptr);
    // The name is set only when argument 2 is not an integer and yields a string; an integer there
    // keeps the name the build gave.
    if (top && c.Arg(2)->tag != VARTYPE_INTEGER)
        if (const char* name = SV_GetString(c.Arg(2))) top->name = Qel_StrReassign(top->name, name);
    // Answers the built top instance's id, or 0 when nothing was built.
    return c.Answer(top ? static_cast<int32_t>(top->id) : 0);
}

int32_t SACall_SetDesiredDistance(const SA_Call& c) {
    if (CameraData* camera = CameraArg(c)) camera->desiredDistance = c.Int(1);
    return c.Answer(0);
}

// 0 is answered both for a missing camera and for a camera whose distance really is 0.
int32_t SACall_GetDesiredDistance(const SA_Call& c) {
    const CameraData* camera = CameraArg(c);
    return c.Answer(camera ? camera->desiredDistance : 0);
}

// Argument 1 of 0 clears the destination. The first data kind the object has wins: the ship's
// order target, then the missile target, then the camera destination.
int32_t SACall_SetDestination(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    if (!o) return c.Answer(0);
    SectorObject* destination = c.Int(1) ? c.Object(1) : nullptr;
    if (ShipData* ship = O_ShipData(o)) ship->OrderTarget = destination;
    else if (MissileData* missile = O_MissileData(o)) missile->target = destination;
    else if (CameraData* camera = O_CameraData(o)) camera->destination = destination;
    // The reference is noted for every found object, even one with none of the three kinds or with
    // a null destination.
    SA_NoteReference(o, destination);
    return c.Answer(0);
}

int32_t SACall_IsWarpOutSlotAvailable(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    const GateData* gate = o ? O_GateData(o) : nullptr;
    if (!gate) return c.Answer(0);
    // Answers 1 as soon as any of the first SA_WARP_OUT_SLOTS slots is empty or its time has been
    // reached. It answers 0 when all are taken or the object is no gate.
    for (int32_t k = 0; k < SA_WARP_OUT_SLOTS; ++k)
        if (!gate->slotOccupant[k] || SA_TimeReached(gate->slotTime[k])) return c.Answer(1);
    return c.Answer(0);
}

int32_t SACall_SetCameraConnectMode(const SA_Call& c) {
    if (CameraData* camera = CameraArg(c)) camera->connectMode = c.Int(1);
    return c.Answer(0);
}

int32_t SACall_SetCameraB3DCamera(const SA_Call& c) {
    if (CameraData* camera = CameraArg(c)) {
        // The instance id in argument 1 is looked up and handed to the camera. The instance noted
        // afterwards is whatever O_SetCameraSceneInstance left in sceneCamera.
        O_SetCameraSceneInstance(camera, B3D_InstFind(static_cast<uint32_t>(c.Int(1))));
        SA_NoteInstance(c.Object(0), camera->sceneCamera);
    }
    return c.Answer(0);
}

// Each setter writes argument 1 into its own ship field through SetShipWord.
int32_t SACall_SetSpeedLimit(const SA_Call& c) { return SetShipWord<&ShipData::SpeedLimit>(c); }
int32_t SACall_SetMaxSpeedOverride(const SA_Call& c) { return SetShipWord<&ShipData::maxSpeedOverride>(c); }
int32_t SACall_SetMaxStrafeSpeedOverride(const SA_Call& c) { return SetShipWord<&ShipData::maxStrafeOverride>(c); }

// The 9-word forms carry a direction and the 6-word forms rotation angles; the safe forms move
// through O_SetSafePos.
int32_t SACall_SetPosAndDirection(const SA_Call& c) { return SetPose<kPoseWords, false>(c); }
int32_t SACall_SetSafePosAndDirection(const SA_Call& c) { return SetPose<kPoseWords, true>(c); }
int32_t SACall_GetPosRotAndDirection(const SA_Call& c) { return GetPose<kPoseWords>(c); }
int32_t SACall_SetPosAndRot(const SA_Call& c) { return SetPose<kPosRotWords, false>(c); }
int32_t SACall_SetSafePosAndRot(const SA_Call& c) { return SetPose<kPosRotWords, true>(c); }
int32_t SACall_GetPosAndRot(const SA_Call& c) { return GetPose<kPosRotWords>(c); }

// Both arrays use the 6-word layout. If either fails to read, the call answers 0 instead of an
// array.
int32_t SACall_TransformPosAndRot(const SA_Call& c) {
    int32_t local[kPosRotWords];
    int32_t parent[kPosRotWords];
    if (!SACall_ReadInts(c, 0, local, kPosRotWords) || !SACall_ReadInts(c, 1, parent, kPosRotWords)) return c.Answer(0);
    QelMatrix ml;
    QelMatrix mp;
    Qel_MatFromAngles(&ml, local[3], local[4], local[5]);
    Qel_MatFromAngles(&mp, parent[3], parent[4], parent[5]);
    const QelVector l{local[0], local[1], local[2], 0};
    QelVector turned{};
    // The local position is turned by the parent's matrix and added to the parent's position, so a
    // local position of (0,0,0) answers the parent's position unchanged.
    Qel_MatMulVec(&mp, &l, &turned);
    const QelVector p = Add(QelVector{parent[0], parent[1], parent[2], 0}, turned);
    // The local turn first, then the parent's, as the position goes.
    QelMatrix both;
    Qel_MatMul(&ml, &mp, &both);
    int32_t out[kPosRotWords] = {p.x, p.y, p.z, 0, 0, 0};
    Qel_AnglesFromMat(&both, &out[3], &out[4], &out[5]);
    return SACall_AnswerArray(c, out, kPosRotWords);
}

// Argument 0 is a 6-word pose and argument 1 a 3-word offset. The offset is turned by the pose's
// angles and added to its position, and the result is answered as a 3-word array.
int32_t SACall_GetRelativePos(const SA_Call& c) {
    int32_t pose[kPosRotWords];
    int32_t offset[3];
    if (!SACall_ReadInts(c, 0, pose, kPosRotWords) || !SACall_ReadInts(c, 1, offset, 3)) return c.Answer(0);
    QelMatrix m;
    Qel_MatFromAngles(&m, pose[3], pose[4], pose[5]);
    const QelVector v{offset[0], offset[1], offset[2], 0};
    QelVector turned{};
    Qel_MatMulVec(&m, &v, &turned);
    const QelVector p = Add(QelVector{pose[0], pose[1], pose[2], 0}, turned);
    const int32_t out[3] = {p.x, p.y, p.z};
    return SACall_AnswerArray(c, out, 3);
}

int32_t SACall_GetBulletTypeFlyFX(const SA_Call& c) {
    const int32_t sub = c.Int(0);
    // An unknown bullet subtype answers 0 before the type table is indexed.
    if (!SA_CheckTypeCode(SA_MT_BULLET, sub)) return c.Answer(0);
    return c.Answer(g_TypeDB.types[SA_MT_BULLET][sub].field[SA_TF_BULLET_TRAIL_EFFECT]);
}

int32_t SACall_SetEnemyOfEnabled(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    // Any nonzero argument 1 stores 1, so the word only ever holds 0 or 1; objects without
    // relation words are skipped.
    if (RelationWords* r = o ? O_RelationWords(o) : nullptr) r->enemyOf = c.Int(1) ? 1 : 0;
    return c.Answer(0);
}

int32_t SACall_GetMissileAim(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    const MissileData* missile = o ? O_MissileData(o) : nullptr;
    // Answers the target's id, or 0 for a missing object, a non-missile or a missile with no
    // target.
    return c.Answer(missile && missile->target ? static_cast<int32_t>(missile->target->id) : 0);
}

// The factory complex builder. The complex is the hub (the call's dock or
// factory) and every dock or factory of the hub's container that names the
// hub as its connection parent, in the container's order. Each of those is
// placed at its connection point: in a row straight ahead of the hub along
// its forward axis, each one beyond the one before by both their radii and
// the gap (the call's value), turned as the hub is. The call answers how
// many were placed; 0 for a hub that is no dock or factory or has none.
int32_t SACall_CreateFactoryConnections(const SA_Call& c) {
    SectorObject* hub = c.Object(0);
    if (!hub) return c.Answer(0);
    const bool carrier = hub->mainType == SA_MT_DOCK || hub->mainType == SA_MT_FACTORY;
    // Members are gathered as ids first, because placing one can run story code that frees others
    // or changes the list.
    std::vector<uint32_t> members;
    if (QelList* children = carrier && hub->container ? O_GetChildList(hub->container) : nullptr)
        for (SectorObject* f = SA_ListFirst(children); f; f = SA_ListNext(f)) {
            const DockData* d = f != hub ? O_DockData(f) : nullptr;
            if (d && d->connectionParent == hub && f->instance) members.push_back(f->id);
        }
    const int32_t gap = c.Int(1);
    // The hub's pose, taken before the members' detail switches run story code.
    const QelVector from = Obj_Position(hub);
    const QelMatrix turn = Obj_Matrix(hub);
    // The hub's forward axis is matrix entries 8 to 10, scaled by 65536. Without an instance, the
    // row runs along +z instead.
    const int32_t* ahead = hub->instance ? turn.m + 8 : nullptr;
    const int32_t angles[3] = {hub->rot[0], hub->rot[1], hub->rot[2]};
    // In 64 bits, clamped at the end: radii and gaps are any 32-bit values.
    int64_t along = O_GetRadius(hub);
    int32_t placed = 0;
    for (uint32_t id : members) {
        SectorObject* f = SA_FindAgain(id);
        if (!f) continue;
        along += int64_t{O_GetRadius(f)};
        const auto at = [&](int k, int32_t base) {
            // Each coordinate is the hub's plus along times the axis component divided by 65536,
            // clamped to 32 bits. For example, along 150 with axis (0,0,65536) moves only z, by
            // 150.
            const int64_t step = ahead ? along * ahead[k] / 65536 : (k == 2 ? along : 0);
            return static_cast<int32_t>(std::clamp<int64_t>(base + step, INT32_MIN, INT32_MAX));
        };
        O_SetPos(f, at(0, from.x), at(1, from.y), at(2, from.z));
        // Each position or rotation change may free the member, so it is found again after each
        // one. A member lost there is not counted, and of its two radii only the first was added
        // to along.
        if (!(f = SA_FindAgain(id))) continue;
        O_SetRot(f, angles[0], angles[1], angles[2]);
        if (!(f = SA_FindAgain(id))) continue;
        ++placed;
        const QelVector p = Obj_Position(f);
        Qel_DPrintf(0, "CreateFC() dockobj %d pos=(%d,%d,%d) rot=(%d,%d,%d)\n", static_cast<int32_t>(f->id), p.x, p.y,
                    p.z, f->rot[0], f->rot[1], f->rot[2]);
        along = std::clamp<int64_t>(along + O_GetRadius(f) + int64_t{gap}, INT32_MIN, INT32_MAX);
    }
    // The log counts the hub as well, and prints 0 when the hub is no dock or factory.
    Qel_DPrintf(0, "CreateFC() #factories %d\n", carrier ? placed + 1 : 0);
    return c.Answer(placed);
}

int32_t SACall_DecoupleShips(const SA_Call& c) {
    SectorObject* ship = c.Int(0) ? c.Object(0) : nullptr;
    // Only a ship's order could ever answer a task parked on it.
    if (!ship || ship->mainType != SA_MT_SHIP) return c.Answer(0);
    // The task waits on the ship before the story hears of the pieces, so
    // story code that ends the ship's order answers it.
    if (c.task) {
        ship->callerModule = static_cast<uint32_t>(c.callerModule);
        ship->callerHandle = c.task->id;
    }
    O_DecoupleShip(ship, c.Int(1), c.Int(2), c.Int(3));
    // Unlike the early exit, this path returns 1 without calling Answer, leaving the task parked
    // on the ship.
    return 1;
}

namespace {

// The sector an object is in (through its containers); null when none.
SectorObject* SectorOf(SectorObject* o) {
    // At most 64 containers are followed, so a deeper chain answers null.
    for (int32_t depth = 0; o && depth < 64; ++depth, o = o->container)
        if (o->mainType == SA_MT_SECTOR) return o;
    return nullptr;
}

// An in-game scene: its cut plays in a take of its own in the object's
// sector, placed at the object, before the story function runs with the
// take's id as its last argument (0 when the cut did not play), to stop or
// free it; the call answers what the function answers.
int32_t InGameScene(SectorObject* at, int32_t cutId, uint32_t storyObject, SE_Event function, int32_t argc,
                    int32_t* args) {
    // With no object, the position and matrix stay zero, no cut plays and the last argument is 0;
    // the story function still runs.
    const QelVector pos = at ? Obj_Position(at) : QelVector{};
    const QelMatrix matrix = at ? Obj_Matrix(at) : QelMatrix{};
    // args must hold argc words, with the last one reserved for the take id.
    args[argc - 1] = at ? SA_PlaySceneCut(SectorOf(at), cutId, &pos, &matrix) : 0;
    return SA_RunForAnswer(storyObject, function, argc, args);
}

}  // namespace

int32_t SACall_StartInGameScene(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    if (!o) return c.Answer(0);
    // Story arguments: the object's id, call arguments 1 to 3, and the take id that InGameScene
    // fills in.
    int32_t args[5] = {static_cast<int32_t>(o->id), c.Int(1), c.Int(2), c.Int(3), 0};
    return c.Answer(InGameScene(o, SA_IN_GAME_SCENE_CUT, o->eventObject, "CreatePCObject", 5, args));
}

// The second form plays its scene at the player's object.
int32_t SACall_StartInGameScene2(const SA_Call& c) {
    // Arguments 0 and 1, then the take id. Story object 0 is passed, and a missing root or player
    // still runs the function, with take 0.
    int32_t args[3] = {c.Int(0), c.Int(1), 0};
    SectorObject* player = g_SpaceRoot ? g_SpaceRoot->game.playerObject : nullptr;
    return c.Answer(InGameScene(player, SA_IN_GAME_SCENE2_CUT, 0, "CreateSceneShip", 3, args));
}

int32_t SACall_ReloadShipLasers(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    ShipData* ship = o ? O_ShipData(o) : nullptr;
    const TypeRecord* t = ship ? O_GetTypeRecord(o) : nullptr;
    if (t) {
        // Only ships with a type record are reloaded. The product is taken in 64 bits and clamped,
        // so an oversized maximum gives INT32_MAX.
        const int64_t energy = int64_t{t->field[SA_TF_SHIP_LASER_POWER_MAX]} * kLaserEnergyScale;
        ship->laserEnergy = static_cast<int32_t>(std::clamp<int64_t>(energy, INT32_MIN, INT32_MAX));
    }
    return c.Answer(0);
}

int32_t SACall_SetShipAtDockPort(const SA_Call& c) {
    SectorObject* station = c.Object(0);
    // Argument 2 of 0 means no ship. The answer is O_FindDockPort's, or 0 with no station.
    SectorObject* ship = c.Int(2) ? c.Object(2) : nullptr;
    return c.Answer(station ? O_FindDockPort(station, c.Int(1), ship) : 0);
}

int32_t SACall_StartDockPortAnim(const SA_Call& c) {
    // Argument 1 is passed first, ahead of the station, and arguments 2 and 3 follow it.
    if (SectorObject* station = c.Object(0)) O_SetDockPortAnim(c.Int(1), station, c.Int(2), c.Int(3));
    return c.Answer(0);
}

int32_t SACall_GetDockPortPosInst(const SA_Call& c) {
    SectorObject* station = c.Object(0);
    DockPortTable* table = station ? SA_GetObjectSlot(station) : nullptr;
    // Argument 2 goes where O_GetDockPortRendezvous passes the ship's subtype, so here the script
    // gives a ship type directly rather than a ship.
    const DockPortSlot* slot = table ? O_GetShipDockPortInst(c.Int(2), c.Int(1), table) : nullptr;
    return c.Answer(slot && slot->portInstance ? static_cast<int32_t>(slot->portInstance->id) : 0);
}

int32_t SACall_GetDockPortRendezvousPos(const SA_Call& c) {
    SectorObject* station = c.Object(0);
    SectorObject* ship = c.Object(2);
    QelVector at{};
    // Answers 0 rather than an array when either object is missing or the port has no rendezvous
    // point.
    if (!station || !ship || !O_GetDockPortRendezvous(station, c.Int(1), ship, &at)) return c.Answer(0);
    const int32_t out[3] = {at.x, at.y, at.z};
    return SACall_AnswerArray(c, out, 3);
}

int32_t SACall_FindNearestDockPortRendezvous(const SA_Call& c) {
    SectorObject* station = c.Object(0);
    SectorObject* ship = c.Object(2);
    // Argument 1 must be an array of port numbers; anything else answers kNoPort.
    auto* ports = const_cast<ScriptValue*>(c.Arg(1));
    if (!station || !ship || ports->tag != VARTYPE_ARRAY) return c.Answer(kNoPort);
    const QelVector from = Obj_Position(ship);
    int64_t best = kNoDistance;
    int32_t answer = kNoPort;
    const int32_t n = SV_ArraySize(ports);
    for (int32_t k = 0; k < n; ++k) {
        const ScriptValue* e = SV_ArrayRead(ports, k);
        // Non-integer entries and ports without a rendezvous point are skipped.
        if (!e || e->tag != VARTYPE_INTEGER) continue;
        QelVector at{};
        if (!O_GetDockPortRendezvous(station, e->i, ship, &at)) continue;
        const int64_t d = SA_VecDistance(&from, &at);
        // Only a strictly closer port replaces the best, so among equal distances the earlier
        // entry wins. For example, ports {3,5} both 400 away answer 3.
        if (d < best) {
            best = d;
            answer = e->i;
        }
    }
    return c.Answer(answer);
}

int32_t SACall_SetShipDockPortNr(const SA_Call& c) { return SetShipWord<&ShipData::PortIndex>(c); }

int32_t SACall_RestartObjectCut(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    // Only an object with an instance and a positive cut id restarts. The cut is rewound before
    // the job starts on the instance.
    J3D_Cut* cut = o && o->instance && o->cutId > 0 ? J3D_GetCut(o->cutId) : nullptr;
    if (cut) {
        J3D_CutResetPos(cut);
        J3D_JobStartInst(o->instance, 0, 0, cut, -1, 0);
    }
    return c.Answer(0);
}

int32_t SACall_ShowDummyExplosion(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    // Nothing shows for an object without an instance or with a negative body id.
    if (!o || !o->instance || o->instance->bodyId < 0) return c.Answer(0);
    EO_AttachEffect(static_cast<int32_t>(o->id), EO_KIND_DESTRUCTION, DummyExplosionEffect(o), o, nullptr, nullptr);
    // The sound plays only when O_IsAudible agrees; the effect is attached either way.
    if (O_IsAudible(o)) EO_PlayExplosionSound(o);
    return c.Answer(0);
}

int32_t SACall_DeleteAllEffects(const SA_Call& c) {
    SectorObject* o = c.Object(0);
    if (const SectorSpace* sector = o ? O_Sector(o) : nullptr) {
        // Both the space and galaxy scenes of argument 0's sector drop their explosion references.
        // An object with no sector does nothing.
        if (sector->spaceScene) EO_RemoveExplosionReferences(sector->spaceScene);
        if (sector->galaxyScene) EO_RemoveExplosionReferences(sector->galaxyScene);
    }
    return c.Answer(0);
}

int32_t SACall_SetClientDataFlags(const SA_Call& c) {
    // With no space root the flags are dropped, and the getter then answers 0.
    if (g_SpaceRoot) g_SpaceRoot->game.clientDataFlags = c.Int(0);
    return c.Answer(0);
}

int32_t SACall_GetClientDataFlags(const SA_Call& c) {
    return c.Answer(g_SpaceRoot ? g_SpaceRoot->game.clientDataFlags : 0);
}

int32_t SACall_SaveBackgroundTypes(const SA_Call& c) {
    SA_SaveBackgroundTypes();
    return c.Answer(0);
}

int32_t SACall_StartVideo(const SA_Call& c) { return c.Answer(SA_StartVideo(c.Int(0), c.Int(1))); }

int32_t SACall_StopVideo(const SA_Call& c) {
    SA_VideoRecord video{};
    // A negative lookup result means there is no such video, and nothing is released.
    if (SA_GetVideoById(c.Int(0), &video) >= 0) TC_ReleaseMovieTexture(video.movie, c.Int(1));
    return c.Answer(0);
}

// Argument 0 is written into the sector of each root-level object that has one; objects without a
// sector are passed over.
int32_t SACall_PauseVideo(const SA_Call& c) {
    // Every sector's screens keep their frames while the word is set.
    if (g_SpaceRoot)
        for (SectorObject* o = SA_ListFirst(&g_SpaceRoot->objects); o; o = SA_ListNext(o))
            if (SectorSpace* sector = O_Sector(o)) sector->trailing[9] = c.Int(0);
    return c.Answer(0);
}

int32_t SACall_FindVideo(const SA_Call& c) {
    SA_VideoRecord v{};
    if (SA_GetVideoById(c.Int(0), &v) < 0) return c.Answer(0);
    // An unknown id answers 0 instead of an array.
    const int32_t out[kVideoWords] = {v.movie, v.start[0], v.start[1], v.start[2], v.end[0], v.end[1], v.end[2]};
    return SACall_AnswerArray(c, out, kVideoWords);
}

int32_t SACall_GetSpawnInst(const SA_Call& c) {
    const SectorObject* o = c.Object(0);
    if (!o || !o->instance) return c.Answer(0);
    // Only direct child instances are searched, and the first whose body is SA_SPAWN_BODY is
    // answered.
    for (const Inst3D* k = B3D_First<Inst3D>(&o->instance->children); k; k = B3D_Next(k))
        if (k->bodyId == SA_SPAWN_BODY) return c.Answer(static_cast<int32_t>(k->id));
    return c.Answer(0);
}

int32_t SACall_TractorConnect(const SA_Call& c) {
    SectorObject* a = c.Object(0);
    // Argument 1 of 0 means only a is let go and nothing is linked.
    SectorObject* b = c.Int(1) ? c.Object(1) : nullptr;
    // Letting go runs story code, which may free either end: the free waits
    // for the pass.
    SA_Pass pass;
    if (a) O_TractorDisconnect(a);
    if (b) O_TractorDisconnect(b);
    // Both ends are cut loose from any earlier beams first, then b is linked to a with arguments 2
    // to 4.
    if (a && b) O_LinkObjects(b, a, c.Int(2), c.Int(3), c.Int(4));
    return c.Answer(0);
}

int32_t SACall_TractorDisconnect(const SA_Call& c) {
    // Lets go in both directions through O_TractorDisconnect.
    if (SectorObject* o = c.Object(0)) O_TractorDisconnect(o);
    return c.Answer(0);
}
