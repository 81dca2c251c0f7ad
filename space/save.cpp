/*
 * Writes the space game's state to a file and reads it back. The writer puts a "SECT" root block,
 * then one "SOBJ" record per object, then one "STAK" record per take, and ends with "/SEC". Every
 * field is a four-byte word, most significant byte first. An object record holds its ID and type
 * code, a fixed block, the name bytes, a special block chosen by main type, then turret and
 * dock-port blocks whose counts come from the type database. Loading frees the running game,
 * reloads that database, and reads records into the shared s_load state: references are kept as
 * IDs and only turned into pointers, in ID order, once every object is in, so an object can name
 * one stored later in the file.
 */
#include "space/save.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/strings.h"
#include "base/table.h"
#include "cockpit/effects.h"
#include "scene/records.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/takes.h"
#include "script/values.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/typesdb.h"
#include "space/referrers.h"

namespace {

// Every allocation and free in this file passes these same flags, so that DropTake and the load's
// frees match the allocations.
constexpr uint32_t kMemFlags = Int_MemTag(14) | INT_MEM_ZERO_TAIL;
// Each block is a run of four-byte words, so these counts are the byte sizes divided by four.
constexpr int32_t kRootWords = SA_SAVE_ROOT_BYTES / 4;
constexpr int32_t kFixedWords = SA_SAVE_FIXED_BYTES / 4;
constexpr int32_t kTurretWords = SA_SAVE_TURRET_BYTES / 4;
constexpr int32_t kPortWords = SA_SAVE_PORT_BYTES / 4;
constexpr int32_t kTakeWords = SA_SAVE_TAKE_BYTES / 4;
// The fixed-block word that holds the name's length including its terminator; the name bytes
// follow the fixed block, and the reader needs this word to know how many to take.
constexpr int32_t kNameWord = 42;
// The highest object ID ReadObject accepts; a larger ID, or zero, is rejected as corrupt.
constexpr uint32_t kMaxId = 0x7ffffffe;

using Words = std::vector<uint32_t>;

// A null object writes 0, which the reader's Ref, BindInst and BindScene all treat as none.
uint32_t IdOf(const SectorObject* o) { return o ? o->id : 0; }
uint32_t InstId(const Inst3D* inst) { return inst ? inst->id : 0; }
uint32_t SceneId(const Scene3D* scene) { return scene ? scene->id : 0; }
// U and S only reinterpret the bits, so signed values survive the word format: -1 is written as
// 0xFFFFFFFF and read back as -1.
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
int32_t S(uint32_t v) { return static_cast<int32_t>(v); }
// Used only in log lines, so an object without a name still prints.
const char* NameOf(const SectorObject* o) { return o->name ? o->name : "--noname--"; }

// ---------------------------------------------------------------- writing

struct Writer {
    QelFile* file;
    // Sticky: a failed write clears it, later writes still run, and callers check it once at the
    // end.
    bool ok = true;
    // The four tag characters are written raw, with no terminator.
    void Tag(const char* tag) {
        if (Qel_fwriteBlock(file, 1, 4, tag) != 4) ok = false;
    }
    // Each word goes out most significant byte first, whatever the host's byte order: 0x01020304
    // becomes the bytes 01 02 03 04, which Reader::Word puts back together.
    void Put(const Words& words) {
        if (words.empty()) return;
        std::vector<uint8_t> bytes(words.size() * 4);
        for (size_t i = 0; i < words.size(); ++i)
            for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(words[i] >> (24 - 8 * b));
        // The whole list goes out as a single block write.
        if (Qel_fwriteBlock(file, 1, bytes.size(), bytes.data()) != bytes.size()) ok = false;
    }
    void Word(uint32_t w) { Put(Words{w}); }
    // Unlike Put, these bytes are not reordered; this carries the name.
    void Bytes(const void* data, size_t n) {
        if (n && Qel_fwriteBlock(file, 1, n, data) != n) ok = false;
    }
};

// Only x, y and z are written; GetVector reads the fourth component back as 0.
void PutVector(Words* w, const QelVector& v) { w->insert(w->end(), {U(v.x), U(v.y), U(v.z)}); }

// Ten words: the launch time and then three vectors, in the order GetCarrier reads them.
void PutCarrier(Words* w, const CarrierWords& c) {
    w->push_back(U(c.launchTime));
    PutVector(w, c.hangarPoint);
    PutVector(w, c.secondPoint);
    PutVector(w, c.thirdPoint);
}

// Four words, in the order GetRelation reads them.
void PutRelation(Words* w, const RelationWords& r) {
    w->insert(w->end(), {r.friendMask, r.foeMask, U(r.enemyOf), U(r.owner)});
}

// Each field has a fixed word position that TakeFixedBlock reads back; object references are
// written as object IDs and instances as instance IDs, and any word not set here stays zero.
Words FixedBlock(const SectorObject* o) {
    Words w(kFixedWords, 0);
    w[1] = U(o->speed);
    w[2] = U(o->desiredSpeed);
    for (int i = 0; i < 3; ++i) {
        w[3 + i] = U(o->rot[i]);
        w[6 + i] = U(o->rotSpeed[i]);
        w[9 + i] = U(o->rot2[i]);
        w[16 + i] = U(o->flight[i]);
    }
    w[12] = o->flags;
    w[13] = o->flags2;
    w[14] = IdOf(o->container);
    w[15] = IdOf(o->parent);
    w[19] = InstId(o->instance);
    w[20] = o->callerModule;
    w[21] = o->callerHandle;
    w[22] = o->eventObject;
    w[23] = U(o->wordAfterEvent);
    w[24] = U(o->group);
    w[25] = U(o->cutId);
    w[26] = U(o->mass);
    w[27] = U(o->size);
    w[28] = U(o->time);
    w[29] = U(o->flight[3]);
    w[30] = U(o->hangOffset.x);
    w[31] = U(o->hangOffset.y);
    w[32] = U(o->hangOffset.z);
    w[33] = o->hangReferenceId;
    for (int i = 0; i < 3; ++i) w[34 + i] = U(o->drift[i]);
    w[37] = U(o->tractorDistance);
    w[38] = IdOf(o->tractorSource);
    w[39] = U(o->hull);
    w[40] = IdOf(o->reference);
    w[41] = InstId(o->instance2);
    // A longer name is cut to what the reader takes, so that the save loads.
    w[kNameWord] = o->name ? static_cast<uint32_t>(std::min<size_t>(std::strlen(o->name) + 1, SA_SAVE_MAX_NAME)) : 0;
    w[43] = IdOf(o->reference3);
    w[44] = IdOf(o->reference4);
    w[45] = U(o->referenceIndex);
    w[46] = U(o->trailingWord);
    w[47] = U(o->lastMoveTime);
    w[48] = IdOf(o->tractorHeld);
    w[49] = InstId(o->instance3);
    return w;
}

// Returns the main type's payload; O_SaveObject then pads or cuts it to SA_SpecialBlockBytes, so
// an object without type data writes an all-zero block of the right length.
Words SpecialBlock(SectorObject* o) {
    Words w;
    void* data = o->typeData;
    if (!data) return w;
    switch (o->mainType) {
        // Thirteen words and then the bullet's word array; TakeSpecialBlock reads 16 of those from
        // word 13 on, giving 29 words, the 116 bytes SA_SpecialBlockBytes gives for a bullet.
        case SA_MT_BULLET: {
            const auto* b = static_cast<BulletData*>(data);
            w = {U(b->expiryTime),       U(b->lifetime), b->typeFlags, IdOf(b->owner), IdOf(b->target),
                 InstId(b->gunInstance), U(b->gunPart),  U(b->fade),   U(b->radius),   U(b->start.x),
                 U(b->start.y),          U(b->start.z),  U(b->start.w)};
            for (int32_t v : b->words) w.push_back(U(v));
            break;
        }
        // Eighteen words (72 bytes); the three scenes are written by scene ID and found again by
        // BindScene.
        case SA_MT_SECTOR: {
            const auto* d = static_cast<SectorData*>(data);
            const SectorSpace* s = O_Sector(o);
            w = {U(d->spinRate),         U(d->spinClock),         U(d->spinAngle),       U(d->lastMoveTime),
                 SceneId(s->spaceScene), SceneId(s->galaxyScene), SceneId(s->dustScene), U(s->backgroundType),
                 U(s->starsIndex),       U(s->nebulasIndex),      s->spaceFlags,         U(s->sectorSize),
                 U(s->videoIndex),       U(s->trailing[9]),       U(d->cached[0]),       U(d->cached[1]),
                 U(d->words[0]),         U(d->words[1])};
            break;
        }
        case SA_MT_SUN: {
            const auto* d = static_cast<SunData*>(data);
            // Two words, the glow instances, which the reader claims as the sun's own.
            w = {InstId(d->glow[0]), InstId(d->glow[1])};
            break;
        }
        case SA_MT_PLANET: {
            const auto* d = static_cast<PlanetData*>(data);
            // Five words (20 bytes); the first, the extra instance, is claimed by the reader as
            // the planet's own.
            w = {InstId(d->extra), U(d->colour), U(d->fog), U(d->words[0]), U(d->words[1])};
            break;
        }
        // Carrier (10) plus relation (4) plus the connection parent gives 15 words; a dock's block
        // is 60 bytes, and a factory's 64, so a factory gets one trailing zero word from the
        // padding.
        case SA_MT_DOCK:
        case SA_MT_FACTORY: {
            const auto* d = static_cast<DockData*>(data);
            PutCarrier(&w, d->carrier);
            PutRelation(&w, d->relation);
            w.push_back(IdOf(d->connectionParent));
            break;
        }
        // Carrier 10, relation 4, 23 single words, three vectors (9), three more words and one
        // vector (3 + 3), and the turret count: 53 words, the 212 bytes of a ship's block.
        case SA_MT_SHIP: {
            const auto* d = static_cast<ShipData*>(data);
            PutCarrier(&w, d->carrier);
            PutRelation(&w, d->relation);
            w.insert(w.end(), {U(d->rechargeTime),       U(d->extraSpeed),       U(d->extraRotSpeed),
                               U(d->maxAvoidShield),     U(d->maxSpeedOverride), U(d->maxStrafeOverride),
                               U(d->SpeedLimit),         U(d->rotAccel),         U(d->hueModifier),
                               U(d->saturationModifier), U(d->laserEnergy),      U(d->holdTime),
                               U(d->CourseType),         IdOf(d->OrderTarget),   U(d->ThinkInterval),
                               U(d->NextThink),          U(d->WarpEffectOn),     U(d->WarpEnd),
                               U(d->TimeLimitOn),        U(d->TimeLimit),        U(d->EvadeUntil),
                               U(d->PortIndex),          U(d->PortSlot)});
            PutVector(&w, d->OrderPos);
            PutVector(&w, d->PortOffset);
            PutVector(&w, d->FlightDir);
            w.insert(w.end(), {U(d->OrderRange), U(d->OrderValue), U(d->avoidState)});
            PutVector(&w, d->holdOffset);
            w.push_back(U(d->turretCount));
            break;
        }
        case SA_MT_LASER: {
            const auto* d = static_cast<LaserData*>(data);
            // The slot goes in the high half and the position in the low half, so slot 2 and
            // position 5 give 0x00020005; the reader splits them and casts back to 16 bits, so -1
            // round-trips as 0xFFFF.
            w = {U(d->amount),
                 static_cast<uint32_t>(static_cast<uint16_t>(d->slot)) << 16 | static_cast<uint16_t>(d->position),
                 U(d->energy), U(d->nextShot)};
            break;
        }
        case SA_MT_SHIELD: {
            const auto* d = static_cast<ShieldData*>(data);
            w = {U(d->amount), U(d->energy), U(d->rechargeTime)};
            break;
        }
        case SA_MT_MISSILE: {
            const auto* d = static_cast<MissileData*>(data);
            w = {U(d->armed),       U(d->word1),     U(d->launchTime), IdOf(d->launcher), IdOf(d->target),
                 U(d->launchValue), U(d->NextThink), U(d->steer[0]),   U(d->steer[1]),    U(d->steer[2]),
                 U(d->words[0]),    U(d->words[1]),  U(d->words[2])};
            break;
        }
        // Carrier, slot times, slot occupants by ID and one word, in the order TakeSpecialBlock
        // reads them with its moving cursor.
        case SA_MT_GATE: {
            const auto* d = static_cast<GateData*>(data);
            PutCarrier(&w, d->carrier);
            for (int32_t t : d->slotTime) w.push_back(U(t));
            for (const SectorObject* s : d->slotOccupant) w.push_back(IdOf(s));
            w.push_back(U(d->words[0]));
            break;
        }
        case SA_MT_CAMERA: {
            const auto* d = static_cast<CameraData*>(data);
            // The scene camera instance comes from O_CameraSceneInstance because it is not one of
            // the object's instance fields.
            w = {U(d->word0),  IdOf(d->destination), U(d->desiredDistance),
                 U(d->amount), U(d->connectMode),    InstId(O_CameraSceneInstance(d))};
            break;
        }
        case SA_MT_SPECIAL: {
            const auto* d = static_cast<SpecialData*>(data);
            w = {U(d->state), U(d->videoChannel), U(d->shownVideo)};
            break;
        }
        case SA_MT_NEBULA:
            // The reader takes 16 words back, the 64 bytes of a nebula's block.
            for (int32_t v : static_cast<NebulaData*>(data)->words) w.push_back(U(v));
            break;
        default:
            // Wares, debris fields and wrecks: the amount or the density.
            if (SA_SpecialBlockBytes(o->mainType) == 4) w = {U(*static_cast<int32_t*>(data))};
            break;
    }
    return w;
}

Words TurretBlock(const TurretSlot& t) {
    // The reader takes words 0 to 7 as listed, the mount direction from word 8, the matrix from
    // word 11 and the target from word 21; the zero word pushed here is never read back.
    Words w = {t.caller.module,   t.caller.handle,   U(t.targetMode), U(t.targetPos[0]),
               U(t.targetPos[1]), U(t.targetPos[2]), U(t.markMin),    U(t.markMax)};
    for (int32_t v : t.mountDirection) w.push_back(U(v));
    for (int32_t v : t.mountMatrix) w.push_back(U(v));
    w.push_back(0);
    w.push_back(IdOf(t.target));
    return w;
}

Words PortBlock(const DockPortSlot& p) {
    // Eight words, then the state array, which the reader takes from word 8 on.
    Words w = {
        U(p.index),     p.flags,     U(p.time), IdOf(p.occupant), InstId(p.portInstance), InstId(p.approachInstance),
        U(p.animStart), U(p.animEnd)};
    for (int32_t v : p.state) w.push_back(U(v));
    return w;
}

// Both the writer and the reader (through AllocData) use this count, so the number of turret
// blocks written matches the number read; a missing type record gives 0, and the value is clamped
// to 0 through SA_SHIP_MAX_TURRETS.
int32_t TypeTurretCount(int32_t mainType, int32_t subType) {
    const TypeRecord* t = SA_GetTypeRecord(mainType, subType);
    const int32_t n = t ? t->field[SA_TF_SHIP_TURRET_COUNT] : 0;
    return std::clamp(n, 0, SA_SHIP_MAX_TURRETS);
}

// A list without entries, or with a negative count, gives no ports.
int32_t TypePortCount(int32_t mainType, int32_t subType) {
    const DockPortList* list = SA_GetTypeDockPorts(mainType, subType);
    return list && list->entries ? std::max(list->count, 0) : 0;
}

// Only these main types write or read dock-port blocks.
bool HasPorts(int32_t mainType) {
    return mainType == SA_MT_DOCK || mainType == SA_MT_FACTORY || mainType == SA_MT_SHIP;
}

// ---------------------------------------------------------------- reading

struct Reader {
    QelFile* file;
    // A zero length succeeds without reading; otherwise a short read fails.
    bool Bytes(void* out, size_t n) { return n == 0 || Qel_fread(file, 1, n, out) == n; }
    bool Tag(const char* tag) {
        char got[4];
        return Bytes(got, 4) && std::memcmp(got, tag, 4) == 0;
    }
    // Puts the bytes back together in Writer::Put's order.
    bool Word(uint32_t* w) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        *w = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        return true;
    }
    // The vector is sized to n zeros first; on failure it is left partly filled, and every caller
    // then gives up.
    bool Get(Words* w, size_t n) {
        w->assign(n, 0);
        for (uint32_t& v : *w)
            if (!Word(&v)) return false;
        return true;
    }
};

