/*
 * Creates sector objects and places them in containers. Allocation zeroes a record, and
 * initialisation then sets the main type's flags and data, builds the 3D instance, and names the
 * object from its type record. When the space root exists, the object also goes onto the root's
 * object list and into its id table. Placement moves an object out of a sector's scenes, into a
 * new container's child list, and into that sector's scenes. Decoupling turns a missile's or
 * ship's cut paths into new hanging objects that are announced to the story. Because story code
 * can run in these steps, they hold a pass and look the object up again by id or liveness before
 * touching it.
 */
#include "space/create.h"

#include <cstring>

#include "base/general.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/strings.h"
#include "base/table.h"
#include "scene/allocs.h"
#include "scene/caches.h"
#include "scene/geometry.h"
#include "scene/lists.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/trees.h"
#include "script/textpages.h"
#include "space/cutscene.h"
#include "space/detail.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/typesdb.h"
#include "space/referrers.h"
#include "system/clock.h"

namespace {

// Every allocation in this file uses these flags.
constexpr uint32_t kMemFlags = Int_MemTag(14) | INT_MEM_ZERO_TAIL;
// ORed into an object's flags only when initialisation reaches its end. An invalid ship, dock or
// factory subtype returns earlier without it.
constexpr uint32_t kFlagsTail = 0x80000004;
// A ship body value that marks a retired subtype. Creation goes on with body 0 after logging.
constexpr int32_t kNoLongerUsedBody = 0xFFFF;
// A sun's size when its type record gives no positive value.
constexpr int32_t kSunDefaultSize = 110000000;
// The text number, on text page 35, of the name every sector gets.
constexpr int32_t kSectorTextId = 882;
constexpr uint32_t kBulletInstFlags = 0x20800000;
constexpr uint32_t kShip75InstFlags = 0x20000000;
constexpr int16_t kShipSubType75 = 75;
// Bullet instances smaller than this are enlarged to it.
constexpr int32_t kBulletMinSize = 100;
// Any of these bits in a bullet type's flags makes its collision radius follow the instance size.
constexpr int32_t kBulletRadiusFlags = 0x2 | 0x4 | 0x8;
// Marked on every instance of a decoupled owner's tree once its pieces are made.
constexpr uint32_t kDecoupledInstFlag = 0x100000;
// A seeking missile piece takes only an enemy nearer than this distance.
constexpr int32_t kDecoupleSearch = 2500000;
// A ship's orders re-plan after a random 0 .. this many ms of game time. No
// type or story call sets it, and a ship made without it re-plans every frame
// and logs each draw as a bad random range. Half a second keeps an attack
// turning onto a dodging target quickly while a sector full of ships still
// plans only a few times a second each.
constexpr int32_t kShipThinkIntervalMs = 500;
// A planet's extra instance: 10.0 along its direction while it is nearer
// than this, else its position pushed out to kPlanetFar.
constexpr int64_t kPlanetNear = 100000001;
constexpr int64_t kPlanetFar = 1000000000;
// The near case puts the extra instance 10.0 fixed-point units out along the planet's direction.
constexpr int64_t kPlanetExtraDistance = 10 * int64_t{QEL_FIX_ONE};

// Without system state the clock reads 0, so times start at 0.
int32_t GameClock() { return g_SystemState ? g_SystemState->gameClock : 0; }

// Main types whose subtypes come from a types table (a T* file or a built-in record).
bool HasTypesTable(int32_t mainType) {
    // Cameras and nebulas count as having a table even without a types file name, so they are
    // named from their record.
    return SA_TypesFileName(mainType) || mainType == SA_MT_CAMERA || mainType == SA_MT_NEBULA;
}

void LogInvalidSubType(int32_t mainType, int32_t subType) {
    // Callers pass only ships, docks and factories, so anything else is labelled a factory.
    const char* kind = mainType == SA_MT_SHIP ? "ship" : mainType == SA_MT_DOCK ? "dock" : "factory";
    Qel_DPrintf(0, "Invalid %s subtype %d\n", kind, subType);
}

const char* FixedName(int32_t mainType) {
    switch (mainType) {
        case SA_MT_CAMERA: return "Camera";
        case SA_MT_SUN: return "Sun";
        case SA_MT_PLANET: return "Planet";
        case SA_MT_ASTEROID: return "Asteroid";
        case SA_MT_DEBRIS: return "Debris";
        case SA_MT_DOCK_WRECK:
        case SA_MT_FACTORY_WRECK:
        case SA_MT_SHIP_WRECK: return "Wreck";
        default: return "Unnamed Object";
    }
}

void SetName(SectorObject* o, const TypeRecord* t) {
    const char* text = nullptr;
    if (HasTypesTable(o->mainType) && t) {
        const int32_t id = t->field[SA_TF_TEXT_ID];
        // Text ids 1..999 come from page 35 and ids from 1000 up from page 17. An id of 0 or below
        // finds no text and leaves the name as it was.
        if (id >= 1 && id <= 999) text = SB_GetText(35, id);
        else if (id >= 1000) text = SB_GetText(17, id);
    } else if (o->mainType == SA_MT_SECTOR) {
        text = SB_GetText(35, kSectorTextId);
    } else {
        // Main type 27 takes its fixed name without the warning.
        if (o->mainType != SA_MT_27) Qel_DPrintf(0, "O_GetTextID() No text for maintype %d\n", o->mainType);
        text = FixedName(o->mainType);
    }
    if (text) o->name = Qel_StrReassign(o->name, text);
}

// Creation flags, flags2 and object data words by main type.
void InitTypeData(SectorObject* o, const TypeRecord* t) {
    const int32_t* f = t ? t->field : nullptr;
    // A type's debris level word. Debris and wrecks use it for their density, and it decides their
    // detail and extra flag bits.
    const int32_t word18 = f ? f[SA_TF_DEBRIS_LEVELS] : 0;
    // A main type with no data size gets no data. Every later use checks typeData first.
    if (const uint32_t size = SA_TypeDataSize(o->mainType)) o->typeData = Int_AllocMem(size, kMemFlags);
    // Container types start with an empty child list inside their data.
    if (o->typeData && SA_IsContainerType(o->mainType)) Qel_ListInit(O_GetChildList(o));
    switch (o->mainType) {
        case SA_MT_BULLET:
            // Most main types set their flags outright, while type 27, debris and wrecks OR bits
            // into them.
            o->flags = 0x40004801;
            if (BulletData* b = O_BulletData(o)) {
                // It lives its type's lifetime from now, as a fired one does:
                // the clock alone would end it on its first frame.
                b->lifetime = f ? f[SA_TF_BULLET_LIFETIME] : 0;
                b->expiryTime = S_ClockAdvance(GameClock(), b->lifetime);
                b->typeFlags = f ? static_cast<uint32_t>(f[SA_TF_BULLET_FLAGS]) : 0;
            }
            break;
        case SA_MT_SECTOR: o->flags2 |= SA_FLAG2_STATIONARY; break;
        case SA_MT_SUN:
            o->flags = 0x401;
            o->flags2 |= SA_FLAG2_STATIONARY;
            break;
        case SA_MT_PLANET:
            o->flags = 0x801;
            o->flags2 |= SA_FLAG2_STATIONARY;
            break;
        case SA_MT_DOCK:
        case SA_MT_FACTORY:
            o->flags = SA_FLAG_HOLDER;
            o->flags2 |= SA_FLAG2_STATIONARY;
            if (const DockPortList* list = SA_GetTypeDockPorts(o->mainType, o->subType))
                for (int32_t i = 0; i < list->count && list->entries; ++i)
                    Qel_DPrintf(4, "Dockpos body %d = %d/%d/%d\n", list->entries[i].dummyBody, list->entries[i].path,
                                list->entries[i].approachPath, static_cast<int32_t>(list->entries[i].flags));
            break;
        case SA_MT_SHIP:
            // Ships with at least one dock port get an extra flag bit on top of 0x20.
            o->flags = SA_GetTypeNumDockPorts(o->mainType, o->subType) > 0 ? 0x100020 : 0x20;
            if (ShipData* ship = O_ShipData(o)) {
                // These ship words start at -1 rather than the 0 the zeroed record would give.
                ship->maxSpeedOverride = ship->maxStrafeOverride = -1;
                ship->SpeedLimit = -1;
                ship->PortIndex = ship->PortSlot = -1;
                ship->ThinkInterval = kShipThinkIntervalMs;
                int32_t turrets = f ? f[SA_TF_SHIP_TURRET_COUNT] : 0;
                // A negative turret count becomes 0, and one above SA_SHIP_MAX_TURRETS is cut down
                // to it.
                if (turrets < 0) turrets = 0;
                if (turrets > SA_SHIP_MAX_TURRETS) turrets = SA_SHIP_MAX_TURRETS;
                if (turrets > 0)
                    ship->turrets = static_cast<TurretSlot*>(
                        Int_AllocMem(sizeof(TurretSlot) * static_cast<size_t>(turrets), kMemFlags));
                // If the turret allocation fails the count stays 0, so the count never exceeds the
                // slots allocated.
                ship->turretCount = ship->turrets ? turrets : 0;
            }
            break;
        case SA_MT_LASER: o->flags = 0x1000800; break;
        case SA_MT_SHIELD: o->flags = 0x800; break;
        case SA_MT_MISSILE: o->flags = 0x4000; break;
        case SA_MT_ASTEROID:
            o->flags = 0x20800;
            o->flags2 |= SA_FLAG2_STATIONARY;
            break;
        case SA_MT_GATE: o->flags = 0x800 | SA_FLAG_HOLDER; break;
        case SA_MT_CAMERA: o->flags = 0xC01; break;
        case SA_MT_SPECIAL:
            o->flags = 0x800;
            o->flags2 |= SA_FLAG2_SPECIAL;
            break;
        case SA_MT_NEBULA:
            o->flags = 0x401;
            o->flags2 |= SA_FLAG2_STATIONARY;
            break;
        case SA_MT_27:
            o->flags |= 0xC01;
            o->flags2 |= SA_FLAG2_DEBRIS;
            break;
        case SA_MT_DEBRIS:
            o->flags |= 0x20800 | (word18 ? 0x401u : 0u);
            o->flags2 |= SA_FLAG2_DEBRIS | (word18 ? SA_FLAG2_DETAIL : 0u);
            break;
        case SA_MT_DOCK_WRECK:
        case SA_MT_FACTORY_WRECK:
        case SA_MT_SHIP_WRECK:
            o->flags |= 0x20800 | (word18 ? 0x400u : 0u);
            o->flags2 |= SA_FLAG2_DEBRIS;
            break;
        default:
            if (o->mainType >= SA_MT_WARE_FIRST && o->mainType <= SA_MT_WARE_LAST) o->flags = 0x800;
            break;
    }
    // Lasers through the last ware main type have an int as their first data word, which starts at
    // 1.
    if (o->typeData && o->mainType >= SA_MT_LASER && o->mainType <= SA_MT_WARE_LAST)
        *static_cast<int32_t*>(o->typeData) = 1;  // the amount (a missile's armed word)
    // Debris and wreck data start with the type's debris level as density; it is 0 without a
    // record.
    if (o->typeData && o->mainType >= SA_MT_DEBRIS && o->mainType <= SA_MT_SHIP_WRECK)
        static_cast<DensityData*>(o->typeData)->density = word18;
}

// With no 3D state there is no instance. Every use below checks for null.
Inst3D* NewInstance() { return g_B3DState ? B3D_AllocInst() : nullptr; }

void InitInstance(SectorObject* o, const TypeRecord* t) {
    // Sectors get no instance, size or hull from here.
    if (o->mainType == SA_MT_SECTOR) return;
    // Without a type record the body is -1, which leaves the instance's body unset.
    int32_t body = t ? t->field[SA_TF_BODY] : -1;
    uint32_t instFlags = 0;
    if (o->mainType == SA_MT_BULLET) instFlags = kBulletInstFlags;
    if (o->mainType == SA_MT_SHIP && o->subType == kShipSubType75) instFlags = kShip75InstFlags;
    if (o->mainType == SA_MT_SHIP && body == kNoLongerUsedBody) {
        Qel_DPrintf(0, "O_InitObject(%d,%d) Tried to create no longer used ship subtype %d\n", o->mainType, o->subType,
                    o->subType);
        body = 0;
    }
    o->instance = NewInstance();
    if (o->instance) {
        if (body >= 0) B3D_InstSetBody(o->instance, body);
        o->instance->flags |= instFlags;
        // A ship's type may name the sound its body hums with.
        const int32_t sound = o->mainType == SA_MT_SHIP && t ? t->field[SA_TF_SHIP_ENGINE_SOUND] : 0;
        if (sound > 0) B3D_InstSetSound(o->instance, sound);
        if (o->mainType == SA_MT_BULLET) {
            // The bullet's size is raised before it can become the radius, so a flagged bullet's
            // radius is at least 100.
            if (o->instance->size < kBulletMinSize) o->instance->size = kBulletMinSize;
            BulletData* b = O_BulletData(o);
            if (b && t && (t->field[SA_TF_BULLET_FLAGS] & kBulletRadiusFlags)) b->radius = o->instance->size;
        }
    }
    if (o->mainType == SA_MT_SUN && o->typeData)
        for (Inst3D*& glow : static_cast<SunData*>(o->typeData)->glow) glow = NewInstance();
    if (o->mainType == SA_MT_PLANET && o->typeData) static_cast<PlanetData*>(o->typeData)->extra = NewInstance();
    if (o->mainType == SA_MT_SUN) {
        // A sun's size comes from the type word after the cut word. For example, a value of 0 or
        // -5 gives 110000000, and 5000 gives 5000.
        const int32_t value = t ? t->field[SA_TF_CUT + 1] : 0;
        o->size = value > 0 ? value : kSunDefaultSize;
    } else {
        o->size = o->instance ? B3D_InstGetTotalSize(o->instance) : 0;
    }
    // Mass is taken equal to size for every object made here.
    o->mass = o->size;
    // Flags were set by InitTypeData before this, so a drifting-kill object starts with 0 hull.
    o->hull = (o->flags & SA_FLAG_DRIFTING_KILL) ? 0 : O_GetMaxHull(o);
}

bool IsSector(const SectorObject* o) { return o && o->mainType == SA_MT_SECTOR; }

void LeaveScene(Inst3D* inst) {
    if (inst) B3D_InstDeleteFromScene(inst);
}

void JoinScene(Inst3D* inst, Scene3D* scene) {
    if (inst && scene) B3D_InstAddToScene(inst, scene);
}

// The world position and matrix of a top instance are its own.
void SetWorldFromLocal(Inst3D* inst) {
    if (!inst) return;
    inst->worldPos = inst->pos;
    inst->worldMatrix = inst->matrix;
}

// Sets the flag on the instance and, recursively, on all its children.
void MarkTree(Inst3D* inst, uint32_t flag) {
    if (!inst) return;
    inst->flags |= flag;
    for (B3DListNode* n = B3D_ListFirst(&inst->children); n; n = B3D_ListNext(n))
        MarkTree(reinterpret_cast<Inst3D*>(n), flag);
}

}  // namespace

