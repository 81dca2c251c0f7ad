/*
 * Launches missiles, moves objects between containers, records obstacles a ship must steer around,
 * sweeps bullets along their last move, traces segments through a sector and answers debris and
 * wreck questions about types. After a device reset it reloads scene resources and rebuilds
 * collision models down the object tree. Calls that can run story code open an SA_Pass and keep
 * object IDs, looking each object up again afterwards, because story code may kill or free objects
 * in between. Each bullet hit goes through g_SABulletHit, which can be replaced.
 */
#include "space/utility.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cockpit/effects.h"
#include "cockpit/ticker.h"
#include "scene/allocs.h"
#include "scene/caches.h"
#include "scene/geometry.h"
#include "scene/instcoll.h"
#include "scene/lists.h"
#include "scene/records.h"
#include "scene/smallops.h"
#include "scene/takes.h"
#include "scene/trees.h"
#include "space/behaviour.h"
#include "space/collisions.h"
#include "space/create.h"
#include "space/cutscene.h"
#include "space/detail.h"
#include "space/flight.h"
#include "space/helpers.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/typesdb.h"
#include "space/referrers.h"

namespace {

// A missile launched behind leaves at this speed plus a twentieth of its maximum.
constexpr int32_t kBehindSpeed = 5000;
// Floor for an aimed missile's speed: with a maximum speed of 3000 it still flies at 5000.
constexpr int32_t kAimedMinSpeed = 5000;
// Half-sizes of a missile's collision model (20.0, 10.0, 10.0).
constexpr int32_t kMissileModelA = 0x140000;
constexpr int32_t kMissileModelB = 0xa0000;
constexpr int32_t kMissileModelC = 0xa0000;
// A missile's size is 20 times its instance's total size, clamped to 32 bits.
constexpr int32_t kMissileSizeScale = 20;
// Shooters whose missiles leave straight: the player's own and those held.
constexpr uint32_t kShooterNoAim = SA_FLAG_PLAYER | SA_FLAG_HELD;
// Bits of the shooter's flags2 that the missile takes over; the missile's other flags2 bits are
// kept.
constexpr uint32_t kShooterCopiedFlags2 = 0x400;
// A ship clearing its carrier's hangar (course 30) ignores the carrier this close.
constexpr int16_t kCourseClearHangar = 30;
// A ship already on this course is not flagged as having an obstacle ahead, though the obstacle is
// still recorded.
constexpr int16_t kCourseAvoid = 18;
// A container on this course has its callback fired with kAnswerDone once it takes an object in.
constexpr int16_t kCourseCapture = 24;
// Distance from a gate below which a ship clearing its hangar ignores that gate.
constexpr int64_t kGateClearance = 88800;
// Both flags are set in the ship's flags by O_AddAvoidObstacle.
constexpr uint32_t kFlagAvoiding = 0x2000;
constexpr uint32_t kFlagObstacleAhead = 0x1000;
// Objects a bullet's sweep passes by: those out of the pair pass, and other bullets.
constexpr uint32_t kSweepExcluded = SA_FLAGS_NOT_COLLIDING | SA_FLAG_DRIFTING_KILL;
// Candidates are gathered in list order and gathering stops at this count before sorting, so a
// nearer object later in the list can be left out.
constexpr int32_t kSweepMaxHits = 32;
// Body given to both temporary trace instances.
constexpr int32_t kTraceBody = 195;
// Bullet type flags (field 22) that choose the collision model, and its sizes.
constexpr int32_t kBulletModelSimple = 0x2;
constexpr int32_t kBulletModelParts = 0x4;
constexpr int32_t kBulletModelFull = 0x8;
constexpr int32_t kBulletModelA = 26;
constexpr int32_t kBulletModelB = 27;
// Value passed to the container's callback after a capture.
constexpr int32_t kAnswerDone = 1;

// Null-safe; anything that is not a sector fails.
bool IsSector(const SectorObject* o) { return o && o->mainType == SA_MT_SECTOR; }

// Gives 0 both when the type has no record and when the field holds 0, so callers cannot tell the
// two apart.
int32_t Field(int32_t mainType, int32_t subType, int32_t field) {
    const TypeRecord* t = SA_GetTypeRecord(mainType, subType);
    return t ? t->field[field] : 0;
}

// The world axis of row r of an object's instance (unit, double).
void Axis(const SectorObject* o, int r, double out[3]) {
    // The matrix is stored four values per row, so r*4+k picks column k of row r; dividing by
    // QEL_FIX_ONE turns fixed point into a unit double. Row 2 serves as the forward axis
    // throughout.
    for (int k = 0; k < 3; ++k) out[k] = o->instance->matrix.m[r * 4 + k] / double(QEL_FIX_ONE);
}

// Where a target moving along its axis at its speed meets a missile of this
// speed leaving from `from`: its position after the time the missile needs
// to reach where it is now.
QelVector InterceptPoint(const QelVector& from, const SectorObject* target, int32_t speed) {
    const QelVector at = target->instance->pos;
    if (speed <= 0) return at;
    double forward[3];
    Axis(target, 2, forward);
    // A single estimate, not iterated: the time is the current distance over the missile speed. At
    // distance 10000 and speed 5000, t is 2, and the target is moved twice its speed along its
    // forward axis.
    const double t = double(SA_VecDistance(&from, &at)) / speed;
    // Clamping before the cast keeps a far-projected point from overflowing int32.
    auto clamp = [](double v) { return static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0)); };
    return QelVector{clamp(at.x + forward[0] * target->speed * t), clamp(at.y + forward[1] * target->speed * t),
                     clamp(at.z + forward[2] * target->speed * t), 0};
}

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A direction of 33-bit components brought into 32 bits (halved as needed).
QelVector Halved(int64_t x, int64_t y, int64_t z) {
    // Each halving keeps the direction, since all three components are halved together. A
    // difference of two int32 values is at most 2^32-1, so one halving brings it to INT32_MAX.
    while (std::max({std::abs(x), std::abs(y), std::abs(z)}) > INT32_MAX) {
        x /= 2;
        y /= 2;
        z /= 2;
    }
    return QelVector{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z), 0};
}