// A reference read as an ID, turned into the object once every record is in.
struct PendingRef {
    // The pointer field inside a loaded record that gets filled in, so the record must stay alive
    // until O_ResolveObjectRefs runs.
    SectorObject** slot;
    uint32_t id;
};

// What O_Load keeps of one object for O_ResolveObjectRefs.
struct ObjectRefs {
    std::vector<PendingRef> refs;
    uint32_t container = 0;  // its container's ID
};

struct LoadState {
    // One entry per object read: LoadObject adds it, and O_ResolveObjectRefs or a failed O_Load
    // removes it.
    std::unordered_map<const SectorObject*, ObjectRefs> pending;
    ObjectRefs* now = nullptr;                // the object O_Load is reading
    std::unordered_set<uint32_t> ownedInsts;  // instances an object or a take frees with it
    // The largest ID read, used afterwards to move the ID table's next key.
    uint32_t highestId = 0;
};

// The section being read (and what a lone O_Load keeps until its object's references are resolved).
LoadState s_load;

// Logs and returns false, so a caller can return its result directly.
bool Corrupt(const char* what, uint32_t id) {
    Qel_ErrPrintf("SA_LoadSectors() %s (object %u)\n", what, id);
    return false;
}

// The slot is nulled first, so an ID of 0, or one no object answers to later, leaves it null; a
// non-zero ID is queued on st->now, which LoadObject must already have set.
void Ref(LoadState* st, SectorObject** slot, uint32_t id) {
    *slot = nullptr;
    if (id) st->now->refs.push_back({slot, id});
}

