/*
 * Fires a shooter's gun groups. Each laser in the group that is unlocked, reloaded, paid for from
 * the ship's energy pool and, for ammunition, allowed by the story spawns a bullet at its muzzle,
 * aimed at the target when the target is in the aim cone or in turret range. O_PositionBeamBullet
 * stretches beam bullets from their gun toward their target, O_UpdateTurrets ends turret orders
 * and fires each targeted turret through O_GetTurretFiringMask and O_FireLasers, and
 * O_RechargeObject refills laser pools and shields from the time that has passed. Story calls can
 * free objects, so after each one the shooter, laser and target are found again by id before they
 * are touched. Laser energy is kept in thousandths of a whole unit throughout.
 */
#include "space/weapons.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/fixmath.h"
#include "base/log.h"
#include "base/random.h"
#include "cockpit/effects.h"
#include "scene/caches.h"
#include "scene/jobs.h"
#include "scene/records.h"
#include "space/collisions.h"
#include "space/create.h"
#include "space/cutscene.h"
#include "space/flight.h"
#include "space/helpers.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/orders.h"
#include "space/queries.h"
#include "space/typesdb.h"
#include "space/referrers.h"
#include "system/clock.h"

namespace {

// Reload delay used when a laser type gives zero or a negative reload; Ready and O_FireLasers
// apply the same fallback, so the ramp and the next-shot time agree.
constexpr int32_t kDefaultReload = 1000;
// Upper bound on the clock difference one recharge credits, so a long pause cannot refill
// everything at once; a backward clock is clamped to 0.
constexpr int32_t kMaxRechargeStep = 1000;
// Bound on the tractor-chain links one release follows, so a chain that loops back on itself still
// ends.
constexpr int32_t kTractorChainMax = 64;

// Saturates a 64-bit intermediate to the int32 range before it is stored, e.g. 3,000,000,000
// becomes INT32_MAX.
int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

// Type fields of a type looked up by main and sub type, or null when the database has no such
// record; callers test for null before indexing.
const int32_t* Fields(int32_t mainType, int32_t subType) {
    const TypeRecord* t = SA_GetTypeRecord(mainType, subType);
    return t ? t->field : nullptr;
}

// One field of an object's own type, or 0 when the object has no type record, so missing data
// reads as zero reload, energy or speed.
int32_t TypeField(const SectorObject* o, int32_t field) {
    const TypeRecord* t = O_GetTypeRecord(o);
    return t ? t->field[field] : 0;
}

// A null object counts as killed, so one test covers both a missing pointer and the kill flag.
bool Killed(const SectorObject* o) { return !o || (o->flags & SA_FLAG_KILLED); }

// The number of gun groups: a ship's turrets; a station fires with one group.
int32_t GroupCount(const SectorObject* shooter) {
    return shooter->mainType == SA_MT_SHIP ? SA_GetShipTurretCount(shooter) : 1;
}

// The lasers of a gun group, in child-list order.
std::vector<SectorObject*> GroupLasers(SectorObject* shooter, int32_t group) {
    std::vector<SectorObject*> lasers;
    // Only laser children whose type data names this slot belong to the group; a laser's index in
    // the result is the bit that firing masks use for it.
    for (SectorObject* c = SA_FirstChild(shooter); c; c = SA_ListNext(c)) {
        const LaserData* d = c->mainType == SA_MT_LASER ? static_cast<const LaserData*>(c->typeData) : nullptr;
        if (d && d->slot == group) lasers.push_back(c);
    }
    return lasers;
}

// The third row of the instance matrix is the forward axis in 16.16, the row FacingMatrix fills
// from the direction.
QelVector Forward(const SectorObject* o) {
    const QelMatrix& m = o->instance->matrix;
    return QelVector{m.m[8], m.m[9], m.m[10], 0};
}

// A matrix whose forward (third) row is the unit direction.
QelMatrix FacingMatrix(const QelVector& dir) {
    // The 16.16 direction becomes doubles and is used as a unit vector, so the input must already
    // have length 65,536.
    const double f[3] = {dir.x / 65536.0, dir.y / 65536.0, dir.z / 65536.0};
    double up[3] = {0, 1, 0};
    // When the direction is within about 8 degrees of straight up or down, a cross product with
    // the world up would be near zero, so the x axis serves as up instead.
    if (std::fabs(f[1]) > 0.99) up[0] = 1, up[1] = 0;
    // Right is up × forward, normalised; up is then rebuilt as forward × right, which makes the
    // three rows orthonormal.
    double r[3] = {up[1] * f[2] - up[2] * f[1], up[2] * f[0] - up[0] * f[2], up[0] * f[1] - up[1] * f[0]};
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (double& c : r) c /= len;
    const double u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    QelMatrix m;
    Qel_MatIdentity(&m);
    // Rows starting at 0, 4 and 8 take the right, up and forward axes, rounded back to 16.16;
    // everything else stays as Qel_MatIdentity set it.
    for (int k = 0; k < 3; ++k) {
        m.m[k] = static_cast<int32_t>(std::lround(r[k] * 65536));
        m.m[4 + k] = static_cast<int32_t>(std::lround(u[k] * 65536));
        m.m[8 + k] = static_cast<int32_t>(std::lround(f[k] * 65536));
    }
    return m;
}

// Whether the laser may fire now, and the energy (thousandths) it takes.
bool Ready(SectorObject* laser, int32_t mode, int64_t* energy) {
    const LaserData* d = static_cast<const LaserData*>(laser->typeData);
    int32_t delay = TypeField(laser, SA_TF_LASER_RELOAD);
    if (delay <= 0) delay = kDefaultReload;
    // One full shot's energy in thousandths, e.g. a type energy of 5 costs 5,000.
    const int64_t full = int64_t{TypeField(laser, SA_TF_LASER_ENERGY)} * 1000;
    const int32_t now = SA_Now();
    if (mode & SA_FIRE_RAMP) {
        // The energy a shot needs grows with the time since the last one.
        int64_t since = d->nextShot == 0 ? delay : S_ClockDiff(now, d->nextShot) + delay;
        // The clamp limits a long wait to one full shot and a shot still far off to zero; e.g.
        // with delay 1000 and now 400 before nextShot, since is -400 + 1000 = 600 and the cost is
        // 60% of full. A laser that never fired pays the full cost, and in ramp mode the laser is
        // always ready.
        since = std::clamp<int64_t>(since, 0, delay);
        *energy = full * since / delay;
        return true;
    }
    *energy = full;
    // Without the ramp the full cost applies, and a laser that never fired (nextShot 0) or whose
    // reload time has come is ready.
    return d->nextShot == 0 || SA_TimeReached(d->nextShot);
}

// Whether the target is aimed at: within the aim cone, or the turret test passes.
bool Aims(SectorObject* shooter, SectorObject* target, int32_t group, int32_t mode) {
    // A target that is gone, has no instance or sits in another container is not aimed at, so the
    // shot leaves along the shooter's forward axis.
    if (Killed(target) || !target->instance || target->container != shooter->container) return false;
    if (O_GetAlignment(shooter, &target->instance->pos) >= SA_AIM_CONE) return true;
    return (mode & SA_FIRE_TURRET) && O_IsTargetInFiringRangeOfTurret(shooter, target, group, nullptr, nullptr);
}

// A bullet with its own step flies the first path of the cut its type names
// as its scene resource, from the moment it leaves the gun.
void StartPath(SectorObject* bullet, const int32_t* bf) {
    const int32_t cutId = bf ? bf[SA_TF_BULLET_SCENE_RESOURCE] : 0;
    // A cut id of 0 or below, or one that does not resolve, starts no path.
    J3D_Cut* cut = cutId > 0 ? J3D_GetCut(cutId) : nullptr;
    if (cut) J3D_JobStartInst(bullet->instance, 0, 0, cut, -1, 0);
}

// Where the shooter's n-th laser sits in its body: its laser component, or
// the centre when the body has none.
QelVector GunPlace(const SectorObject* shooter, size_t n) {
    const ComponentRecord* lasers = SA_FindTypeEntry(0, shooter->instance->bodyId);
    // A body without a laser component, with a negative count or with n past its entries gives the
    // zero vector, the body's centre.
    if (!lasers || !lasers->entries || n >= static_cast<size_t>(std::max<int16_t>(lasers->count, 0))) return {};
    QelVector place = lasers->entries[n].position;
    place.w = 0;
    return place;
}

// Spawns one bullet and returns it, or null when allocation fails or the story run by the
// container move took the shooter away. The direction is the shooter's forward axis or, when
// aimed, the line from the gun to the target, then jittered per axis and renormalised.
SectorObject* Shoot(SectorObject* shooter, SectorObject* target, int32_t group, int32_t bulletType, bool aimed,
                    int32_t mode, const QelVector& muzzle) {
    const int32_t* bf = Fields(SA_MT_BULLET, bulletType);
    // The shot leaves the gun, in front of the cockpit: from the centre it
    // would fly through the pilot's view.
    QelVector turned, gun;
    Qel_MatMulVec(&shooter->instance->matrix, &muzzle, &turned);
    Fx_VecAdd(&shooter->instance->pos, &turned, &gun);
    gun.w = 0;
    QelVector unit = Forward(shooter);
    if (aimed) unit = O_UnitDirection(&gun, &target->instance->pos);
    // Each axis gets its own random offset bounded by SA_AIM_SPREAD; against a unit of 65,536 an
    // offset of 524 tilts an axis by about 0.8 percent.
    const int32_t spread[3] = {Qel_Random(2 * SA_AIM_SPREAD + 1) - SA_AIM_SPREAD,
                               Qel_Random(2 * SA_AIM_SPREAD + 1) - SA_AIM_SPREAD,
                               Qel_Random(2 * SA_AIM_SPREAD + 1) - SA_AIM_SPREAD};
    const QelVector dir = O_SpreadDirection(unit, spread);
    SectorObject* bullet = O_AllocObject(SA_TypeCode(SA_MT_BULLET, bulletType));
    if (!bullet) return nullptr;
    // Ids are taken before the container move so that the objects can be found again after its
    // story code.
    const uint32_t shooterId = shooter->id, targetId = target ? target->id : 0;
    SectorObject* container = shooter->container;
    O_SetContainer(bullet, container);
    // The move runs the bullet's detail switch, whose story code may have
    // freed the shooter, the target or an instance of either.
    if (!bullet->instance || bullet->container != container || SA_FindAgain(shooterId, container) != shooter) {
        O_DeleteSectorObject(bullet);
        return nullptr;
    }
    // A target freed by the story is dropped from the bullet's target, but the bullet keeps the
    // direction already chosen toward it.
    if (aimed && SA_FindAgain(targetId) != target) aimed = false;
    bullet->instance->pos = gun;
    bullet->instance->matrix = FacingMatrix(dir);
    // Besides the gun-shot mark, the bullet inherits only the shooter's SA_FLAG2_SHOOTER_MARK bit.
    bullet->flags2 |= SA_FLAG2_GUN_SHOT | (shooter->flags2 & SA_FLAG2_SHOOTER_MARK);
    const int64_t speed = bf ? bf[SA_TF_BULLET_SPEED] : 0;
    // Scalar speed is the type's speed plus the shooter's, saturated; a type without fields fires
    // at the shooter's own speed.
    bullet->speed = bullet->desiredSpeed = Clamp32(speed + shooter->speed);
    // Movement keeps a bullet's velocity: its own speed along the aim plus the shooter's motion.
    const int32_t aim[3] = {dir.x, dir.y, dir.z};
    // Each component is a rounded 16.16 product, e.g. speed 1000 along a component of 32,768 gives
    // (32,768,000 + 32,768) >> 16 = 500, to which the shooter's velocity is added.
    for (int k = 0; k < 3; ++k)
        bullet->instance->velocity[k] = Clamp32(((speed * aim[k] + 0x8000) >> 16) + shooter->instance->velocity[k]);
    for (int k = 0; k < 3; ++k) bullet->drift[k] = shooter->drift[k];
    bullet->lastMoveTime = SA_Now();
    if (BulletData* b = O_BulletData(bullet)) {
        // Every pointer the bullet keeps to another object or instance is registered through
        // SA_NoteReference or SA_NoteInstance; the target is null when the shot was not aimed.
        b->owner = shooter;
        b->target = aimed ? target : nullptr;
        SA_NoteReference(bullet, b->owner);
        SA_NoteReference(bullet, b->target);
        b->lifetime = bf ? bf[SA_TF_BULLET_LIFETIME] : 0;
        // Expiry is the lifetime counted from now; O_PositionBeamBullet reads both to fade beams.
        b->expiryTime = SA_TimeAfter(b->lifetime);
        b->typeFlags = bf ? static_cast<uint32_t>(bf[SA_TF_BULLET_FLAGS]) : 0;
        b->gunInstance = shooter->instance;
        SA_NoteInstance(bullet, b->gunInstance);
        b->gunPart = group;
        b->start = gun;
        // A beam is placed here when its type says so or when the mode asks; O_PositionBeamBullet
        // itself returns at once for any bullet whose type is not a beam.
        if ((b->typeFlags & SA_BULLET_BEAM) || (mode & SA_FIRE_PLACE_BEAMS)) O_PositionBeamBullet(bullet);
        if (b->typeFlags & SA_BULLET_OWN_STEP) StartPath(bullet, bf);
    }
    // The flash is placed in the shooter's own frame, as its engine glows are.
    EO_AddWeaponEffect(bulletType, &bullet->instance->matrix, shooter, group, &muzzle);
    return bullet;
}

// After story code: the object is found again with its instance, and is not killed.
bool Standing(const SectorObject* o, uint32_t id) { return SA_FindAgain(id) == o && !Killed(o); }

// Whether a turret can turn to a point: it covers the half of space its
// mounting faces (the mounting is in the ship's frame; none covers all).
bool TurretCovers(SectorObject* ship, int32_t n, const QelVector& point) {
    const ShipData* data = O_ShipData(ship);
    if (!data || !data->turrets || n < 0 || n >= data->turretCount || !ship->instance) return false;
    const int32_t* mount = data->turrets[n].mountDirection;
    if (!mount[0] && !mount[1] && !mount[2]) return true;
    const QelVector local{mount[0], mount[1], mount[2], 0};
    QelVector facing;
    Qel_MatMulVec(&ship->instance->matrix, &local, &facing);
    const QelVector to = O_UnitDirection(&ship->instance->pos, &point);
    // Dot product of the turned mount direction and the direction to the point, widened to 64
    // bits; zero or more means the point lies in the mount's half of space, so a point exactly
    // side-on counts as covered.
    return int64_t{facing.x} * to.x + int64_t{facing.y} * to.y + int64_t{facing.z} * to.z >= 0;
}

// Where turret n is set to aim: its target's position or its point; false
// when its target is gone from the ship's container.
bool TurretAim(const SectorObject* ship, const TurretSlot& t, QelVector* at) {
    // Target mode 1 aims at a fixed point; every other mode follows the target object.
    if (t.targetMode == 1) {
        *at = QelVector{t.targetPos[0], t.targetPos[1], t.targetPos[2], 0};
        return true;
    }
    const SectorObject* target = t.target;
    if (Killed(target) || !target->instance || target->container != ship->container) return false;
    *at = target->instance->pos;
    return true;
}

// A turret order runs from calls 23 and 24 until its answer: it is done once
// the turret has turned for its first mark and covers its aim, and it ends
// at its second mark whatever; a target that is gone ends it at once.
int32_t TurretOrderEnd(SectorObject* ship, int32_t n) {
    // The caller must make sure that turrets exist and that n is in range; O_UpdateTurrets checks
    // both before it calls.
    const TurretSlot& t = O_ShipData(ship)->turrets[n];
    QelVector at;
    if (!TurretAim(ship, t, &at)) return SA_ANSWER_ENDED;
    if (SA_TimeReached(t.markMin) && TurretCovers(ship, n, at)) return SA_ANSWER_DONE;
    // 0 means the order is still running.
    return SA_TimeReached(t.markMax) ? SA_ANSWER_TIME : 0;
}

}  // namespace

