/*
 * Plays one object effect entry on each call, and breaks an object into separately flying pieces.
 * EO_RunObjectEffect walks the entry's part slots in order: a waiting slot whose start time has
 * come gets an instance from StartCut, StartLight or StartBody, or starts a breakup, and every
 * slot with a live instance is then placed, sized, coloured and faded by UpdatePart. Because story
 * call-outs (debris, wrecks, breakups) can free the entry or its object mid-walk, each step
 * rechecks Gone or the entry's removed flag and stops at once when they report it gone. Slots keep
 * their instance pointer together with an id, and EO_SlotInstance drops a pointer whose id no
 * longer finds that instance.
 */
#include "cockpit/effectplayer.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/angles.h"
#include "base/fixmath.h"
#include "base/log.h"
#include "base/random.h"
#include "base/table.h"
#include "cockpit/effects.h"
#include "cockpit/explosions.h"
#include "render/lights.h"
#include "scene/allocs.h"
#include "scene/caches.h"
#include "scene/geometry.h"
#include "scene/ids.h"
#include "scene/jobs.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/trees.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/create.h"
#include "space/kill.h"
#include "space/referrers.h"

namespace {

// Sound numbers, one of which is picked at random when a hull-damage part starts.
constexpr int32_t kHullSounds[5] = {903, 904, 1200, 1201, 1202};
// A hull-damage part does not start while the object's shield is at or above this; its slot stays
// waiting and is tried again on the next run.
constexpr int32_t kShieldHolds = 100;
// Neighbours farther than this on any axis are not pushed; it is also the distance at which the
// push reaches full strength.
constexpr int32_t kPushReach = 600000;
constexpr int32_t kCarrierFade = 1000;  // ms of a carrier's fade-out
constexpr int32_t kCutUnits = 1000;     // key units per 1.0 of a cut part's size
// Flags: an instance that is done; a cut child that emits particles; the
// second word of a part that ignores the depth test; an effect light.
constexpr uint32_t kWreckFlags = 0x8100000;
constexpr uint32_t kParticleSource2 = 0x1;
constexpr uint32_t kNoZTest2 = 0x8 | 0x10;
constexpr uint32_t kEffectLight2 = 0x40000000;
// Set on every body an effect instance shows, by MarkBody.
constexpr uint32_t kBodyEffectFlag = 0x20;

// True for an entry freed during a walk, one whose object was cleared, or one whose object has no
// instance; code touching e->object checks this first.
bool Gone(const ObjectEffect* e) { return e->removed || !e->object || !e->object->instance; }

// Ids of zero or below, and ids B3D_GetBody does not find, are ignored.
void MarkBody(int32_t bodyId) {
    if (Body3D* body = bodyId > 0 ? B3D_GetBody(bodyId) : nullptr) body->flags |= kBodyEffectFlag;
}

// Null without scene state or for a number outside 0..B3D_LIGHT_TYPES-1, which is how a part's
// body doubles as a light type number.
const B3DLightType* LightType(int32_t number) {
    return g_B3DState && number >= 0 && number < B3D_LIGHT_TYPES ? &g_B3DState->lightTypes[number] : nullptr;
}

void RefreshLight(Inst3D* inst) {
    if (inst->rendererLight) S_3DUpdateLight(inst);
}

// Clamps each channel to 0..255 (300 gives 255, -5 gives 0), then updates the renderer's copy when
// the instance has one.
void SetColour(Inst3D* inst, int64_t r, int64_t g, int64_t b) {
    inst->lightColor[0] = static_cast<uint16_t>(std::clamp<int64_t>(r, 0, 255));
    inst->lightColor[1] = static_cast<uint16_t>(std::clamp<int64_t>(g, 0, 255));
    inst->lightColor[2] = static_cast<uint16_t>(std::clamp<int64_t>(b, 0, 255));
    RefreshLight(inst);
}

// The light's colour: its type's colour times keep (16.16).
void FadeLight(Inst3D* inst, const B3DLightType* type, int64_t keep) {
    // Adding 0x8000 before the shift rounds: red 200 with keep 0x8000 (0.5) gives (6553600 +
    // 32768) >> 16 = 100.
    SetColour(inst, (type->red * keep + 0x8000) >> 16, (type->green * keep + 0x8000) >> 16,
              (type->blue * keep + 0x8000) >> 16);
}

// The orientation an instance is made with.
void InitialOrientation(const ObjectEffect* e, const EffectPart& p, Inst3D* inst, const Inst3D* objInst) {
    // A random roll is used only when the part asks for it and the instance is 2D; otherwise
    // bullet rotation copies orientation2, else the entry's orientation is combined with the
    // object's matrix.
    if ((p.flags & EEDF_RANDOMROT) && (inst->flags & I3DF_2D)) {
        Qel_MatFromAngles(&inst->matrix, 0, 0, Qel_Random(65536));
    } else if (p.flags & EEDF_BULLETROT) {
        inst->matrix = e->orientation2;
    } else {
        Qel_MatMul(&e->orientation, &objInst->matrix, &inst->matrix);
    }
}

// Any instance a lens-flare part makes carries the flare, also one without a
// body, which is what most flares are.
void LensFlare(const EffectPart& p, Inst3D* inst) {
    // The part's value1 and value2 become the flare's mark and size weight, and the colour starts
    // white.
    if (!(p.flags & EEDF_LENSFLARE)) return;
    inst->flags |= I3DF_HASLENSFLARE;
    inst->markValue = p.value1;
    inst->flareSizeWeight = p.value2;
    SetColour(inst, 255, 255, 255);
}

// The factor a cut part's instance scales its children's key positions by.
int32_t CutKeyScale(const EffectPart& p) {
    // With EEDF_CUTACTUALSIZE the keys are used as they are (1.0); otherwise 1000 key units become
    // 1.0.
    return (p.flags & EEDF_CUTACTUALSIZE) ? QEL_FIX_ONE : Qel_FixDiv(QEL_FIX_ONE, kCutUnits);
}

// Makes a parent instance at the object and one child per usable cut path, each running that
// path's job; the parent's scale turns key units into sizes.
Inst3D* StartCut(ObjectEffect* e, const EffectPart& p, int32_t m, const Inst3D* objInst) {
    Inst3D* inst = B3D_AllocInst();
    if (!inst) return nullptr;
    inst->flags |= p.instanceFlags;
    inst->pos = objInst->pos;
    inst->size = m;
    InitialOrientation(e, p, inst, objInst);
    // Debris-map parts take the cut from the caller's second word when it is non-zero, otherwise
    // from the part's body.
    const int32_t cutId = (p.flags & EEDF_DEBRISMAP) && e->callerWord2 ? e->callerWord2 : p.body;
    J3D_Cut* cut = cutId > 0 ? J3D_GetCut(cutId) : nullptr;
    inst->cutId = cut ? static_cast<int32_t>(cut->id) : 0;
    if (cut) {
        // The cut's keys stay as loaded: the instance's scale makes key units
        // into sizes as the part asks, so a cut shared with takes, objects
        // and other parts plays the same for each of them.
        const int32_t divisor = (p.flags & EEDF_CUTACTUALSIZE) ? QEL_FIX_ONE : kCutUnits;
        for (int32_t i = 0; i < cut->pathCount; ++i) {
            const J3D_CutPath& path = cut->paths[i];
            // Paths with no body reference, or flagged as cut, get no child.
            if (path.reference < 0 || (path.flags & PATH_CUT)) continue;
            Inst3D* child = B3D_AllocInst();
            if (!child) continue;
            B3D_InstSetBody(child, path.reference);
            MarkBody(path.reference);
            B3D_InstAddToInst(child, inst);
            child->cutId = static_cast<int32_t>(cut->id);
            child->pathNr = i;
            SA_MarkObjectFlags(child);
            // A particle-source child is hidden, takes the entry's position and orientation2, and
            // gets an emitter in slot 301 plus Qel_Random(10), which the time-out later frees by
            // its slot being above 300; the entry's start time restarts from now and its state
            // records that slot.
            if ((p.flags & EEDF_PARTICLEGENERATOR) && SA_IsParticleSourceBody(path.reference)) {
                child->flags2 |= kParticleSource2;
                child->flags |= INST_INVISIBLE;
                child->matrix = e->orientation2;
                child->pos = e->position;
                const int32_t slot = 301 + Qel_Random(10);
                EO_AddParticleEmitter(slot, p.value1, e->object, &e->position);
                e->startTime = EO_TimeAdd(EO_Now(), 0);
                e->state = slot;
            }
            child->flags |= INST_SCALED_CHILD;
            // Without EEDF_CUTACTUALSIZE the divisor is 1000: a child of size 500 with m 2000
            // becomes 500 * 2000 / 1000 = 1000.
            child->size = EO_Clamp32(static_cast<int64_t>(child->size) * m / divisor);
            J3D_JobStartInst(child, 0, i, cut, 0, 0);
        }
    }
    const int32_t f = CutKeyScale(p);
    // Only x, y and z change; w keeps its value.
    inst->scale = {f, f, f, inst->scale.w};
    B3D_InstAddToScene(inst, objInst->scene);
    return inst;
}

// Null for no light (a type number outside the table) or a failed allocation.
Inst3D* StartLight(ObjectEffect* e, const EffectPart& p, const Inst3D* objInst) {
    // The part's body holds the light type number here.
    const B3DLightType* t = LightType(p.body);
    if (!t) return nullptr;
    Inst3D* inst = B3D_LightAlloc();
    if (!inst) return nullptr;
    inst->flags |= p.instanceFlags;
    InitialOrientation(e, p, inst, objInst);
    // For kind 0 the instance is returned right after orientation, with no light settings and no
    // scene entry.
    if (t->kind == 0) return inst;
    inst->lightAtten[0] = QEL_FIX_ONE;
    inst->lightAtten[1] = 0;
    inst->lightAtten[2] = 8 * QEL_FIX_ONE;
    // A type whose second word is zero or below gets a range of 10000.
    inst->lightRange = t->words[1] > 0 ? t->words[1] : 10000;
    inst->lightColor[0] = t->red;
    inst->lightColor[1] = t->green;
    inst->lightColor[2] = t->blue;
    if (t->kind == 1) inst->flags |= INST_DIRECTIONAL_LIGHT;
    else if (t->kind == 2) inst->flags |= INST_POINT_LIGHT;
    else if (t->kind == 3) inst->flags |= INST_SPOT_LIGHT;
    if (t->value > 0) {
        inst->flags |= INST_LIGHT_VALUE;
        inst->lightValue = t->value;
    }
    // A type with a positive switch word gets INST_LIGHT_SECOND.
    if (t->switchWord > 0) inst->flags |= INST_LIGHT_SECOND;
    RefreshLight(inst);
    B3D_InstAddToScene(inst, objInst->scene);
    // Set after the scene entry, marking the instance as an effect's light.
    inst->flags2 |= kEffectLight2;
    return inst;
}

Inst3D* StartBody(ObjectEffect* e, const EffectPart& p, int32_t m, const Inst3D* objInst) {
    Inst3D* inst = B3D_AllocInst();
    if (!inst) return nullptr;
    inst->flags |= p.instanceFlags;
    if (p.body > 0) {
        B3D_InstSetBody(inst, p.body);
        MarkBody(p.body);
        // Relative-size parts copy the object's size; others start at the part's minimum plus the
        // slot's random offset.
        inst->size = (p.flags & EEDF_RELATIVESIZE) ? objInst->size : m;
        InitialOrientation(e, p, inst, objInst);
    }
    B3D_InstAddToScene(inst, objInst->scene);
    return inst;
}

// Pushes a ship along a vector: drift, and a turn toward it.
void PushShip(SectorObject* ship, const QelVector& v) {
    // Adds the vector to the ship's drift with each axis clamped to 32 bits, and keeps the current
    // rotation in rot2.
    const int32_t along[3] = {v.x, v.y, v.z};
    for (int k = 0; k < 3; ++k) ship->drift[k] = EO_Clamp32(int64_t{ship->drift[k]} + along[k]);
    for (int k = 0; k < 3; ++k) ship->rot2[k] = ship->rot[k];
    int32_t heading = 0, pitch = 0;
    Qel_MatCombine(&v, &heading, &pitch);
    // The spin is the current rotation plus heading and pitch of the vector divided by 30000, plus
    // a random roll term.
    ship->rotSpeed[0] = ship->rot[0] + heading / 30000;
    ship->rotSpeed[1] = ship->rot[1] + pitch / 30000;
    ship->rotSpeed[2] = ship->rot[2] + Qel_Random(13);
    // When all three spin values come out zero, rot2 is cleared too.
    if (!ship->rotSpeed[0] && !ship->rotSpeed[1] && !ship->rotSpeed[2])
        for (int32_t& r : ship->rot2) r = 0;
}

// Only ships that are neither stationary nor class C can be pushed.
bool Pushable(const SectorObject* ship) {
    return ship->mainType == SA_MT_SHIP && !(ship->flags2 & SA_FLAG2_STATIONARY) && !SA_IsShipClassC(ship);
}

void Push(SectorObject* object, SectorObject* push) {
    // Nothing happens unless the object is pushable and the push object exists, moves and both
    // have instances.
    if (!Pushable(object) || !push || !push->speed || !push->instance || !object->instance) return;
    // The push strength is an eighth of the pusher's speed along its own z axis: speed 800 gives
    // 100.
    const int32_t s = push->speed / 8;
    QelVector along{0, 0, s, 0}, v;
    Qel_MatMulVec(&push->instance->matrix, &along, &v);
    PushShip(object, v);
    // Other pushable, non-player ships in the object's container are pushed as well.
    QelList* children = object->container ? O_GetChildList(object->container) : nullptr;
    if (!children) return;
    const QelVector& centre = object->instance->pos;
    for (SectorObject* o = SA_ListFirst(children); o; o = SA_ListNext(o)) {
        if (o == object || !o->instance || (o->flags & SA_FLAG_PLAYER) || !Pushable(o)) continue;
        const QelVector& at = o->instance->pos;
        // The differences are taken in 64 bits, since two 32-bit positions can differ by more than
        // 32 bits hold.
        if (std::llabs(int64_t{at.x} - centre.x) >= kPushReach || std::llabs(int64_t{at.y} - centre.y) >= kPushReach ||
            std::llabs(int64_t{at.z} - centre.z) >= kPushReach)
            continue;
        QelVector dir;
        Fx_VecSub(&push->instance->pos, &at, &dir);
        dir.w = 0;
        const int64_t d = SA_VecDistance(&push->instance->pos, &at);
        // A neighbour at zero distance is skipped after the normalise call.
        if (!d) {
            Qel_NormVectorToOne(&dir);  // logs the null vector
            continue;
        }
        Qel_NormVectorToOne(&dir);
        // The strength grows with distance up to the reach: with s 100 a neighbour 300000 away
        // gets 100 * 300000 / 600000 = 50.
        const int32_t strength = d >= kPushReach ? s : EO_Clamp32(static_cast<int64_t>(s) * d / kPushReach);
        const QelVector pv{Qel_FixMul(dir.x, strength), Qel_FixMul(dir.y, strength), Qel_FixMul(dir.z, strength), 0};
        PushShip(o, pv);
    }
}

// A finished wreck part: the object and the push object become wrecks
// through the story. False when the story took the entry away.
bool Wreck(ObjectEffect* e) {
    SectorObject* object = e->object;
    // With no caller word or no object the part just finishes; the caller word is what
    // O_CreateWreck is given.
    if (!e->callerWord1 || !object) return true;
    for (SectorObject* o : {object, e->pushObject}) {
        if (!o) continue;
        // Both the object and the push object get the wreck flags on their whole instance tree and
        // take no more area damage.
        if (o->instance) B3D_InstSetFlagsRecursive(o->instance, 0, kWreckFlags);
        o->flags |= SA_FLAG_NO_AREA_DAMAGE;
    }
    O_CreateWreck(e->callerWord1);
    // O_CreateWreck may free the entry; the caller must stop when this is false.
    return !e->removed;
}

// Size, colour and alpha of a live part. False when a call-out took the
// entry away.
bool UpdatePart(ObjectEffect* e, EffectPartSlot& s, const EffectPart& p, Inst3D* inst, int32_t age, int32_t now) {
    // Runs each frame for a live part: placement, then size and colour, then fade, then the end of
    // cut-like parts, then the time-out; the last two free the slot's instance.
    SectorObject* object = e->object;
    const Inst3D* objInst = object->instance;
    // Placement.
    QelVector off{p.offset[0], p.offset[1], p.offset[2], 0};
    // For relative-size parts the offset is a fraction of the object's size.
    if (p.flags & EEDF_RELATIVESIZE)
        off = {Qel_FixMul(off.x, objInst->size), Qel_FixMul(off.y, objInst->size), Qel_FixMul(off.z, objInst->size), 0};
    // Places wrap at the ends of 32 bits, as everywhere in space.
    QelVector local, turned;
    // The part sits at the entry's position plus offset, turned by the object's matrix and added
    // to the object's position.
    Fx_VecAdd(&e->position, &off, &local);
    local.w = 0;
    Qel_MatMulVec(&objInst->matrix, &local, &turned);
    Fx_VecAdd(&objInst->pos, &turned, &inst->pos);
    if (p.flags & EEDF_BULLETROT) inst->matrix = e->orientation2;
    else if (!(inst->flags & I3DF_2D)) Qel_MatMul(&e->orientation, &objInst->matrix, &inst->matrix);

    // Size and colour.
    const int32_t partAge = Qel_AngleDiff(now, EO_TimeAdd(e->startTime, p.start));
    // Both limits carry the slot's random offset, so a random-size part keeps its spread as it
    // grows.
    const int64_t m = static_cast<int64_t>(p.minSize) + s.randomOffset;
    const int64_t M = static_cast<int64_t>(p.maxSize) + s.randomOffset;
    const bool light = p.flags & EEDF_LIGHT;
    const B3DLightType* type = light ? LightType(p.body) : nullptr;
    const bool coloured = type && type->kind != 0;
    int64_t size = m;
    if (p.flags & EEDF_SPEEDDEPENDENT) {
        const int64_t k = Qel_FixMul(SA_GetTunedTypeSpeed(object), p.speedFactor);
        const int64_t v = std::llabs(int64_t{object->speed});
        // Size goes from m at rest toward M with speed: m 100, M 300, k 50 and speed 50 give 300 -
        // 200 * 50 / 100 = 200; k of zero or below gives M.
        size = k <= 0 ? M : M - (M - m) * k / (k + v);
        if (light) {
            size = M;
            // A light keeps size M and its colour rises with speed: red 200 with k equal to speed
            // gives 200 - 100 = 100.
            if (k > 0 && coloured)
                SetColour(inst, type->red - int64_t{type->red} * k / (k + v),
                          type->green - int64_t{type->green} * k / (k + v),
                          type->blue - int64_t{type->blue} * k / (k + v));
        }
    } else if (p.flags & EEDF_GROWANDSHRINK) {
        // f runs from -1.0 at the start through 0 at half the length to 1.0 at the end; a length
        // of zero gives 0, so full size.
        const int64_t f = p.length ? std::clamp<int64_t>(2 * int64_t{partAge} * QEL_FIX_ONE / p.length - QEL_FIX_ONE,
                                                         -QEL_FIX_ONE, QEL_FIX_ONE)
                                   : 0;
        const int64_t f2 = (f * f + 0x8000) >> 16;
        // Size is M minus (M - m) * f squared: m 100, M 300, length 1000 and age 250 give f -0.5,
        // f2 0.25 and size 250; 500 gives 300.
        size = std::max(M - (((M - m) * f2 + 0x8000) >> 16), m);
        if (light) {
            size = 0;
            // A light is brightest at mid-length and dark at both ends.
            if (coloured) FadeLight(inst, type, QEL_FIX_ONE - f2);
        }
    } else if (p.flags & EEDF_GROW) {
        // With length 1000 and age 250 f is 0.25: m 100 and M 300 give 150, and a light keeps 75%
        // of its type's colour.
        const int64_t f = p.length ? std::clamp<int64_t>(int64_t{partAge} * QEL_FIX_ONE / p.length, 0, QEL_FIX_ONE) : 0;
        size = m + (((M - m) * f + 0x8000) >> 16);
        if (light) {
            size = 0;
            if (coloured) FadeLight(inst, type, QEL_FIX_ONE - f);
        }
    }
    // The bits are only set, never cleared here.
    if (p.flags & EEDF_NOZTEST) inst->flags2 |= kNoZTest2;
    // Jitter takes a random cut off the size; negative jitter and jitter of 1.0 or more leave the
    // size as it is.
    if (p.jitter < 0) {
        Qel_LongRandom(p.jitter);  // logs the bad value
    } else if (p.jitter > 0 && p.jitter < QEL_FIX_ONE) {
        // jitter 0.5 with a raw random of 16384 takes 16384 * 32768 / 32768 = 0.25 off, so size
        // 200 becomes 150.
        size = (size * (QEL_FIX_ONE - int64_t{Qel_RandomRaw()} * p.jitter / 32768) + 0x8000) >> 16;
    }
    // For relative-size parts the computed size is a fraction of the object's size.
    if (p.flags & EEDF_RELATIVESIZE) size = (int64_t{EO_Clamp32(size)} * objInst->size + 0x8000) >> 16;
    B3D_InstSetSize(inst, EO_Clamp32(size));
    // A cut part's instance gets the same key scale StartCut gave it, after the size is set.
    if (p.flags & EEDF_CUT) {
        const int32_t f = CutKeyScale(p);
        inst->scale = {f, f, f, inst->scale.w};
    }

    // Fade.
    if ((p.flags & EEDF_FADEOUT) && !(p.flags & EEDF_PROPAGATE)) {
        // f is age over length, not capped above, and zero for a zero length.
        const int64_t f = p.length ? std::max<int64_t>(int64_t{partAge} * QEL_FIX_ONE / p.length, 0) : 0;
        // Alpha falls from 254 at the start toward 1: f 0.5 gives 254 - 128 = 126; it never goes
        // below 1.
        const int32_t alpha = EO_Clamp32(std::max<int64_t>(254 - ((255 * f + 0x8000) >> 16), 1));
        B3D_InstSetAlphaOverrideRecursive(inst, alpha);
        // Lens flares are set back to white after the alpha changes.
        if (inst->flags & I3DF_HASLENSFLARE) SetColour(inst, 255, 255, 255);
    }

    // The end of cut, wreck and debris parts.
    if (p.flags & (EEDF_CUT | EEDF_DEBRIS | EEDF_DEBRISMAP)) {
        bool running = false;
        // The next child is read before a finished one may be freed; with EEDF_CUTKEEPBODY
        // finished children stay.
        for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c;) {
            Inst3D* next = B3D_Next(c);
            if (EO_JobRuns(c)) running = true;
            else if (!(p.flags & EEDF_CUTKEEPBODY)) B3D_InstFree(c);
            c = next;
        }
        // Only when no child job still runs does the part end, with debris and wreck before the
        // slot is freed.
        if (!running) {
            if ((p.flags & (EEDF_DEBRIS | EEDF_DEBRISMAP)) && e->callerWord1) {
                O_CreateDebris(e->callerWord1);
                if (e->removed) return false;
            }
            if ((p.flags & EEDF_WRECK) && !Wreck(e)) return false;
            EO_SlotFreeInstance(&s);
            // A particle-generator part is left started with no instance, so it neither restarts
            // nor updates, while its emitter lives on; other parts are removed.
            s.state = (p.flags & EEDF_PARTICLEGENERATOR) ? EO_SLOT_STARTED : EO_SLOT_REMOVED;
            return true;
        }
    }