// The instance of a saved id, kept through the load; none when the id names
// no instance, or one another object already frees with it.
Inst3D* BindInst(LoadState* st, const SectorObject* o, uint32_t id, bool owned) {
    // An ID of 0 means no instance and logs nothing.
    if (!id) return nullptr;
    // Without scene state there is nothing to look up, and the ID is logged as not found.
    Inst3D* inst = g_B3DState ? B3D_InstFind(id) : nullptr;
    if (!inst) {
        Qel_ErrPrintf("SA_LoadSectors() object %u: instance %u not found\n", o->id, id);
        return nullptr;
    }
    // An owned instance can be claimed only once: if two objects both name instance 7 as their
    // main instance, the first read gets it and the second gets null and a log line.
    if (owned && !st->ownedInsts.insert(id).second) {
        Qel_ErrPrintf("SA_LoadSectors() object %u: instance %u already belongs to another object\n", o->id, id);
        return nullptr;
    }
    // Set on every instance bound, whether or not it is owned.
    inst->flags2 |= INST2_LOAD_KEEP;
    return inst;
}

// A take path's own instance, kept through the load; none when an object
// or an earlier take path already frees it.
Inst3D* PlainPathInst(LoadState* st, int32_t take, Inst3D* inst) {
    if (!inst) return nullptr;
    // Shares the ownership set with the objects; takes are read after every object, so an object's
    // claim always comes first.
    if (!st->ownedInsts.insert(inst->id).second) {
        Qel_ErrPrintf("SA_LoadSectors() take %d: instance %u already belongs to another owner\n", take, inst->id);
        return nullptr;
    }
    inst->flags2 |= INST2_LOAD_KEEP;
    return inst;
}

Scene3D* BindScene(const SectorObject* o, uint32_t id) {
    // Scenes are not claimed; a missing one is logged and left null.
    if (!id) return nullptr;
    Scene3D* scene = g_B3DState ? B3D_SceneFind(id) : nullptr;
    if (!scene) Qel_ErrPrintf("SA_LoadSectors() sector %u: scene %u not found\n", o->id, id);
    return scene;
}

QelVector GetVector(const Words& w, size_t* at) {
    // The cursor moves on by three words for each vector.
    QelVector v{S(w[*at]), S(w[*at + 1]), S(w[*at + 2]), 0};
    *at += 3;
    return v;
}

void GetCarrier(const Words& w, size_t* at, CarrierWords* c) {
    c->launchTime = S(w[(*at)++]);
    c->hangarPoint = GetVector(w, at);
    c->secondPoint = GetVector(w, at);
    c->thirdPoint = GetVector(w, at);
}

void GetRelation(const Words& w, size_t* at, RelationWords* r) {
    r->friendMask = w[(*at)++];
    r->foeMask = w[(*at)++];
    r->enemyOf = S(w[(*at)++]);
    r->owner = S(w[(*at)++]);
}