// Adds the spread in 64 bits and divides by the length to bring the vector back to 65,536; a
// zero-length sum returns the unit unchanged. E.g. (65536, 0, 0) plus (0, 524, 0) has length about
// 65,538 and gives about (65534, 523, 0).
QelVector O_SpreadDirection(const QelVector& unit, const int32_t spread[3]) {
    const int64_t v[3] = {int64_t{unit.x} + spread[0], int64_t{unit.y} + spread[1], int64_t{unit.z} + spread[2]};
    const int64_t len = Qel_VecLength64(v[0], v[1], v[2]);
    if (len <= 0) return unit;
    return QelVector{Clamp32(v[0] * 65536 / len), Clamp32(v[1] * 65536 / len), Clamp32(v[2] * 65536 / len), 0};
}

// Walks the group's lasers in order, at most 32 because the mask has 32 bits, and each allowed
// laser fires on its own, so one call can send several bullets. Energy is taken and the reload is
// set before Shoot, so a spawn that fails still costs the shot.
int32_t O_FireLasers(SectorObject* shooter, SectorObject* target, int32_t group, int32_t mode, uint32_t mask) {
    if (!shooter || Killed(shooter) || group < 0 || group >= GroupCount(shooter) || !shooter->instance)
        return SA_FIRE_NONE;
    // A shooter outside any container has nowhere to place bullets.
    if (!shooter->container) return SA_FIRE_NONE;
    SA_Pass pass;
    const uint32_t shooterId = shooter->id, targetId = target ? target->id : 0;
    const std::vector<SectorObject*> lasers = GroupLasers(shooter, group);
    std::vector<uint32_t> laserIds;
    // Laser ids are taken up front so each laser can be found again after story calls.
    for (SectorObject* l : lasers) laserIds.push_back(l->id);
    bool fired = false;
    for (size_t n = 0; n < lasers.size() && n < 32; ++n) {
        SectorObject* laser = lasers[n];
        // The story code of the shots before (ammunition, the bullets' moves)
        // may have ended the shooter, a laser or the target.
        if (!Standing(shooter, shooterId)) break;
        if (!Standing(laser, laserIds[n])) continue;
        if (target && SA_FindAgain(targetId) != target) target = nullptr;
        // Bit n of the mask matches the laser's index in the group, not its slot number.
        if (!(mask & (1u << n)) || !(laser->flags & SA_FLAG_LASER_FREE)) continue;
        const int32_t bulletType = TypeField(laser, SA_TF_LASER_BULLET_TYPE);
        // A bullet type outside the database is logged and that laser is skipped.
        if (bulletType < 0 || bulletType >= g_TypeDB.counts[SA_MT_BULLET]) {
            Qel_DPrintf(0, "SSL_MaskOfBullet of laser subtype %d is incorrect!!!\n", laser->subType);
            continue;
        }
        int64_t energy = 0;
        if (!Ready(laser, mode, &energy)) continue;
        ShipData* ship = O_ShipData(shooter);
        // A shooter without ship data fires with no energy check and no pool to draw from.
        if (ship && ship->laserEnergy < energy) continue;
        const int32_t* bf = Fields(SA_MT_BULLET, bulletType);
        const bool ammunition = bf && (bf[SA_TF_BULLET_FLAGS] & SA_BULLET_AMMUNITION);
        if (ammunition && shooter->eventObject) {
            const int32_t args[2] = {SA_MT_BULLET, bulletType};
            // A zero answer skips this laser; the shooter, the laser and the target are checked
            // again because the story may have freed them.
            const int32_t left = SA_AskStory(shooter->eventObject, "GetAmmunitionCountReload", 2, args, 0);
            if (!Standing(shooter, shooterId)) break;
            if (!left || !Standing(laser, laserIds[n])) continue;
            if (target && SA_FindAgain(targetId) != target) target = nullptr;
        }
        // Aim is decided after the ammunition call, against the target as found again.
        const bool aimed = target && Aims(shooter, target, group, mode);
        if (ship) ship->laserEnergy = Clamp32(ship->laserEnergy - energy);
        LaserData* d = static_cast<LaserData*>(laser->typeData);
        int32_t delay = TypeField(laser, SA_TF_LASER_RELOAD);
        d->energy = Clamp32(energy);
        // The reload uses the same fallback as Ready, so the next-shot time matches the delay that
        // Ready ramps over.
        d->nextShot = SA_TimeAfter(delay > 0 ? delay : kDefaultReload);
        if (!Shoot(shooter, aimed ? target : nullptr, group, bulletType, aimed, mode, GunPlace(shooter, n))) continue;
        fired = true;
        if (!Standing(shooter, shooterId)) break;
        // Only the player's shots count toward the game's lasers-fired total, and only once a
        // bullet exists.
        if (g_SpaceRoot && (shooter->flags & SA_FLAG_PLAYER)) ++g_SpaceRoot->game.lasersFired;
        if (ammunition && shooter->eventObject) {
            const int32_t args[3] = {SA_MT_BULLET, bulletType, -1};
            // After the bullet exists, the story is told that one round (-1) of this bullet type
            // was used.
            SA_RunStory(shooter->eventObject, "UseAmmunition", 3, args);
        }
    }
    return fired ? SA_FIRE_DONE : SA_FIRE_NONE;
}

