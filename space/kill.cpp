#include "space/kill.h"

#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/table.h"
#include "cockpit/cockpits.h"
#include "cockpit/effects.h"
#include "cockpit/explosions.h"
#include "scene/trees.h"
#include "script/context.h"
#include "script/tasks.h"
#include "script/values.h"
#include "space/collisions.h"
#include "space/cutscene.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/referrers.h"
#include "space/typesdb.h"

namespace {

constexpr uint32_t kMemFlags = Int_MemTag(14) | INT_MEM_ZERO_TAIL;
// The bullet subtype whose kill deals the global area damage.
constexpr int16_t kAreaBulletSubType = 12;
constexpr int32_t kGlobalAreaDamage = 82;
constexpr int32_t kGlobalAreaRadius = 83;
// Bullet type flag (field 22): the kill of such a bullet gets effects and stops.
constexpr int32_t kBulletKillEffects = 0x100;
// Missile type flag byte (field 34): the launcher may detonate it.
constexpr int32_t kMissileRemote = 0x40;
constexpr int32_t kAnswerFreed = 8;

// The IDs of every object, taken before a walk whose call-outs may add, move
// or kill objects; each is looked up again when its turn comes.
std::vector<uint32_t> AllIds() {
    std::vector<uint32_t> ids;
    if (!g_SpaceRoot || !g_SpaceRoot->ids) return ids;
    ids.reserve(Qel_TableGetCount(g_SpaceRoot->ids));
    for (uint32_t k = Qel_TableNext(g_SpaceRoot->ids, 0); k; k = Qel_TableNext(g_SpaceRoot->ids, k)) ids.push_back(k);
    return ids;
}

bool IsSector(const SectorObject* o) { return o && o->mainType == SA_MT_SECTOR; }

template <typename T>
void Drop(T*& slot, const SectorObject* object) {
    if (slot == object) slot = nullptr;
}

// Clears every pointer the holder keeps to the object (its own fields and its
// object data); its parent is the caller's.
void ClearReferences(SectorObject* holder, SectorObject* object) {
    SA_ForEachReference(holder, [object](SectorObject*& slot) { Drop(slot, object); });
}

// One holder met by the unlink of the object: what it refers to goes, and a
// dependant is told or killed.
void UnlinkFrom(SectorObject* holder, SectorObject* object, const SE_Event& event) {
    ClearReferences(holder, object);
    if (holder->parent != object) return;
    holder->parent = nullptr;
    O_SelfDestructOrKill(holder, SA_SELF_DESTRUCT_DEPENDANT, event);
}

void FreeSlots(DockPortTable* ports) {
    if (ports->slots)
        Int_FreeMem(ports->slots, sizeof(DockPortSlot) * static_cast<size_t>(ports->slotCount), kMemFlags);
    ports->slots = nullptr;
    ports->slotCount = 0;
}

// The blocks the object data points to: dock-port slots and turret slots.
void FreeDataBlocks(SectorObject* object) {
    if (DockData* dock = O_DockData(object)) FreeSlots(&dock->ports);
    if (ShipData* ship = O_ShipData(object)) {
        FreeSlots(&ship->ports);
        if (ship->turrets)
            Int_FreeMem(ship->turrets, sizeof(TurretSlot) * static_cast<size_t>(ship->turretCount), kMemFlags);
        ship->turrets = nullptr;
        ship->turretCount = 0;
    }
}

void FreeInstance(Inst3D*& inst) {
    if (inst) B3D_InstFree(inst);
    inst = nullptr;
}

int32_t TypeField(const SectorObject* object, int32_t field) {
    const TypeRecord* t = O_GetTypeRecord(object);
    return t ? t->field[field] : 0;
}

}  // namespace

SA_DamageFn g_SADamageObject = S_DamageObject;

void O_DamageObject(SectorObject* object, SectorObject* attacker, int32_t amount, int32_t kind) {
    SA_Pass pass;
    g_SADamageObject(object, attacker, amount, kind);
}

