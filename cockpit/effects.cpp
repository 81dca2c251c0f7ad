/*
 * Holds the effects table read from the effects types file, the live object effect entries, and
 * the particle emitters tied to objects. B3D_LoadEffects frees every live entry before the table,
 * since entries point at table parts, then reads each effect and its parts. EO_AddObjectEffect
 * makes or reuses one entry per object, kind and slot and plays it once at once;
 * EO_BeginEffectWalk and EO_EndEffectWalk put off freeing entries while a walk is in progress, so
 * an entry freed during a walk is only marked removed and swept when the last walk ends. Emitters
 * are kept one per object and slot, and EO_RemoveObjectReferences drops both entries and emitters
 * of an object. The rest picks effect indices and sounds from type records.
 */
#include "cockpit/effects.h"

#include <cstdio>
#include <string>
#include <cstdlib>

#include "base/angles.h"
#include "base/general.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/random.h"
#include "base/standin_calls.h"
#include "base/strings.h"
#include "base/table.h"
#include "cockpit/cockpits.h"
#include "cockpit/effectplayer.h"
#include "cockpit/explosions.h"
#include "scene/allocs.h"
#include "scene/caches.h"
#include "scene/drawing.h"
#include "scene/geometry.h"
#include "scene/names.h"
#include "scene/particles.h"
#include "scene/state.h"
#include "scene/trees.h"
#include "scene/typesfiles.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/records.h"
#include "space/typesdb.h"

// Entries by effect index; each owns its parts array.
EffectTable g_EffectTable = {};
// Optional sound call-outs; each is checked for null before use.
EOSoundLink g_EOSoundLink = {};

// Names ReadFlags32 accepts for an effect's flags; the empty name ends the list.
const VRMNameValue g_EOEffectFlagNames[] = {
    {"EDF_NONE", 0},       {"EDF_BREAKUP", 0x1},  {"EDF_PROPAGATE", 0x2},   {"EDF_REINIT", 0x4},
    {"EDF_NOROTATE", 0x8}, {"EDF_NODRIFT", 0x10}, {"EDF_HIDEOBJECT", 0x20}, {"", 0},
};

const VRMNameValue g_EOPartFlagNames[] = {
    {"EEDF_NONE", 0},
    {"EEDF_SPEEDDEPENDENT", 0x1},
    {"EEDF_RELATIVESIZE", 0x2},
    {"EEDF_LENSFLARE", 0x4},
    {"EEDF_GROWANDSHRINK", 0x8},
    {"EEDF_TIMEOUT", 0x10},
    {"EEDF_CUT", 0x20},
    {"EEDF_CAMERARELATIVE", 0x40},
    {"EEDF_LIGHT", 0x80},
    {"EEDF_GROW", 0x100},
    {"EEDF_RANDOMROT", 0x200},
    {"EEDF_FADEOUT", 0x400},
    {"EEDF_FADEOUTBODY", 0x800},
    {"EEDF_BULLETROT", 0x1000},
    {"EEDF_BREAKUP", 0x2000},
    {"EEDF_PROPAGATE", 0x4000},
    {"EEDF_RANDOMSIZE", 0x8000},
    {"EEDF_PARTICLEGENERATOR", 0x10000},
    {"EEDF_DISTANT", 0x20000},
    {"EEDF_DEBRIS", 0x40000},
    {"EEDF_HULLDAMAGE", 0x80000},
    {"EEDF_WAVE", 0x100000},
    {"EEDF_NOREINIT", 0x200000},
    {"EEDF_CUTACTUALSIZE", 0x400000},
    {"EEDF_CUTKEEPBODY", 0x800000},
    {"EEDF_NOZTEST", 0x1000000},
    {"EEDF_NOSKIP", 0x2000000},
    {"EEDF_WRECK", 0x4000000},
    {"EEDF_DEBRISMAP", 0x8000000},
    {"EEDF_PUSH", 0x10000000},
    {"", 0},
};

// The only instance flags a part may name in the file.
const VRMNameValue g_EOInstanceFlagNames[] = {{"I3DF_2D", 0x4000}, {"I3DF_HASLENSFLARE", 0x20000000}, {"", 0}};

