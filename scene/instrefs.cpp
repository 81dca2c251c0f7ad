/*
 * Keeps two lists for the ID table of the current scene state: for each target instance, the IDs
 * of records that may hold it, and the IDs of every noted camera. B3D_NoteInstRef and
 * B3D_NoteCamera add to these lists as references are stored. B3D_TakeInstHolders empties the
 * targets' lists, prunes the cameras and turns each ID into the record it names now. Everything is
 * dropped when the state's ID table changes.
 */
#include "scene/instrefs.h"

#include <algorithm>
#include <unordered_map>

#include "base/holders.h"
#include "base/table.h"
#include "scene/state.h"

bool g_B3DCheckInstRefs = kQelHoldersChecked;
bool g_B3DInstRefMissAborts = kQelHoldersChecked;
int64_t g_B3DInstRefMisses = 0;

namespace {

// The lists belong to one ID table: a new scene state starts them anew.
struct Lists {
    const QelTable* table = nullptr;
    std::unordered_map<const Inst3D*, QelHolders> holders;
    std::vector<uint32_t> cameras;
};

// Each call compares the remembered table with the state's. A changed or vanished table (null when
// there is no state) resets both lists, so IDs from an old table are never looked up in a new one.
Lists& Current() {
    static Lists lists;
    const QelTable* table = g_B3DState ? g_B3DState->instTable : nullptr;
    if (lists.table != table) {
        lists = Lists{};
        lists.table = table;
    }
    return lists;
}

}  // namespace

void B3D_NoteInstRef(const Inst3D* holder, const Inst3D* target) {
    if (!holder || !target || holder == target) return;
    // The check passed along finds the holder again by ID and asks B3D_InstHolds, so it turns
    // false once the ID is free or its record no longer keeps this target.
    Current().holders[target].Note(holder->id, [target](uint32_t id) {
        const Inst3D* o = B3D_InstFind(id);
        return o && B3D_InstHolds(o, target);
    });
}

void B3D_NoteCamera(const Camera3D* camera) {
    if (!camera) return;
    std::vector<uint32_t>& cameras = Current().cameras;
    // A linear search keeps each camera ID in the list only once.
    if (std::find(cameras.begin(), cameras.end(), camera->inst.id) == cameras.end()) cameras.push_back(camera->inst.id);
}

void B3D_InstRefMissed(uint32_t holder) {
    Qel_HoldersMissed(&g_B3DInstRefMisses, g_B3DInstRefMissAborts,
                      "B3D_InstFree() instance %u held a freed instance without a note!\n", holder);
}

bool B3D_InstHolds(const Inst3D* holder, const Inst3D* target) {
    if (holder->hitInst == target || holder->boundInst == target) return true;
    for (int32_t b = 0; holder->bones && b < holder->boneCount; ++b)
        if (holder->bones[b] == target) return true;
    return false;
}

void B3D_TakeInstHolders(std::span<const Inst3D* const> targets, std::vector<Inst3D*>* holders) {
    holders->clear();
    Lists& lists = Current();
    std::vector<uint32_t> ids;
    for (const Inst3D* target : targets) {
        const auto it = lists.holders.find(target);
        if (it == lists.holders.end()) continue;
        // IDs from several targets may repeat; they are made distinct after the camera IDs join
        // them.
        ids.insert(ids.end(), it->second.ids.begin(), it->second.ids.end());
        lists.holders.erase(it);
    }
    // Cameras gone (or an ID given to another record since) leave the list.
    std::erase_if(lists.cameras, [](uint32_t id) {
        const Inst3D* o = B3D_InstFind(id);
        return !o || !(o->flags & INST_CAMERA);
    });
    ids.insert(ids.end(), lists.cameras.begin(), lists.cameras.end());
    Qel_SortDistinct(&ids);
    // An ID whose record is gone by now is skipped, so the output holds only records that
    // B3D_InstFind still finds.
    for (uint32_t id : ids)
        if (Inst3D* o = B3D_InstFind(id)) holders->push_back(o);
}