void SA_RunStory(uint32_t storyObject, SE_Event name, int32_t argc, const int32_t* args) {
    if (!g_SEContext || !g_SpaceRoot) return;
    SE_RunIntArgs(g_SEContext, g_SpaceRoot->moduleNumber, 0, static_cast<int32_t>(storyObject), name, SE_RETURN_INT,
                  argc, args);
}

int32_t SA_RunForAnswer(uint32_t storyObject, SE_Event name, int32_t argc, const int32_t* args, int32_t unanswered) {
    if (!g_SEContext || !g_SpaceRoot) return unanswered;
    // The root is looked up again after the run: a story may end the game.
    return SE_RunForAnswer(
        g_SEContext, g_SpaceRoot->moduleNumber, [] { return g_SpaceRoot ? &g_SpaceRoot->answer : nullptr; },
        SA_ROOT_CALLER, static_cast<int32_t>(storyObject), name, argc, args, unanswered);
}

// ---------------------------------------------------------------- kill

void SS_KillObject(SectorObject* object, int16_t kind, SectorObject* killer, int32_t extra) {
    if (!object) return;
    if (object->flags & SA_FLAG_KILLED) {
        const int32_t id = static_cast<int32_t>(object->id);
        const int32_t ev = static_cast<int32_t>(object->eventObject);
        Qel_DPrintf(0, "SS_KillObject(@%d#%d, %d, @%d#%d) %s Object already killed!\n", id, -ev, kind, id, ev,
                    SA_ScriptPosition());
        return;
    }
    SA_Pass pass;
    SA_MarkKilled(object);
    if (kind == 14 || (kind >= 16 && kind <= 21)) {
        O_UnlinkObject(object, 0);
        return;
    }
    bool effects = true;
    if (object->flags & SA_FLAG_DRIFTING_KILL) {
        effects = (TypeField(object, SA_TF_BULLET_FLAGS) & kBulletKillEffects) != 0;
        if (effects) object->speed = object->desiredSpeed = 0;
    }
    if (effects) {
        for (int i = 0; i < 3; ++i) {
            object->rot2[i] = object->rot[i];
            object->rotSpeed[i] = 0;
        }
        const uint32_t id = object->id;
        EO_ObjectDestroyedEffect(object, killer, extra);
        // Its wreck, debris or breakup told the story, which may have freed
        // the object (its free unlinked it) or only its instance: then it has
        // no sound and no blast, and leaves play with the killed.
        if (SA_LookupObject(id) != object) return;
        if (O_KillSoundPlays(object)) EO_PlayExplosionSound(object);
    }
    SectorObject* sector = IsSector(object->container) ? object->container : nullptr;
    if (sector && object->mainType == SA_MT_MISSILE && (object->flags & SA_FLAG_AREA_DAMAGE)) {
        const int32_t radius = TypeField(object, SA_TF_MISSILE_RADIUS);
        if (radius > 0) O_KillObjectEvents(sector, object, TypeField(object, SA_TF_MISSILE_DAMAGE), radius, killer);
    } else if (sector && object->mainType == SA_MT_BULLET && object->subType == kAreaBulletSubType) {
        O_KillObjectEvents(sector, object, SA_GetGlobalParameter(kGlobalAreaDamage),
                           SA_GetGlobalParameter(kGlobalAreaRadius), killer);
    }
    O_UnlinkObject(object, 0);
}