// Places a beam as a stretched bullet: midway between the gun and its end point, facing along the
// aim, and scaled along z to half the span over the model's size.
void O_PositionBeamBullet(SectorObject* bullet) {
    BulletData* b = bullet ? O_BulletData(bullet) : nullptr;
    if (!b || !(b->typeFlags & SA_BULLET_BEAM) || !bullet->instance) return;
    SectorObject* gun = b->owner;
    if (Killed(gun) || !gun->instance) return;
    b->gunInstance = gun->instance;
    SA_NoteInstance(bullet, b->gunInstance);
    const QelVector from = gun->instance->pos;
    QelVector dir = Forward(gun);
    // Without a live target in the same container, the half length is half the distance the type's
    // speed covers over the lifetime; e.g. speed 2000 and lifetime 500 give 2000 × 500 / 1000 / 2
    // = 500.
    int64_t half = int64_t{TypeField(bullet, SA_TF_BULLET_SPEED)} * b->lifetime / 1000 / 2;
    if (!Killed(b->target) && b->target->instance && b->target->container == bullet->container) {
        dir = O_UnitDirection(&from, &b->target->instance->pos);
        half = SA_VecDistance(&from, &b->target->instance->pos) / 2;
    }
    // A half length under 2, which includes a zero speed or lifetime, leaves the beam where it
    // was.
    if (half < 2) {
        Qel_DPrintf(0, "O_PositionBeamBullet(): halfrange <= 0\n");
        return;
    }
    bullet->instance->matrix = FacingMatrix(dir);
    const QelVector ahead{0, 0, 65536, 0};
    // The centre is half the span ahead of the gun along the new forward axis.
    bullet->instance->pos = O_LocalToWorld(&from, &bullet->instance->matrix, &ahead, Clamp32(half));
    const int32_t size = std::max(bullet->instance->size, 1);
    // Only z is scaled, to half the span in 16.16 over the instance size; e.g. half 500 and size
    // 250 give 131,072, twice the model's length.
    bullet->instance->scale = QelVector{65536, 65536, Clamp32(half * 65536 / size), 0};
    // In over the first sixteenth of its life, out over the last one.
    const int32_t life = std::max(b->lifetime, 1);
    // The time left before expiry, held within 0 and the lifetime.
    const int64_t left = std::clamp<int64_t>(S_ClockDiff(b->expiryTime, SA_Now()), 0, life);
    // Each ramp reaches 65,536 after a sixteenth of the life; e.g. with life 1600 and 50 elapsed,
    // in is 50 × 16 × 65536 / 1600 = 32,768, half faded in, while out stays full until the last
    // 100.
    const int64_t in = std::min<int64_t>(65536, (life - left) * 16 * 65536 / life);
    const int64_t out = std::min<int64_t>(65536, left * 16 * 65536 / life);
    b->fade = static_cast<int32_t>(std::min(in, out));
}