    // Time-out.
    if ((p.flags & EEDF_TIMEOUT) && static_cast<int64_t>(age) >= static_cast<int64_t>(p.start) + p.length &&
        EO_SlotInstance(&s)) {
        // A time-out part ends once the entry's age reaches its start plus length, provided it
        // still has an instance; a particle-generator part first frees this object's emitters in
        // slots above 300.
        if (p.flags & EEDF_PARTICLEGENERATOR) {
            for (ParticleEmitter* m = EO_FirstEmitter(); m;) {
                ParticleEmitter* next = m->next;
                if (m->owner == object && m->slot > 300) EO_FreeEmitter(m);
                m = next;
            }
            // Clears the emitter slot StartCut stored in the entry's state.
            e->state = 0;
        }
        if ((p.flags & EEDF_WRECK) && !Wreck(e)) return false;
        EO_SlotFreeInstance(&s);
        s.state = EO_SLOT_REMOVED;
    }
    return true;
}

// The fade of a carrier's body, and its stored alpha.
void FadeCarrier(const ObjectEffect* e, int32_t age) {
    // The object's whole instance tree is faded, and only when a part asks for it.
    Inst3D* inst = e->object->instance;
    int32_t start = 0;
    bool fades = false;
    // When several parts have EEDF_FADEOUTBODY, the last one's start is used.
    for (int32_t i = 0; i < e->slotCount; ++i)
        if (e->effect->parts[i].flags & EEDF_FADEOUTBODY) {
            start = e->effect->parts[i].start;
            fades = true;
        }
    if (fades) {
        const int64_t d = int64_t{age} - start;
        // Over the 1000 after that start alpha goes from about 255 to 1: 250 in gives 128 + 63 =
        // 191, 500 gives 128, 750 gives 65.
        const int32_t alpha = d <= 0              ? 255
                              : d >= kCarrierFade ? 1
                                                  : static_cast<int32_t>(128 - 254 * (2 * d - kCarrierFade) / 2000);
        B3D_InstSetAlphaOverrideRecursive(inst, alpha);
    }
    // An override left at 255, including the one set before the fade begins, is replaced by 0.
    if (inst->alphaOverride == 255) B3D_InstSetAlphaOverrideRecursive(inst, 0);
}

}  // namespace