// The mirror of FixedBlock; of the instances, only the main one is claimed as owned.
void TakeFixedBlock(LoadState* st, SectorObject* o, const Words& w) {
    o->speed = S(w[1]);
    o->desiredSpeed = S(w[2]);
    for (int i = 0; i < 3; ++i) {
        o->rot[i] = S(w[3 + i]);
        o->rotSpeed[i] = S(w[6 + i]);
        o->rot2[i] = S(w[9 + i]);
        o->flight[i] = S(w[16 + i]);
    }
    o->flags = w[12];
    o->flags2 = w[13];
    // Kept as an ID rather than passed through Ref, because resolving it also puts the object into
    // its container's child list.
    st->now->container = w[14];
    Ref(st, &o->parent, w[15]);
    o->instance = BindInst(st, o, w[19], true);
    o->callerModule = w[20];
    o->callerHandle = w[21];
    o->eventObject = w[22];
    o->wordAfterEvent = S(w[23]);
    // Only the low 16 bits of the saved word are kept.
    o->group = static_cast<int16_t>(w[24]);
    o->cutId = S(w[25]);
    o->mass = S(w[26]);
    o->size = S(w[27]);
    o->time = S(w[28]);
    o->flight[3] = S(w[29]);
    o->hangOffset = QelVector{S(w[30]), S(w[31]), S(w[32]), 0};
    o->hangReferenceId = w[33];
    for (int i = 0; i < 3; ++i) o->drift[i] = S(w[34 + i]);
    o->tractorDistance = S(w[37]);
    Ref(st, &o->tractorSource, w[38]);
    o->hull = S(w[39]);
    Ref(st, &o->reference, w[40]);
    o->instance2 = BindInst(st, o, w[41], false);
    Ref(st, &o->reference3, w[43]);
    Ref(st, &o->reference4, w[44]);
    o->referenceIndex = S(w[45]);
    o->trailingWord = S(w[46]);
    o->lastMoveTime = S(w[47]);
    Ref(st, &o->tractorHeld, w[48]);
    o->instance3 = BindInst(st, o, w[49], false);
}

// Called only when the record's special length matched its main type and was non-zero; at is the
// cursor for the layouts that build up field by field.
void TakeSpecialBlock(LoadState* st, SectorObject* o, const Words& w) {
    void* data = o->typeData;
    size_t at = 0;
    switch (o->mainType) {
        case SA_MT_BULLET: {
            auto* b = static_cast<BulletData*>(data);
            b->expiryTime = S(w[0]);
            b->lifetime = S(w[1]);
            b->typeFlags = w[2];
            Ref(st, &b->owner, w[3]);
            Ref(st, &b->target, w[4]);
            b->gunInstance = BindInst(st, o, w[5], false);
            b->gunPart = S(w[6]);
            b->fade = S(w[7]);
            b->radius = S(w[8]);
            b->start = QelVector{S(w[9]), S(w[10]), S(w[11]), S(w[12])};
            // Word 13 on is the bullet's word array, as written after the thirteen leading words.
            for (int i = 0; i < 16; ++i) b->words[i] = S(w[13 + i]);
            break;
        }
        case SA_MT_SECTOR: {
            auto* d = static_cast<SectorData*>(data);
            SectorSpace* s = O_Sector(o);
            d->spinRate = S(w[0]);
            d->spinClock = S(w[1]);
            d->spinAngle = S(w[2]);
            d->lastMoveTime = S(w[3]);
            s->spaceScene = BindScene(o, w[4]);
            s->galaxyScene = BindScene(o, w[5]);
            s->dustScene = BindScene(o, w[6]);
            s->backgroundType = S(w[7]);
            s->starsIndex = S(w[8]);
            s->nebulasIndex = S(w[9]);
            s->spaceFlags = w[10];
            s->sectorSize = S(w[11]);
            s->videoIndex = S(w[12]);
            s->trailing[9] = S(w[13]);
            d->cached[0] = S(w[14]);
            d->cached[1] = S(w[15]);
            d->words[0] = S(w[16]);
            d->words[1] = S(w[17]);
            break;
        }
        case SA_MT_SUN: {
            auto* d = static_cast<SunData*>(data);
            d->glow[0] = BindInst(st, o, w[0], true);
            d->glow[1] = BindInst(st, o, w[1], true);
            break;
        }
        case SA_MT_PLANET: {
            auto* d = static_cast<PlanetData*>(data);
            d->extra = BindInst(st, o, w[0], true);
            d->colour = S(w[1]);
            d->fog = S(w[2]);
            d->words[0] = S(w[3]);
            d->words[1] = S(w[4]);
            break;
        }
        case SA_MT_DOCK:
        case SA_MT_FACTORY: {
            auto* d = static_cast<DockData*>(data);
            GetCarrier(w, &at, &d->carrier);
            GetRelation(w, &at, &d->relation);
            // The connection parent follows the carrier's 10 and the relation's 4 words, so it is
            // word 14.
            Ref(st, &d->connectionParent, w[at]);
            break;
        }
        case SA_MT_SHIP: {
            auto* d = static_cast<ShipData*>(data);
            GetCarrier(w, &at, &d->carrier);
            GetRelation(w, &at, &d->relation);
            int32_t* ints[] = {&d->rechargeTime,     &d->extraSpeed,         &d->extraRotSpeed, &d->maxAvoidShield,
                               &d->maxSpeedOverride, &d->maxStrafeOverride,  &d->SpeedLimit,    &d->rotAccel,
                               &d->hueModifier,      &d->saturationModifier, &d->laserEnergy,   &d->holdTime};
            // The same twelve fields, in the same order, that SpecialBlock writes after the
            // relation.
            for (int32_t* p : ints) *p = S(w[at++]);
            d->CourseType = static_cast<int16_t>(w[at++]);
            Ref(st, &d->OrderTarget, w[at++]);
            int32_t* order[] = {&d->ThinkInterval, &d->NextThink,  &d->WarpEffectOn, &d->WarpEnd, &d->TimeLimitOn,
                                &d->TimeLimit,     &d->EvadeUntil, &d->PortIndex,    &d->PortSlot};
            for (int32_t* p : order) *p = S(w[at++]);
            d->OrderPos = GetVector(w, &at);
            d->PortOffset = GetVector(w, &at);
            d->FlightDir = GetVector(w, &at);
            d->OrderRange = S(w[at++]);
            d->OrderValue = S(w[at++]);
            d->avoidState = S(w[at++]);
            d->holdOffset = GetVector(w, &at);
            // The last word, the turret count, follows from the type.
            break;
        }
        case SA_MT_LASER: {
            auto* d = static_cast<LaserData*>(data);
            d->amount = S(w[0]);
            // The high half is the slot and the low half the position; the 16-bit casts bring back
            // negative values.
            d->slot = static_cast<int16_t>(w[1] >> 16);
            d->position = static_cast<int16_t>(w[1] & 0xFFFF);
            d->energy = S(w[2]);
            d->nextShot = S(w[3]);
            break;
        }
        case SA_MT_SHIELD: {
            auto* d = static_cast<ShieldData*>(data);
            d->amount = S(w[0]);
            d->energy = S(w[1]);
            d->rechargeTime = S(w[2]);
            break;
        }
        case SA_MT_MISSILE: {
            auto* d = static_cast<MissileData*>(data);
            d->armed = S(w[0]);
            d->word1 = S(w[1]);
            d->launchTime = S(w[2]);
            Ref(st, &d->launcher, w[3]);
            Ref(st, &d->target, w[4]);
            d->launchValue = static_cast<int16_t>(w[5]);
            d->NextThink = S(w[6]);
            for (int i = 0; i < 3; ++i) {
                d->steer[i] = S(w[7 + i]);
                d->words[i] = S(w[10 + i]);
            }
            break;
        }
        case SA_MT_GATE: {
            auto* d = static_cast<GateData*>(data);
            GetCarrier(w, &at, &d->carrier);
            for (int32_t& t : d->slotTime) t = S(w[at++]);
            // Each occupant is queued for resolution like any other reference.
            for (SectorObject*& s : d->slotOccupant) Ref(st, &s, w[at++]);
            d->words[0] = S(w[at]);
            break;
        }
        case SA_MT_CAMERA: {
            auto* d = static_cast<CameraData*>(data);
            d->word0 = S(w[0]);
            Ref(st, &d->destination, w[1]);
            d->desiredDistance = S(w[2]);
            d->amount = S(w[3]);
            d->connectMode = S(w[4]);
            // Set through O_SetCameraSceneInstance, the same way the writer reads it back with
            // O_CameraSceneInstance.
            O_SetCameraSceneInstance(d, BindInst(st, o, w[5], false));
            break;
        }
        case SA_MT_SPECIAL: {
            auto* d = static_cast<SpecialData*>(data);
            d->state = S(w[0]);
            d->videoChannel = S(w[1]);
            d->shownVideo = S(w[2]);
            break;
        }
        case SA_MT_NEBULA:
            for (int i = 0; i < 16; ++i) static_cast<NebulaData*>(data)->words[i] = S(w[i]);
            break;
        default:
            // For wares, debris fields and wrecks: only a one-word block carries the single value.
            if (w.size() == 1) *static_cast<int32_t*>(data) = S(w[0]);
            break;
    }
}