// Called when an object with the detail flag enters a container. It starts as O_DetailSwitch.
SA_DetailSwitchFn g_SADetailSwitch = O_DetailSwitch;

void O_PlacePlanetExtra(SectorObject* planet, Inst3D* extra) {
    // A planet without an instance is taken to be at the origin. The distance is then 0 and the
    // extra stays at the origin.
    const QelVector& p = planet->instance ? planet->instance->pos : QelVector{};
    const QelVector centre{};
    const int64_t d = SA_VecDistance(&p, &centre);
    QelVector out = p;
    if (d > 0) {
        // Example: a planet at (60000000, 0, 0) is nearer than kPlanetNear, so the extra goes to x
        // = 10 * QEL_FIX_ONE. At (200000000, 0, 0) it goes to x = 1000000000. The 64-bit products
        // keep 200000000 * 1000000000 from overflowing.
        const int64_t scale = d < kPlanetNear ? kPlanetExtraDistance : kPlanetFar;
        out.x = static_cast<int32_t>(p.x * scale / d);
        out.y = static_cast<int32_t>(p.y * scale / d);
        out.z = static_cast<int32_t>(p.z * scale / d);
    }
    extra->pos = out;
}

// ---------------------------------------------------------------- creation

void O_InitObject(SectorObject* o, int32_t mainType, int32_t subType) {
    // Every field starts at zero, so anything not set below, such as the name, is 0 or null.
    std::memset(static_cast<void*>(o), 0, sizeof(SectorObject));
    o->group = SA_GROUP_NEW;
    o->mainType = static_cast<int16_t>(mainType);
    o->subType = static_cast<int16_t>(subType);
    o->wordAfterEvent = 16384;
    o->magic = SA_OBJECT_MAGIC;
    o->time = GameClock();
    o->lastMoveTime = o->time;
    Qel_ListInit(&o->attached);
    // A main type outside the table gets no data, instance or name, but still gets the tail flags.
    if (mainType >= 0 && mainType < SA_MAIN_TYPE_COUNT) {
        // Ships, docks and factories check their subtype, whoever creates the
        // object; any other main type goes on without a record (its fixed
        // name, "Unnamed Object" for most).
        const bool checked = mainType == SA_MT_SHIP || mainType == SA_MT_DOCK || mainType == SA_MT_FACTORY;
        if (checked && (subType < 0 || subType >= g_TypeDB.counts[mainType])) {
            LogInvalidSubType(mainType, subType);
            // The object is left zeroed, apart from the fields above, with no data or instance and
            // without kFlagsTail.
            return;
        }
        const TypeRecord* t = SA_GetTypeRecord(mainType, subType);
        InitTypeData(o, t);
        InitInstance(o, t);
        SetName(o, t);
    }
    o->callerModule = o->callerHandle = 0;
    o->eventObject = 0;
    o->flags |= kFlagsTail;
}

