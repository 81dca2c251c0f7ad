#include "script/tables.h"

#include <cstring>

#include "base/log.h"
#include "base/table.h"
#include "script/context.h"
#include "script/lookup.h"
#include "script/memory.h"

static constexpr uint32_t kNewTableBuckets = 4;
static constexpr uint32_t kLastFreshKey = 2147483646;
// How many buckets past the one a walk enters it asks the processor to
// fetch, in tables of more entries than kPrefetchFrom.
static constexpr uint32_t kPrefetchBuckets = 2;
static constexpr uint32_t kPrefetchFrom = 1024;
// The fewest places of an index.
static constexpr uint32_t kFewestIndexPlaces = 8;
// A table's blocks of entries: each holds as many entries as the table
// already does, within these bounds.
static constexpr uint32_t kFewestChunkEntries = 2;
static constexpr uint32_t kMostChunkEntries = 1024;

static inline bool IsStringTag(uint8_t tag) { return tag == VARTYPE_STRING || tag == VARTYPE_DSTRING; }
// Only INTEGER and string keys can be found again.
static inline bool IsKey(const ScriptValue* key) { return key->tag == VARTYPE_INTEGER || IsStringTag(key->tag); }

// The text of a string key; a DSTRING is read in place, without a call.
static inline const char* KeyText(const ScriptValue* key) {
    if (key->tag == VARTYPE_DSTRING) return key->dstring && key->dstring->text ? key->dstring->text : "";
    const char* text = SV_GetString(key);
    return text ? text : "";
}

// Whether two string keys have the same text. Out of line: the searches
// that call it keep their loops free of calls.
[[gnu::noinline]] static bool TextsEqual(const ScriptValue* a, const ScriptValue* b) {
    // Two records that know their lengths (no zero byte inside): the lengths,
    // then the bytes eight at a time.
    if (a->tag == VARTYPE_DSTRING && b->tag == VARTYPE_DSTRING && a->dstring && b->dstring) {
        const SV_DString* p = a->dstring;
        const SV_DString* q = b->dstring;
        if (p->text && q->text && !p->holdsZero && !q->holdsZero) {
            uint32_t n = p->length;
            if (n != q->length) return false;
            const char* x = p->text;
            const char* y = q->text;
            for (; n >= 8; x += 8, y += 8, n -= 8) {
                uint64_t u, v;
                std::memcpy(&u, x, 8);
                std::memcpy(&v, y, 8);
                if (u != v) return false;
            }
            while (n && *x == *y) ++x, ++y, --n;
            return n == 0;
        }
    }
    // Keys are short: a byte loop beats a call of the library's compare.
    const char* x = KeyText(a);
    const char* y = KeyText(b);
    while (*x && *x == *y) ++x, ++y;
    return *x == *y;
}

static inline bool KeysEqual(const ScriptValue* a, const ScriptValue* b) {
    if (a->tag == VARTYPE_INTEGER) return b->tag == VARTYPE_INTEGER && a->i == b->i;
    if (!IsStringTag(a->tag) || !IsStringTag(b->tag)) return false;
    // The same shared text, or the same story string, is the same key without
    // comparing a byte.
    if (a->tag == b->tag && a->bits == b->bits) return true;
    return TextsEqual(a, b);
}

// The bucket hash of a key already known to be INTEGER or a string, before
// the bucket mask.
static inline uint32_t FullHash(const ScriptValue* key) {
    return key->tag == VARTYPE_INTEGER ? key->u : SV_TextHash(KeyText(key));
}

// The index hash of a key already known to be INTEGER or a string.
static inline uint32_t KeyHash(const ScriptValue* key) {
    if (key->tag == VARTYPE_INTEGER) return SV_IntKeyHash(key->i);
    if (key->tag == VARTYPE_DSTRING && key->dstring) return SV_DStringKeyHash(key->dstring);
    return SV_KeyHash(KeyText(key));
}

uint32_t SV_GetHashCode(const ScriptValue* key, uint32_t c) {
    if (IsKey(key)) return FullHash(key) & (c - 1);
    SV_TextOf t(key);
    Qel_BannerPrintf("SV_GetHashCode: Invalid key %s\n", t.text);
    return 0;
}

static SV_TableEntry** AllocBuckets(uint32_t n) {
    return static_cast<SV_TableEntry**>(
        SB_Alloc(g_SEContext, SE_MEMCAT_TABLE_BUCKETS, SE_MEM_ZERO, static_cast<size_t>(n) * sizeof(SV_TableEntry*)));
}