void FaceAngles(SectorObject* o) {
    // Rebuilds the instance matrix from the three rot angles; an object without an instance is
    // left as it is.
    if (o->instance) Qel_MatFromAngles(&o->instance->matrix, o->rot[0], o->rot[1], o->rot[2]);
}

void PlayLaunchSound(SectorObject* missile) {
    const int32_t sound = Field(missile->mainType, missile->subType, SA_TF_MISSILE_SOUND);
    // Plays only when the type's sound is positive, a 3D play hook is set, the missile has an
    // instance and O_KillSoundPlays agrees.
    if (sound > 0 && g_EOSoundLink.play3D && missile->instance && O_KillSoundPlays(missile))
        g_EOSoundLink.play3D(0, 0, sound, missile->instance);
}

// The path test: the obstacle lies ahead of the ship, within both sizes of its line of flight.
bool OnPath(const SectorObject* ship, const SectorObject* obstacle) {
    double forward[3];
    Axis(ship, 2, forward);
    const double d[3] = {double(obstacle->instance->pos.x) - ship->instance->pos.x,
                         double(obstacle->instance->pos.y) - ship->instance->pos.y,
                         double(obstacle->instance->pos.z) - ship->instance->pos.z};
    const double along = d[0] * forward[0] + d[1] * forward[1] + d[2] * forward[2];
    // An obstacle beside or behind the ship is never on its path.
    if (along <= 0.0) return false;
    // Squared distance from the line of flight, by Pythagoras. With forward (0,0,1) and
    // d=(30,0,40), along is 40 and across2 is 900; sizes 20 and 15 give a reach of 35, and
    // 900<1225, so the obstacle is on the path.
    const double across2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - along * along;
    const double reach = double(ship->size) + obstacle->size;
    return across2 < reach * reach;
}