// Follows the chain from each object to the object it holds. Each step frees the beam, stops the
// object's spin and lifts the source's speed limit (-1), and it tells the source's story unless
// the source's warp effect is on.
void O_ReleaseTractor(SectorObject* object) {
    SA_Pass pass;
    for (int n = 0; object && n < kTractorChainMax; ++n) {
        const uint32_t id = object->id;
        SectorObject* source = object->tractorSource;
        O_FreeTractorBeam(object);
        for (int32_t& r : object->rotSpeed) r = 0;
        object->tractorSource = nullptr;
        if (source) {
            ShipData* ship = O_ShipData(source);
            if (ship) ship->SpeedLimit = -1;
            // The source's held pointer is cleared only while it still points at this object.
            if (source->tractorHeld == object) source->tractorHeld = nullptr;
            if (source->eventObject && !(ship && ship->WarpEffectOn)) {
                const int32_t arg = 0;
                SA_RunStory(source->eventObject, "SetTractorDst", 1, &arg);
                // The story may have freed either end: the chain goes on
                // from the object's own fields while it is in play.
                if (SA_LookupObject(id) != object) return;
            }
        }
        SectorObject* chained = object->tractorHeld;
        // The walk goes on only while the held object names this object as its source, so a held
        // pointer that no longer matches ends it.
        if (chained && chained->tractorSource != object) chained = nullptr;
        object = chained;
    }
}