namespace {

// Part arrays, entries and emitters live with the space objects' memory.
constexpr uint32_t kMemFlags = Int_MemTag(14) | INT_MEM_ZERO_TAIL;

// Sounds.
constexpr int32_t kSoundSmallHit = 903;
constexpr int32_t kSoundBigHit = 904;
constexpr int32_t kSoundSpecialHit = 992;
constexpr int32_t kSoundSmallBlast = 918;
constexpr int32_t kSoundMediumBlast = 919;
constexpr int32_t kSoundBigBlast = 920;
// Size limits shared by the hit and explosion sounds.
constexpr int32_t kSmallSize = 20000;
constexpr int32_t kMediumSize = 100000;
// Ships of this subtype always play the special hit sound.
constexpr int16_t kSpecialHitShip = 75;

// Child instances of a ship or missile: the engine points and what they refuse.
constexpr uint16_t kEnginePoint = 0x1;
// An engine point has bit 0x1 and none of these bits; the two refusal bits lie outside this mask.
constexpr uint16_t kEngineMask = 0xFFE;
constexpr uint16_t kNoEngineEffect = 0x4000;
constexpr uint16_t kNoEngineParticles = 0x2000;

// Live object effect entries in the order they were added.
ObjectEffect* s_first = nullptr;
ObjectEffect* s_last = nullptr;
// Depth of nested effect walks; while above zero, freed entries stay linked and are only marked
// removed.
int32_t s_walkDepth = 0;

// Live emitters, one per object and slot.
ParticleEmitter* s_firstEmitter = nullptr;
ParticleEmitter* s_lastEmitter = nullptr;

// A count of zero or below allocates nothing and gives null.
template <typename T>
T* AllocArray(int32_t n) {
    return n > 0 ? static_cast<T*>(Int_AllocMem(sizeof(T) * static_cast<size_t>(n), kMemFlags)) : nullptr;
}

template <typename T>
void FreeArray(T* p, int32_t n) {
    // Freeing uses the same size and flags as the allocation.
    if (p && n > 0) Int_FreeMem(p, sizeof(T) * static_cast<size_t>(n), kMemFlags);
}

// Frees the parts and leaves the entry zeroed, so its index has no effect.
void FreeEntryParts(EffectEntry* e) {
    FreeArray(e->parts, e->partCount);
    *e = EffectEntry{};
}

// Gives 0 for a type with no record, which callers read as no effect.
int32_t Field(int32_t mainType, int32_t subType, int32_t field) {
    const TypeRecord* r = SA_GetTypeRecord(mainType, subType);
    return r ? r->field[field] : 0;
}

// Reads one part; the effect's flags gain what its parts add.
void ReadPart(VRMFile* r, EffectPart* p, uint32_t* effectFlags) {
    // The part's flags are read first because they decide which fields follow.
    p->flags = r->ReadFlags32(g_EOPartFlagNames);
    // Only the flags the file may name, and the facing flag as a number (a
    // sprite that must face the view at full scale): other bits would make a
    // part's instance a camera or a light in the scene engine's eyes.
    p->instanceFlags = r->ReadFlags32(g_EOInstanceFlagNames) & (I3DF_2D | I3DF_HASLENSFLARE | INST_FACE_CAMERA);
    if (p->flags & EEDF_BREAKUP) *effectFlags |= EDF_BREAKUP;
    // A propagating part names no body: its body is -1 and it reads the propagation fields in
    // place of the sizes.
    if (p->flags & EEDF_PROPAGATE) {
        *effectFlags |= EDF_PROPAGATE;
        p->body = -1;
        p->propEffect = r->ReadInt();
        p->propMinBursts = r->ReadInt();
        p->propMaxBursts = r->ReadInt();
        p->propFirstDelay = r->ReadInt();
        p->propLastDelay = r->ReadInt();
        p->propPoints = r->ReadInt();
        p->propRandomDelay = r->ReadInt();
        p->propSpacing = r->ReadFixed();
    } else {
        char* name = r->ReadString();
        const char* text = name ? name : "";
        if (p->flags & EEDF_LIGHT) {
            int light = 0;
            // A light part's name is a light type number; text that is not a number gives -1,
            // which LightType turns into no light.
            p->body = std::sscanf(text, "%d", &light) == 1 ? light : -1;
        } else if (p->flags & EEDF_CUT) {
            p->body = B3D_GetCutID(text);
        } else {
            p->body = B3D_GetBodyID(text);
        }
        Qel_StrFree(name);
        p->minSize = r->ReadFixed();
        p->maxSize = r->ReadFixed();
        p->length = r->ReadInt();
        p->jitter = r->ReadFixed();
        // Relative-size offsets are fractions of the object's size, so they are read as fixed
        // values; others are plain units.
        for (int32_t& o : p->offset) o = (p->flags & EEDF_RELATIVESIZE) ? r->ReadFixed() : r->ReadInt();
        p->value1 = r->ReadInt();
        p->value2 = r->ReadInt();
        p->speedFactor = r->ReadFixed();
    }
    // Every part reads its start delay last.
    p->start = r->ReadInt();
}

// Reads the effects after the count; a fault ends the reading.
void ReadEffects(VRMFile* r) {
    r->ReadInt();  // the number of effects: the file is read to its end instead
    for (;;) {
        // A read error, usually the file's end, ends the loop.
        const int32_t index = r->ReadInt();
        if (r->error) return;
        if (index < 0 || index >= EO_EFFECT_COUNT) {
            Qel_DPrintf(0, "B3D_LoadEffects: Effect index %d out of range!\n", index);
            return;
        }
        const int32_t count = r->ReadInt();
        uint32_t flags = r->ReadFlags32(g_EOEffectFlagNames);
        const int32_t value = r->ReadInt();
        const int32_t scale = r->ReadFixed();
        // The part count must lie in 0..EO_MAX_PARTS.
        if (r->error || count < 0 || count > EO_MAX_PARTS) {
            Qel_DPrintf(0, "B3D_LoadEffects: Error loading effects file in effect %d!\n", index);
            return;
        }
        EffectPart* parts = AllocArray<EffectPart>(count);
        // A failed allocation is tried once more.
        if (count > 0 && !parts) parts = AllocArray<EffectPart>(count);
        for (int32_t i = 0; i < count && !r->error; ++i) {
            // Without an array the parts are read into a scratch part so the file stays in step;
            // the entry then gets no parts.
            EffectPart scratch{};
            ReadPart(r, parts ? &parts[i] : &scratch, &flags);
        }
        // A later definition of an index replaces the earlier one, even when
        // its parts did not read whole: the index then has no effect.
        EffectEntry& e = g_EffectTable.entries[index];
        FreeEntryParts(&e);
        if (r->error) {
            FreeArray(parts, count);
            Qel_DPrintf(0, "B3D_LoadEffects: Error loading effects file in effect %d!\n", index);
            return;
        }
        // The entry keeps the effect flags its parts added.
        e = {parts ? count : 0, flags, value, scale, parts};
    }
}

// Frees the parts of every entry; live object effects must already be gone, since they point into
// these arrays.
void FreeTable() {
    for (EffectEntry& e : g_EffectTable.entries) FreeEntryParts(&e);
}

// Unlinks and frees at once, with no check of the walk depth.
void FreeEntryRecord(ObjectEffect* entry) {
    EO_ListUnlink(&s_first, &s_last, entry);
    FreeArray(entry->slots, entry->slotCount);
    Int_FreeRecord(entry, kMemFlags);
}

// Goes through EO_FreeEffectEntry, so during a walk entries are only marked removed.
void FreeAllObjectEffects() {
    for (ObjectEffect* e = s_first; e;) {
        ObjectEffect* next = e->next;
        EO_FreeEffectEntry(e);
        e = next;
    }
}

// The one entry of an object, kind and slot (entries freed during a walk do not count).
ObjectEffect* FindEntry(const SectorObject* object, int32_t kind, int32_t slot) {
    for (ObjectEffect* e = s_first; e; e = e->next)
        if (!e->removed && e->object == object && e->kind == kind && e->slot == slot) return e;
    return nullptr;
}

// Plays the entry once; false when that freed it (it is then not to be touched).
bool RunOnce(ObjectEffect* entry) {
    EO_BeginEffectWalk();
    EO_RunObjectEffect(entry);
    // Read before the walk ends, since ending it may free the entry.
    const bool alive = !entry->removed;
    EO_EndEffectWalk();
    return alive;
}

// A null entry has no flagged parts.
bool HasPartFlag(const EffectEntry* e, uint32_t bits) {
    if (!e) return false;
    for (int32_t i = 0; i < e->partCount; ++i)
        if (e->parts[i].flags & bits) return true;
    return false;
}

int IsWeapon(const SectorObject* o) { return o->mainType == SA_MT_BULLET || o->mainType == SA_MT_MISSILE; }

void Play3D(int32_t sound, Inst3D* instance) {
    if (g_EOSoundLink.play3D) g_EOSoundLink.play3D(0, 0, sound, instance);
}

}  // namespace