// The avoidance test: another live object in space that is no shot.
bool Avoidable(const SectorObject* ship, const SectorObject* obstacle) {
    return obstacle != ship && obstacle->instance && !(obstacle->flags & SA_FLAG_KILLED) &&
           obstacle->mainType != SA_MT_BULLET && obstacle->mainType != SA_MT_MISSILE;
}

// A ship clearing its carrier's hangar, still close to the carrier.
bool LeavingCarrier(SectorObject* ship, const SectorObject* obstacle) {
    const ShipData* d = O_ShipData(ship);
    // The exemption holds only on course 30 and only for the ship's own parent.
    if (d->CourseType != kCourseClearHangar || obstacle != ship->parent) return false;
    const int64_t distance = SA_VecDistance(&ship->instance->pos, &obstacle->instance->pos);
    if (obstacle->mainType == SA_MT_GATE) return distance < kGateClearance;
    if (Obj_IsDockOrFactory(obstacle) || obstacle->mainType == SA_MT_SHIP)
        return distance * 10 < int64_t{obstacle->size} * 8;
    return false;
}

// A hit is kept by its distance along the sweep and its ID, not a pointer, because earlier hits
// may free the object.
struct SweepHit {
    double along;
    uint32_t id;
};

// Adapter for B3D_InstForTree; the two extra arguments are ignored.
void BuildFull(Inst3D* inst, intptr_t, intptr_t) { B3D_CollBuildModel(inst, 0); }

// Builds the collision model that suits the object's main type; objects without an instance are
// skipped.
void RebuildInstance(SectorObject* o) {
    Inst3D* inst = o->instance;
    if (!inst) return;
    switch (o->mainType) {
        case SA_MT_BULLET: {
            const int32_t flags = Field(o->mainType, o->subType, SA_TF_BULLET_FLAGS);
            const int32_t a = Field(o->mainType, o->subType, kBulletModelA);
            const int32_t b = Field(o->mainType, o->subType, kBulletModelB);
            const BulletData* data = O_BulletData(o);
            const int32_t radius = data ? data->radius : 0;
            // When several type bits are set, simple wins over parts, and parts over full; with
            // none set the simple model is built.
            if (flags & kBulletModelSimple) B3D_CollBuildModelSimple(inst, a, b, radius);
            else if (flags & kBulletModelParts) B3D_CollBuildModelOcta(inst, a, b, radius);
            else if (flags & kBulletModelFull) B3D_CollBuildModel(inst, 0);
            else B3D_CollBuildModelSimple(inst, a, b, radius);
            break;
        }
        case SA_MT_MISSILE:
            // A missile is rebuilt only if its instance already carries a collision model.
            if (inst->flags & INST_COLLISION_MODEL)
                B3D_CollBuildModelOcta(inst, kMissileModelA, kMissileModelB, kMissileModelC);
            break;
        case SA_MT_SPECIAL: B3D_CollBuildModel(inst, 0); break;
        case SA_MT_SUN:
        // Suns and sectors get no collision model.
        case SA_MT_SECTOR: break;
        // Every instance in the object's tree gets a full model through BuildFull.
        default: B3D_InstForTree(inst, BuildFull, 0, 0); break;
    }
    // The effect on a collidable instance is made for the device as well.
    if ((inst->flags & INST_COLLISION_MODEL) && inst->overrideEffect)
        B3D_InstSetOverrideEffect(inst, inst->overrideEffect);
}

// The objects whose children the refresh walks too.
QelList* RefreshedChildren(SectorObject* o) {
    // Ships, sectors, gates and objects flagged as holders are walked into; every other object
    // stops the recursion.
    const bool walks = o->mainType == SA_MT_SHIP || o->mainType == SA_MT_SECTOR || o->mainType == SA_MT_GATE ||
                       (o->flags & SA_FLAG_HOLDER);
    return walks ? O_GetChildList(o) : nullptr;
}

