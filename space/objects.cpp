#include "space/objects.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "base/general.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/standin_calls.h"
#include "base/strings.h"
#include "base/table.h"
#include "scene/names.h"
#include "scene/state.h"
#include "scene/trees.h"
#include "script/context.h"
#include "script/lookup.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "space/behaviour.h"
#include "space/callnames.h"
#include "space/collisions.h"
#include "space/cutscene.h"
#include "space/hangars.h"
#include "space/kill.h"
#include "space/movement.h"
#include "space/referrers.h"

SpaceRoot* g_SpaceRoot = nullptr;
int32_t g_SADockTunnelBody = 0;

namespace {

void LinkAfter(QelListNode* after, QelListNode* node) {
    QelListNode* next = after->next;
    node->prev = after;
    node->next = next;
    next->prev = node;
    after->next = node;
}

// Killed sectors wait for their free; no phase runs on them.
bool IsLiveSector(const SectorObject* o) {
    return SA_ObjectAlive(o) && o->mainType == SA_MT_SECTOR && !(o->flags & SA_FLAG_KILLED);
}

// The IDs of the sectors of the root's list, taken before a pass so that a
// phase that frees or adds objects cannot leave the walk on a freed record.
void CollectSectorIds(std::vector<uint32_t>* ids, bool activeOnly) {
    ids->clear();
    for (SectorObject* o = SA_ListFirst(&g_SpaceRoot->objects); o; o = SA_ListNext(o)) {
        if (o->mainType != SA_MT_SECTOR) continue;
        if (activeOnly && (O_Sector(o)->spaceFlags & SA_SPACE_INACTIVE)) continue;
        ids->push_back(o->id);
    }
}

// Every object, and the freed ones whose memory waits for the end of a pass
// (an operation that holds one may still give it what the scene engine
// frees).
template <typename Fn>
void ForEachRecord(Fn fn) {
    if (!g_SpaceRoot || !g_SpaceRoot->ids) return;
    for (uint32_t k = Qel_TableNext(g_SpaceRoot->ids, 0); k; k = Qel_TableNext(g_SpaceRoot->ids, k))
        if (auto* object = reinterpret_cast<SectorObject*>(Qel_TableGet(g_SpaceRoot->ids, k))) fn(object);
    for (SectorObject* object : SA_FreedObjects()) fn(object);
}

// A sector's scenes may be freed under it (the run start's location reset
// frees every scene): the sector then has none rather than a freed one.
void DropSectorScene(Scene3D* scene) {
    ForEachRecord([scene](SectorObject* object) {
        SectorSpace* sector = O_Sector(object);
        if (!sector) return;
        for (Scene3D** slot : {&sector->spaceScene, &sector->galaxyScene, &sector->dustScene})
            if (*slot == scene) *slot = nullptr;
    });
}

// Clears what the object holds of the dying instances; true when it held one.
bool DropInstancesIn(SectorObject* object, std::span<const Inst3D* const> dying) {
    const auto dies = [dying](const Inst3D* inst) {
        return inst && std::binary_search(dying.begin(), dying.end(), inst);
    };
    bool held = false;
    SA_ForEachInstance(object, [&](Inst3D*& slot) {
        if (!dies(slot)) return;
        slot = nullptr;
        held = true;
    });
    if (CameraData* camera = O_CameraData(object); camera && dies(camera->sceneCamera)) {
        O_SetCameraSceneInstance(camera, nullptr);
        held = true;
    }
    return held;
}

// A story may free an object's instances through the scene engine's own
// calls (an instance by its id, the scene take a space take shares, a whole
// scene): the object then keeps none rather than a freed one. It stays in
// play without visuals; the passes skip objects without an instance. The
// objects that hold one are found through the lists of holders, so a free
// costs the same however many objects there are.
void DropDyingInstances(std::span<const Inst3D* const> dying) {
    if (dying.empty()) return;
    std::vector<SectorObject*> holders;
    SA_TakeInstanceHolders(dying, &holders);
    for (SectorObject* object : holders) DropInstancesIn(object, dying);
    if (g_SACheckReferrers && g_SpaceRoot && g_SpaceRoot->ids)
        for (uint32_t k = Qel_TableNext(g_SpaceRoot->ids, 0); k; k = Qel_TableNext(g_SpaceRoot->ids, k))
            if (SectorObject* object = SA_LookupObject(k); object && DropInstancesIn(object, dying))
                SA_ReferrerMissed("DropDyingInstances() object %u held a freed instance without a note!\n", object->id);
    ST_DropInstances(dying);
}

SectorObject* LiveSector(uint32_t id) {
    auto* o = reinterpret_cast<SectorObject*>(Qel_TableGet(g_SpaceRoot->ids, id));
    return IsLiveSector(o) ? o : nullptr;
}

bool Killed(const SectorObject* o) { return o && (o->flags & SA_FLAG_KILLED); }

// The IDs of objects noted as killed and not yet freed, in the order noted
// (one may be noted more than once, or be alive again).
std::vector<uint32_t> s_killed;

// The sector whose deletion frees the object: the one it is in at any
// depth, with no killed container on the way (that frees it with itself).
SectorObject* DeletingSector(const SectorObject* o) {
    // A bound on the depth, against a chain of containers that loops.
    int depth = 0;
    for (SectorObject* c = o->container; c && depth < 1024; c = c->container, ++depth) {
        if (c->mainType == SA_MT_SECTOR) return c;
        if (Killed(c)) return nullptr;
    }
    return nullptr;
}

// Takes from the notes the IDs of the killed objects that pass the test, in
// the order noted, each once.
template <typename Test>
std::vector<uint32_t> TakeNotedKilled(Test test) {
    std::vector<uint32_t> taken;
    std::erase_if(s_killed, [&](uint32_t id) {
        SectorObject* o = SA_LookupObject(id);
        if (!Killed(o)) return true;  // freed, or alive again
        if (!test(o)) return false;
        if (std::find(taken.begin(), taken.end(), id) == taken.end()) taken.push_back(id);
        return true;
    });
    return taken;
}

// Adds to the noted killed objects those a walk found that the notes missed
// (counted), after them.
void AddMissed(std::vector<uint32_t>* noted, const std::vector<uint32_t>& walked) {
    std::vector<uint32_t> sorted = *noted;
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t id : walked)
        if (!std::binary_search(sorted.begin(), sorted.end(), id)) {
            SA_ReferrerMissed("SA_DeleteKilledObjects() object %u was killed without a note!\n", id);
            noted->push_back(id);
        }
}