static void FreeBuckets(SV_TableEntry** buckets, uint32_t n) {
    if (buckets)
        SB_Free(g_SEContext, SE_MEMCAT_TABLE_BUCKETS, buckets, static_cast<size_t>(n) * sizeof(SV_TableEntry*));
}

static SV_TableIndexSlot* AllocIndex(uint32_t n) {
    return static_cast<SV_TableIndexSlot*>(SB_Alloc(g_SEContext, SE_MEMCAT_TABLE_BUCKETS, SE_MEM_ZERO,
                                                    static_cast<size_t>(n) * sizeof(SV_TableIndexSlot)));
}

static void FreeIndex(SV_TableIndexSlot* index, uint32_t n) {
    if (index) SB_Free(g_SEContext, SE_MEMCAT_TABLE_BUCKETS, index, static_cast<size_t>(n) * sizeof(SV_TableIndexSlot));
}

// The places an index of n entries takes: at most half of them in use.
static uint32_t IndexPlacesFor(uint32_t n) {
    uint32_t places = kFewestIndexPlaces;
    while (places / 2 < n && places < 0x80000000u) places *= 2;
    return places;
}

// The slot of INTEGER key k, or null when k is past the slots.
static inline SV_TableEntry** SlotOf(const SV_TableRec* t, const ScriptValue* key) {
    return key->tag == VARTYPE_INTEGER && key->u < t->slotCount ? &t->slots[key->u] : nullptr;
}

// Puts an entry in the first free place from its key's own (one is free).
static void PlaceInIndex(SV_TableIndexSlot* index, uint32_t places, uint32_t keyHash, SV_TableEntry* e) {
    const uint32_t mask = places - 1;
    uint32_t at = keyHash & mask;
    while (index[at].entry) at = (at + 1) & mask;
    index[at] = {keyHash, e};
}

// The search of FindInIndex from place `at` on, comparing texts.
[[gnu::noinline]] static SV_TableEntry* FindInIndexFrom(const SV_TableRec* t, const ScriptValue* key, uint32_t keyHash,
                                                        uint32_t* place, uint32_t at) {
    const uint32_t mask = t->indexSize - 1;
    for (;; at = (at + 1) & mask) {
        SV_TableEntry* e = t->index[at].entry;
        if (!e) {
            if (place) *place = at;
            return nullptr;
        }
        if (t->index[at].keyHash == keyHash && KeysEqual(&e->cell[0], key)) {
            if (place) *place = at;
            return e;
        }
    }
}

// The entry of a key (INTEGER or a string) outside the slots, or null;
// *place (when asked for) is the place the search ended at: the entry's,
// else the free one where the key would go. Keys told apart without
// comparing texts (the common case) are searched for here, the rest go on
// out of line.
static SV_TableEntry* FindInIndex(const SV_TableRec* t, const ScriptValue* key, uint32_t keyHash,
                                  uint32_t* place = nullptr) {
    if (!t->index) return nullptr;
    const uint32_t mask = t->indexSize - 1;
    for (uint32_t at = keyHash & mask;; at = (at + 1) & mask) {
        SV_TableEntry* e = t->index[at].entry;
        if (!e) {
            if (place) *place = at;
            return nullptr;
        }
        if (t->index[at].keyHash != keyHash) continue;
        const ScriptValue* k = &e->cell[0];
        if (k->tag == key->tag && (k->tag == VARTYPE_INTEGER ? k->i == key->i : k->bits == key->bits)) {
            if (place) *place = at;
            return e;
        }
        if (IsStringTag(k->tag) && IsStringTag(key->tag)) return FindInIndexFrom(t, key, keyHash, place, at);
    }
}

// Releases a cell; one holding a plain value or a story string (nothing
// counted) needs no call.
static inline void ReleaseCell(ScriptValue* cell) {
    switch (cell->tag) {
        case VARTYPE_UNDEFINED:
        case VARTYPE_INTEGER:
        case VARTYPE_STRING:
        case VARTYPE_ADDRESS:
        case VARTYPE_FLOAT:
        case VARTYPE_QUAD: break;
        default: SV_Release(cell); break;
    }
}

// A copy of src into a cell that holds nothing yet: plain values and texts
// without a call, the rest through SV_Copy.
static inline void CopyIntoEmpty(const ScriptValue* src, ScriptValue* dst) {
    switch (src->tag) {
        case VARTYPE_INTEGER:
        case VARTYPE_STRING:
        case VARTYPE_ADDRESS:
        case VARTYPE_FLOAT:
        case VARTYPE_QUAD:
            dst->tag = src->tag;
            dst->bits = src->bits;
            break;
        case VARTYPE_DSTRING:
            dst->tag = VARTYPE_DSTRING;
            dst->bits = src->bits;
            if (dst->dstring) dst->dstring->refCount++;
            break;
        default: SV_Copy(src, dst); break;
    }
}