SectorObject* O_CreateObject(SectorObject* object, int32_t typeCode) {
    SpaceRoot* root = g_SpaceRoot;
    // The result tag is cleared before initialisation, which does not touch it again.
    object->result.tag = 0;
    O_InitObject(object, SA_CodeMainType(typeCode), SA_CodeSubType(typeCode));
    if (root) {
        // Without a space root the object is not listed and keeps id 0.
        SA_ListAddTail(&root->objects, object);
        object->time = GameClock();
        // The id is the object's entry in the root's id table, which maps it back to the record.
        object->id = Qel_TableAdd(root->ids, reinterpret_cast<uintptr_t>(object));
        SA_NoteInstances(object);
    }
    return object;
}

SectorSpace* O_CreateSector(SectorSpace* sector, int32_t typeCode) {
    // The sector's object is embedded in its record, so the common creation runs on it in place.
    O_CreateObject(&sector->object, typeCode);
    sector->spaceScene = sector->galaxyScene = sector->dustScene = nullptr;
    sector->backgroundType = sector->starsIndex = sector->nebulasIndex = 0;
    // Only subtype 0 sectors get local sounds.
    sector->spaceFlags = SA_CodeSubType(typeCode) == 0 ? SA_SPACE_LOCAL_SOUNDS : 0;
    // The rest of the sector's fields start with fixed values after the common creation.
    sector->sectorSize = 10000000;
    for (int32_t& w : sector->trailing) w = 0;
    sector->videoIndex = -1;
    return sector;
}