// The object data a record's main type has, with its child list, turret
// slots and dock-port slots; false when memory runs out.
bool AllocData(SectorObject* o) {
    // A main type with a data size of 0 gets no type data, and so no child list, turrets or ports.
    if (const uint32_t size = SA_TypeDataSize(o->mainType)) {
        o->typeData = Int_AllocMem(size, kMemFlags);
        if (!o->typeData) return false;
    }
    // Only container types with data get a child list, which O_ResolveObjectRefs later fills.
    if (o->typeData && SA_IsContainerType(o->mainType)) Qel_ListInit(O_GetChildList(o));
    if (ShipData* ship = O_ShipData(o)) {
        // The turret count comes from the type, not the file, and it is the same count the writer
        // used.
        ship->turretCount = TypeTurretCount(o->mainType, o->subType);
        if (ship->turretCount > 0) {
            ship->turrets = static_cast<TurretSlot*>(
                Int_AllocMem(sizeof(TurretSlot) * static_cast<size_t>(ship->turretCount), kMemFlags));
            if (!ship->turrets) {
                // Cleared so that later loops over the turrets never index a null array.
                ship->turretCount = 0;
                return false;
            }
        }
    }
    if (DockPortTable* ports = SA_GetObjectSlot(o)) {
        ports->built = 1;
        ports->list = SA_GetTypeDockPorts(o->mainType, o->subType);
        const int32_t n = TypePortCount(o->mainType, o->subType);
        if (n > 0) {
            // One slot per port of the type; the port blocks read into them come later in the
            // record.
            ports->slots =
                static_cast<DockPortSlot*>(Int_AllocMem(sizeof(DockPortSlot) * static_cast<size_t>(n), kMemFlags));
            if (!ports->slots) return false;
            ports->slotCount = n;
        }
    }
    return true;
}

// The rest of one object record after its header; false after a log line.
bool LoadObject(LoadState* st, SectorObject* o, Reader* r) {
    // The pending entry is made first so that Ref has a list to push onto; pointers to elements of
    // an unordered_map survive later inserts, so st->now stays valid while other objects are read.
    st->now = &st->pending[o];
    uint32_t length = 0;
    if (!r->Word(&length)) return Corrupt("object record cut short", o->id);
    // Two fixed-block lengths are accepted; the shorter one is padded below with zeros, so the
    // words it lacks read as 0.
    if (length != SA_SAVE_FIXED_BYTES && length != SA_SAVE_OLD_FIXED_BYTES)
        return Corrupt("wrong object block length", o->id);
    Words fixed;
    if (!r->Get(&fixed, length / 4)) return Corrupt("object record cut short", o->id);
    fixed.resize(kFixedWords, 0);
    const uint32_t nameLength = fixed[kNameWord];
    // A length of SA_SAVE_MAX_NAME is the most the writer produces, because it cuts longer names
    // to that.
    if (nameLength > static_cast<uint32_t>(SA_SAVE_MAX_NAME)) return Corrupt("name too long", o->id);
    if (nameLength) {
        // The string holds every byte read, terminator included; c_str stops at the first zero.
        std::string name(nameLength, '\0');
        if (!r->Bytes(name.data(), nameLength)) return Corrupt("object record cut short", o->id);
        o->name = Qel_StrReassign(o->name, name.c_str());
    }
    // Read after the name, because the name bytes come between the fixed block and the special
    // block in the file.
    TakeFixedBlock(st, o, fixed);
    if (!AllocData(o)) return Corrupt("out of memory", o->id);
    uint32_t special = 0;
    if (!r->Word(&special)) return Corrupt("object record cut short", o->id);
    // The length must equal the main type's size exactly: a ship's record must say 212.
    if (special != static_cast<uint32_t>(SA_SpecialBlockBytes(o->mainType)))
        return Corrupt("wrong special block length", o->id);
    Words words;
    if (!r->Get(&words, special / 4)) return Corrupt("object record cut short", o->id);
    if (special) TakeSpecialBlock(st, o, words);
    if (ShipData* ship = O_ShipData(o))
        for (int32_t n = 0; n < ship->turretCount; ++n) {
            if (!r->Get(&words, kTurretWords)) return Corrupt("object record cut short", o->id);
            TurretSlot& t = ship->turrets[n];
            t.caller = SA_Caller{words[0], words[1]};
            t.targetMode = S(words[2]);
            for (int i = 0; i < 3; ++i) {
                t.targetPos[i] = S(words[3 + i]);
                t.mountDirection[i] = S(words[8 + i]);
            }
            t.markMin = S(words[6]);
            t.markMax = S(words[7]);
            // The matrix fills words 11 to 19; word 20 is skipped, and word 21 is the target.
            for (int i = 0; i < 9; ++i) t.mountMatrix[i] = S(words[11 + i]);
            Ref(st, &t.target, words[21]);
        }
    if (HasPorts(o->mainType)) {
        DockPortTable* ports = SA_GetObjectSlot(o);
        // One block per port of the type is always read, even when there is no slot to put it in,
        // so that the file stays in step.
        for (int32_t n = 0; n < TypePortCount(o->mainType, o->subType); ++n) {
            if (!r->Get(&words, kPortWords)) return Corrupt("object record cut short", o->id);
            if (!ports || n >= ports->slotCount) continue;
            DockPortSlot& p = ports->slots[n];
            p.index = S(words[0]);
            p.flags = words[1];
            p.time = S(words[2]);
            Ref(st, &p.occupant, words[3]);
            p.portInstance = BindInst(st, o, words[4], false);
            p.approachInstance = BindInst(st, o, words[5], false);
            p.animStart = S(words[6]);
            p.animEnd = S(words[7]);
            for (int i = 0; i < 8; ++i) p.state[i] = S(words[8 + i]);
        }
    }
    return true;
}