// Takes the entry at place `at` out of the index, moving back each entry
// after it that would otherwise no longer be reached from its own place.
static void RemoveFromIndex(SV_TableRec* t, uint32_t at) {
    const uint32_t mask = t->indexSize - 1;
    for (uint32_t next = (at + 1) & mask; t->index[next].entry; next = (next + 1) & mask) {
        const uint32_t home = t->index[next].keyHash & mask;
        // Move it into the gap unless its own place lies after the gap.
        if (((next - home) & mask) >= ((next - at) & mask)) {
            t->index[at] = t->index[next];
            at = next;
        }
    }
    t->index[at] = {};
    t->indexed--;
}

// Room in the index for one more entry: it doubles when half of it would be
// taken. False only when it is full and cannot grow.
static bool IndexRoom(SV_TableRec* t) {
    if (t->index && (t->indexed + 1) * 2 <= t->indexSize) return true;
    const uint32_t places = IndexPlacesFor(t->indexed + 1);
    if (places > t->indexSize) {
        if (SV_TableIndexSlot* fresh = AllocIndex(places)) {
            for (uint32_t i = 0; i < t->indexSize; ++i)
                if (t->index[i].entry) PlaceInIndex(fresh, places, t->index[i].keyHash, t->index[i].entry);
            FreeIndex(t->index, t->indexSize);
            t->index = fresh;
            t->indexSize = places;
            return true;
        }
    }
    return t->index && t->indexed + 1 < t->indexSize;
}

// The slots a table of these entries keeps: the largest power of two n
// (at least kFewestSlots) with more than half of the keys 0..n-1 present,
// else none. The run of keys a story counts through is then one array,
// at most twice as long as the keys it holds.
static constexpr uint32_t kFewestSlots = 8;

// Counts of the non-negative INTEGER keys by size: [b] holds those in
// [2^(b-1), 2^b), [0] key 0.
struct KeySizes {
    uint32_t below[32] = {};
    void Count(const ScriptValue* key) {
        if (key->tag == VARTYPE_INTEGER && key->i >= 0) ++below[key->u ? 32 - __builtin_clz(key->u) : 0];
    }
};

static uint32_t SlotsWanted(const KeySizes& sizes) {
    const uint32_t* keysBelow = sizes.below;
    uint32_t wanted = 0, present = 0;
    for (uint32_t b = 0; b < 31; ++b) {
        present += keysBelow[b];
        const uint32_t n = uint32_t(1) << b;
        if (n >= kFewestSlots && present > n / 2) wanted = n;
    }
    return wanted;
}

// Sizes the slots for the entries the table holds now and fills them and
// the index, which takes the keys the slots leave. When either array cannot
// be had the old ones stay: together they still tell every key right.
static void ResizeSlots(SV_TableRec* t, const KeySizes& sizes) {
    const uint32_t n = SlotsWanted(sizes);
    if (n == t->slotCount) return;
    uint32_t outside = 0;
    for (uint32_t b = 0; b < t->bucketCount; ++b)
        for (const SV_TableEntry* e = t->buckets[b]; e; e = e->next)
            if (e->cell[0].tag != VARTYPE_INTEGER || e->cell[0].u >= n) ++outside;
    const uint32_t places = IndexPlacesFor(outside);
    SV_TableEntry** fresh = n ? AllocBuckets(n) : nullptr;
    SV_TableIndexSlot* index = AllocIndex(places);
    if ((n && !fresh) || !index) {
        FreeBuckets(fresh, n);
        FreeIndex(index, places);
        return;
    }
    for (uint32_t b = 0; b < t->bucketCount; ++b) {
        for (SV_TableEntry* e = t->buckets[b]; e; e = e->next) {
            if (e->cell[0].tag == VARTYPE_INTEGER && e->cell[0].u < n) fresh[e->cell[0].u] = e;
            else PlaceInIndex(index, places, e->keyHash, e);
        }
    }
    FreeBuckets(t->slots, t->slotCount);
    FreeIndex(t->index, t->indexSize);
    t->slots = fresh;
    t->slotCount = n;
    t->index = index;
    t->indexSize = places;
    t->indexed = outside;
}

static size_t ChunkBytes(uint32_t capacity) {
    return sizeof(SV_TableChunk) + static_cast<size_t>(capacity) * sizeof(SV_TableEntry);
}

static SV_TableEntry* ChunkEntries(SV_TableChunk* c) { return reinterpret_cast<SV_TableEntry*>(c + 1); }