SectorObject* O_AllocObject(int32_t typeCode) {
    // Sectors need the larger SectorSpace record. The caller gets its embedded object, like any
    // other object.
    if (SA_CodeMainType(typeCode) == SA_MT_SECTOR) {
        auto* sector = Int_AllocRecord<SectorSpace>(kMemFlags);
        return sector ? &O_CreateSector(sector, typeCode)->object : nullptr;
    }
    auto* object = Int_AllocRecord<SectorObject>(kMemFlags);
    return object ? O_CreateObject(object, typeCode) : nullptr;
}

// ---------------------------------------------------------------- placement

int O_CanContain(const SectorObject* container, const SectorObject* object) {
    // A sector stands at the root: the frame's steps and the deletion of the
    // killed walk the root's sectors, so one held anywhere would never run
    // and never free what is killed in it.
    if (!SA_ObjectAlive(container) || !SA_ObjectAlive(object) || !container->typeData ||
        !SA_IsContainerType(container->mainType) || object->mainType == SA_MT_SECTOR)
        return 0;
    // Walking up from the container finds the object if it is the container itself or one of its
    // holders. Holding it there would make a loop.
    for (const SectorObject* c = container; c; c = c->container)
        if (c == object) return 0;
    return 1;
}

void O_LeaveSector(SectorObject* object) {
    // Only sectors have scenes to leave, so objects in other containers return at once.
    if (!IsSector(object->container)) return;
    SA_Pass pass;
    LeaveScene(object->instance);
    if (object->mainType == SA_MT_SUN && object->typeData)
        for (Inst3D* glow : static_cast<SunData*>(object->typeData)->glow) LeaveScene(glow);
    if (object->mainType == SA_MT_PLANET && object->typeData)
        LeaveScene(static_cast<PlanetData*>(object->typeData)->extra);
    // Unlinking can run story code, which is why the pass is held.
    O_UnlinkObject(object, 1);
}