// A type code a record may carry: main type 0..31, and a subtype below the
// count of a main type with a types file (main type 27 keeps a body id there).
bool ValidTypeCode(uint32_t code) {
    // The main type is the code's high 16 bits, shifted as signed: 0x00050003 gives main type 5,
    // and a code with the top bit set gives a negative main type, which is rejected.
    const int32_t mainType = S(code) >> 16;
    if (mainType < 0 || mainType >= SA_MAIN_TYPE_COUNT) return false;
    const int32_t subType = SA_CodeSubType(S(code));
    // Only main types with a types file have their subtype checked against the database's count.
    if (mainType == SA_MT_27 || !SA_TypesFileName(mainType)) return true;
    return subType < g_TypeDB.counts[mainType];
}

// One object: header, record, ID table.
bool ReadObject(LoadState* st, Reader* r) {
    SpaceRoot* root = g_SpaceRoot;
    uint32_t id = 0, code = 0;
    if (!r->Tag("SOBJ")) return Corrupt("wrong SOBJ cookie", 0);
    if (!r->Word(&id) || !r->Word(&code)) return Corrupt("object record cut short", id);
    // IDs of 0, above kMaxId, or already in the table end the load.
    if (id == 0 || id > kMaxId || Qel_TableGet(root->ids, id)) return Corrupt("invalid or repeated object ID", id);
    if (!ValidTypeCode(code)) {
        Qel_ErrPrintf("SA_LoadSectors() object %u: invalid type code %08x\n", id, code);
        return false;
    }
    const auto mainType = static_cast<int16_t>(SA_CodeMainType(S(code)));
    // A sector is allocated as a SectorSpace, and its embedded object member stands for the
    // sector.
    SectorObject* o = mainType == SA_MT_SECTOR ? &Int_AllocRecord<SectorSpace>(kMemFlags)->object
                                               : Int_AllocRecord<SectorObject>(kMemFlags);
    if (!o) return Corrupt("out of memory", id);
    o->result.tag = 0;
    o->id = id;
    o->mainType = mainType;
    o->subType = static_cast<int16_t>(SA_CodeSubType(S(code)));
    // The header fields are all set before O_Load reads the rest of the record.
    o->magic = SA_OBJECT_MAGIC;
    Qel_ListInit(&o->attached);
    // The object is linked into the root's objects before its record is read, and it is entered
    // into the ID table only once the read succeeds.
    SA_ListAddTail(&root->objects, o);
    if (!O_Load(o, r->file)) {
        // Nothing of it stays: its pending references and its waiting caller go with it.
        st->pending.erase(o);
        // The caller on the object and on each turret is cleared before the delete.
        o->callerModule = 0;
        if (ShipData* ship = O_ShipData(o))
            for (int32_t n = 0; ship->turrets && n < ship->turretCount; ++n) ship->turrets[n].caller = SA_Caller{};
        Obj_DeleteWrapper(o, 1);
        return false;
    }
    // Entered into the table now, so that takes and reference resolution can find it.
    Qel_TableSet(root->ids, id, reinterpret_cast<uintptr_t>(o));
    // Bound through their slots: the lists learn of the instances and the
    // killed here.
    SA_NoteInstances(o);
    SA_NoteKilled(o);
    // Only objects that loaded count toward the highest ID.
    st->highestId = std::max(st->highestId, id);
    return true;
}

// Frees a take read in part, which owns nothing else yet.
void DropTake(SA_Take* take) {
    // Freed with the same size and flags that ST_LoadTake allocated them with.
    if (take->slots) Int_FreeMem(take->slots, sizeof(SA_TakeSlot) * static_cast<size_t>(take->slotCount), kMemFlags);
    Int_FreeRecord(take, kMemFlags);
}

// One take: its record read, then entered into the take table.
bool ReadTake(Reader* r) {
    if (!r->Tag("STAK")) return Corrupt("wrong STAK cookie", 0);
    auto* take = Int_AllocRecord<SA_Take>(kMemFlags);
    if (!take) return Corrupt("out of memory", 0);
    // A take that fails its read is freed; it was never added to the table.
    if (!ST_LoadTake(take, r->file)) {
        DropTake(take);
        return false;
    }
    // ST_AddTake refuses the take's ID, and the take is freed without being added.
    if (!ST_AddTake(take)) {
        Qel_ErrPrintf("SA_LoadSectors() take %d: invalid or repeated take ID\n", take->id);
        DropTake(take);
        return false;
    }
    return true;
}

// A container ID that names no object, or one that holds no objects, gives
// none (the clean-up then kills the object); a sector's is dropped, and it
// stays at the root; following the containers never comes back to where it
// started.
bool CheckContainers(LoadState* st) {
    // Maps each object's ID to its container's ID, for the containers that are kept.
    std::unordered_map<uint32_t, uint32_t> up;
    for (auto& [o, refs] : st->pending) {
        const uint32_t id = refs.container;
        if (!id) continue;
        const SectorObject* c = SA_LookupObject(id);
        // The object loses its container but stays loaded; the clean-up then deals with it.
        if (c && (!SA_IsContainerType(c->mainType) || !c->typeData)) {
            Qel_ErrPrintf("SA_LoadSectors() object %u: object %u holds no objects\n", o->id, id);
            c = nullptr;
        } else if (c && o->mainType == SA_MT_SECTOR) {
            Qel_ErrPrintf("SA_LoadSectors() sector %u: held by object %u\n", o->id, id);
            refs.container = 0;
            continue;
        }
        if (!c) refs.container = 0;
        else up[o->id] = id;
    }
    // From each object, at most up.size() + 1 steps are taken: with A held by B and B by A,
    // starting at A the walk reaches B and then A again, so it is a cycle; the bound also ends a
    // loop that never passes its start, such as A to B to C to B.
    for (const auto& [from, id] : up) {
        uint32_t at = id;
        for (size_t steps = 0; at && steps <= up.size(); ++steps) {
            if (at == from) return Corrupt("container cycle", from);
            const auto next = up.find(at);
            at = next == up.end() ? 0 : next->second;
        }
    }
    return true;
}

}  // namespace

// The reader demands exactly these lengths, and each is the word count SpecialBlock produces for
// that type, times four.
int32_t SA_SpecialBlockBytes(int32_t mainType) {
    switch (mainType) {
        case SA_MT_BULLET: return 116;
        case SA_MT_SECTOR: return 72;
        case SA_MT_SUN: return 8;
        case SA_MT_PLANET: return 20;
        case SA_MT_DOCK: return 60;
        case SA_MT_FACTORY: return 64;
        case SA_MT_SHIP: return 212;
        case SA_MT_LASER: return 16;
        case SA_MT_SHIELD: return 12;
        case SA_MT_MISSILE: return 52;
        case SA_MT_GATE: return 100;
        case SA_MT_CAMERA: return 24;
        case SA_MT_SPECIAL: return 12;
        case SA_MT_NEBULA: return 64;
        default:
            // Wares, debris fields and wrecks carry one word; any other type has no special block.
            if (mainType >= SA_MT_WARE_FIRST && mainType <= SA_MT_WARE_LAST) return 4;
            if (mainType >= SA_MT_DEBRIS && mainType <= SA_MT_SHIP_WRECK) return 4;
            return 0;
    }
}