// The IDs of the killed objects held in a container, at any depth; a killed
// container frees what it holds with it, so its own list is not walked.
void CollectKilled(SectorObject* container, std::vector<uint32_t>* ids) {
    for (SectorObject* c = SA_FirstChild(container); c; c = SA_ListNext(c)) {
        if (Killed(c)) ids->push_back(c->id);
        else if (O_GetChildList(c)) CollectKilled(c, ids);
    }
}

// Frees the objects of the list that are still killed when their turn
// comes: freeing one runs story code that may move, kill or free others.
void DeleteKilled(const std::vector<uint32_t>& ids) {
    for (uint32_t id : ids)
        if (SectorObject* o = SA_LookupObject(id); Killed(o)) O_DeleteSectorObject(o);
}

}  // namespace

SA_UpdatePhases g_SAPhases = {S_CheckCollisions, VER_UpdateObjects, O_UpdateHangars, B3D_BerechneSXZ,
                              SA_UpdateObjectOrient};

// ---------------------------------------------------------------- lists

SectorObject* SA_ListFirst(const QelList* list) {
    const QelListNode* n = list->head.next;
    return n && n->next ? reinterpret_cast<SectorObject*>(const_cast<QelListNode*>(n)) : nullptr;
}

SectorObject* SA_ListNext(const SectorObject* object) {
    const QelListNode* n = object->link.next;
    return n && n->next ? reinterpret_cast<SectorObject*>(const_cast<QelListNode*>(n)) : nullptr;
}