// -1 marks a main type without a scene resource field, and the caller then loads nothing.
int32_t ResourceField(int32_t mainType) {
    switch (mainType) {
        case SA_MT_BULLET: return SA_TF_BULLET_SCENE_RESOURCE;
        case SA_MT_DOCK:
        case SA_MT_FACTORY: return SA_TF_STATION_SCENE_RESOURCE;
        case SA_MT_SHIP: return SA_TF_SHIP_SCENE_RESOURCE;
        case SA_MT_MISSILE: return SA_TF_MISSILE_SCENE_RESOURCE;
        default: return -1;
    }
}

}  // namespace

// Called once for each hit O_SweepBullet finds; defaults to S_CollisionObjects.
SA_BulletHitFn g_SABulletHit = S_CollisionObjects;

// ---------------------------------------------------------------- missiles

namespace {

// The launch; the missile's ID, or 0. What story code frees meanwhile keeps
// its memory until the launch's pass ends.
uint32_t Launch(SectorObject* shooter, SectorObject* target, int32_t behind, int32_t missileSubType,
                int32_t launchFlags, int32_t value) {
    const TypeRecord* type = SA_GetTypeRecord(SA_MT_MISSILE, missileSubType);
    if (!shooter || !shooter->instance || !type) return 0;
    // Only the low eight bits of the flags field count.
    const int32_t typeFlags = type->field[SA_TF_MISSILE_FLAGS] & 0xff;
    // A non-seeking missile needs a target. A seeking, non-aimed missile given a target that is no
    // enemy takes the nearest enemy in range instead, and fails if there is none. A seeking
    // missile with no target is launched untargeted.
    if (!(typeFlags & SA_MISSILE_SEEKS)) {
        if (!target) return 0;
    } else if (target && !(typeFlags & SA_MISSILE_AIMED) && !SA_IsEnemy(shooter, target)) {
        target = O_FindNearestEnemyOf(shooter, SA_MISSILE_SEEK_RANGE);
        if (!target) return 0;
    }
    // The pass opens before allocation, so it covers every story call below.
    SA_Pass pass;
    SectorObject* missile = O_AllocObject(SA_TypeCode(SA_MT_MISSILE, missileSubType));
    if (!missile) return 0;
    // IDs are taken before any story code can run, since the pointers may not outlive it.
    const uint32_t missileId = missile->id;
    const uint32_t shooterId = shooter->id;
    const uint32_t targetId = target ? target->id : 0;
    MissileData* data = O_MissileData(missile);
    if (data) {
        data->armed = 1;
        data->launcher = shooter;
        data->target = target;
        SA_NoteReference(missile, shooter);
        SA_NoteReference(missile, target);
        data->launchTime = SA_Now();
    }
    missile->flags2 |= shooter->flags2 & kShooterCopiedFlags2;
    missile->group = shooter->group;
    const int32_t maxSpeed = O_GetMaxSpeed(missile);
    if (behind) {
        // Adds half of the 16-bit range to the first angle and negates the second, both wrapped to
        // 0..65535; the roll is kept.
        missile->rot[0] = static_cast<int32_t>((static_cast<uint32_t>(shooter->rot[0]) - 32768u) & 0xffffu);
        missile->rot[1] = static_cast<int32_t>((0u - static_cast<uint32_t>(shooter->rot[1])) & 0xffffu);
        missile->rot[2] = shooter->rot[2];
        // With a maximum speed of 40000, a missile launched behind leaves at 2000+5000=7000, and
        // one launched ahead at 2000 plus the shooter's speed.
        missile->speed = Clamp32(int64_t{maxSpeed} / 20 + kBehindSpeed);
    } else {
        for (int i = 0; i < 3; ++i) missile->rot[i] = shooter->rot[i];
        missile->speed = Clamp32(int64_t{maxSpeed} / 20 + shooter->speed);
    }
    for (int i = 0; i < 3; ++i) missile->rotSpeed[i] = 0;
    for (int i = 0; i < 4; ++i) missile->flight[i] = shooter->flight[i];
    if (Inst3D* inst = missile->instance) {
        // A type with a cut gets its cut scene set up before the model is built.
        if (SA_GetTypeCut(missile->mainType, missile->subType) > 0) O_InitCutScene(missile);
        missile->size = Clamp32(int64_t{kMissileSizeScale} * B3D_InstGetTotalSize(inst));
        B3D_CollBuildModelOcta(inst, kMissileModelA, kMissileModelB, kMissileModelC);
        // Placed a quarter of the shooter's size along the shooter's forward axis, ahead or
        // behind: a size of 400 puts it 100 units away.
        const QelVector offset{0, 0, (behind ? -1 : 1) * (shooter->size / 4), 0};
        inst->pos = O_LocalToWorld(&shooter->instance->pos, &shooter->instance->matrix, &offset, QEL_FIX_ONE);
    }
    // Never wants to fly slower than its maximum, even when launched faster.
    missile->desiredSpeed = std::max(missile->speed, O_GetMaxSpeed(missile));
    FaceAngles(missile);
    // Only aimed types against an instanced target turn toward the intercept, and never when the
    // shooter is the player or held.
    if (target && target->instance && missile->instance && (typeFlags & SA_MISSILE_AIMED) &&
        !(shooter->flags & kShooterNoAim)) {
        // This speed overrides the launch speed worked out above.
        missile->speed = missile->desiredSpeed = std::max(maxSpeed, kAimedMinSpeed);
        const QelVector meet = InterceptPoint(missile->instance->pos, target, missile->speed);
        const QelVector way =
            Halved(int64_t{meet.x} - missile->instance->pos.x, int64_t{meet.y} - missile->instance->pos.y,
                   int64_t{meet.z} - missile->instance->pos.z);
        // When the intercept falls on the missile itself, the shooter's angles are kept.
        if (way.x || way.y || way.z) {
            Qel_AnglesFromVector(&way, &missile->rot[0], &missile->rot[1]);
            missile->rot[2] = 0;
            FaceAngles(missile);
        }
    }
    // The value is cut down to 16 bits.
    if (data) data->launchValue = static_cast<int16_t>(value);
    O_SetContainer(missile, shooter->container);
    // Story code may kill or free any of the three from here on (the move
    // into the container runs the missile's detail switch): each is looked up
    // again before it is used or told.
    missile = SA_FindAgain(missileId);
    // A missile freed by the story run of the move reports a failed launch.
    if (!missile) return 0;
    PlayLaunchSound(missile);
    // Only counted launches add to the game tally and mark the missile.
    if (launchFlags & SA_LAUNCH_COUNTED) {
        if (g_SpaceRoot) ++g_SpaceRoot->game.missilesFired;
        missile->flags2 |= SA_FLAG2_COUNTED_MISSILE;
    }
    shooter = SA_LookupObject(shooterId);
    // The shooter's story receives the missile subtype; a shooter freed in the meantime is not
    // told.
    if (shooter && shooter->eventObject) SA_RunStory(shooter->eventObject, "MissileLaunched", 1, &missileSubType);
    SectorObject* told = targetId ? SA_LookupObject(targetId) : nullptr;
    // A target that is gone, killed or without an event object is not alerted; the alert carries
    // the missile ID and the shooter ID.
    if (told && told->eventObject && !(told->flags & SA_FLAG_KILLED)) {
        const int32_t args[2] = {static_cast<int32_t>(missileId), static_cast<int32_t>(shooterId)};
        SA_RunStory(told->eventObject, "MissileAlert", 2, args);
    }
    if (SectorObject* m = SA_FindAgain(missileId)) INS_NotifyMissileAlert(m);
    return missileId;
}

}  // namespace