// ---------------------------------------------------------------- helpers

int32_t EO_Now() { return g_SystemState ? g_SystemState->gameClock : 0; }

// Wraps into 0..QEL_ANGLE_FULL-1 for negative sums too: with a full of F, time F-10 plus 20 gives
// 10 and time 10 minus 20 gives F-10.
int32_t EO_TimeAdd(int32_t time, int32_t delay) {
    int64_t t = (static_cast<int64_t>(time) + delay) % QEL_ANGLE_FULL;
    if (t < 0) t += QEL_ANGLE_FULL;
    return static_cast<int32_t>(t);
}

int EO_InstancePlaced(const SectorObject* object) {
    return object && object->instance && object->instance->scene ? 1 : 0;
}

int EO_ObjectAlive(const SectorObject* object, uint32_t id) { return INS_ObjectInPlay(object, id) ? 1 : 0; }

// A job counts as running only while it is running and not stopped.
int EO_JobRuns(const Inst3D* inst) { return (inst->jobFlags & JOB_RUNNING) && !(inst->jobFlags & JOB_STOPPED) ? 1 : 0; }

int EO_ParticlesEnabled() {
    return g_SystemState && (g_SystemState->VideoD3DFlags & EO_OPTION_ENGINE_PARTICLES) ? 1 : 0;
}