// A new entry with both cells undefined (the rest is the caller's), or null.
static SV_TableEntry* NewEntry(SV_TableRec* t) {
    SV_TableEntry* e = t->freeEntries;
    if (e) {
        t->freeEntries = e->next;
    } else {
        SV_TableChunk* c = t->chunks;
        if (!c || c->used == c->capacity) {
            const uint32_t n = t->count < kFewestChunkEntries ? kFewestChunkEntries
                               : t->count > kMostChunkEntries ? kMostChunkEntries
                                                              : t->count;
            c = static_cast<SV_TableChunk*>(
                SB_Alloc(g_SEContext, SE_MEMCAT_TABLE_ENTRY, SE_MEM_UNZEROED, ChunkBytes(n)));
            if (!c) return nullptr;
            c->next = t->chunks;
            c->capacity = n;
            c->used = 0;
            t->chunks = c;
        }
        e = ChunkEntries(c) + c->used++;
    }
    e->cell[0] = {};
    e->cell[1] = {};
    return e;
}

// Gives back every block of entries: none may be in use.
static void FreeChunks(SV_TableRec* t) {
    for (SV_TableChunk* c = t->chunks; c;) {
        SV_TableChunk* next = c->next;
        SB_Free(g_SEContext, SE_MEMCAT_TABLE_ENTRY, c, ChunkBytes(c->capacity));
        c = next;
    }
    t->chunks = nullptr;
    t->freeEntries = nullptr;
}

static SV_TableEntry** AllocWalk(uint32_t n) {
    return static_cast<SV_TableEntry**>(SB_Alloc(g_SEContext, SE_MEMCAT_TABLE_BUCKETS, SE_MEM_UNZEROED,
                                                 static_cast<size_t>(n) * sizeof(SV_TableEntry*)));
}

// The walk array no longer tells the order.
static void WalkStale(SV_TableRec* t) {
    t->walkValid = 0;
    t->walkHole = 0;
    t->walkBucketEnd = 0;
    t->walkStarts = 0;
    t->walkAt = t->walkEnd = t->walk;
}

static void FreeWalk(SV_TableRec* t) {
    if (t->walk)
        SB_Free(g_SEContext, SE_MEMCAT_TABLE_BUCKETS, t->walk,
                static_cast<size_t>(t->walkCapacity) * sizeof(SV_TableEntry*));
    t->walk = nullptr;
    t->walkCapacity = 0;
    WalkStale(t);
}

// The walk array holds the table's n entries in order, a walk standing at
// place `at`.
static void WalkHolds(SV_TableRec* t, uint32_t n, uint32_t at) {
    t->walk[n] = nullptr;
    t->walkHole = 0;
    t->walkBucketEnd = 0;
    t->walkValid = 1;
    t->walkAt = t->walk + at;
    t->walkEnd = t->walk + n;
}

// Fills the walk array from the chains, sized for a quarter more entries.
static void BuildWalk(SV_TableRec* t) {
    if (t->walkCapacity <= t->count) {
        const uint64_t want = uint64_t(t->count) + t->count / 4 + 16;
        if (want > 0xffffffffu) return;
        SV_TableEntry** walk = AllocWalk(static_cast<uint32_t>(want));
        if (!walk) return;
        FreeWalk(t);
        t->walk = walk;
        t->walkCapacity = static_cast<uint32_t>(want);
    }
    uint32_t n = 0;
    for (uint32_t b = 0; b < t->bucketCount; ++b) {
        // Entries lie apart in memory: fetching the chains of the next
        // buckets now lets the build wait for one miss at a time less.
        if (t->count > kPrefetchFrom)
            for (uint32_t ahead = b + 1; ahead <= b + kPrefetchBuckets && ahead < t->bucketCount; ++ahead)
                if (t->buckets[ahead]) __builtin_prefetch(t->buckets[ahead]);
        for (SV_TableEntry* e = t->buckets[b]; e && n < t->count; e = e->next) t->walk[n++] = e;
    }
    if (n == t->count) WalkHolds(t, n, 0);
}

// The first place of the walk array whose entry lies in a bucket after b.
static uint32_t WalkPlaceAfterBucket(const SV_TableRec* t, uint32_t b) {
    const uint32_t mask = t->bucketCount - 1;
    SV_TableEntry* const* walk = t->walk;
    return Qel_WalkPlaceAfterBucket(t->count, b, [walk, mask](uint32_t i) { return walk[i]->hash & mask; });
}

// The same, known without a search for the bucket changed last.
static inline uint32_t WalkBucketEnd(const SV_TableRec* t, uint32_t b) {
    return t->walkBucketEnd && t->walkBucket == b ? t->walkBucketEnd : WalkPlaceAfterBucket(t, b);
}

