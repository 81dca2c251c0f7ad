// The IDs of the records that may hold a reference to one target, noted as
// each reference is stored, so that freeing the target visits those records
// rather than every record. A list may name more holders than hold the
// target now (its reader checks each), never fewer.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Whether freeing a target also walks every record for a holder its list
// missed, and whether such a miss ends the run: the default of each
// module's switches, on in debug builds.
#ifdef NDEBUG
inline constexpr bool kQelHoldersChecked = false;
#else
inline constexpr bool kQelHoldersChecked = true;
#endif

// Counts a miss of a list; when aborts is set, logs its line and ends the
// run (without the walk the holder would have kept a pointer to a freed
// record).
inline void Qel_HoldersMissedV(int64_t* misses, bool aborts, const char* format, va_list args) {
    ++*misses;
    if (!aborts) return;
    std::vfprintf(stderr, format, args);
    std::abort();
}
[[gnu::format(printf, 3, 4)]] inline void Qel_HoldersMissed(int64_t* misses, bool aborts, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Qel_HoldersMissedV(misses, aborts, format, args);
    va_end(args);
}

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