void O_KillObjectEvents(SectorObject* sector, SectorObject* bomb, int32_t damage, int32_t radius,
                        SectorObject* excluded) {
    if (damage < 1 || radius < 1 || !sector || !bomb || !bomb->instance) return;
    SA_Pass pass;
    const uint32_t bombId = bomb->id;
    for (uint32_t id : SA_ChildIds(sector)) {
        // The story of the children before may have freed the bomb or its instance.
        if (!SA_FindAgain(bombId)) return;
        SectorObject* child = SA_FindAgain(id, sector);
        // Killed children take no more damage and ask for no more rocks.
        if (!child || child == excluded || (child->flags & (SA_FLAG_NO_AREA_DAMAGE | SA_FLAG_KILLED))) continue;
        const int64_t d = SA_VecDistance(&child->instance->pos, &bomb->instance->pos);
        if (d < 1 || d >= radius) continue;
        const bool inField = child->parent && child->parent->mainType == SA_MT_DEBRIS;
        if (child->mainType == SA_MT_ASTEROID && !child->eventObject && inField && child->parent->eventObject) {
            const int32_t arg = static_cast<int32_t>(child->id);
            SA_RunStory(child->parent->eventObject, "CreateRock", 1, &arg);
            child = SA_FindAgain(id, sector);
            if (!SA_FindAgain(bombId)) return;
            if (!child || (child->flags & SA_FLAG_KILLED)) continue;
        }
        const int64_t r = Qel_RandomRaw() & 32767;
        int64_t amount = (100 - d * 100 / radius) * damage / 100;
        amount = amount * (95 + ((r * 6) >> 15)) / 100;
        O_DamageObject(child, bomb, static_cast<int32_t>(amount), -1);
        if (child->hull > 0 &&
            !((child->flags & SA_FLAG_ASTEROID) && child->parent && child->parent->mainType == SA_MT_DEBRIS))
            continue;
        int16_t cause = 0;
        SectorObject* killer = bomb;
        if (const BulletData* bullet = O_BulletData(bomb)) {
            cause = 2;
            killer = bullet->owner;
        } else if (const MissileData* missile = O_MissileData(bomb)) {
            cause = 5;
            killer = missile->launcher;
        }
        if (child->flags & SA_FLAG_KILLED) continue;  // the damage killed it
        if (child->eventObject) {
            const int32_t args[3] = {cause, killer ? static_cast<int32_t>(killer->id) : 0,
                                     static_cast<int32_t>(bomb->id)};
            SA_RunStory(child->eventObject, "KilledBy", 3, args);
        } else {
            SS_KillObject(child, cause, killer, 0);
        }
    }
}

int O_RemoteDetonateMissile(SectorObject* ship) {
    if (!ship || !ship->container) return 0;
    SA_Pass pass;
    int found = 0;
    for (uint32_t id : SA_ChildIds(ship->container)) {
        SectorObject* m = SA_LookupObject(id);
        const MissileData* missile = m ? O_MissileData(m) : nullptr;
        if (!missile || m->container != ship->container || missile->launcher != ship || (m->flags & SA_FLAG_KILLED))
            continue;
        if (!(TypeField(m, SA_TF_MISSILE_FLAGS) & kMissileRemote)) continue;
        found = 1;
        if (m->eventObject) {
            const int32_t args[3] = {2, 0, 0};
            SA_RunStory(m->eventObject, "KilledBy", 3, args);
        } else {
            SS_KillObject(m, 2, nullptr, 0);
        }
    }
    return found;
}

// ---------------------------------------------------------------- unlink

void O_UnlinkObject(SectorObject* object, int /*mode*/, SE_Event event) {
    if (!object) return;
    SA_Pass pass;
    // Every object, not only the top ones: objects in sectors and containers
    // hold references too. When no story code can run on the way, the
    // objects that refer to it, met in the walk's order, are all the walk
    // would change; otherwise what the story does as it goes is met by the
    // walk over every object.
    std::vector<SectorObject*> holders;
    if (SA_UnlinkIsQuiet(object) && SA_TakeReferrers(object, &holders)) {
        for (SectorObject* o : holders) UnlinkFrom(o, object, event);
        if (g_SACheckReferrers)
            for (uint32_t id : AllIds())
                if (SectorObject* o = SA_LookupObject(id); o && o != object && SA_RefersTo(o, object)) {
                    SA_ReferrerMissed("O_UnlinkObject(%u) object %u referred to it without a note!\n", object->id,
                                      o->id);
                    UnlinkFrom(o, object, event);
                }
    } else {
        for (uint32_t id : AllIds()) {
            SectorObject* o = SA_LookupObject(id);
            if (o && o != object) UnlinkFrom(o, object, event);
        }
    }
    INS_RemoveObjectReferences(object);
    ST_DropObject(object);
    if (object->mainType == SA_MT_LASER && object->container && object->container->mainType == SA_MT_SHIP &&
        object->typeData)
        static_cast<LaserData*>(object->typeData)->slot = -1;
    EO_RemoveObjectReferences(object);
}