// The place of entry e in the walk array, or count when it is not there;
// *end (when asked for) is the place after its bucket's entries.
static uint32_t WalkPlaceOf(const SV_TableRec* t, const SV_TableEntry* e, uint32_t* end = nullptr) {
    const uint32_t mask = t->bucketCount - 1, b = e->hash & mask;
    const uint32_t after = WalkBucketEnd(t, b);
    if (end) *end = after;
    // Back from the end of bucket b's entries to e.
    for (uint32_t at = after; at > 0 && (t->walk[at - 1]->hash & mask) == b; --at)
        if (t->walk[at - 1] == e) return at - 1;
    return t->count;
}

// The place of the walk array a walk stands at.
static uint32_t WalkAtPlace(const SV_TableRec* t) { return static_cast<uint32_t>(t->walkAt - t->walk); }

// Moves the entries after the place a removal left up by one: the array
// holds the table's entries again.
static void WalkCloseHole(SV_TableRec* t) {
    const uint32_t at = t->walkHole - 1, n = t->count;
    std::memmove(t->walk + at, t->walk + at + 1, static_cast<size_t>(n - at) * sizeof(SV_TableEntry*));
    WalkHolds(t, n, WalkAtPlace(t));
}

// True when the walk array holds every entry in order.
static bool WalkReady(SV_TableRec* t) {
    if (t->walkHole) WalkCloseHole(t);
    return t->walkValid;
}

// Entry e appended to its chain (count not yet counting it): it follows
// every entry of the buckets up to its own.
static void WalkAdded(SV_TableRec* t, SV_TableEntry* e) {
    const uint32_t n = t->count, b = e->hash & (t->bucketCount - 1);
    if (t->walkHole && t->walkBucket == b) {
        // The bucket's entries after the hole move up into it, and e follows
        // them: the place after them is the same, the hole taken from it.
        const uint32_t hole = t->walkHole - 1, end = t->walkBucketEnd;
        if (!Qel_WalkAffords(t->walkMoved, t->count, end - 1 - hole)) {
            WalkStale(t);
            return;
        }
        std::memmove(t->walk + hole, t->walk + hole + 1, static_cast<size_t>(end - 1 - hole) * sizeof(SV_TableEntry*));
        t->walk[end - 1] = e;
        const uint32_t walkAt = WalkAtPlace(t);
        WalkHolds(t, n + 1, n > 0 && end - 1 <= walkAt ? walkAt + 1 : walkAt);
        t->walkBucket = b;
        t->walkBucketEnd = end;
        return;
    }
    if (!WalkReady(t)) return;
    const uint32_t at = WalkBucketEnd(t, b);
    if (n + 1 >= t->walkCapacity || !Qel_WalkAffords(t->walkMoved, t->count, n - at)) {
        WalkStale(t);
        return;
    }
    std::memmove(t->walk + at + 1, t->walk + at, static_cast<size_t>(n - at) * sizeof(SV_TableEntry*));
    t->walk[at] = e;
    const uint32_t walkAt = WalkAtPlace(t);
    WalkHolds(t, n + 1, n > 0 && at <= walkAt ? walkAt + 1 : walkAt);
    t->walkBucket = b;
    t->walkBucketEnd = at + 1;
}

// Entry e taken off its chain (count still counting it). The entries
// after its place stay until the array is next read or changed: a key
// removed and added again moves only its bucket's entries.
static void WalkRemoved(SV_TableRec* t, const SV_TableEntry* e) {
    if (!WalkReady(t)) return;
    const uint32_t n = t->count;
    uint32_t end = 0;
    const uint32_t at = WalkPlaceOf(t, e, &end);
    if (at == n || !Qel_WalkAffords(t->walkMoved, t->count, n - at - 1)) {
        WalkStale(t);
        return;
    }
    const uint32_t walkAt = WalkAtPlace(t);
    t->walkAt = t->walk + (at < walkAt ? walkAt - 1 : walkAt);
    // No walk steps on the array meanwhile: none starts from it, and a
    // step goes the long way, which closes the hole first.
    t->walkValid = 0;
    t->walkEnd = t->walk;
    t->walkHole = at + 1;
    t->walkBucket = e->hash & (t->bucketCount - 1);
    t->walkBucketEnd = end;
}

// The entry of a key, or null.
static inline SV_TableEntry* FindEntry(const SV_TableRec* t, const ScriptValue* key) {
    if (!t->buckets || !IsKey(key)) return nullptr;
    if (SV_TableEntry** slot = SlotOf(t, key)) return *slot;
    return FindInIndex(t, key, KeyHash(key));
}