// Saturates to the 32-bit range.
int32_t EO_Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A zero divisor gives 0 instead of dividing; the product is taken in 64 bits.
int32_t EO_MulDiv(int32_t a, int32_t b, int32_t c) { return c ? EO_Clamp32(static_cast<int64_t>(a) * b / c) : 0; }

// Returns 0 for a null or gone entry, otherwise the result of a breakup started in this run, which
// is 0 when none was.
int EO_RunObjectEffect(ObjectEffect* e) {
    if (!e || Gone(e)) return 0;
    const int32_t now = EO_Now();
    // The entry's age is the wrapped difference between now and its start, which a delay may set
    // in the future.
    const int32_t age = Qel_AngleDiff(now, e->startTime);
    int result = 0;
    for (int32_t i = 0; i < e->slotCount; ++i) {
        // A part started on an earlier pass may have freed the entry or its object.
        if (Gone(e)) return result;
        // A copy: a story called from here may load the effects file again.
        const EffectPart p = e->effect->parts[i];
        EffectPartSlot& s = e->slots[i];
        SectorObject* object = e->object;
        Inst3D* objInst = object->instance;
        // A slot starts once: only while waiting, without an instance, and when the entry's age
        // has reached the part's start.
        if (s.state == EO_SLOT_WAITING && !EO_SlotInstance(&s) && p.start <= age) {
            // Distant parts are dropped at once.
            if (p.flags & EEDF_DISTANT) {
                s.state = EO_SLOT_REMOVED;
                continue;
            }
            if (p.flags & EEDF_HULLDAMAGE) {
                if (O_GetShield(object) >= kShieldHolds) continue;
                if (g_EOSoundLink.play3D) g_EOSoundLink.play3D(0, 0, kHullSounds[Qel_LongRandom(5)], objInst);
            }
            // The random offset lies below the spread: min 100 and max 300 call Qel_Random(200);
            // without EEDF_RANDOMSIZE or a spread of zero or less it is 0.
            const int64_t spread = int64_t{p.maxSize} - p.minSize;
            s.randomOffset = (p.flags & EEDF_RANDOMSIZE) && spread > 0 ? Qel_Random(EO_Clamp32(spread)) : 0;
            const int32_t m = EO_Clamp32(int64_t{p.minSize} + s.randomOffset);
            Inst3D* inst = nullptr;
            if (p.flags & EEDF_CUT) {
                inst = StartCut(e, p, m, objInst);
            } else if (p.flags & EEDF_LIGHT) {
                inst = StartLight(e, p, objInst);
            } else if (p.flags & EEDF_BREAKUP) {
                s.state = EO_SLOT_REMOVED;
                if (SectorObject* push = e->pushObject) {
                    e->pushObject = nullptr;
                    result = EO_BreakUpObject(push);
                }
                continue;
            } else {
                inst = StartBody(e, p, m, objInst);
            }
            // A part whose instance could not be made is removed, not retried.
            if (!inst) {
                s.state = EO_SLOT_REMOVED;
                continue;
            }
            LensFlare(p, inst);
            s.instance = inst;
            s.instanceId = inst->id;
            s.state = EO_SLOT_STARTED;
            // The push runs only when the part starts, not every frame.
            if (p.flags & EEDF_PUSH) Push(object, e->pushObject);
        }
        Inst3D* inst = EO_SlotInstance(&s);
        // Every live part is updated in the same pass it starts.
        if (inst && !UpdatePart(e, s, p, inst, age, now)) return result;
    }
    // Only objects of the carrier main type, which breakup pieces are, fade their body.
    if (!Gone(e) && e->object->mainType == EO_CARRIER_MAIN_TYPE) FadeCarrier(e, age);
    return result;
}