void O_SetContainer(SectorObject* object, SectorObject* container) {
    // A freed record is in no container and takes nothing in; a sector is
    // held by none (O_CanContain).
    if (object->container == container || !SA_ObjectAlive(object) || (container && !SA_ObjectAlive(container)) ||
        (container && object->mainType == SA_MT_SECTOR))
        return;
    SA_Pass pass;
    // The old container is kept so the object can go back to it if the new one is freed meanwhile.
    SectorObject* from = object->container;
    O_LeaveSector(object);
    // The dependants' story code may have freed the object (it is nowhere
    // now) or the container: then the object goes back where it was.
    if (!SA_ObjectAlive(object)) return;
    if (container && !SA_ObjectAlive(container)) container = from;
    O_EnterContainer(object, container);
}

void O_EnterContainer(SectorObject* object, SectorObject* container) {
    if (!SA_ObjectAlive(object) || (container && !SA_ObjectAlive(container))) return;
    SA_Pass pass;
    SunData* sun = object->mainType == SA_MT_SUN ? static_cast<SunData*>(object->typeData) : nullptr;
    PlanetData* planet = object->mainType == SA_MT_PLANET ? static_cast<PlanetData*>(object->typeData) : nullptr;
    // The object leaves whatever list holds it before its container is cleared and it is relinked.
    SA_ListUnlink(object);
    object->container = nullptr;
    SA_ClearObjectVector48(object);
    object->time = GameClock();
    QelList* children = container ? O_GetChildList(container) : nullptr;
    // With no container, or one with no child list, the object goes on the root list and has no
    // container.
    if (!children) {
        SA_ListAddTail(&g_SpaceRoot->objects, object);
        return;
    }
    SA_ListAddTail(children, object);
    object->container = container;
    if (SectorSpace* sector = O_Sector(container)) {
        // A sector gets its scenes from the story; before that nothing joins one.
        const bool galaxy = object->mainType == SA_MT_SUN || object->mainType == SA_MT_PLANET;
        // Suns and planets join the galaxy scene and everything else the space scene. A sun's
        // first glow joins the space scene and its second the galaxy scene.
        JoinScene(object->instance, galaxy ? sector->galaxyScene : sector->spaceScene);
        if (sun) {
            JoinScene(sun->glow[0], sector->spaceScene);
            JoinScene(sun->glow[1], sector->galaxyScene);
        }
        if (planet && planet->extra) {
            // The extra is placed before it joins, so it enters the scene at its final position.
            O_PlacePlanetExtra(object, planet->extra);
            JoinScene(planet->extra, sector->spaceScene);
        }
    }
    // This runs for every container, not only sectors.
    SetWorldFromLocal(object->instance);
    // Objects with the detail flag are switched each time they enter a container.
    if (object->flags2 & SA_FLAG2_DETAIL) g_SADetailSwitch(object, 0, 0);
}