ScriptValue* SV_TableFindText(SV_TableRec* t, const ScriptValue* k) {
    if (!t->index) return nullptr;
    SV_TableEntry* e = FindInIndex(t, k, KeyHash(k));
    if (!e) return nullptr;
    t->cursor = e;
    return &e->cell[1];
}

SV_TableRec* SV_TableCreate() {
    SE_Context* ctx = g_SEContext;
    SV_TableRec* t = SB_AllocRecord<SV_TableRec>(ctx, SE_MEMCAT_TABLE);
    if (!t) return nullptr;
    t->bucketCount = kNewTableBuckets;
    t->nextKey = 1;
    if (ctx && ctx->tableTable) t->id = Qel_TableAdd(ctx->tableTable, reinterpret_cast<uintptr_t>(t));
    return t;
}

// Puts an entry first on bucket b's chain.
static inline void PushFront(SV_TableEntry** buckets, uint32_t b, SV_TableEntry* e) {
    SV_TableEntry* head = buckets[b];
    e->next = head;
    e->prev = head ? head->prev : e;
    if (head) head->prev = e;
    buckets[b] = e;
}

// Puts an entry last on bucket b's chain.
static inline void Append(SV_TableEntry** buckets, uint32_t b, SV_TableEntry* e) {
    SV_TableEntry* head = buckets[b];
    e->next = nullptr;
    if (!head) {
        e->prev = e;
        buckets[b] = e;
        return;
    }
    e->prev = head->prev;
    head->prev->next = e;
    head->prev = e;
}

// Takes an entry off its chain.
static inline void Unlink(SV_TableRec* t, SV_TableEntry* e) {
    SV_TableEntry** head = &t->buckets[e->hash & (t->bucketCount - 1)];
    if (e == *head) {
        *head = e->next;
        if (e->next) e->next->prev = e->prev;
    } else {
        e->prev->next = e->next;
        if (e->next) e->next->prev = e->prev;
        else (*head)->prev = e->prev;
    }
}

static void Rehash(SV_TableRec* t, uint32_t newCount) {
    SV_TableEntry** fresh = AllocBuckets(newCount);
    if (!fresh) return;  // the table keeps working with its old buckets
    KeySizes sizes;
    for (uint32_t b = 0; b < t->bucketCount; ++b) {
        SV_TableEntry* e = t->buckets[b];
        while (e) {
            SV_TableEntry* next = e->next;
            sizes.Count(&e->cell[0]);
            PushFront(fresh, e->hash & (newCount - 1), e);
            e = next;
        }
    }
    FreeBuckets(t->buckets, t->bucketCount);
    t->buckets = fresh;
    t->bucketCount = newCount;
    WalkStale(t);
    ResizeSlots(t, sizes);
}

// Inserts or replaces; false only when memory runs out.
static bool Insert(SV_TableRec* t, const ScriptValue* key, const ScriptValue* data) {
    if (!t->buckets) {
        t->buckets = AllocBuckets(t->bucketCount);
        if (!t->buckets) return false;
    }
    SV_TableEntry** slot = SlotOf(t, key);
    // Kept even for a key in the slots: when they shrink it moves to the index.
    const uint32_t keyHash = KeyHash(key);
    SV_TableEntry* e;
    uint32_t place = 0;
    if (slot) {
        e = *slot;
    } else if (IndexRoom(t)) {
        // Room first, so that the one search also gives a new key's place.
        e = FindInIndex(t, key, keyHash, &place);
    } else {
        // A full index that cannot grow still replaces data.
        e = FindInIndex(t, key, keyHash);
        if (!e) return false;
    }
    if (e) {
        SV_Copy(data, &e->cell[1]);
        t->cursor = e;
        return true;
    }
    e = NewEntry(t);
    if (!e) return false;
    CopyIntoEmpty(key, &e->cell[0]);
    CopyIntoEmpty(data, &e->cell[1]);
    e->hash = FullHash(key);
    e->keyHash = keyHash;
    Append(t->buckets, e->hash & (t->bucketCount - 1), e);
    if (slot) {
        *slot = e;
    } else {
        t->index[place] = {keyHash, e};
        t->indexed++;
    }
    t->cursor = e;
    WalkAdded(t, e);
    t->count++;
    return true;
}