int O_SaveObject(SectorObject* o, QelFile* file) {
    Writer w{file};
    // Only the log line uses NameOf, so an object without a name can still be saved.
    Qel_DPrintf(0, "Saving sector object %d [%s]\n", S(o->id), NameOf(o));
    w.Tag("SOBJ");
    // The ID and then the type code, which ReadObject checks with ValidTypeCode.
    w.Put({o->id, U(SA_TypeCode(o->mainType, static_cast<uint16_t>(o->subType)))});
    // Always the current fixed length, never the older, shorter one the reader also accepts.
    w.Word(SA_SAVE_FIXED_BYTES);
    const Words fixed = FixedBlock(o);
    w.Put(fixed);
    if (fixed[kNameWord]) {
        // The name's length minus one bytes, then a zero byte, so a name cut to SA_SAVE_MAX_NAME
        // still ends in a terminator.
        w.Bytes(o->name, fixed[kNameWord] - 1);
        w.Bytes("", 1);
    }
    const int32_t length = SA_SpecialBlockBytes(o->mainType);
    w.Word(U(length));
    if (length) {
        Words special = SpecialBlock(o);
        // Pads or cuts to the type's block size, so the length word just written stays true.
        special.resize(static_cast<size_t>(length / 4), 0);
        w.Put(special);
    }
    if (const ShipData* ship = O_ShipData(o)) {
        // The type's count, not the object's, decides how many turret blocks go out; a slot the
        // object lacks is written as zeros.
        const int32_t turrets = TypeTurretCount(o->mainType, o->subType);
        for (int32_t n = 0; n < turrets; ++n)
            w.Put(ship->turrets && n < ship->turretCount ? TurretBlock(ship->turrets[n]) : Words(kTurretWords, 0));
    }
    if (HasPorts(o->mainType)) {
        const DockPortTable* ports = SA_GetObjectSlot(o);
        for (int32_t n = 0; n < TypePortCount(o->mainType, o->subType); ++n) {
            if (ports && ports->slots && n < ports->slotCount) {
                w.Put(PortBlock(ports->slots[n]));
                continue;
            }
            // The reader takes one block per port of the type: a zeroed one keeps it in step.
            Qel_DPrintf(0, "Skipped DockPort while Loading sector object %d [%s]\n", S(o->id), NameOf(o));
            w.Put(Words(kPortWords, 0));
        }
    }
    // 1 on success, 0 if any write failed.
    return w.ok ? 1 : 0;
}

int ST_SaveTakes(SA_Take* take, QelFile* file) {
    Writer w{file};
    const J3D_Cut* cut = g_B3DState && take->cutId > 0 ? J3D_FindCut(take->cutId) : nullptr;
    // The number of paths comes from the cut; a take whose cut is not found writes no paths.
    const int32_t paths = cut ? std::max(cut->pathCount, 0) : 0;
    w.Tag("STAK");
    // The length, then the five words ST_LoadTake reads after it: ID, cut ID, sector ID, flags and
    // path count.
    w.Put({U(SA_SAVE_TAKE_BYTES), U(take->id), U(take->cutId), IdOf(take->sector), take->flags, U(paths)});
    Words objects(static_cast<size_t>(paths), 0);
    // Paths beyond the take's own slots stay 0, which the reader takes as a path without an
    // object.
    for (int32_t i = 0; i < paths && take->slots && i < take->slotCount; ++i)
        objects[static_cast<size_t>(i)] = IdOf(take->slots[i].object);
    w.Put(objects);
    return w.ok ? 1 : 0;
}

int SA_SaveSectors(QelFile* file) {
    SpaceRoot* root = g_SpaceRoot;
    Writer w{file};
    // Words the code does not set stay zero, and with no root the whole block is zero and no
    // records follow.
    Words words(kRootWords, 0);
    if (root) {
        words[0] = U(root->started);
        words[1] = U(root->running);
        // The object and take counts tell the reader how many records follow.
        words[2] = Qel_TableGetCount(root->ids);
        words[3] = Qel_TableGetCount(root->takes);
        words[4] = root->answer.arrived;
        // Only an integer answer keeps its value; any other kind of value is saved as 0.
        words[5] = root->answer.value.tag == VARTYPE_INTEGER ? U(root->answer.value.i) : 0;
        const SpaceGameWords& g = root->game;
        words[8] = U(g.word1);
        words[9] = IdOf(g.playerObject);
        words[10] = U(g.steering);
        const int32_t counts[] = {g.lasersFired, g.missilesFired, g.laserHits,
                                  g.missileHits, g.totalDistance, g.distanceRemainder};
        for (int i = 0; i < 6; ++i) words[12 + i] = U(counts[i]);
        words[18] = U(root->inCall);
    }
    w.Tag("SECT");
    w.Word(SA_SAVE_ROOT_BYTES);
    w.Put(words);
    bool ok = w.ok;
    if (root) {
        // Objects are written in the ID table's walk order, and every one is attempted even after
        // a failure.
        for (uint32_t k = Qel_TableNext(root->ids, 0); k; k = Qel_TableNext(root->ids, k))
            if (!O_SaveObject(reinterpret_cast<SectorObject*>(Qel_TableGet(root->ids, k)), file)) ok = false;
        for (uint32_t k = Qel_TableNext(root->takes, 0); k; k = Qel_TableNext(root->takes, k))
            if (!ST_SaveTakes(reinterpret_cast<SA_Take*>(Qel_TableGet(root->takes, k)), file)) ok = false;
    }
    w.Tag("/SEC");
    // 1 only if the root block, every record and the closing tag were all written.
    return ok && w.ok ? 1 : 0;
}

int SA_LoadSectors(QelFile* file) {
    // Whatever a running game left goes first: the types it points into are made new.
    if (g_SpaceRoot) SA_FreeGame(g_SpaceRoot);
    // The object database is reloaded before anything is read, because ValidTypeCode and AllocData
    // look types up in it.
    SA_ReloadObjectDB();
    return SA_ReadSectors(file);
}

void SA_ReloadObjectDB() {
    // EO_Init runs first, then the old database is freed and a new one loaded for the root.
    EO_Init();
    SA_FreeObjectDB();
    SA_LoadObjectDB(g_SpaceRoot);
}