// ---------------------------------------------------------------- the table

EffectEntry* EO_GetEffect(int32_t index) {
    // Null outside 0..EO_EFFECT_COUNT-1.
    return index >= 0 && index < EO_EFFECT_COUNT ? &g_EffectTable.entries[index] : nullptr;
}

int B3D_LoadEffects() {
    // Object effects go first, since their entries point into the table's parts.
    FreeAllObjectEffects();
    FreeTable();
    VRMFile* r = B3DB_OpenTypesFile("effects");
    if (!r) return 0;
    ReadEffects(r);
    Qel_CloseFileBuffer(r);
    // Returns 1 once the file opened, even when reading stopped at a fault.
    return 1;
}

int EO_Init() {
    StandIn_Record("EO_Init");
    FreeAllObjectEffects();
    FreeTable();
    // Emitters are freed only here and in EO_FreeEffects, not by B3D_LoadEffects.
    EO_FreeEmitters();
    if (!B3D_LoadEffects()) {
        Qel_DPrintf(0, "EO_Init() Can't load Effects file!\n");
        return 0;
    }
    return 1;
}

void EO_FreeEffects() {
    StandIn_Record("EO_FreeEffects");
    FreeAllObjectEffects();
    FreeTable();
    EO_FreeEmitters();
}

// ---------------------------------------------------------------- lookups

int32_t EO_GetDestructionEffect(int32_t subType, int32_t mainType, uint32_t flag) {
    // A type field of zero falls back to the default destruction effect.
    auto orDefault = [](int32_t v) { return v ? v : EO_DEFAULT_DESTRUCTION; };
    switch (mainType) {
        case SA_MT_BULLET:
            // Bullets use their impact effect only when their flags ask for it, and then with no
            // default for a zero field.
            return (Field(mainType, subType, SA_TF_BULLET_FLAGS) & SA_BULLET_KILL_EFFECT)
                       ? Field(mainType, subType, SA_TF_BULLET_IMPACT_EFFECT)
                       : EO_DEFAULT_DESTRUCTION;
        case SA_MT_DOCK:
        case SA_MT_FACTORY: return orDefault(Field(mainType, subType, SA_TF_STATION_EXPLOSION_EFFECT));
        case SA_MT_SHIP: return orDefault(Field(mainType, subType, SA_TF_SHIP_EXPLOSION_EFFECT));
        case SA_MT_ASTEROID: return orDefault(Field(mainType, subType, SA_TF_ASTEROID_EXPLOSION_EFFECT));
        case SA_MT_MISSILE:
            // Missiles without the flag get the default destruction effect.
            return flag ? orDefault(Field(mainType, subType, SA_TF_MISSILE_EXPLOSION_EFFECT)) : EO_DEFAULT_DESTRUCTION;
        default: return EO_DEFAULT_DESTRUCTION;
    }
}

int32_t EO_GetSecondEffect(int32_t subType, int32_t mainType, uint32_t flag) {
    auto orDefault = [](int32_t v) { return v ? v : EO_DEFAULT_SECOND; };
    switch (mainType) {
        case SA_MT_DOCK:
        case SA_MT_FACTORY: return orDefault(Field(mainType, subType, SA_TF_STATION_SECOND_EFFECT));
        case SA_MT_SHIP: return orDefault(Field(mainType, subType, SA_TF_SHIP_SECOND_EFFECT));
        case SA_MT_ASTEROID: return orDefault(Field(mainType, subType, SA_TF_ASTEROID_SECOND_EFFECT));
        case SA_MT_MISSILE:
            // Only area-damage missiles have a second effect, with no default; other types have
            // none.
            return (flag & SA_FLAG_AREA_DAMAGE) ? Field(mainType, subType, SA_TF_MISSILE_SECOND_EFFECT) : 0;
        default: return 0;
    }
}

int EO_EffectHasFlaggedPartA(int32_t subType, int32_t mainType) {
    // Asks with flag 0, so a missile's default destruction effect is used.
    return HasPartFlag(EO_GetEffect(EO_GetDestructionEffect(subType, mainType, 0)), EEDF_DEBRIS | EEDF_DEBRISMAP);
}

int EO_EffectHasFlaggedPartB(int32_t subType, int32_t mainType) {
    return HasPartFlag(EO_GetEffect(EO_GetDestructionEffect(subType, mainType, 0)), EEDF_WRECK);
}

