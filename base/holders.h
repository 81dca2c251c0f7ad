// The IDs of the records that may hold a reference to one target, noted as
// each reference is stored, so that freeing the target visits those records
// rather than every record. A list may name more holders than hold the
// target now (its reader checks each), never fewer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Sorts IDs and drops repeats.
inline void Qel_SortDistinct(std::vector<uint32_t>* ids) {
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

struct QelHolders {
    std::vector<uint32_t> ids;  // in the order noted; may repeat between prunes
    size_t checked = 0;         // how many were left at the last prune

    // Notes a holder. A list grown past twice its size at the last prune
    // drops repeats and the holders that are gone or hold the target no more
    // (stillHolds(id) false), so that references moved on do not pile up.
    template <class StillHolds>
    void Note(uint32_t id, StillHolds stillHolds) {
        if (!ids.empty() && ids.back() == id) return;
        ids.push_back(id);
        if (ids.size() <= 2 * checked + kSlack) return;
        Qel_SortDistinct(&ids);
        std::erase_if(ids, [&stillHolds](uint32_t held) { return !stillHolds(held); });
        checked = ids.size();
    }

private:
    static constexpr size_t kSlack = 16;
};