void O_SelfDestructOrKill(SectorObject* object, int32_t reason, SE_Event event) {
    if (object->eventObject) {
        SA_RunStory(object->eventObject, event, 1, &reason);
    } else if (!(object->flags & SA_FLAG_KILLED)) {
        SA_MarkKilled(object);
        O_UnlinkObject(object, 0);
    }
}

int O_KillSoundPlays(const SectorObject* object) {
    const SectorObject* sector = object->container;
    if (!IsSector(sector)) return 0;
    const SectorSpace* space = reinterpret_cast<const SectorSpace*>(sector);
    if (!(space->spaceFlags & SA_SPACE_LOCAL_SOUNDS)) return 1;
    const SectorObject* player = g_SpaceRoot ? g_SpaceRoot->game.playerObject : nullptr;
    return !player || player->container == sector ? 1 : 0;
}

void O_CreateWreck(uint32_t eventObject, SE_Event event) { SA_RunStory(eventObject, event, 0, nullptr); }
void O_CreateDebris(uint32_t eventObject, SE_Event event) { SA_RunStory(eventObject, event, 0, nullptr); }

// ---------------------------------------------------------------- free

namespace {

// A freed object whose memory waits for the end of the pass it was freed in.
struct Freed {
    bool sector;        // its record is the sector variant
    bool returnMemory;  // the deleting form: the record goes back to the allocator
    bool held;          // freed inside an operation's pass: what it gave the record since goes too
};
std::unordered_map<SectorObject*, Freed> s_freed;
// The same by the ID each had, for the lists that name holders by ID.
std::unordered_map<uint32_t, SectorObject*> s_freedIds;

// What an object holds goes with it: the explosions in a sector's scenes, the
// tasks waiting on it (answered with 8), its children, its instances, the
// player's object, and every reference to it (its dependants are told).
// Run again when its memory is released, for what an operation gave it since.
void FreeOwned(SectorObject* object) {
    if (SectorSpace* sector = O_Sector(object))
        for (Scene3D* scene : {sector->spaceScene, sector->galaxyScene, sector->dustScene})
            EO_RemoveExplosionReferences(scene);
    if (object->callerModule) {
        const ShipData* ship = O_ShipData(object);
        Qel_DPrintf(0,
                    "WARNING: SectorObject freeing but a task waits for a system call on this object! id=%d "
                    "eventobj=%d maintype=%d coursetype=%d\n",
                    static_cast<int32_t>(object->id), static_cast<int32_t>(object->eventObject), object->mainType,
                    ship ? ship->CourseType : 0);
        SA_FireObjectCallback(object, kAnswerFreed);
    }
    if (ShipData* ship = O_ShipData(object))
        for (int32_t n = 0; ship->turrets && n < ship->turretCount; ++n)
            if (ship->turrets[n].caller.module) {
                Qel_DPrintf(0,
                            "WARNING: SectorObject freeing but a turret task waits for a system call on this "
                            "object!\n");
                SA_FireTurretCallback(object, n, kAnswerFreed);
            }
    // Every container frees its children with it, whatever its flags say:
    // nothing else would ever free them.
    if (QelList* children = O_GetChildList(object))
        while (SectorObject* child = SA_ListFirst(children)) Obj_DeleteWrapper(child, 1);
    FreeInstance(object->instance);
    if (object->mainType == SA_MT_SUN && object->typeData)
        for (Inst3D*& glow : static_cast<SunData*>(object->typeData)->glow) FreeInstance(glow);
    if (object->mainType == SA_MT_PLANET && object->typeData)
        FreeInstance(static_cast<PlanetData*>(object->typeData)->extra);
    if (g_SpaceRoot && g_SpaceRoot->game.playerObject == object) g_SpaceRoot->game.playerObject = nullptr;
    O_UnlinkObject(object, 0);
}

void ReleaseObject(void* record) {
    auto* object = static_cast<SectorObject*>(record);
    const auto it = s_freed.find(object);
    if (it == s_freed.end()) return;
    const Freed f = it->second;
    if (f.held) FreeOwned(object);
    s_freed.erase(object);
    if (const auto id = s_freedIds.find(object->id); id != s_freedIds.end() && id->second == object)
        s_freedIds.erase(id);
    SA_ListUnlink(object);
    object->name = Qel_StrFree(object->name);
    const uint32_t dataSize =
        object->mainType >= 0 && object->mainType < SA_MAIN_TYPE_COUNT ? SA_TypeDataSize(object->mainType) : 0;
    if (object->typeData) {
        FreeDataBlocks(object);
        if (dataSize) Int_FreeMem(object->typeData, dataSize, kMemFlags);
        else Qel_DPrintf(0, "Unfreed Sector Object TypeData:%d!\n", object->mainType);
    } else if (dataSize) {
        Qel_DPrintf(0, "S_FreeMem: Trying to free NULL pointer, len %d\n", static_cast<int32_t>(dataSize));
    }
    object->typeData = nullptr;
    if (object->result.tag) SV_Release(&object->result);
    std::memset(static_cast<void*>(object), 0, f.sector ? sizeof(SectorSpace) : sizeof(SectorObject));
    if (!f.returnMemory) return;
    if (f.sector) Int_FreeRecord(reinterpret_cast<SectorSpace*>(object), kMemFlags);
    else Int_FreeRecord(object, kMemFlags);
}

// The one free of objects: out of play at once, its memory when the pass
// it is freed in ends.
void FreeObject(SectorObject* object, bool returnMemory) {
    if (!object) return;
    if (!SA_ObjectAlive(object)) {
        // Freed already: whatever linked it somewhere since lets go of it.
        SA_ListUnlink(object);
        object->container = nullptr;
        return;
    }
    const bool held = SE_InPass() != 0;
    SA_Pass pass;
    // Out of reach first: what the free's call-outs start can neither find it
    // by ID nor meet it in a list, and nothing takes it in.
    if (SpaceRoot* root = g_SpaceRoot;
        root && object->id && Qel_TableGet(root->ids, object->id) == reinterpret_cast<uintptr_t>(object))
        Qel_TableRemove(root->ids, object->id);
    SA_ListUnlink(object);
    object->container = nullptr;
    object->flags |= SA_FLAG_KILLED;
    object->magic = 0;
    s_freed[object] = Freed{object->mainType == SA_MT_SECTOR, returnMemory, held};
    if (object->id) s_freedIds[object->id] = object;
    FreeOwned(object);
    SE_ReleaseAfterPass(ReleaseObject, object);
}

}  // namespace

std::vector<SectorObject*> SA_FreedObjects() {
    std::vector<SectorObject*> objects;
    objects.reserve(s_freed.size());
    for (const auto& entry : s_freed) objects.push_back(entry.first);
    return objects;
}

SectorObject* SA_FreedObjectById(uint32_t id) {
    const auto it = s_freedIds.find(id);
    return it != s_freedIds.end() ? it->second : nullptr;
}

void O_FreeSectorObject(SectorObject* object) { FreeObject(object, false); }

void O_DeleteObject(SectorObject* object) { FreeObject(object, false); }

void Obj_DeleteWrapper(SectorObject* object, uint32_t flags) { FreeObject(object, (flags & 1) != 0); }

void O_DeleteSectorObject(SectorObject* object) {
    if (g_SpaceRoot && g_SpaceRoot->game.playerObject == object) g_SpaceRoot->game.playerObject = nullptr;
    Obj_DeleteWrapper(object, 1);
}
