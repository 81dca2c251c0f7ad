#include "space/referrers.h"

#include <algorithm>
#include <cstdarg>
#include <unordered_map>

#include "base/holders.h"
#include "base/table.h"
#include "space/objects.h"

bool g_SACheckReferrers = kQelHoldersChecked;
bool g_SAReferrerMissAborts = kQelHoldersChecked;
int64_t g_SAReferrerMisses = 0;

namespace {

// A target's holders by its ID.
std::unordered_map<uint32_t, QelHolders> s_holders;
// The holders of each instance, by its address (an instance's list is taken
// when it is freed, before its memory can serve another).
std::unordered_map<const Inst3D*, QelHolders> s_instHolders;
bool s_bulk = false;  // references were stored without notes

void Add(uint32_t holder, const SectorObject* target) {
    s_holders[target->id].Note(holder, [target](uint32_t id) {
        SectorObject* o = SA_LookupObject(id);
        return o && SA_RefersTo(o, target);
    });
}

void AddInstance(uint32_t holder, const Inst3D* inst) {
    s_instHolders[inst].Note(holder, [inst](uint32_t id) {
        SectorObject* o = SA_LookupObject(id);
        return o && SA_HoldsInstance(o, inst);
    });
}

void NoteAll(SectorObject* holder) {
    SA_ForEachReference(holder, [holder](SectorObject*& slot) { SA_NoteReference(holder, slot); });
    SA_NoteReference(holder, holder->parent);
    SA_NoteInstances(holder);
}

// The lists made anew from every object of the ID table.
void Rebuild() {
    s_bulk = false;
    s_holders.clear();
    s_instHolders.clear();
    const QelTable* table = g_SpaceRoot ? g_SpaceRoot->ids : nullptr;
    for (uint32_t k = Qel_TableNext(table, 0); k; k = Qel_TableNext(table, k))
        if (SectorObject* o = SA_LookupObject(k)) NoteAll(o);
}

// The place of a key in a walk over the table: its bucket, then its place
// in the bucket's chain.
uint64_t WalkRank(const QelTable* table, uint32_t key) {
    const uint32_t bucket = key & (table->bucketCount - 1);
    uint32_t place = 0;
    for (const QelTableEntry* e = table->buckets ? table->buckets[bucket] : nullptr; e && e->key != key; e = e->next)
        ++place;
    return uint64_t{bucket} << 32 | place;
}

}  // namespace

void SA_NoteReference(const SectorObject* holder, const SectorObject* target) {
    if (!holder || !target) return;
    if (!holder->id || !target->id) {
        s_bulk = true;
        return;
    }
    Add(holder->id, target);
}

void SA_ReferencesStoredInBulk() { s_bulk = true; }

void SA_ReferrerMissed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Qel_HoldersMissedV(&g_SAReferrerMisses, g_SAReferrerMissAborts, format, args);
    va_end(args);
}

void SA_NoteInstance(const SectorObject* holder, const Inst3D* inst) {
    if (!holder || !inst) return;
    // An object without an ID is in no walk either; it is noted when it
    // gets one (O_CreateObject), or the load that gives it one has the
    // lists made anew.
    if (holder->id) AddInstance(holder->id, inst);
}

void SA_NoteInstances(SectorObject* holder) {
    SA_ForEachInstance(holder, [holder](Inst3D*& slot) { SA_NoteInstance(holder, slot); });
    if (const CameraData* camera = O_CameraData(holder)) SA_NoteInstance(holder, camera->sceneCamera);
}

bool SA_HoldsInstance(SectorObject* holder, const Inst3D* inst) {
    bool holds = false;
    SA_ForEachInstance(holder, [inst, &holds](Inst3D*& slot) { holds |= slot == inst; });
    const CameraData* camera = O_CameraData(holder);
    return holds || (camera && camera->sceneCamera == inst);
}

void SA_TakeInstanceHolders(std::span<const Inst3D* const> insts, std::vector<SectorObject*>* holders) {
    holders->clear();
    if (s_bulk) Rebuild();
    std::vector<uint32_t> ids;
    for (const Inst3D* inst : insts) {
        const auto it = s_instHolders.find(inst);
        if (it == s_instHolders.end()) continue;
        ids.insert(ids.end(), it->second.ids.begin(), it->second.ids.end());
        s_instHolders.erase(it);
    }
    Qel_SortDistinct(&ids);
    // A freed object whose memory waits for the end of a pass is out of the
    // ID table, but an operation that holds it may still have given it what
    // the scene engine frees.
    for (uint32_t id : ids) {
        SectorObject* o = SA_LookupObject(id);
        if (!o) o = SA_FreedObjectById(id);
        if (o) holders->push_back(o);
    }
}

bool SA_RefersTo(SectorObject* holder, const SectorObject* target) {
    bool refers = holder->parent == target;
    SA_ForEachReference(holder, [target, &refers](SectorObject*& slot) { refers |= slot == target; });
    return refers;
}

bool SA_TakeReferrers(SectorObject* target, std::vector<SectorObject*>* holders) {
    holders->clear();
    const QelTable* table = g_SpaceRoot ? g_SpaceRoot->ids : nullptr;
    if (!table || !target->id) return false;
    if (s_bulk) Rebuild();
    const auto it = s_holders.find(target->id);
    if (it == s_holders.end()) return true;
    std::vector<uint32_t> ids = std::move(it->second.ids);
    s_holders.erase(it);
    Qel_SortDistinct(&ids);
    for (uint32_t id : ids)
        if (SectorObject* o = SA_LookupObject(id); o && o != target && SA_RefersTo(o, target)) holders->push_back(o);
    std::vector<std::pair<uint64_t, SectorObject*>> ranked;
    ranked.reserve(holders->size());
    for (SectorObject* o : *holders) ranked.emplace_back(WalkRank(table, o->id), o);
    std::sort(ranked.begin(), ranked.end());
    for (size_t i = 0; i < ranked.size(); ++i) (*holders)[i] = ranked[i].second;
    return true;
}

bool SA_UnlinkIsQuiet(SectorObject* target) {
    // Only a dependant with a story object runs story code ("SelfDestruct");
    // one without is killed and unlinked in turn, and so on down.
    std::vector<SectorObject*> next{target}, seen{target};
    const QelTable* table = g_SpaceRoot ? g_SpaceRoot->ids : nullptr;
    while (!next.empty()) {
        SectorObject* parent = next.back();
        next.pop_back();
        if (!table || !parent->id) return false;
        if (s_bulk) Rebuild();
        const auto it = s_holders.find(parent->id);
        if (it == s_holders.end()) continue;
        for (uint32_t id : it->second.ids) {
            SectorObject* o = SA_LookupObject(id);
            if (!o || o->parent != parent) continue;
            if (o->eventObject) return false;
            if ((o->flags & SA_FLAG_KILLED) || std::find(seen.begin(), seen.end(), o) != seen.end()) continue;
            seen.push_back(o);
            next.push_back(o);
        }
    }
    return true;
}