// Returns 0 when x has no placed instance or no second effect; otherwise 1, even when no piece is
// made, and x is killed and unlinked if it is still alive.
int EO_BreakUpObject(SectorObject* x) {
    if (!x || !x->instance || !x->instance->scene) return 0;
    const int32_t second = EO_GetSecondEffect(x->subType, x->mainType, x->flags);
    if (!second) return 0;
    // The destruction effect's flags, scale and value shape the pieces; they are zero when that
    // effect index is out of range.
    const EffectEntry* d = EO_GetEffect(EO_GetDestructionEffect(x->subType, x->mainType, x->flags));
    const uint32_t effectFlags = d ? d->flags : 0;
    const int32_t scale = d ? d->scale : 0;
    const int32_t value = d ? d->value : 0;
    const uint32_t id = x->id;
    // The pieces, taken before any call-out can change the tree.
    std::vector<uint32_t> pieces;
    // Only children with a body, not emitting particles and whose body has a non-zero file entry
    // become pieces; their ids are kept, not their pointers.
    for (Inst3D* c = B3D_First<Inst3D>(&x->instance->children); c; c = B3D_Next(c))
        if (c->bodyId > 0 && !(c->flags2 & kParticleSource2) && B3D_BodyGetFileEntry(c->bodyId) != 0)
            pieces.push_back(c->id);
    for (uint32_t childId : pieces) {
        // The loop stops when a call-out killed x, and skips a child that is gone or moved away.
        if (!EO_ObjectAlive(x, id) || !x->instance) break;
        Inst3D* child = B3D_InstFind(childId);
        if (!child || child->parent != x->instance) continue;
        const int32_t body = child->bodyId;
        const int32_t breakValue = B3D_BodyGetFileEntry(body);
        // A new carrier object whose type code uses the low 16 bits of the body id.
        SectorObject* piece = O_AllocObject(SA_TypeCode(EO_CARRIER_MAIN_TYPE, body & 0xFFFF));
        if (!piece) continue;
        if (!piece->instance) {
            piece->instance = B3D_AllocInst();
            SA_NoteInstance(piece, piece->instance);
        }
        if (piece->instance) B3D_InstSetBody(piece->instance, body);
        if (Inst3D* pi = piece->instance) {
            // The piece starts where the child was in the world, with its world copies and
            // rotation angles matched.
            B3D_InstGetAbsPos(child, &pi->pos);
            B3D_InstGetAbsMatrix(child, &pi->matrix);
            pi->worldPos = pi->pos;
            pi->worldMatrix = pi->matrix;
            Qel_AnglesFromMatrix(&pi->matrix, &piece->rot[0], &piece->rot[1], &piece->rot[2]);
            // The drift is the difference between x's position and the piece's, scaled by the
            // destruction effect's scale, plus x's velocity, each axis clamped.
            if (!(effectFlags & EDF_NODRIFT)) {
                const QelVector& xp = x->instance->pos;
                QelVector d;
                Fx_VecSub(&xp, &pi->pos, &d);
                const int32_t away[3] = {d.x, d.y, d.z};
                for (int k = 0; k < 3; ++k)
                    piece->drift[k] = EO_Clamp32(int64_t{Qel_FixMul(away[k], scale)} + x->instance->velocity[k]);
            }
        }
        // Pieces do not fly under their own speed; they move only by drift.
        piece->speed = piece->desiredSpeed = 0;
        if (!(effectFlags & EDF_NOROTATE)) {
            // Random spins centred on zero by the subtraction, the third axis with twice the
            // range.
            piece->rotSpeed[0] = Qel_Random(8192) - 4096;
            piece->rotSpeed[1] = Qel_Random(8192) - 4096;
            piece->rotSpeed[2] = Qel_Random(16384) - 8192;
        }
        // Its entry into the container may run story code (a detail
        // switch): no effect is added to a piece that it freed.
        const uint32_t pieceId = piece->id;
        if (x->container) O_SetContainer(piece, x->container);
        if (!EO_ObjectAlive(piece, pieceId)) continue;
        // The second effect is spread over the piece first; its returned delay, plus a random part
        // of the destruction effect's value, delays the piece's own effect.
        const int32_t latest = EO_PropagateEffect(piece, EO_KIND_IMPACT, second, nullptr);
        const int32_t delay = EO_Clamp32(int64_t{latest} + (value > 0 ? Qel_Random(value) : 0));
        // A piece uses its body's file entry as its effect when that is positive, otherwise the
        // second effect.
        EO_AddObjectEffect(EO_KIND_PIECE, static_cast<int32_t>(piece->id), breakValue > 0 ? breakValue : second, piece,
                           nullptr, 0, 0, nullptr, delay, nullptr);
    }
    // x may already have been killed by a call-out.
    if (EO_ObjectAlive(x, id)) {
        SA_MarkKilled(x);
        O_UnlinkObject(x, 0);
    }
    return 1;
}