// Returns 1 when some laser of the group reaches the target's edge and the group can face it;
// alignment and distance are written only then.
int O_IsTargetInFiringRangeOfTurret(SectorObject* ship, SectorObject* target, int32_t turret, int32_t* alignment,
                                    int32_t* distance) {
    if (!ship || !target || turret < 0 || turret >= GroupCount(ship) || !ship->instance || !target->instance) return 0;
    if (Killed(target) || target->container != ship->container) return 0;
    const std::vector<SectorObject*> lasers = GroupLasers(ship, turret);
    // A group with no lasers never reaches anything.
    if (lasers.empty()) return 0;
    SectorObject* laser = O_GetLaserInstance(ship, turret);
    if (!laser || !laser->instance) {
        Qel_DPrintf(0, "Laser Instance not found!\n");
        return 0;
    }
    const int64_t d = SA_VecDistance(&ship->instance->pos, &target->instance->pos);
    const int32_t aim = O_GetAlignment(ship, &target->instance->pos);
    int64_t reach = 0;
    // Reach is the longest range among the group's lasers; adding the target's radius lets a large
    // target count from its edge.
    for (SectorObject* l : lasers) reach = std::max<int64_t>(reach, Obj_LaserTypeRange(l->subType));
    if (d > reach + O_GetRadius(target)) return 0;
    // The ship's own guns look ahead; the other turrets turn in their half of space.
    if (turret == 0 && aim < SA_AIM_CONE) return 0;
    if (turret > 0 && !TurretCovers(ship, turret, target->instance->pos)) return 0;
    if (alignment) *alignment = aim;
    if (distance) *distance = Clamp32(d);
    return 1;
}