int SV_TableAdd(ScriptValue* tv, const ScriptValue* key, const ScriptValue* data) {
    if (tv->tag != VARTYPE_TABLE || !tv->table) {
        SV_TextOf t(tv), k(key), d(data);
        Qel_BannerPrintf(tv->tag != VARTYPE_TABLE
                             ? "%s %s.SV_TableAdd(%s,%s) Trying to add new value to nonexisting table!\n"
                             : "%s %s.SV_TableAdd(%s,%s) Trying to add new value to unallocated table!\n",
                         SE_PositionText(), t.text, k.text, d.text);
        return 0;
    }
    if (!IsKey(key)) {
        // Such a key could never be found, replaced or removed again.
        SV_TextOf t(tv), k(key), d(data);
        Qel_BannerPrintf("%s %s.SV_TableAdd(%s,%s) Key is neither an integer nor a string!\n", SE_PositionText(),
                         t.text, k.text, d.text);
        return 0;
    }
    SV_TableRec* t = tv->table;
    if (!Insert(t, key, data)) return 0;
    if (t->count > 4 * t->bucketCount - 1 && t->bucketCount < 0x80000000u) Rehash(t, 2 * t->bucketCount);
    return 1;
}

int32_t SV_TableNew(ScriptValue* tv, const ScriptValue* data) {
    if (tv->tag != VARTYPE_TABLE || !tv->table) {
        SV_TextOf t(tv), d(data);
        Qel_BannerPrintf(tv->tag != VARTYPE_TABLE
                             ? "%s %s.SV_TableNew(%s) Trying to add new value to nonexisting table!\n"
                             : "%s %s.SV_TableNew(%s) Trying to add new value to unallocated table!\n",
                         SE_PositionText(), t.text, d.text);
        return 0;
    }
    SV_TableRec* t = tv->table;
    uint32_t start = t->nextKey;
    ScriptValue key{};
    key.tag = VARTYPE_INTEGER;
    for (;;) {
        uint32_t k = t->nextKey + 1;
        if (k > kLastFreshKey) k = 1;
        t->nextKey = k;
        key.bits = k;
        if (!FindEntry(t, &key)) break;
        if (k == start) return 0;
    }
    return SV_TableAdd(tv, &key, data) ? key.i : 0;
}

ScriptValue* SV_TableFind(ScriptValue* tv, const ScriptValue* key) {
    if (tv->tag != VARTYPE_TABLE) {
        SV_TextOf t(tv), k(key);
        Qel_BannerPrintf("%s %s.SV_TableFind(%s) Trying to find value in nonexisting table!\n", SE_PositionText(),
                         t.text, k.text);
        return nullptr;
    }
    if (!tv->table) return nullptr;
    SV_TableEntry* e = FindEntry(tv->table, key);
    return e ? &e->cell[1] : nullptr;
}

int SV_TableExists(ScriptValue* tv, const ScriptValue* key) {
    if (tv->tag != VARTYPE_TABLE) {
        SV_TextOf t(tv), k(key);
        Qel_BannerPrintf("%s %s.SV_TableExists(%s) Trying to check in nonexisting table!\n", SE_PositionText(), t.text,
                         k.text);
        return 0;
    }
    return tv->table && FindEntry(tv->table, key) ? 1 : 0;
}

int SV_TableRemove(ScriptValue* tv, const ScriptValue* key) {
    if (tv->tag != VARTYPE_TABLE) {
        SV_TextOf t(tv), k(key);
        Qel_BannerPrintf("%s %s.SV_TableRemove(%s) Trying to remove entry from nonexisting table!\n", SE_PositionText(),
                         t.text, k.text);
        return 0;
    }
    SV_TableRec* t = tv->table;
    if (!t || !t->buckets) {
        Qel_BannerPrintf("SV_TableRemove() Table has no HashLists!\n");
        return 0;
    }
    // Found with its place in the index, which the removal then needs.
    SV_TableEntry** slot = nullptr;
    SV_TableEntry* e = nullptr;
    uint32_t place = 0;
    if (IsKey(key)) {
        slot = SlotOf(t, key);
        e = slot ? *slot : FindInIndex(t, key, KeyHash(key), &place);
    }
    if (!e) {
        Qel_DPrintf(0, "SV_TableRemove() Noncritical; Couldn't find key in table!\n");
        return 0;
    }
    Unlink(t, e);
    if (t->cursor == e) t->cursor = nullptr;
    if (slot) *slot = nullptr;
    else RemoveFromIndex(t, place);
    // Out of the table before its cells are released: a release may reach
    // the table again.
    ScriptValue cells[2] = {e->cell[0], e->cell[1]};
    e->cell[0] = {};
    e->cell[1] = {};
    // The walk array moves last, its stores after every read of the entry.
    WalkRemoved(t, e);
    t->count--;
    e->next = t->freeEntries;
    t->freeEntries = e;
    if (t->count == 0) FreeChunks(t);
    ReleaseCell(&cells[0]);
    ReleaseCell(&cells[1]);
    return 1;
}