// Gives null both when the launch failed and when story code killed the missile before it
// returned.
SectorObject* O_LaunchMissile(SectorObject* shooter, SectorObject* target, int32_t behind, int32_t missileSubType,
                              int32_t launchFlags, int32_t value) {
    const uint32_t id = Launch(shooter, target, behind, missileSubType, launchFlags, value);
    SectorObject* missile = id ? SA_LookupObject(id) : nullptr;
    return missile && !(missile->flags & SA_FLAG_KILLED) ? missile : nullptr;
}

// ---------------------------------------------------------------- containers

int32_t O_MoveIntoContainer(SectorObject* container, SectorObject* object) {
    // Gives 1 when the object was moved and 0 when it was refused or freed.
    if (!O_CanContain(container, object)) return 0;
    if (object->mainType == SA_MT_LASER && container->mainType == SA_MT_SHIP) {
        // A ship holds at most its type's laser count; 0 or less means no limit. The moved laser
        // itself is not counted, so moving a laser already inside is not refused. With 2 slots and
        // 2 other lasers, a third is refused.
        const int32_t slots = Field(container->mainType, container->subType, SA_TF_SHIP_LASER_COUNT);
        if (slots > 0) {
            int32_t used = 0;
            for (SectorObject* c = SA_ListFirst(O_GetChildList(container)); c; c = SA_ListNext(c))
                if (c->mainType == SA_MT_LASER && c != object) ++used;
            if (used >= slots) return 0;
        }
    }
    SA_Pass pass;
    SectorObject* from = object->container;
    // Leaving runs only when the container changes.
    if (from != container) O_LeaveSector(object);
    // The story code of the leave may free either: a freed container takes
    // nothing in, and the object goes back where it was.
    if (!SA_ObjectAlive(object)) return 0;
    if (!SA_ObjectAlive(container)) {
        O_EnterContainer(object, from);
        return 0;
    }
    // The object is unlinked from whatever list holds it and appended last among the container's
    // children.
    SA_ListUnlink(object);
    SA_ListAddTail(O_GetChildList(container), object);
    object->container = container;
    if (const ShipData* ship = O_ShipData(container); ship && ship->CourseType == kCourseCapture)
        SA_FireObjectCallback(container, kAnswerDone);
    return 1;
}