// Returns 1, and the target's position through aim, when the story's mask allows at least one
// unlocked laser of the turret and the target is in range; without a story object the mask has all
// bits set.
int O_GetTurretFiringMask(SectorObject* ship, int32_t turret, SectorObject* target, QelVector* aim) {
    if (!ship || ship->mainType != SA_MT_SHIP || turret < 0) return 0;
    SA_Pass pass;
    int32_t allowed = -1;
    if (ship->eventObject) {
        const uint32_t id = ship->id, targetId = target ? target->id : 0;
        allowed = SA_AskStory(ship->eventObject, "GetTurretFiringMask", 1, &turret, -1);
        if (!Standing(ship, id) || (target && SA_FindAgain(targetId) != target)) return 0;
    }
    int32_t ready = 0;
    const std::vector<SectorObject*> lasers = GroupLasers(ship, turret);
    // Bits follow the group's laser order, as in O_FireLasers.
    for (size_t n = 0; n < lasers.size() && n < 32; ++n)
        if ((static_cast<uint32_t>(allowed) & (1u << n)) && (lasers[n]->flags & SA_FLAG_LASER_FREE)) ++ready;
    // O_IsTargetInFiringRangeOfTurret returns 0 for a null target, so the target is dereferenced
    // only after it has passed.
    if (ready < 1 || !O_IsTargetInFiringRangeOfTurret(ship, target, turret, nullptr, nullptr)) return 0;
    if (aim) *aim = target->instance->pos;
    return 1;
}