// ---------------------------------------------------------------- object effects

ObjectEffect* EO_FirstEffect() { return s_first; }

// The pointer is kept only while finding the slot's id still gives that same instance; otherwise
// the slot is cleared and null returned, also when there is no scene state.
Inst3D* EO_SlotInstance(EffectPartSlot* slot) {
    if (!slot->instance) return nullptr;
    Inst3D* live = g_B3DState ? B3D_InstFind(slot->instanceId) : nullptr;
    if (live != slot->instance) {
        slot->instance = nullptr;
        slot->instanceId = 0;
    }
    return slot->instance;
}

// The slot is cleared even when its instance had already gone.
void EO_SlotFreeInstance(EffectPartSlot* slot) {
    if (Inst3D* inst = EO_SlotInstance(slot)) B3D_InstFree(inst);
    slot->instance = nullptr;
    slot->instanceId = 0;
}

void EO_FreeEffectEntry(ObjectEffect* entry) {
    // A removed entry is left alone, so freeing twice during a walk does nothing more.
    if (!entry || entry->removed) return;
    for (int32_t i = 0; i < entry->slotCount; ++i) {
        EO_SlotFreeInstance(&entry->slots[i]);
        entry->slots[i].state = EO_SLOT_REMOVED;
    }
    entry->object = nullptr;
    entry->pushObject = nullptr;
    // Inside a walk the record stays linked, because a walk may still step through it;
    // EO_EndEffectWalk frees it.
    if (s_walkDepth > 0) {
        entry->removed = 1;
        return;
    }
    FreeEntryRecord(entry);
}

void EO_BeginEffectWalk() { ++s_walkDepth; }

void EO_EndEffectWalk() {
    // Only the outermost end sweeps; a depth below zero is reset to 0.
    if (--s_walkDepth > 0) return;
    s_walkDepth = 0;
    for (ObjectEffect* e = s_first; e;) {
        ObjectEffect* next = e->next;
        if (e->removed) FreeEntryRecord(e);
        e = next;
    }
}

// Clears the object as any entry's pusher, frees its entries and its emitters.
void EO_RemoveObjectReferences(SectorObject* object) {
    StandIn_RecordObjectCall("EO_RemoveObjectReferences", {object ? object->id : 0});
    if (!object) return;
    for (ObjectEffect* e = s_first; e;) {
        ObjectEffect* next = e->next;
        if (e->pushObject == object) e->pushObject = nullptr;
        if (e->object == object) EO_FreeEffectEntry(e);
        e = next;
    }
    for (ParticleEmitter* m = s_firstEmitter; m;) {
        ParticleEmitter* next = m->next;
        if (m->owner == object) EO_FreeEmitter(m);
        m = next;
    }
}

void EO_FreeObjectEffects() {
    StandIn_Record("EO_FreeObjectEffects");
    FreeAllObjectEffects();
}

// Returns null for an unknown effect index, a null object, a failed allocation, or when the first
// run freed the entry.
ObjectEffect* EO_AddObjectEffect(int32_t kind, int32_t slot, int32_t effectIndex, SectorObject* object,
                                 SectorObject* pushObject, int32_t word1, int32_t word2, const QelVector* position,
                                 int32_t delay, const QelMatrix* orientation) {
    EffectEntry* effect = EO_GetEffect(effectIndex);
    if (!effect || !object) return nullptr;
    // An existing entry keeps its effect; the new index only has to be valid.
    ObjectEffect* entry = FindEntry(object, kind, slot);
    if (!entry) {
        entry = Int_AllocRecord<ObjectEffect>(kMemFlags);
        if (!entry) return nullptr;
        // One slot per part, zeroed by the allocation flags.
        if (effect->partCount > 0) {
            entry->slots = AllocArray<EffectPartSlot>(effect->partCount);
            if (!entry->slots) {
                Int_FreeRecord(entry, kMemFlags);
                return nullptr;
            }
            entry->slotCount = effect->partCount;
        }
        entry->effect = effect;
        entry->object = object;
        entry->kind = kind;
        entry->slot = slot;
        entry->pushObject = pushObject;
        entry->callerWord1 = word1;
        entry->callerWord2 = word2;
        entry->position = position ? *position : QelVector{};
        if (orientation) entry->orientation = *orientation;
        else Qel_MatIdentity(&entry->orientation);
        Qel_MatIdentity(&entry->orientation2);
        EO_ListAppend(&s_first, &s_last, entry);
        // Each slot starts waiting, with no instance and no random offset.
        for (int32_t i = 0; i < entry->slotCount; ++i) entry->slots[i] = {entry, 0, nullptr, 0, EO_SLOT_WAITING, 0};
        // The delay moves the start time forward, so parts wait that much longer.
        entry->startTime = EO_TimeAdd(EO_Now(), delay);
        entry->state = 0;
        // The entry is played once at once, inside its own walk.
        return RunOnce(entry) ? entry : nullptr;
    }
    // A reused entry takes the new position, but keeps its orientation when none is given.
    entry->position = position ? *position : QelVector{};
    if (orientation) entry->orientation = *orientation;
    // With EDF_REINIT every part without EEDF_NOREINIT restarts: its instance is freed and it
    // waits again from the new start time.
    if (entry->effect->flags & EDF_REINIT) {
        for (int32_t i = 0; i < entry->slotCount; ++i) {
            if (entry->effect->parts[i].flags & EEDF_NOREINIT) continue;
            EO_SlotFreeInstance(&entry->slots[i]);
            entry->slots[i].state = EO_SLOT_WAITING;
            entry->slots[i].randomOffset = 0;
        }
    }
    entry->startTime = EO_TimeAdd(EO_Now(), delay);
    return RunOnce(entry) ? entry : nullptr;
}