// ---------------------------------------------------------------- obstacles

void O_AddAvoidObstacle(SectorObject* ship, SectorObject* obstacle, int32_t value) {
    // The order matters: cheap validity checks, then the hangar exemption, then the path test;
    // only obstacles on the path are flagged or recorded.
    ShipData* d = O_ShipData(ship);
    if (!d || !obstacle || !ship->instance || !Avoidable(ship, obstacle)) return;
    if (LeavingCarrier(ship, obstacle)) return;
    if (!OnPath(ship, obstacle)) return;
    // The ahead flag is set even when the list is full.
    if (d->CourseType != kCourseAvoid) ship->flags |= kFlagObstacleAhead;
    // A full list, or a negative count, records nothing and leaves kFlagAvoiding unchanged.
    if (d->avoidCount < 0 || d->avoidCount >= SA_AVOID_MAX) return;
    d->avoidObjects[d->avoidCount] = obstacle;
    // The reference is noted so the stored pointer can be dealt with if the obstacle goes away.
    SA_NoteReference(ship, obstacle);
    d->avoidValues[d->avoidCount] = value;
    ++d->avoidCount;
    ship->flags |= kFlagAvoiding;
}

// ---------------------------------------------------------------- bullets

int32_t O_SweepBullet(SectorObject* bullet) {
    // Without data, an instance or a container child list, nothing is swept and 0 is returned.
    BulletData* data = O_BulletData(bullet);
    if (!data || !bullet->instance || !O_GetChildList(bullet->container)) return 0;
    // The way is the one its last move covered: this frame's step has not
    // run yet, and after a hitch it reaches far behind the shot, past its
    // gun to whatever flies there. A shot not moved yet sweeps only where
    // it is.
    const double length = double(SA_GetTypeSpeed(bullet->mainType, bullet->subType)) * bullet->lastStep / 1000.0;
    double forward[3];
    Axis(bullet, 2, forward);
    const QelVector& end = bullet->instance->pos;
    const double start[3] = {end.x - forward[0] * length, end.y - forward[1] * length, end.z - forward[2] * length};
    std::vector<SweepHit> hits;
    for (SectorObject* o = SA_ListFirst(O_GetChildList(bullet->container)); o; o = SA_ListNext(o)) {
        // The shot, its owner, objects without instances and excluded objects are never hit.
        if (o == bullet || o == data->owner || !o->instance || (o->flags & kSweepExcluded)) continue;
        const double d[3] = {o->instance->pos.x - start[0], o->instance->pos.y - start[1],
                             o->instance->pos.z - start[2]};
        // Clamping the projection picks the nearest point on the segment, so an object behind the
        // start is measured from the start.
        const double along = std::clamp(d[0] * forward[0] + d[1] * forward[1] + d[2] * forward[2], 0.0, length);
        double gap2 = 0.0;
        for (int k = 0; k < 3; ++k) gap2 += (d[k] - forward[k] * along) * (d[k] - forward[k] * along);
        const double reach = double(o->size) + data->radius;
        // Hit when the object's centre lies within its size plus the bullet radius of the segment.
        if (gap2 >= reach * reach) continue;
        hits.push_back(SweepHit{along, o->id});
        if (static_cast<int32_t>(hits.size()) >= kSweepMaxHits) break;
    }
    // Nearest first along the way; the stable sort keeps list order among equal distances.
    std::stable_sort(hits.begin(), hits.end(), [](const SweepHit& a, const SweepHit& b) { return a.along < b.along; });
    SA_Pass pass;
    const uint32_t bulletId = bullet->id;
    int32_t handled = 0;
    for (const SweepHit& hit : hits) {
        // The hits before ran story code: what it freed or ended is found no more.
        if (SA_FindAgain(bulletId) != bullet || (bullet->flags & SA_FLAG_KILLED)) break;
        SectorObject* o = SA_FindAgain(hit.id);
        if (!o || (o->flags & SA_FLAG_KILLED)) continue;
        // Counts every hit dispatched, whatever the handler does with it.
        g_SABulletHit(bullet, o);
        ++handled;
    }
    return handled;
}