SectorObject* SA_FirstChild(SectorObject* object) {
    const QelList* children = O_GetChildList(object);
    return children ? SA_ListFirst(children) : nullptr;
}

void SA_ListAddTail(QelList* list, SectorObject* object) {
    SA_ListUnlink(object);
    Qel_ListAddTail(list, &object->link);
}

void SA_ListAddHead(QelList* list, SectorObject* object) {
    SA_ListUnlink(object);
    LinkAfter(&list->head, &object->link);
}

void SA_ListInsertAfter(SectorObject* after, SectorObject* object) {
    if (!after->link.next) return;  // not in a list
    SA_ListUnlink(object);
    LinkAfter(&after->link, &object->link);
}

void SA_ListUnlink(SectorObject* object) { Qel_ListRemove(&object->link); }

bool SA_ObjectAlive(const SectorObject* object) { return object && object->magic == SA_OBJECT_MAGIC; }

SectorObject* SA_LookupObject(uint32_t id) {
    return g_SpaceRoot ? reinterpret_cast<SectorObject*>(Qel_TableGet(g_SpaceRoot->ids, id)) : nullptr;
}

std::vector<uint32_t> SA_ChildIds(SectorObject* container) {
    std::vector<uint32_t> ids;
    if (QelList* children = O_GetChildList(container))
        for (SectorObject* c = SA_ListFirst(children); c; c = SA_ListNext(c)) ids.push_back(c->id);
    return ids;
}

SectorObject* SA_FindAgain(uint32_t id, const SectorObject* container) {
    SectorObject* o = id ? SA_LookupObject(id) : nullptr;
    return o && o->instance && (!container || o->container == container) ? o : nullptr;
}

SectorObject* SA_PassChild(uint32_t id, const SectorObject* sector) {
    SectorObject* o = SA_FindAgain(id, sector);
    return o && sector && !(o->flags & SA_FLAG_KILLED) ? o : nullptr;
}

// ---------------------------------------------------------------- the root

SpaceRoot* SA_Init(SpaceRoot* root) {
    StandIn_Record("SA_Init");
    root->started = 0;
    root->running = 0;
    root->answer = SE_AnswerSlot{};
    Qel_ListInit(&root->objects);
    root->ids = Qel_TableCreate();
    // A new table of IDs: what the lists of referrers and the killed named
    // is gone.
    SA_ReferencesStoredInBulk();
    s_killed.clear();
    root->takes = Qel_TableCreate();
    root->moduleNumber = g_SEContext ? SB_RegisterEngineModule(g_SEContext, SA_SysCall, SA_GetCallNames(),
                                                               SA_ReturnIntCallback, nullptr, nullptr)
                                     : 0;
    const int32_t word1 = root->game.word1;
    root->game = SpaceGameWords{};
    root->game.word1 = word1;
    root->inCall = 0;
    g_SADockTunnelBody = g_B3DState ? B3D_GetBodyID("stations\\docks\\dock_tunnel") : 0;
    g_B3DSceneFreedHook = DropSectorScene;
    g_B3DInstsFreedHook = DropDyingInstances;
    return root;
}

void SA_ReturnIntCallback(uint32_t handle, int32_t value) {
    SpaceRoot* root = g_SpaceRoot;
    if (!root) return;
    // The root's own runs (SA_RunForAnswer) and those nobody reads (0).
    if (handle == 0 || (handle & SA_ROOT_CALLER)) {
        SE_AnswerSlotTake(&root->answer, handle, value);
        return;
    }
    SectorObject* object = SA_FindObjectByID(handle);
    if (!object) return;
    object->answerArrived = 1;
    if (object->result.tag) SV_Release(&object->result);
    object->result.tag = VARTYPE_INTEGER;
    object->result.bits = 0;
    object->result.i = value;
}

const char* SA_ScriptPosition() {
    if (!g_SpaceRoot || !g_SpaceRoot->inCall) return "NoStory";
    return SE_GetCurrentDebugAddress();
}