// Group 0, the ship's own guns, is not stepped here; only groups from 1 up are. step only has to
// be positive.
void O_UpdateTurrets(SectorObject* ship, int32_t step) {
    ShipData* d = O_ShipData(ship);
    if (!d || !d->turrets || step <= 0 || GroupCount(ship) < 2) return;
    SA_Pass pass;
    const uint32_t id = ship->id;
    for (int32_t n = 1; n < d->turretCount && n < GroupCount(ship); ++n) {
        TurretSlot& t = d->turrets[n];
        // An order is checked while it has a caller or either mark; its answer clears both marks
        // before the callback, so each order is answered once.
        if (t.caller.module || t.markMin || t.markMax) {
            if (const int32_t code = TurretOrderEnd(ship, n)) {
                t.markMin = t.markMax = 0;
                SA_FireTurretCallback(ship, n, code);
                if (!Standing(ship, id)) return;
            }
        }
        SectorObject* target = t.target;
        // A turret aimed at a point (any non-zero mode) or without a live target does not fire
        // here.
        if (Killed(target) || t.targetMode != 0) continue;
        QelVector aim{};
        if (!O_GetTurretFiringMask(ship, n, target, &aim)) {
            if (!Standing(ship, id)) return;
            continue;
        }
        // Turret mode lets the turret range test stand in for the aim cone when the bullet is
        // aimed.
        O_FireLasers(ship, target, n, SA_FIRE_TURRET, 0xFFFFFFFFu);
        if (!Standing(ship, id)) return;
    }
}