int SA_ReadSectors(QelFile* file) {
    SpaceRoot* root = g_SpaceRoot;
    if (!root || !root->ids || !root->takes) {
        Qel_ErrPrintf("SA_LoadSectors() no space root\n");
        return 0;
    }
    Reader r{file};
    if (!r.Tag("SECT")) return Corrupt("wrong SECT cookie", 0);
    uint32_t length = 0;
    Words w;
    // The root block may be shorter than the current one, but never longer, and must be a whole
    // number of words.
    if (!r.Word(&length) || length > static_cast<uint32_t>(SA_SAVE_ROOT_BYTES) || length % 4 != 0 ||
        !r.Get(&w, length / 4)) {
        Qel_ErrPrintf("SA_LoadSectors() wrong root block length %u\n", length);
        return 0;
    }
    // Words missing from a shorter root block read as zero.
    w.resize(kRootWords, 0);
    root->started = S(w[0]);
    root->running = S(w[1]);
    // An answer loaded is for no run of this game.
    SE_AnswerSlotClear(&root->answer);
    // Only the low 16 bits of the arrival word count; 0 means no answer is restored.
    if (const auto arrived = static_cast<uint16_t>(w[4])) {
        SE_AnswerSlotTake(&root->answer, 0, S(w[5]));
        root->answer.arrived = arrived;
    }
    SpaceGameWords& g = root->game;
    g.word1 = S(w[8]);
    // Left null until every object is in and its references are resolved.
    g.playerObject = nullptr;
    g.steering = S(w[10]);
    g.lasersFired = S(w[12]);
    g.missilesFired = S(w[13]);
    // Hits cannot exceed shots: a save claiming 12 laser hits out of 10 fired loads as 10.
    g.laserHits = std::min(S(w[14]), g.lasersFired);
    g.missileHits = std::min(S(w[15]), g.missilesFired);
    g.totalDistance = S(w[16]);
    g.distanceRemainder = S(w[17]);
    root->inCall = S(w[18]);
    const uint32_t playerId = w[9];

    // Whatever way the read ends, nothing it kept outlives it.
    s_load = LoadState{};
    // Its destructor clears s_load on every return, failed or not.
    struct Forget {
        ~Forget() { s_load = LoadState{}; }
    } forget;
    LoadState* st = &s_load;
    // The first record that fails ends the read with 0.
    for (uint32_t n = 0; n < w[2]; ++n)
        if (!ReadObject(st, &r)) return 0;
    // Above every loaded ID, so that no ID a story still holds is handed out again.
    if (st->highestId) Qel_TableSetNextKey(root->ids, std::max(st->highestId, Qel_TableGetNextKey(root->ids)));
    // Takes come after the objects so that their sector and path objects can be found, and so that
    // objects claim their instances first.
    for (uint32_t n = 0; n < w[3]; ++n)
        if (!ReadTake(&r)) return 0;
    // Runs before resolution, so only containers that pass these checks are joined to child lists.
    if (!CheckContainers(st)) return 0;
    // In ID order, so that children keep the order they were made in.
    std::vector<SectorObject*> objects;
    for (uint32_t k = Qel_TableNext(root->ids, 0); k; k = Qel_TableNext(root->ids, k))
        objects.push_back(reinterpret_cast<SectorObject*>(Qel_TableGet(root->ids, k)));
    std::sort(objects.begin(), objects.end(),
              [](const SectorObject* a, const SectorObject* b) { return a->id < b->id; });
    // Resolution fills every queued reference field and, through the container, the child lists.
    for (SectorObject* o : objects) O_ResolveObjectRefs(o);
    // Runs only after every reference is resolved and every container is joined.
    SA_CleanUpObjects();
    // Found by ID, now that every object is loaded.
    g.playerObject = playerId ? SA_LookupObject(playerId) : nullptr;
    // The closing tag is checked last, after the loaded state is already in place.
    if (!r.Tag("/SEC")) return Corrupt("wrong /SEC cookie", 0);
    return 1;
}

int O_Load(SectorObject* object, QelFile* file) {
    Reader r{file};
    // Reads into the shared s_load, so a lone call keeps its object's pending references there
    // until O_ResolveObjectRefs is called for it.
    return LoadObject(&s_load, object, &r) ? 1 : 0;
}

int ST_LoadTake(SA_Take* take, QelFile* file) {
    Reader r{file};
    Words w;
    uint32_t length = 0;
    // The length word must equal the current take size exactly; the take's five words follow it.
    if (!r.Word(&length) || length != static_cast<uint32_t>(SA_SAVE_TAKE_BYTES) || !r.Get(&w, kTakeWords))
        return Corrupt("wrong take block", 0);
    const int32_t id = S(w[0]), cutId = S(w[1]);
    const uint32_t paths = w[4];
    const J3D_Cut* cut = g_B3DState && cutId > 0 ? J3D_FindCut(cutId) : nullptr;
    // With a cut found, the path count may not exceed the cut's; without one,
    // SA_SAVE_MAX_TAKE_PATHS bounds it.
    const uint32_t bound = cut ? static_cast<uint32_t>(std::max(cut->pathCount, 0)) : SA_SAVE_MAX_TAKE_PATHS;
    if (paths > bound) {
        Qel_ErrPrintf("SA_LoadSectors() take %d: %u paths, its cut %d has %u\n", id, paths, cutId, bound);
        return 0;
    }
    Words objects;
    if (!r.Get(&objects, paths)) return Corrupt("take record cut short", 0);
    take->id = id;
    take->cutId = cutId;
    // The sector is looked up by ID; objects were all read before any take, so it can be found.
    take->sector = SA_LookupObject(w[2]);
    take->flags = w[3];
    if (paths > 0) {
        take->slots =
            static_cast<SA_TakeSlot*>(Int_AllocMem(sizeof(SA_TakeSlot) * static_cast<size_t>(paths), kMemFlags));
        if (!take->slots) return Corrupt("out of memory", 0);
        take->slotCount = S(paths);
        // A path's instance is its object's: starting the take again moves
        // it, unloading it frees the object with it. A path without an
        // object (a plain instance, a light) keeps the instance the scene
        // engine's take of the same id was lent for it; unloading the take
        // frees it.
        const J3D_Take* lent = g_B3DState ? J3D_TakeFind(static_cast<uint32_t>(id)) : nullptr;
        // The scene engine's take is used only if it has the same cut, has instances and has
        // exactly as many as there are paths.
        if (lent && (lent->cutId != cutId || !lent->insts || lent->instCount != S(paths))) lent = nullptr;
        for (uint32_t i = 0; i < paths; ++i) {
            SectorObject* o = objects[i] ? SA_FindObjectByID(objects[i]) : nullptr;
            // A path with an object uses that object's main instance, which its object already
            // owns.
            Inst3D* inst = o ? o->instance : nullptr;
            if (!o && lent) inst = PlainPathInst(&s_load, id, lent->insts[i]);
            // A path with neither an object nor a lent instance keeps a null instance and an
            // instance ID of 0.
            take->slots[i] = SA_TakeSlot{inst, inst ? inst->id : 0, o};
        }
    }
    return 1;
}

void O_ResolveObjectRefs(SectorObject* object) {
    const auto it = s_load.pending.find(object);
    if (it == s_load.pending.end()) return;
    // An ID that names no loaded object resolves to null.
    for (const PendingRef& r : it->second.refs) *r.slot = SA_LookupObject(r.id);
    // Stored through their slots: the lists of referrers are made anew.
    if (!it->second.refs.empty()) SA_ReferencesStoredInBulk();
    // Objects are resolved in ID order, so each container's children end up in the order of their
    // IDs.
    if (SectorObject* c = it->second.container ? SA_LookupObject(it->second.container) : nullptr) {
        SA_ListAddTail(O_GetChildList(c), object);
        object->container = c;
    }
    // The entry is removed, so a second call for the same object does nothing.
    s_load.pending.erase(it);
}
