/*
 * Keeps the space root's table of takes, the objects' cut scenes, dock-port animation and a few
 * looks of objects. A take holds a loaded cut and one slot per cut path. It is started, unloaded
 * and removed through ST_StartTake, ST_UnloadCut and ST_RemoveTake. Each of these opens an SA_Pass
 * and guards the take with ST_TakeWork, so story code run inside may free it again. Memory goes
 * only after the pass, through the freed list and SE_ReleaseAfterPass. O_BuildCutScene turns a
 * cut's paths into instances under an object's top instance, binding dock-port slots on the way,
 * and SA_CreateObjectCutScene then nests each under its father path's instance.
 */
#include "space/cutscene.h"

#include <algorithm>
#include <iterator>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "base/random.h"
#include "base/table.h"
#include "base/texanim.h"
#include "render/lights.h"
#include "scene/allocs.h"
#include "scene/caches.h"
#include "scene/freeing.h"
#include "scene/geometry.h"
#include "scene/jobs.h"
#include "scene/lists.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/takes.h"
#include "scene/trees.h"
#include "space/combatcalls.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/takes.h"
#include "space/typesdb.h"
#include "space/referrers.h"

namespace {

// Every allocation and free in this file passes these same flags, so slots, port slots and takes
// are released with the tag they were taken with.
constexpr uint32_t kMemFlags = Int_MemTag(14) | INT_MEM_ZERO_TAIL;
constexpr uint32_t kTopInstanceMark = INST_FRAME_MARK;
// Set in jobFlags of each path instance started as animated by O_BuildCutScene.
constexpr uint32_t kLoopingJob = 0x800;
// A path whose reference is -2 makes a point light rather than a body.
constexpr int32_t kLightBody = -2;
constexpr int32_t kDefaultLightRange = 300000;
constexpr int32_t kContainerBodyKind = 8;
// Slot flag bit set by O_SetDockPortAnim when the window plays end to start.
constexpr int32_t kPortReverse = 64;
constexpr int32_t kDockDummyKind = 1;
// The state a holder special gets when no cut scene could be built for it.
constexpr int32_t kNoSpecialState = 3;
// Starting best distance in O_FindDockPort: a point farther than this never moves the ship.
constexpr int32_t kFarAway = 0x7ffffff;
// flags2 bit of an object whose animated paths all start at their origin instead of a random
// phase.
constexpr uint32_t kSecondFlagsFixedStart = 0x8000000;

SpaceRoot* Root() { return g_SpaceRoot; }

// The instance of a slot; the instance's free clears it (ST_DropInstances).
Inst3D* LiveInst(const SA_TakeSlot& slot) { return slot.inst; }

// The size freed is worked out from slotCount, so this must run before slotCount changes; clearing
// both makes a second call do nothing.
void FreeSlots(SA_Take* take) {
    if (take->slots) Int_FreeMem(take->slots, sizeof(SA_TakeSlot) * static_cast<size_t>(take->slotCount), kMemFlags);
    take->slots = nullptr;
    take->slotCount = 0;
}

// Kind 1 dummies are ports; a kind 0 dummy counts only when one of its low 16 flag bits is set.
bool IsDockPortPath(int32_t body) {
    int32_t kind = -1;
    const DummyRecord* d = SA_FindDummy(body, -1, &kind);
    if (!d) return false;
    return kind == kDockDummyKind || (kind == 0 && (d->flags & 0xFFFF));
}

// Built once per object: the built mark is set before the allocation, so a failed allocation
// leaves a built table with no slots.
void BuildPortTable(SectorObject* object) {
    DockPortTable* ports = SA_GetObjectSlot(object);
    if (!ports || ports->built) return;
    ports->built = 1;
    ports->list = SA_GetTypeDockPorts(object->mainType, object->subType);
    const int32_t n = ports->list ? ports->list->count : 0;
    if (n > 0)
        ports->slots =
            static_cast<DockPortSlot*>(Int_AllocMem(sizeof(DockPortSlot) * static_cast<size_t>(n), kMemFlags));
    // slotCount stays 0 when the allocation failed, so later loops bounded by it never touch null
    // slots.
    ports->slotCount = ports->slots ? n : 0;
    for (int32_t i = 0; i < ports->slotCount; ++i) ports->slots[i].index = i;
}

// A light for a path: -2 a point light with its fixed words, 1000..1999 a
// light of that light type.
Inst3D* NewPathLight(int32_t body) {
    // Defaults come first: range 300000 and attenuation words 1.0, 0 and 8.0 in 16.16.
    Inst3D* light = B3D_LightAlloc();
    if (!light) return nullptr;
    light->lightRange = kDefaultLightRange;
    light->lightAtten[0] = QEL_FIX_ONE;
    light->lightAtten[1] = 0;
    light->lightAtten[2] = 8 * QEL_FIX_ONE;
    if (body == kLightBody) {
        light->flags |= INST_POINT_LIGHT;
    } else {
        // Bodies 1000..1999 index the light types from zero, so body 1003 reads lightTypes[3]; a
        // value of 0 or less keeps the default range.
        const B3DLightType& type = g_B3DState->lightTypes[body - 1000];
        if (type.value > 0) light->lightRange = type.value;
        light->lightColor[0] = type.red;
        light->lightColor[1] = type.green;
        light->lightColor[2] = type.blue;
        // Kinds 1, 2 and 3 pick directional, point and spot; any other kind leaves no kind flag.
        if (type.kind == 1) light->flags |= INST_DIRECTIONAL_LIGHT;
        else if (type.kind == 2) light->flags |= INST_POINT_LIGHT;
        else if (type.kind == 3) light->flags |= INST_SPOT_LIGHT;
    }
    // Runs once every field is set, so the renderer sees the final colour, range and kind.
    S_3DUpdateLight(light);
    return light;
}

// The port and approach points of an object's dock-port slots are the
// instances of their cut paths: docking steers to them and lands there.
void BindPortInstance(SectorObject* object, int32_t path, Inst3D* inst) {
    DockPortTable* ports = object ? SA_GetObjectSlot(object) : nullptr;
    if (!ports || !ports->list || !ports->list->entries || !ports->slots) return;
    // One path can be the port of one entry and the approach of another, so every entry is
    // checked; the loop stops at the shorter of the slot and entry counts.
    for (int32_t k = 0; k < ports->slotCount && k < ports->list->count; ++k) {
        const DockPortEntry& e = ports->list->entries[k];
        if (e.path == path) ports->slots[k].portInstance = inst;
        if (e.approachPath == path) ports->slots[k].approachInstance = inst;
    }
    // Noted for the object whenever it has a port table, even when no entry names this path.
    SA_NoteInstance(object, inst);
}

// Needs one channel with more than one key and a longest channel of more than two; counts pos 2,
// rot 1 give keys but only 2 frames, so not animated and, having a channel over one key, not held
// either: no job starts for it.
bool Animated(const J3D_CutPath& path) {
    const int32_t counts[] = {path.posCount,  path.rotCount,   path.targetCount,
                              path.rollCount, path.colorCount, path.fovCount};
    int32_t frames = 0;
    bool keys = false;
    for (int32_t c : counts) {
        if (c > 1) keys = true;
        if (c > frames) frames = c;
    }
    return keys && frames > 2;
}

// A path that holds its instance in one place: no channel with more than one key.
bool Held(const J3D_CutPath& path) {
    const int32_t counts[] = {path.posCount,  path.rotCount,   path.targetCount,
                              path.rollCount, path.colorCount, path.fovCount};
    return std::any_of(std::begin(counts), std::end(counts), [](int32_t c) { return c == 1; }) &&
           std::none_of(std::begin(counts), std::end(counts), [](int32_t c) { return c > 1; });
}

// Paths are searched in order and the first note found wins; a cut with no paths finds nothing.
const J3D_Note* FindEvent(const J3D_Cut* cut, const char* text) {
    for (int32_t p = 0; p < cut->pathCount && cut->paths; ++p)
        if (const J3D_Note* n = SA_FindCutNote(cut->paths[p], text)) return n;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- takes

namespace {
// Ids, not pointers: the destructor erases one matching occurrence, so a guard only clears its own
// entry.
std::vector<int32_t> s_atWork;  // the ids of the takes at work
}  // namespace

ST_TakeWork::ST_TakeWork(const SA_Take* take) : id_(take->id) { s_atWork.push_back(id_); }

ST_TakeWork::~ST_TakeWork() {
    if (const auto it = std::find(s_atWork.begin(), s_atWork.end(), id_); it != s_atWork.end()) s_atWork.erase(it);
}

// Matched by id, so any record with that id counts as at work.
int ST_TakeAtWork(const SA_Take* take) {
    return take && std::find(s_atWork.begin(), s_atWork.end(), take->id) != s_atWork.end() ? 1 : 0;
}

int32_t ST_AddTake(SA_Take* take) {
    SpaceRoot* root = Root();
    const auto key = static_cast<uint32_t>(take->id);
    // Ids of 0 or less and ids already in the table are refused; the table is keyed by the id as
    // unsigned.
    if (!root || !root->takes || take->id <= 0 || Qel_TableGet(root->takes, key)) return 0;
    return Qel_TableSet(root->takes, key, reinterpret_cast<uintptr_t>(take)) ? 1 : 0;
}

SA_Take* ST_CreateTake(int32_t id, SectorObject* sector) {
    SpaceRoot* root = Root();
    // The duplicate is checked before allocating, so a refused id costs nothing.
    if (!root || !root->takes || id <= 0 || Qel_TableGet(root->takes, static_cast<uint32_t>(id))) return nullptr;
    auto* take = Int_AllocRecord<SA_Take>(kMemFlags);
    if (!take) return nullptr;
    take->id = id;
    take->sector = sector;
    // If the table will not take it, the record is freed and nothing is kept.
    if (!ST_AddTake(take)) {
        Int_FreeRecord(take, kMemFlags);
        return nullptr;
    }
    return take;
}

// Removed takes are out of the table, so they are no longer found here even while their memory
// waits.
SA_Take* ST_FindTake(int32_t id) {
    SpaceRoot* root = Root();
    return root && root->takes ? reinterpret_cast<SA_Take*>(Qel_TableGet(root->takes, static_cast<uint32_t>(id)))
                               : nullptr;
}

namespace {

// Takes freed while a pass was open: out of the table, their unload (when
// they were at work) and memory wait for the end of the pass.
std::vector<SA_Take*> s_freedTakes;

void ReleaseTake(void* record) {
    auto* take = static_cast<SA_Take*>(record);
    // A take freed at work unloads now; its slots are still looked after
    // while the unload runs story code.
    if (take->cutId || take->slots) ST_UnloadCut(take);
    // Leaves the freed list before its memory goes, so ST_TakeFreed and ForEachTake no longer
    // reach it.
    std::erase(s_freedTakes, take);
    FreeSlots(take);
    Int_FreeRecord(take, kMemFlags);
}

// The live takes, then the freed ones that wait for their memory to go.
template <typename Fn>
void ForEachTake(Fn fn) {
    SpaceRoot* root = Root();
    // Qel_TableNext from 0 gives the first key and returns 0 after the last.
    if (root && root->takes)
        for (uint32_t k = Qel_TableNext(root->takes, 0); k; k = Qel_TableNext(root->takes, k))
            if (auto* take = reinterpret_cast<SA_Take*>(Qel_TableGet(root->takes, k))) fn(take);
    // Walks a copy, so a take released or freed during fn does not disturb the walk.
    for (SA_Take* take : std::vector<SA_Take*>(s_freedTakes)) fn(take);
}

}  // namespace

int ST_TakeFreed(const SA_Take* take) {
    return take && std::find(s_freedTakes.begin(), s_freedTakes.end(), take) != s_freedTakes.end() ? 1 : 0;
}

void ST_RemoveTake(SA_Take* take) {
    // A second removal of the same record does nothing.
    if (!take || ST_TakeFreed(take)) return;
    // The unload runs story code, which may ask to free the take again.
    SA_Pass pass;
    SpaceRoot* root = Root();
    // The entry goes only while it still maps to this record, so a newer take that reuses the id
    // keeps its place.
    if (root && root->takes &&
        Qel_TableGet(root->takes, static_cast<uint32_t>(take->id)) == reinterpret_cast<uintptr_t>(take))
        Qel_TableRemove(root->takes, static_cast<uint32_t>(take->id));
    s_freedTakes.push_back(take);
    // A take at work (its load, start or unload runs the story code that
    // freed it) unloads when its memory goes.
    if (take->cutId && !ST_TakeAtWork(take)) ST_UnloadCut(take);
    // The record's memory waits until the pass ends (ReleaseTake).
    SE_ReleaseAfterPass(ReleaseTake, take);
}

void ST_RemoveAllTakes(SpaceRoot* root) {
    if (!root || !root->takes) return;
    SA_Pass pass;
    // Each removal takes the first key out of the table, so asking for the first key again walks
    // every take; the one pass keeps all their memory until every unload has run.
    while (const uint32_t key = Qel_TableNext(root->takes, 0))
        ST_RemoveTake(reinterpret_cast<SA_Take*>(Qel_TableGet(root->takes, key)));
}

// std::binary_search needs dying sorted in ascending pointer order; freed takes are cleared too.
void ST_DropInstances(std::span<const Inst3D* const> dying) {
    ForEachTake([dying](SA_Take* take) {
        for (int32_t i = 0; take->slots && i < take->slotCount; ++i)
            if (std::binary_search(dying.begin(), dying.end(), take->slots[i].inst)) take->slots[i].inst = nullptr;
    });
}

void ST_DropObject(SectorObject* object) {
    ForEachTake([object](SA_Take* take) {
        if (take->sector == object) take->sector = nullptr;
        for (int32_t i = 0; take->slots && i < take->slotCount; ++i)
            if (take->slots[i].object == object) take->slots[i] = SA_TakeSlot{};
    });
}

int32_t ST_StartTake(SA_Take* take, int32_t cutId, int32_t pathIndex, int32_t startMode, const QelVector* position,
                     const QelMatrix* matrix) {
    // A take at work or already freed is refused with 0.
    if (!take || ST_TakeAtWork(take) || ST_TakeFreed(take)) return 0;
    // The unload and the load run story code, which may free the take: its
    // memory stays until the start is done, and a freed take starts nothing.
    SA_Pass pass;
    // Only a different cut unloads first; the same cut stays loaded and simply restarts.
    if (take->cutId && take->cutId != cutId) ST_UnloadCut(take);
    // Freed is checked after the unload and again after the load, as both run story code.
    if (ST_TakeFreed(take) || (!take->cutId && !ST_LoadCut(take, cutId, take->id)) || ST_TakeFreed(take)) return 0;
    // While this guard lives, an unload of the take is refused.
    const ST_TakeWork work(take);
    ST_StartFromIndex(position, take, pathIndex, startMode, matrix);
    return 1;
}

void ST_StartFromIndex(const QelVector* position, SA_Take* take, int32_t pathIndex, int32_t /*flag*/,
                       const QelMatrix* matrix) {
    J3D_Cut* cut = take ? J3D_GetCut(take->cutId) : nullptr;
    if (!cut) return;
    // The placement changes only when a position is given; the matrix is taken only together with
    // it, else the cut's earlier matrix stays.
    if (position) {
        cut->placePos = *position;
        if (matrix) cut->placeMatrix = *matrix;
        cut->flags |= CUT_PLACED;
    }
    int32_t start = 0;
    int32_t end = 0;
    // A negative index plays the whole cut from time 0 with end 0.
    if (pathIndex >= 0) {
        char startName[24];
        char endName[24];
        // Index 3 looks for the notes "start 3" and "end 3".
        std::snprintf(startName, sizeof startName, "start %d", pathIndex);
        std::snprintf(endName, sizeof endName, "end %d", pathIndex);
        const J3D_Note* s = FindEvent(cut, startName);
        if (s) {
            const J3D_Note* e = FindEvent(cut, endName);
            start = s->time;
            // A missing end note leaves end 0.
            end = e ? e->time : 0;
            Qel_DPrintf(4, "ST_StartFromIndex(%d, %d) found starttime %d, endtime %d\n", take->id, pathIndex, start,
                        end);
        } else {
            Qel_DPrintf(0, "ST_StartFromIndex(%d, %d) can't find index in cut!\n", take->id, pathIndex);
        }
    }
    // Slot i drives path i, bounded by both the slot and path counts; slots whose instance was
    // dropped are skipped.
    for (int32_t i = 0; take->slots && i < take->slotCount && i < cut->pathCount; ++i)
        if (Inst3D* inst = LiveInst(take->slots[i])) J3D_JobStartInst(inst, start, i, cut, end, 0);
}

void ST_UnloadCut(SA_Take* take) {
    // Refused while the take is at work, so an unload cannot run inside its own start, load or
    // unload.
    if (!take || ST_TakeAtWork(take)) return;
    Qel_DPrintf(0, "ST_UnloadCut() cut %d start\n", take->cutId);
    SA_Pass pass;
    const ST_TakeWork work(take);
    if (take->cutId && take->slots && take->slotCount > 0) {
        Qel_DPrintf(0, "ST_UnloadCut() starting unload cut %d, numinst=%d\n", take->cutId, take->slotCount);
        // Every job stops before anything is freed.
        for (int32_t i = 0; i < take->slotCount; ++i)
            if (Inst3D* inst = LiveInst(take->slots[i])) J3D_JobStop(inst);
        for (int32_t i = 0; take->slots && i < take->slotCount; ++i) {
            // The slot is copied and cleared before the delete, which runs code that may look at
            // this take; the slots pointer is checked again on each step.
            const SA_TakeSlot slot = take->slots[i];
            take->slots[i] = SA_TakeSlot{};
            if (slot.object) {
                Qel_DPrintf(4, "ST_UnloadCut() removing object %d\n", static_cast<int32_t>(slot.object->id));
                // A slot with an object frees only the object; a bare instance is freed directly.
                O_UnlinkObject(slot.object, 0);
                O_DeleteSectorObject(slot.object);
            } else if (Inst3D* inst = LiveInst(slot)) {
                B3D_InstFree(inst);
            }
        }
    }
    FreeSlots(take);
    // Another take's load may be walking the same cut: its memory stays
    // until the pass ends.
    if (take->cutId) J3D_FreeCut(J3D_CutIsLoaded(take->cutId));
    // The take is left empty and can load a new cut.
    take->cutId = 0;
    take->flags = 0;
}

// ---------------------------------------------------------------- cut scenes

Inst3D* O_BuildCutScene(int32_t cutId, Inst3D* parent, SectorObject* object, DockPortList* survey) {
    // 0 and -1 both mean no cut.
    if (cutId == 0 || cutId == -1 || !g_B3DState) return nullptr;
    J3D_Cut* cut = J3D_GetCut(cutId);
    if (!cut) return nullptr;
    // Survey mode only lists the cut's dock ports into the list and builds no instance.
    if (survey) {
        SA_ClearDockPortList(survey);
        for (int32_t i = 0; i < cut->pathCount && cut->paths; ++i) {
            const int32_t body = cut->paths[i].reference;
            if (!IsDockPortPath(body)) continue;
            int32_t kind = -1;
            const DummyRecord* d = SA_FindDummy(body, -1, &kind);
            DockPortEntry entry{i, -1, d ? static_cast<uint32_t>(d->flags) : 0u, body};
            // A port's approach is the first later path whose value2 names the port's path; none
            // leaves -1.
            for (int32_t j = i + 1; j < cut->pathCount; ++j)
                if (cut->paths[j].value2 == i) {
                    entry.approachPath = j;
                    break;
                }
            SA_AppendDockPortEntry(survey, entry);
        }
        return nullptr;
    }
    // The port table must exist before instances are made, so BindPortInstance finds its slots.
    if (object) BuildPortTable(object);
    // The parent is reused as the top; with none, a new top is allocated.
    Inst3D* top = parent ? parent : B3D_AllocInst();
    if (!top) return nullptr;
    top->flags |= kTopInstanceMark;
    const int32_t count = cut->paths ? cut->pathCount : 0;
    int32_t origin = -1;
    const bool randomStart = !(object && (object->flags2 & kSecondFlagsFixedStart));
    for (int32_t i = 0; i < count; ++i) {
        const J3D_CutPath& path = cut->paths[i];
        const int32_t body = path.reference;
        if (body == 0 || (body < 0 && body != kLightBody)) continue;  // no body
        // The first path with the top's own body makes no instance; its first position key later
        // shifts the placement.
        if (body == top->bodyId && origin < 0) {
            origin = i;
            continue;
        }
        // Paths whose body is of special kind 8 are skipped.
        if (body > 0 && SA_IsSpecialBody(body, kContainerBodyKind)) continue;
        Inst3D* inst = nullptr;
        if (body == kLightBody || (body >= 1000 && body <= 1999)) {
            inst = NewPathLight(body);
        } else {
            inst = B3D_AllocInst();
            if (inst) B3D_InstSetBody(inst, body);
        }
        if (!inst) continue;
        // cutId and pathNr let SA_CreateObjectCutScene find each instance's father path.
        inst->cutId = cutId;
        inst->pathNr = i;
        // All are hung flat under the top; nesting by father path is done by
        // SA_CreateObjectCutScene.
        B3D_InstAddToInst(inst, top);
        BindPortInstance(object, i, inst);
        if (Animated(path)) {
            J3D_JobStartInst(inst, 0, i, cut, 0, 0);
            inst->jobFlags |= kLoopingJob;
            // The origin moves back by 0..length, so a path 100 long starts at a random phase of 0
            // to 100.
            if (randomStart) inst->jobOrigin -= Qel_RandomRaw() % (J3D_CutGetLength(&cut->paths[i]) + 1);
        } else if (Held(path)) {
            // Its one key places it: a marker or a part that never moves.
            J3D_JobStartInst(inst, 0, i, cut, 0, 0);
        }
    }
    if (origin >= 0 && cut->paths[origin].posCount > 0 && cut->paths[origin].posKeys) {
        const int32_t* v = cut->paths[origin].posKeys[0].value;
        // The placement is the first key negated, so a key (10, 0, -5) places the cut at (-10, 0,
        // 5).
        cut->placePos = QelVector{-v[0], -v[1], -v[2], 0};
    }
    return top;
}

void O_InitCutScene(SectorObject* object) {
    if (!object || !object->instance) return;
    // The object's own cut comes first, else its type's.
    const int32_t cut = object->cutId ? object->cutId : SA_GetTypeCut(object->mainType, object->subType);
    if (O_BuildCutScene(cut, object->instance, object, nullptr)) {
        object->cutId = cut;
        return;
    }
    // With no cut scene the id is cleared, and a holder special also gets state 3.
    object->cutId = 0;
    if ((object->flags & SA_FLAG_HOLDER) && object->mainType == SA_MT_SPECIAL)
        if (SpecialData* special = O_SpecialData(object)) special->state = kNoSpecialState;
}

void SA_CreateObjectCutScene(SectorObject* object, int32_t cutId) {
    if (!object || !object->instance) return;
    Inst3D* top = object->instance;
    for (B3DListNode* n = B3D_ListFirst(&top->children); n;) {
        Inst3D* child = reinterpret_cast<Inst3D*>(n);
        // The next node is read before the child is moved, as moving it takes it out of this list.
        n = B3D_ListNext(n);
        if (child->cutId != cutId) continue;
        J3D_Cut* cut = J3D_CutIsLoaded(cutId);
        const J3D_CutPath* path = cut && child->pathNr >= 0 && child->pathNr < cut->pathCount && cut->paths
                                      ? &cut->paths[child->pathNr]
                                      : nullptr;
        // value2 names the father path; a negative one, or no path record, leaves the child under
        // the top.
        const int32_t father = path ? path->value2 : -1;
        if (father < 0) continue;
        Inst3D* fatherInst = nullptr;
        for (B3DListNode* m = B3D_ListFirst(&top->children); m; m = B3D_ListNext(m)) {
            Inst3D* other = reinterpret_cast<Inst3D*>(m);
            // The last matching sibling wins.
            if (other != child && other->cutId == cutId && other->pathNr == father) fatherInst = other;
        }
        if (!fatherInst) {
            Qel_DPrintf(0, "SA_CreateObjectCutScene() Can't find father %d for path %d\n", father, child->pathNr);
            continue;
        }
        B3D_InstAddToInst(child, fatherInst);
    }
}

int32_t O_FindDockPort(SectorObject* carrier, int32_t port, SectorObject* ship) {
    DockPortTable* ports = carrier ? SA_GetObjectSlot(carrier) : nullptr;
    if (!ports || port < 0 || port >= ports->slotCount || !ports->slots) return 0;
    DockPortSlot& slot = ports->slots[port];
    // A port held by another ship is refused; the same ship may ask again.
    if (slot.occupant && slot.occupant != ship) return 0;
    // Without a ship instance this only checks that the port is free.
    if (!ship || !ship->instance) return 1;
    int64_t best = kFarAway;
    // Approach point first, then port; the ship is moved onto each point nearer than the best so
    // far, so the port's distance is measured from where the approach point put the ship.
    for (Inst3D* point : {slot.approachInstance, slot.portInstance}) {
        if (!point) continue;
        const int64_t d = SA_VecDistance(&point->worldPos, &ship->instance->pos);
        if (d < best) {
            best = d;
            ship->instance->pos = point->worldPos;
        }
    }
    return 1;
}

void O_SetDockPortAnim(int32_t port, SectorObject* object, int32_t startWindow, int32_t mode) {
    DockPortTable* ports = object ? SA_GetObjectSlot(object) : nullptr;
    if (!ports || port < 0 || port >= ports->slotCount || !ports->slots || !ports->list || port >= ports->list->count ||
        !ports->list->entries)
        return;
    const DummyRecord* dummy = SA_FindDummy(ports->list->entries[port].dummyBody, 0, nullptr);
    DockPortSlot& slot = ports->slots[port];
    if (!dummy) return;
    // The window is clamped into 0..SA_DUMMY_WINDOWS-1, so -3 gives 0.
    int32_t w = startWindow < 0 ? 0 : startWindow >= SA_DUMMY_WINDOWS ? SA_DUMMY_WINDOWS - 1 : startWindow;
    const bool forwards = (ports->list->entries[port].flags & 0x20000) != 0;  // ANIMATEDF_DOCKPORT_UDFWD
    // A forwards port plays reversed for odd modes, any other port for even modes.
    const bool reverse = (mode & 1) != (forwards ? 0 : 1);
    // Modes 2 and up use the next window when there is one.
    if (mode >= 2 && w + 1 < SA_DUMMY_WINDOWS) ++w;
    slot.animStart = reverse ? dummy->windows[w].end : dummy->windows[w].start;
    slot.animEnd = reverse ? dummy->windows[w].start : dummy->windows[w].end;
    if (reverse) slot.flags |= kPortReverse;
    else slot.flags &= ~static_cast<uint32_t>(kPortReverse);
    // The pending bit marks the new window for whoever plays the port.
    slot.flags |= SA_PORT_WINDOW_PENDING;
}

void O_SetDockPortAnimByClass(int32_t port, SectorObject* object, SectorObject* ship) {
    const TypeRecord* t = ship ? O_GetTypeRecord(ship) : nullptr;
    // The ship's class picks the window, mode 0; no ship or no type record gives window 0.
    O_SetDockPortAnim(port, object, t ? t->field[SA_TF_CLASS] : 0, 0);
}

// ---------------------------------------------------------------- videos

int32_t SA_StartVideo(int32_t videoId, int32_t channel) {
    SA_VideoRecord video{};
    const int32_t index = SA_GetVideoById(videoId, &video);
    // -1 for an unknown id; otherwise the video's index.
    if (index < 0) return -1;
    TC_LoadMovie(video.movie, channel, video.start[0], video.start[1], video.start[2], video.end[0], video.end[1],
                 video.end[2]);
    return index;
}

// ---------------------------------------------------------------- looks

namespace {

// Only a factory moved into this group gets its logos covered.
constexpr int16_t kPlayerGroup = 10;
constexpr int32_t kLogoBodyKind = 3;
constexpr int32_t kCoveredLogoBody = 475;
// State 1 picks 30, state 2 picks 265, any other state 214.
constexpr int32_t kStateBodies[] = {214, 30, 265};  // any other state, state 1, state 2
constexpr int32_t kStateLightOffset = 0x12000;      // 1.125
constexpr int32_t kBeamBody = 10680;
constexpr int32_t kTowSpeedLimit = 40000;
// Scale of each corner instance in 16.16.
constexpr int32_t kCornerScale = 15000;
// Corner height in 16.16 parts of size: level 0 gives 63569 (about 0.97), level 1 gives 45407
// (about 0.69).
constexpr int32_t kCornerHeightBase = 63569;
constexpr int32_t kCornerHeightStep = 18162;
// The corners around an object, as parts of its size (16.16).
constexpr int32_t kCornerX[4] = {QEL_FIX_ONE, -QEL_FIX_ONE, -QEL_FIX_ONE, QEL_FIX_ONE};
constexpr int32_t kCornerZ[4] = {QEL_FIX_ONE, QEL_FIX_ONE, -QEL_FIX_ONE, -QEL_FIX_ONE};

// 16.16 product through 64 bits: FixMul(0x12000, 100) is 112.
int32_t FixMul(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 16); }

// A new instance of the body hung under the parent at the position, or null
// when the body does not load (nothing is left behind then).
Inst3D* NewChild(Inst3D* parent, int32_t body, const QelVector& pos) {
    // A null parent allocates nothing.
    Inst3D* inst = parent ? B3D_AllocInst() : nullptr;
    if (!inst) return nullptr;
    if (!B3D_InstSetBody(inst, body)) {
        B3D_InstFree(inst);
        return nullptr;
    }
    inst->pos = pos;
    B3D_InstAddToInst(inst, parent);
    return inst;
}

// The child of the parent that a record remembers, when it still hangs
// there; the remembered pointer is only compared, never followed.
Inst3D* KeptChild(Inst3D* parent, const Inst3D* kept) {
    // A stale remembered pointer simply finds no match.
    if (!parent || !kept) return nullptr;
    for (Inst3D* c = B3D_First<Inst3D>(&parent->children); c; c = B3D_Next(c))
        if (c == kept) return c;
    return nullptr;
}

// The first direct child with the body; grandchildren are not searched.
Inst3D* ChildWithBody(Inst3D* parent, int32_t body) {
    if (!parent) return nullptr;
    for (Inst3D* c = B3D_First<Inst3D>(&parent->children); c; c = B3D_Next(c))
        if (c->bodyId == body) return c;
    return nullptr;
}

void ColourLight(Inst3D* inst, int32_t red, int32_t green, int32_t blue) {
    if (!inst) return;
    // Values are stored in 16 bits each.
    inst->lightColor[0] = static_cast<uint16_t>(red);
    inst->lightColor[1] = static_cast<uint16_t>(green);
    inst->lightColor[2] = static_cast<uint16_t>(blue);
    S_3DUpdateLight(inst);
}

}  // namespace

void O_SetGroup(int32_t group, SectorObject* object) {
    if (!object) return;
    // The group is always stored; only a factory with an instance joining group 10 is changed
    // further.
    object->group = static_cast<int16_t>(group);
    if (group != kPlayerGroup || object->mainType != SA_MT_FACTORY || !object->instance) return;
    // The whole tree under the top is walked; each logo body is swapped for the covered one and
    // hidden.
    for (Inst3D* i = object->instance; i; i = B3D_InstNextInTree(i, object->instance)) {
        if (i->bodyId <= 0 || !SA_IsSpecialBody(i->bodyId, kLogoBodyKind)) continue;
        B3D_InstSetBody(i, kCoveredLogoBody);
        B3D_InstSetShown(i, 0);
    }
}

void O_SetSpecialState(SectorObject* object, int32_t state) {
    SpecialData* special = O_SpecialData(object);
    // Only subtypes 0 and 1 take a state.
    if (!special || object->subType > 1 || object->subType < 0) return;
    special->state = state;
    Inst3D* top = object->instance;
    Inst3D* right = KeptChild(top, object->instance2);
    Inst3D* left = KeptChild(top, object->instance3);
    // State 0 frees both instances that still hang there and forgets both.
    if (state == 0) {
        if (right) B3D_InstFree(right);
        if (left) B3D_InstFree(left);
        object->instance2 = object->instance3 = nullptr;
        return;
    }
    const int32_t body = kStateBodies[state == 1 || state == 2 ? state : 0];
    // Lights sit 1.125 of an eighth of the size out on x: size 800 gives 100, so +112 right and
    // -112 left.
    const int32_t size = top ? top->size / 8 : 0;
    const int32_t x = FixMul(kStateLightOffset, size);
    // A kept instance only changes body; a missing one is made at its side.
    for (auto [kept, sign] : {std::pair{&right, 1}, std::pair{&left, -1}}) {
        if (*kept) B3D_InstSetBody(*kept, body);
        else *kept = NewChild(top, body, QelVector{sign * x, 0, 0, 0});
        // A new body brings its own size.
        if (*kept) B3D_InstSetSize(*kept, size);
    }
    object->instance2 = right;
    object->instance3 = left;
    // Both are noted, even when null.
    SA_NoteInstance(object, right);
    SA_NoteInstance(object, left);
}

void O_SetColours(SectorObject* object, int32_t red, int32_t green, int32_t blue) {
    if (!object) return;
    // Each is masked to 16 bits; a planet keeps only their low bytes, packed as red, green, blue.
    red &= 0xFFFF;
    green &= 0xFFFF;
    blue &= 0xFFFF;
    ColourLight(object->instance, red, green, blue);
    if (object->mainType == SA_MT_SUN && object->typeData)
        for (Inst3D* glow : static_cast<SunData*>(object->typeData)->glow) ColourLight(glow, red, green, blue);
    if (object->mainType == SA_MT_PLANET && object->typeData) {
        auto* planet = static_cast<PlanetData*>(object->typeData);
        ColourLight(planet->extra, red, green, blue);
        planet->colour = (red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF);
    }
}

int32_t O_CreateInstanceRow(Inst3D* parent, int32_t body, int32_t count, int32_t axis, int32_t spacing) {
    // Only axes 0..2; a count of 0 or less makes nothing.
    if (axis < 0 || axis > 2) return 0;
    int32_t made = 0;
    for (int32_t n = 0; n < count; ++n) {
        int32_t at[3] = {0, 0, 0};
        // Instance n sits spacing times n along the axis, worked in 64 bits before narrowing.
        at[axis] = static_cast<int32_t>(int64_t{spacing} * n);
        // Stops at the first body that fails to load; the answer counts those made.
        if (!NewChild(parent, body, QelVector{at[0], at[1], at[2], 0})) break;
        ++made;
    }
    return made;
}

int32_t O_CreateCornerInstances(SectorObject* object, int32_t body, int32_t level) {
    Inst3D* top = object ? object->instance : nullptr;
    if (!top) return 0;
    const int32_t size = top->size;
    const int32_t height = FixMul(static_cast<int32_t>(kCornerHeightBase - int64_t{kCornerHeightStep} * level), size);
    int32_t made = 0;
    // Corners go at (+,+), (-,+), (-,-), (+,-) in x and z, each a full size out, all at the
    // level's height.
    for (int32_t k = 0; k < 4; ++k) {
        Inst3D* corner =
            NewChild(top, body, QelVector{FixMul(kCornerX[k], size), height, FixMul(kCornerZ[k], size), 0});
        if (!corner) break;
        B3D_InstSetScale(corner, kCornerScale, kCornerScale, kCornerScale);
        ++made;
    }
    return made;
}

int32_t O_LinkObjects(SectorObject* held, SectorObject* source, int32_t x, int32_t y, int32_t z) {
    if (!held || !source || held == source || !held->instance || !source->instance) return 0;
    // One beam per end: links made before are dropped on both sides.
    if (SectorObject* old = held->tractorSource; old && old->tractorHeld == held) old->tractorHeld = nullptr;
    if (SectorObject* old = source->tractorHeld; old && old->tractorSource == source) old->tractorSource = nullptr;
    held->tractorSource = source;
    source->tractorHeld = held;
    SA_NoteReference(held, source);
    SA_NoteReference(source, held);
    // The distance is capped at INT32_MAX.
    held->tractorDistance = static_cast<int32_t>(
        std::min<int64_t>(SA_VecDistance(&held->instance->pos, &source->instance->pos), INT32_MAX));
    // Only a source with ship data gets the tow speed limit and hold offset.
    if (ShipData* ship = O_ShipData(source)) {
        ship->SpeedLimit = kTowSpeedLimit;
        ship->holdOffset = QelVector{x, y, z, 0};
    }
    // One beam instance under the held object; an existing one is kept.
    if (!ChildWithBody(held->instance, kBeamBody)) NewChild(held->instance, kBeamBody, QelVector{});
    return 1;
}

void O_FreeTractorBeam(SectorObject* held) {
    if (!held || !held->instance) return;
    while (Inst3D* beam = ChildWithBody(held->instance, kBeamBody)) B3D_InstFree(beam);
}