// Ships keep their stamp in ship data and docks in dock data; any other object is not recharged.
void O_RechargeObject(SectorObject* object) {
    if (!object) return;
    int32_t* stamp = nullptr;
    ShipData* ship = O_ShipData(object);
    if (ship) stamp = &ship->rechargeTime;
    else if (DockData* dock = O_DockData(object)) stamp = &dock->rechargeTime;
    if (!stamp) return;
    const int32_t now = SA_Now();
    // The first call only sets the stamp, so no time before it is credited.
    if (*stamp == 0) {
        *stamp = now;
        return;
    }
    // E.g. 250 units since the last call with a reload of 3 adds 750 thousandths, and a pool whose
    // type power is 10 stops at 10,000.
    const int64_t dt = std::clamp(S_ClockDiff(now, *stamp), 0, kMaxRechargeStep);
    *stamp = now;
    if (dt == 0) return;
    if (ship) {
        const int64_t top = int64_t{TypeField(object, SA_TF_SHIP_LASER_POWER_MAX)} * 1000;
        const int64_t reload = TypeField(object, SA_TF_SHIP_LASER_POWER_RELOAD);
        if (ship->laserEnergy < top) ship->laserEnergy = Clamp32(std::min(top, ship->laserEnergy + reload * dt));
    }
    // Shield generation is counted per thousand clock units, e.g. power 40 over a dt of 250 adds
    // 10.
    const int64_t power = SA_GetShieldPowerGeneration(object->mainType, object->subType);
    if (power <= 0) return;
    for (SectorObject* c = SA_FirstChild(object); c; c = SA_ListNext(c)) {
        if (c->mainType != SA_MT_SHIELD || !c->typeData) continue;
        ShieldData* s = static_cast<ShieldData*>(c->typeData);
        const int32_t top = TypeField(c, SA_TF_SHIELD_ENERGY);
        if (s->energy < top) s->energy = Clamp32(std::min<int64_t>(top, s->energy + power * dt / 1000));
        // Each shield's stamp is set even when the shield was already full.
        s->rechargeTime = now;
    }
}

// ---------------------------------------------------------------- laser energy

int32_t O_GetLaserEnergy(SectorObject* object, int32_t slot, int maximum) {
    if (!object) return 0;
    if (slot < 0) {
        const ShipData* ship = O_ShipData(object);
        if (!ship) return 0;
        // The pool is kept in thousandths and read in whole units, truncated, e.g. 12,999 reads as
        // 12; the maximum is the type field as it stands.
        return maximum ? TypeField(object, SA_TF_SHIP_LASER_POWER_MAX) : ship->laserEnergy / 1000;
    }
    SectorObject* laser = O_GetLaserInstance(object, slot);
    if (!laser || !laser->typeData) return 0;
    return maximum ? TypeField(laser, SA_TF_LASER_ENERGY)
                   : static_cast<const LaserData*>(laser->typeData)->energy / 1000;
}

// Stores the value in thousandths, e.g. 7 becomes 7,000; a missing pool or laser leaves everything
// unchanged.
void O_SetLaserEnergy(SectorObject* ship, int32_t energy, int32_t slot) {
    const int32_t top = O_GetLaserEnergy(ship, slot, 1);
    // Negative values become 0.
    const int64_t value = std::clamp<int64_t>(energy, 0, top > 0 ? top : INT32_MAX);
    if (slot < 0) {
        if (ShipData* d = O_ShipData(ship)) d->laserEnergy = Clamp32(value * 1000);
    } else if (SectorObject* laser = O_GetLaserInstance(ship, slot); laser && laser->typeData) {
        static_cast<LaserData*>(laser->typeData)->energy = Clamp32(value * 1000);
    }
}