// ---------------------------------------------------------------- traces

uint32_t O_FastTrace(SectorObject* sector, const QelVector* a, const QelVector* b, int32_t forced) {
    // Returns the ID of the first object hit, or 0.
    if (!IsSector(sector) || !a || !b) return 0;
    // Both temporary instances are freed at the end whichever way the trace goes.
    Inst3D* from = B3D_AllocInst();
    Inst3D* to = B3D_AllocInst();
    uint32_t answer = 0;
    QelMatrix along{};
    // When no matrix can be formed along the way, as when both ends coincide, the identity is
    // used.
    const QelVector way = Halved(int64_t{b->x} - a->x, int64_t{b->y} - a->y, int64_t{b->z} - a->z);
    if (!O_MatrixAlong(way.x, way.y, way.z, &along)) Qel_MatIdentity(&along);
    if (from && to) {
        const QelVector* ends[2] = {a, b};
        Inst3D* insts[2] = {from, to};
        for (int i = 0; i < 2; ++i) {
            B3D_InstSetBody(insts[i], kTraceBody);
            insts[i]->pos = insts[i]->worldPos = QelVector{ends[i]->x, ends[i]->y, ends[i]->z, 0};
            insts[i]->matrix = insts[i]->worldMatrix = along;
        }
        for (SectorObject* o = SA_ListFirst(O_GetChildList(sector)); o; o = SA_ListNext(o)) {
            const int16_t m = o->mainType;
            // Only these main types block a trace; bullets, missiles, lasers and the like are
            // passed through.
            const bool traced = m == SA_MT_DOCK || m == SA_MT_FACTORY || m == SA_MT_SHIP || m == SA_MT_ASTEROID ||
                                m == SA_MT_GATE || m == SA_MT_SPECIAL || (m >= SA_MT_DEBRIS && m <= SA_MT_SHIP_WRECK);
            // The first object in list order that collides is reported, not necessarily the
            // nearest.
            if (traced && o->instance && B3D_CollUpdateInst(forced, from, to, o->instance)) {
                answer = o->id;
                break;
            }
        }
    }
    if (from) B3D_InstFree(from);
    if (to) B3D_InstFree(to);
    return answer;
}