SectorObject* SA_FindObjectByID(uint32_t id) {
    SectorObject* object = nullptr;
    if (g_SpaceRoot) object = reinterpret_cast<SectorObject*>(Qel_TableGet(g_SpaceRoot->ids, id));
    if (!object) Qel_DPrintf(0, "SA_FindObjectByID(%d) %s failed!\n", static_cast<int32_t>(id), SA_ScriptPosition());
    return object;
}

// ---------------------------------------------------------------- the frame

void SA_UpdateSpace() {
    StandIn_Record("SA_UpdateSpace");
    SpaceRoot* root = g_SpaceRoot;
    if (!root) return;
    SA_Pass pass;
    std::vector<uint32_t> sectors;
    // Every sector's collisions, behaviours and hangars finish before any
    // movement of the frame.
    if (root->running) {
        CollectSectorIds(&sectors, true);
        for (uint32_t id : sectors) {
            if (SectorObject* s = LiveSector(id)) g_SAPhases.checkCollisions(s);
            if (SectorObject* s = LiveSector(id)) g_SAPhases.updateObjects(s);
            if (SectorObject* s = LiveSector(id)) g_SAPhases.updateHangars(s);
        }
    }
    CollectSectorIds(&sectors, true);
    for (uint32_t id : sectors) {
        if (SectorObject* s = LiveSector(id)) g_SAPhases.move(s);
        if (SectorObject* s = LiveSector(id)) g_SAPhases.orient(s);
    }
}

void O_DeleteKilledChildren(SectorObject* sector) {
    StandIn_Record("O_DeleteKilledChildren");
    if (!O_GetChildList(sector) || sector->mainType != SA_MT_SECTOR) return;
    SA_Pass pass;
    // A killed ship in a dock, or anything killed deeper down, goes at the
    // end of its frame too: it would otherwise wait for its container, and
    // a task on it with it. The noted ones are all there are, so that the
    // deletion costs the same however many objects the sector holds.
    std::vector<uint32_t> killed = TakeNotedKilled([sector](SectorObject* o) { return DeletingSector(o) == sector; });
    if (g_SACheckReferrers) {
        std::vector<uint32_t> walked;
        CollectKilled(sector, &walked);
        AddMissed(&killed, walked);
    }
    DeleteKilled(killed);
}

void SA_DeleteKilledObjects() {
    if (!g_SpaceRoot) return;
    SA_Pass pass;
    std::vector<uint32_t> sectors;
    CollectSectorIds(&sectors, false);
    for (uint32_t id : sectors)
        if (SectorObject* s = SA_LookupObject(id); s && s->mainType == SA_MT_SECTOR) O_DeleteKilledChildren(s);
    // Then killed sectors, with all they hold, and killed unplaced objects.
    std::vector<uint32_t> killed = TakeNotedKilled([](SectorObject* o) { return !o->container; });
    if (g_SACheckReferrers) {
        std::vector<uint32_t> walked;
        for (SectorObject* o = SA_ListFirst(&g_SpaceRoot->objects); o; o = SA_ListNext(o))
            if (Killed(o)) walked.push_back(o->id);
        AddMissed(&killed, walked);
    }
    DeleteKilled(killed);
}

void SA_MarkKilled(SectorObject* object) {
    object->flags |= SA_FLAG_KILLED;
    SA_NoteKilled(object);
}

void SA_NoteKilled(const SectorObject* object) {
    if (object && object->id && (object->flags & SA_FLAG_KILLED)) s_killed.push_back(object->id);
}

void SA_FreeAllObjects(SpaceRoot* root) {
    StandIn_Record("SA_FreeAllObjects");
    if (!root->objects.head.next) return;  // never made
    SA_Pass pass;
    while (SectorObject* o = SA_ListFirst(&root->objects)) Obj_DeleteWrapper(o, 1);
    root->game.playerObject = nullptr;
    S_ForgetContacts();
}

void SA_FreeGame(SpaceRoot* root) {
    SA_FreeAllObjects(root);
    ST_RemoveAllTakes(root);
}