ObjectEffect* EO_AttachEffect(int32_t slot, int32_t kind, int32_t effectIndex, SectorObject* object,
                              const QelVector* position, const QelMatrix* orientation) {
    SectorObject* push = nullptr;
    // Only impact effects with a push part get the reference object as pusher.
    if (kind == EO_KIND_IMPACT && HasPartFlag(EO_GetEffect(effectIndex), EEDF_PUSH)) push = SA_GetReferenceObject();
    return EO_AddObjectEffect(kind, slot, effectIndex, object, push, 0, 0, position, 0, orientation);
}

int EO_AttachEffectChecked(int32_t slot, int32_t kind, int32_t effectIndex, SectorObject* object,
                           const QelVector* position, const QelMatrix* orientation) {
    return EO_AttachEffect(slot, kind, effectIndex, object, position, orientation) ? 1 : 0;
}

int EO_AddWeaponEffect(int32_t bulletSubType, const QelMatrix* orientation, SectorObject* object, int32_t slot,
                       const QelVector* position) {
    const int32_t effect = Field(SA_MT_BULLET, bulletSubType, SA_TF_BULLET_WEAPON_EFFECT);
    // Returns 1 whether or not the bullet type has an effect or the entry was made.
    if (effect) EO_AddObjectEffect(EO_KIND_WEAPON, slot, effect, object, nullptr, 0, 0, position, 0, orientation);
    return 1;
}

int EO_StartObjectEffect(SectorObject* object) {
    if (!object) return 0;
    int32_t effect = 0, particles = 0;
    switch (object->mainType) {
        case SA_MT_BULLET:
            effect = Field(SA_MT_BULLET, object->subType, SA_TF_BULLET_TRAIL_EFFECT);
            particles = Field(SA_MT_BULLET, object->subType, SA_TF_BULLET_TRAIL_PARTICLES);
            break;
        case SA_MT_SHIP:
            effect = Field(SA_MT_SHIP, object->subType, SA_TF_SHIP_ENGINE_EFFECT);
            particles = Field(SA_MT_SHIP, object->subType, SA_TF_SHIP_ENGINE_PARTICLES);
            break;
        case SA_MT_MISSILE:
            effect = Field(SA_MT_MISSILE, object->subType, SA_TF_MISSILE_ENGINE_EFFECT);
            particles = Field(SA_MT_MISSILE, object->subType, SA_TF_MISSILE_ENGINE_PARTICLES);
            break;
        default: return 0;
    }
    // Types with neither an effect nor particles, or an object without an instance, count as done.
    if (!effect && !particles) return 1;
    Inst3D* inst = object->instance;
    if (!inst) return 1;
    if (object->mainType == SA_MT_BULLET) {
        // Bullets that step themselves get their trail at their centre.
        const BulletData* bullet = O_BulletData(object);
        // Bullets without their own step get no trail at all.
        if (!bullet || !(bullet->typeFlags & SA_BULLET_OWN_STEP)) return 1;
        const QelVector centre{};
        if (effect) EO_AddObjectEffect(EO_KIND_ENGINE, 0, effect, object, nullptr, 0, 0, &centre, 0, nullptr);
        if (particles && g_SystemState && (g_SystemState->VideoD3DFlags2 & EO_OPTION_BULLET_TRAILS))
            EO_AddParticleEmitter(0, particles, object, &centre);
        return 1;
    }
    int32_t n = 0;
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) {
        // Children that refuse both still count, so the slot number n follows the engine points'
        // order.
        if (!(c->childMask & kEnginePoint) || (c->childMask & kEngineMask)) continue;
        QelVector pos = c->pos;
        // A scaled child's position is multiplied by the parent's scale to match where it shows.
        if (c->flags & INST_SCALED_CHILD) Fx_VecMul(&pos, &inst->scale, &pos);
        if (effect && !(c->childMask & kNoEngineEffect))
            EO_AddObjectEffect(EO_KIND_ENGINE, n, effect, object, nullptr, 0, 0, &pos, 0, nullptr);
        if (particles && !(c->childMask & kNoEngineParticles) && EO_ParticlesEnabled())
            EO_AddParticleEmitter(n, particles, object, &pos);
        ++n;
    }
    return 1;
}