int32_t O_TypeCreatesDebris(int32_t mainType, int32_t subType) {
    if (mainType != SA_MT_ASTEROID && mainType != SA_MT_DEBRIS) return 0;
    const TypeRecord* t = SA_GetTypeRecord(mainType, subType);
    const int32_t cut = t ? t->field[SA_TF_DEBRIS_CUT] : 0;
    // Needs a positive cut and a flagged part A in the effect; the answer is whether the cut
    // preloads.
    if (cut <= 0 || !EO_EffectHasFlaggedPartA(subType, mainType)) return 0;
    return J3D_CutPreload(cut) ? 1 : 0;
}

int32_t O_GetTypeWreckType(int32_t mainType, int32_t subType) {
    // A wreck type stands beside the type it is the wreck of, under the same subtype.
    const int32_t wreck = SA_GetWreckMainType(mainType);
    // A wreck type exists only when the wreck main type has an entry at this subtype; otherwise 0.
    if (wreck < 0 || subType < 0 || subType >= g_TypeDB.counts[wreck]) return 0;
    return SA_TypeCode(wreck, subType);
}

int32_t O_TypeCreatesWreck(int32_t mainType, int32_t subType) {
    if (!O_GetTypeWreckType(mainType, subType)) return 0;
    // A wreck is also made only when the effect flags part B.
    return EO_EffectHasFlaggedPartB(subType, mainType) ? 1 : 0;
}

// ---------------------------------------------------------------- device reset

void O_ReloadTypeResources(SectorObject* object) {
    // Only objects without an instance load their body, and children are walked recursively
    // whatever the parent did.
    if (!object) return;
    const int32_t field = ResourceField(object->mainType);
    if (!object->instance && field >= 0) {
        const int32_t resource = Field(object->mainType, object->subType, field);
        if (resource > 0) B3D_GetBody(resource);
    }
    if (QelList* children = RefreshedChildren(object))
        for (SectorObject* c = SA_ListFirst(children); c; c = SA_ListNext(c)) O_ReloadTypeResources(c);
}

// Rebuilds the object, then recursively its walked children.
void O_RebuildCollisionTree(SectorObject* object) {
    if (!object) return;
    RebuildInstance(object);
    if (QelList* children = RefreshedChildren(object))
        for (SectorObject* c = SA_ListFirst(children); c; c = SA_ListNext(c)) O_RebuildCollisionTree(c);
}

// Starts from each top-level object of the space root.
void O_RebuildAllCollision() {
    if (!g_SpaceRoot) return;
    for (SectorObject* o = SA_ListFirst(&g_SpaceRoot->objects); o; o = SA_ListNext(o)) O_RebuildCollisionTree(o);
}

// Resources are reloaded first, so the collision rebuild that follows sees them.
void SA_RefreshAfterDeviceReset() {
    if (!g_SpaceRoot) return;
    for (SectorObject* o = SA_ListFirst(&g_SpaceRoot->objects); o; o = SA_ListNext(o)) O_ReloadTypeResources(o);
    O_RebuildAllCollision();
}