uint32_t SV_TableSize(const ScriptValue* tv) { return tv->tag == VARTYPE_TABLE && tv->table ? tv->table->count : 0; }

// Answers the entry at place `at` of a walk array that holds (null past its
// end).
static ScriptValue* AnswerFromWalk(SV_TableRec* t, uint32_t at) {
    if (at >= t->count) {
        t->cursor = nullptr;
        return nullptr;
    }
    t->walkAt = t->walk + at;
    t->cursor = t->walk[at];
    return &t->walk[at]->cell[0];
}

ScriptValue* SV_TableNextKeyFrom(const ScriptValue* key, ScriptValue* tv) {
    if (tv->tag != VARTYPE_TABLE || !tv->table || !tv->table->buckets) return nullptr;
    SV_TableRec* t = tv->table;
    if (t->walkHole) WalkCloseHole(t);
    SV_TableEntry* e = nullptr;
    if (key) {
        // A walk hands back the key it was given last (the cell itself, or a
        // copy of it): that entry is the cursor, found without a lookup.
        e = t->cursor;
        if (!e || (key != &e->cell[0] && !KeysEqual(&e->cell[0], key))) e = FindEntry(t, key);
    } else {
        // A table walked once more without a change is likely walked again:
        // from the second walk on, the steps read the walk array.
        if (!t->walkValid && t->count && ++t->walkStarts >= 2) BuildWalk(t);
        t->walkMoved = 0;
    }
    if (t->walkValid) {
        if (!e) return AnswerFromWalk(t, 0);
        const uint32_t at = WalkPlaceOf(t, e);
        if (at < t->count) return AnswerFromWalk(t, at + 1);
        WalkStale(t);  // cannot happen: the array holds every entry
    }
    uint32_t from = 0;
    if (e) {
        if (e->next) {
            t->cursor = e->next;
            return &e->next->cell[0];
        }
        from = (e->hash & (t->bucketCount - 1)) + 1;
    }
    for (uint32_t b = from; b < t->bucketCount; ++b) {
        if (t->buckets[b]) {
            // Entries lie apart in memory: in a table too large for the
            // caches, fetching the chains of the next buckets now lets a
            // long walk wait for one miss at a time less.
            if (t->count > kPrefetchFrom)
                for (uint32_t ahead = b + 1; ahead <= b + kPrefetchBuckets && ahead < t->bucketCount; ++ahead)
                    if (t->buckets[ahead]) __builtin_prefetch(t->buckets[ahead]);
            t->cursor = t->buckets[b];
            return &t->buckets[b]->cell[0];
        }
    }
    t->cursor = nullptr;
    return nullptr;
}

void SV_TableEmpty(SV_TableRec* t, SV_TakeCells take, void* arg) {
    SE_Context* ctx = g_SEContext;
    SV_TableEntry** buckets = t->buckets;
    const uint32_t n = t->bucketCount;
    // The record is empty before a released cell can reach it again.
    t->buckets = nullptr;
    t->bucketCount = kNewTableBuckets;
    t->count = 0;
    t->cursor = nullptr;
    FreeBuckets(t->slots, t->slotCount);
    t->slots = nullptr;
    t->slotCount = 0;
    FreeIndex(t->index, t->indexSize);
    t->index = nullptr;
    t->indexSize = 0;
    t->indexed = 0;
    FreeWalk(t);
    SV_TableChunk* chunks = t->chunks;
    t->chunks = nullptr;
    t->freeEntries = nullptr;
    if (buckets) {
        for (uint32_t b = 0; b < n; ++b) {
            for (SV_TableEntry* e = buckets[b]; e; e = e->next) {
                if (take) {
                    take(e->cell, arg);
                } else {
                    SV_Release(&e->cell[0]);
                    SV_Release(&e->cell[1]);
                }
            }
        }
        FreeBuckets(buckets, n);
    }
    for (SV_TableChunk* c = chunks; c;) {
        SV_TableChunk* next = c->next;
        SB_Free(ctx, SE_MEMCAT_TABLE_ENTRY, c, ChunkBytes(c->capacity));
        c = next;
    }
}

void SV_TableFree(SV_TableRec* t) {
    SE_Context* ctx = g_SEContext;
    if (ctx && ctx->tableTable && t->id) Qel_TableRemove(ctx->tableTable, t->id);
    SV_TableEmpty(t, nullptr, nullptr);
    t->nextKey = 1;
    SB_FreeRecord(ctx, SE_MEMCAT_TABLE, t);
}