int EO_CollisionEffect(SectorObject* a, SectorObject* b) {
    // Returns 0 only when either object lacks a placed instance; otherwise 1, even when neither is
    // a weapon.
    if (!EO_InstancePlaced(a) || !EO_InstancePlaced(b)) return 0;
    // On equal sizes b counts as the smaller one.
    const SectorObject* smaller = a->instance->size < b->instance->size ? a : b;
    SectorObject* weapon = IsWeapon(a) ? a : IsWeapon(b) ? b : nullptr;
    if (!weapon) return 1;
    SectorObject* hit = weapon == a ? b : a;
    const int32_t index = weapon->mainType == SA_MT_MISSILE
                              ? Field(SA_MT_MISSILE, weapon->subType, SA_TF_MISSILE_IMPACT_EFFECT)
                              : Field(SA_MT_BULLET, weapon->subType, SA_TF_BULLET_IMPACT_EFFECT);
    // The contact point of the last collision test lies in the smaller
    // one's own frame (its scaled touching triangle; its centre when the
    // test gave none): placed in the world by that instance, then taken into
    // the hit object's frame. Read as a world point it put every impact's
    // flash near the sector's middle, where the player's ship starts.
    const Inst3D* source = smaller->instance;
    const QelVector contact{source->contact[0], source->contact[1], source->contact[2], 0};
    QelVector turned, world;
    Qel_MatMulVec(&source->matrix, &contact, &turned);
    Fx_VecAdd(&source->pos, &turned, &world);
    world.w = 0;
    QelVector d;
    Fx_VecSub(&hit->instance->pos, &world, &d);
    QelVector local;
    // The transposed matrix takes the world difference into the hit object's own axes.
    Qel_MatTransMulVec(&hit->instance->matrix, &d, &local);
    local.w = 0;
    EO_PropagateEffect(hit, EO_KIND_IMPACT, index, &local);
    // Spreading the effect can call out, so both objects are checked again.
    if (!EO_InstancePlaced(hit) || !EO_InstancePlaced(weapon)) return 1;
    // The weapon's matrix and id are copied before the attach, which may free the weapon.
    const QelMatrix weaponMatrix = weapon->instance->matrix;
    const uint32_t weaponId = weapon->id;
    // The impact plays at once, and a breakup it starts tells the story
    // (the broken object's dependants), which may free the weapon.
    if (ObjectEffect* e =
            EO_AttachEffect(static_cast<int32_t>(weaponId), EO_KIND_IMPACT, index, hit, &local, nullptr)) {
        e->orientation2 = weaponMatrix;
        // The weapon becomes the pusher only if it is still held after the attach.
        if (INS_ObjectHeld(weapon, weaponId)) e->pushObject = weapon;
    }
    return 1;
}