// ---------------------------------------------------------------- decoupling

namespace {

// The pieces a cut's paths name: every path whose body lies in 4000..9999 or
// 50000..79999 and maps to a type becomes a new object hung on the owner at
// the path's place, handed to `prepare` and announced to the story. The
// caller's pass keeps the cut; the story may free the owner or only its
// instance, which ends the pieces.
template <typename Prepare, typename Announce>
void MakeCutPieces(SectorObject* owner, J3D_Cut* cut, Prepare prepare, Announce announce) {
    // The id is kept so each round can check that story code has not freed the owner.
    const uint32_t ownerId = owner->id;
    for (int32_t i = 0; i < cut->pathCount && cut->paths; ++i) {
        if (SA_FindAgain(ownerId) != owner) break;
        const Inst3D* inst = owner->instance;
        const int32_t body = cut->paths[i].reference;
        // Paths whose bodies lie outside both ranges make no piece.
        if (!((body >= 4000 && body <= 9999) || (body >= 50000 && body <= 79999))) continue;
        // A body with no object type, or a failed allocation, skips that path without stopping the
        // loop.
        const int32_t code = SA_ObjectTypeFromBody(body);
        if (!code) continue;
        SectorObject* piece = O_AllocObject(code);
        if (!piece) continue;
        // A piece without an instance is still announced, but it is not placed or hung on the
        // owner.
        if (piece->instance) {
            QelVector local{};
            if (cut->paths[i].posCount > 0 && cut->paths[i].posKeys) {
                const int32_t* v = cut->paths[i].posKeys[0].value;
                // The path's first position key is the piece's offset from the owner; without keys
                // the offset is zero.
                local = QelVector{v[0], v[1], v[2], 0};
            }
            QelVector turned{};
            Qel_MatMulVec(&inst->matrix, &local, &turned);
            // The offset is turned by the owner's matrix, then added to the owner's position. For
            // example, an owner at (100, 0, 0) with an identity matrix and key (0, 5, 0) gives
            // (100, 5, 0).
            piece->instance->pos = QelVector{inst->pos.x + turned.x, inst->pos.y + turned.y, inst->pos.z + turned.z, 0};
            piece->instance->matrix = inst->matrix;
            piece->flags |= SA_FLAG_HANGS_ON;
            piece->reference = owner;
            SA_NoteReference(piece, owner);
            piece->referenceIndex = i;
            prepare(piece);
        }
        announce(piece, i);
    }
}

}  // namespace