int EO_SpawnEffectInstance(Scene3D* scene, int32_t bodyId, const QelVector* position, int32_t size) {
    Inst3D* inst = B3D_AllocInst();
    if (!inst) return 0;
    // The divisions happen in order, so angles are multiples of 16: raw 32767 gives 65536, raw
    // 16383 gives 2047 * 16 = 32752.
    const int32_t angle = Qel_RandomRaw() * 4096 / 32767 * 16;
    Qel_MatFromAngles(&inst->matrix, 0, 0, angle);
    if (position) inst->pos = *position;
    inst->flags |= INST_OWN_MATRIX2;
    B3D_InstSetBody(inst, bodyId);
    if (Body3D* body = B3D_GetBody(bodyId)) body->flags |= 0x20;
    // The instance shows at a quarter of the given size.
    B3D_InstSetSize(inst, size / 4);
    if (scene) B3D_InstAddToScene(inst, scene);
    const int32_t now = EO_Now();
    // The explosion ends 4000 after now; when it cannot be added the instance is freed and 0
    // returned.
    if (!EO_AddExplosion(inst, now, EO_TimeAdd(now, 4000), EXPLSTATE_RUN, EXPLF_SPAWNED)) {
        B3D_InstFree(inst);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- emitters

ParticleEmitter* EO_FirstEmitter() { return s_firstEmitter; }

ParticleGenerator* EO_EmitterGenerator(ParticleEmitter* emitter) {
    // Same check as EO_SlotInstance: a generator whose id no longer finds it is dropped.
    ParticleGenerator* live = B3D_ParticleGeneratorFind(emitter->generatorId);
    if (live != emitter->generator) {
        emitter->generator = nullptr;
        emitter->generatorId = 0;
    }
    return emitter->generator;
}

ParticleEmitter* EO_AddParticleEmitter(int32_t slot, int32_t particleType, SectorObject* object,
                                       const QelVector* position) {
    if (!object) return nullptr;
    // An existing emitter for this object and slot is reused; only its offset moves, and only when
    // a position is given.
    for (ParticleEmitter* m = s_firstEmitter; m; m = m->next) {
        if (m->owner != object || m->slot != slot) continue;
        if (ParticleGenerator* g = EO_EmitterGenerator(m); g && position) g->offset = *position;
        return m;
    }
    auto* m = Int_AllocRecord<ParticleEmitter>(kMemFlags);
    if (!m) return nullptr;
    // When no generator can be had, the record is freed and null returned.
    ParticleGenerator* g = B3D_ParticleGeneratorAlloc();
    if (!g) {
        Int_FreeRecord(m, kMemFlags);
        return nullptr;
    }
    B3D_ParticleGeneratorSetDesc(g, particleType);
    if (position) g->offset = *position;
    const int32_t speedScale = SA_GetTunedTypeSpeed(object);
    // The intensity is speed as a fraction of the tuned type speed: speed 50 with tuned speed 100
    // gives 0.5; a zero tuned speed gives 0.
    g->intensity = speedScale ? Qel_FixDiv(object->speed, speedScale) : 0;
    g->prevTime = EO_Now();
    if (Inst3D* inst = object->instance) {
        g->prevPos = inst->worldPos;
        g->matrix = inst->matrix;
        g->scene = inst->scene;
    }
    *m = {nullptr, nullptr, object, slot, g, g->id, particleType};
    EO_ListAppend(&s_firstEmitter, &s_lastEmitter, m);
    return m;
}

void EO_FreeEmitter(ParticleEmitter* m) {
    if (!m) return;
    EO_ListUnlink(&s_firstEmitter, &s_lastEmitter, m);
    if (ParticleGenerator* g = EO_EmitterGenerator(m)) B3D_ParticleGeneratorFree(g);
    Int_FreeRecord(m, kMemFlags);
}

// Each free unlinks the head, so the loop ends when the list is empty.
void EO_FreeEmitters() {
    while (s_firstEmitter) EO_FreeEmitter(s_firstEmitter);
}

// ---------------------------------------------------------------- sounds

void EO_PlayCollisionSound(SectorObject* a, SectorObject* b) {
    // a must have an instance and b a placed one; only a's type and size pick the sound.
    if (!a || !b || !a->instance || !EO_InstancePlaced(b)) return;
    if (a->mainType == SA_MT_BULLET) {
        Play3D(Field(SA_MT_BULLET, a->subType, SA_TF_BULLET_IMPACT_SOUND), a->instance);
        return;
    }
    // Area-damage missiles play no hit sound here.
    if (a->mainType == SA_MT_MISSILE && (a->flags & SA_FLAG_AREA_DAMAGE)) return;
    if (a->mainType == SA_MT_SHIP && a->subType == kSpecialHitShip) {
        Play3D(kSoundSpecialHit, a->instance);
        return;
    }
    // Nothing plays when b is smaller than a.
    if (b->size < a->size) return;
    // The small hit needs both sizes at 20000 or less; anything larger plays the big hit.
    const int32_t sound = a->size <= kSmallSize && b->size <= kSmallSize ? kSoundSmallHit : kSoundBigHit;
    // When findSample gives non-zero for the sound, nothing plays.
    if (g_EOSoundLink.findSample && g_EOSoundLink.findSample(sound)) return;
    Play3D(sound, a->instance);
}

void EO_PlayExplosionSound(SectorObject* object) {
    StandIn_RecordObjectCall("EO_PlayExplosionSound", {object ? object->id : 0});
    if (!EO_InstancePlaced(object)) return;
    int32_t sound = kSoundSmallBlast;
    // Area-damage missiles use their type's sound; others go by size: 50000 plays the medium
    // blast, 150000 the big one, 20000 or less the small one.
    if (object->mainType == SA_MT_MISSILE && (object->flags & SA_FLAG_AREA_DAMAGE))
        sound = Field(SA_MT_MISSILE, object->subType, SA_TF_MISSILE_EXPLOSION_SOUND);
    else if (object->size > kMediumSize) sound = kSoundBigBlast;
    else if (object->size > kSmallSize) sound = kSoundMediumBlast;
    Play3D(sound, object->instance);
}