int O_DecoupleMissile(SectorObject* missile) {
    // Only a missile with an instance and an event object is decoupled; anything else answers 0.
    if (!missile || missile->mainType != SA_MT_MISSILE || !missile->instance || !missile->eventObject) return 0;
    const int32_t cutId = SA_GetTypeCut(missile->mainType, missile->subType);
    J3D_Cut* cut = cutId > 0 ? J3D_GetCut(cutId) : nullptr;
    if (!cut) return 0;
    SA_Pass pass;
    const uint32_t id = missile->id;
    Inst3D* old = missile->instance;
    Inst3D* inst = NewInstance();
    // If no new instance can be made, the missile keeps its old one and the call answers 0.
    if (!inst) return 0;
    // The new instance copies the old one's placement, scale and reference point before the old
    // one is freed.
    inst->pos = old->pos;
    inst->worldPos = old->worldPos;
    inst->matrix = old->matrix;
    inst->worldMatrix = old->worldMatrix;
    inst->scale = old->scale;
    inst->refPoint = old->refPoint;
    JoinScene(inst, old->scene);
    B3D_InstFree(old);
    missile->instance = inst;
    SA_NoteInstance(missile, inst);
    O_UnlinkObject(missile, 0);
    missile->flags |= 0x401;
    missile->flags2 |= 0x4;
    const TypeRecord* type = O_GetTypeRecord(missile);
    // Bit 0 of the missile type's flags makes its pieces seek targets.
    const bool seeks = type && (type->field[SA_TF_MISSILE_FLAGS] & 1);
    auto aim = [&](SectorObject* piece) {
        MissileData* data = O_MissileData(piece);
        if (!data || !seeks || !IsSector(missile->container)) return;
        SectorObject* best = nullptr;
        // Only enemies nearer than kDecoupleSearch count. On equal distances the first found
        // stays.
        int64_t bestDistance = kDecoupleSearch;
        for (SectorObject* c = SA_ListFirst(O_GetChildList(missile->container)); c; c = SA_ListNext(c)) {
            // The piece itself, the missile, bullets and objects without an instance are never
            // chosen.
            if (c == piece || c == missile || c->mainType == SA_MT_BULLET || !c->instance) continue;
            if (!SA_IsEnemy(missile, c)) continue;
            const int64_t d = SA_VecDistance(&c->instance->pos, &piece->instance->pos);
            if (d < bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
        // The target is null when no enemy is in range.
        data->target = best;
        SA_NoteReference(piece, best);
    };
    const SE_Event announced = "CreateDecoupleMissile";
    MakeCutPieces(missile, cut, aim, [announced](SectorObject* piece, int32_t) {
        const int32_t arg = static_cast<int32_t>(piece->id);
        SA_RunStory(0, announced, 1, &arg);
    });
    // The tree is marked only if the missile still exists after the story ran.
    if (SA_FindAgain(id) == missile) MarkTree(missile->instance, kDecoupledInstFlag);
    return 1;
}

// The values a, b and c are passed to the story unchanged with each piece.
int O_DecoupleShip(SectorObject* ship, int32_t a, int32_t b, int32_t c) {
    if (!ship || ship->mainType != SA_MT_SHIP || !ship->instance || !ship->eventObject) return 0;
    const int32_t cutId = SA_GetTypeCut(ship->mainType, ship->subType);
    J3D_Cut* cut = cutId > 0 ? J3D_GetCut(cutId) : nullptr;
    if (!cut) return 0;
    SA_Pass pass;
    const uint32_t shipId = ship->id;
    const SE_Event announced = "CreateDecoupleShip";
    MakeCutPieces(
        ship, cut, [](SectorObject*) {},
        [&](SectorObject* piece, int32_t path) {
            // The story gets the piece id, the ship id, the path index, then a, b and c.
            const int32_t args[6] = {static_cast<int32_t>(piece->id), static_cast<int32_t>(shipId), path, a, b, c};
            SA_RunStory(0, announced, 6, args);
        });
    // The story may have freed the ship or its instance.
    if (SA_FindAgain(shipId) == ship) MarkTree(ship->instance, kDecoupledInstFlag);
    // The answer is 1 once the cut was found and a pass taken, even if the story freed the ship.
    return 1;
}
