#include "base/table.h"

#include <cstring>

#include "base/log.h"
#include "base/memory.h"

// Tables and their entries are booked to memory tag 0.
static constexpr uint32_t kTableMemFlags = 0;
// Entries come and go by the thousand in handle tables (a story's texts):
// given back, they are kept for the next.
static constexpr uint32_t kEntryMemFlags = kTableMemFlags | INT_MEM_KEEP;
// Past this the bucket array stops growing: four times more would not fit
// the 32-bit bucket count, and chains just get longer.
static constexpr uint32_t kMaxBucketCount = 0x40000000;

static int32_t s_liveTables = 0;
static int32_t s_peakTables = 0;

// The bucket array is followed in its block by a bitmap of the non-empty
// buckets, which finds a bucket's nearest non-empty neighbour, and by the
// array of keys in walk order, one slot a bucket (a table grows before it
// holds more entries than buckets): both come and go with the buckets, so a
// walk never changes what is booked. The bitmap has levels: level 0 a bit a
// bucket, each level above a bit for each word of the one below that has
// any bit set, up to a level of one word. A search climbs only as far as
// the nearest neighbour lies, so a table that has emptied keeps its costs
// low however many buckets it once grew.
static size_t LevelWords(size_t bits) { return (bits + 63) / 64; }
static size_t BitmapWords(uint32_t count) {
    size_t total = 0;
    for (size_t bits = count;; bits = LevelWords(bits)) {
        total += LevelWords(bits);
        if (LevelWords(bits) <= 1) return total;
    }
}
static size_t BucketBytes(uint32_t count) {
    return size_t(count) * sizeof(QelTableEntry*) + BitmapWords(count) * sizeof(uint64_t) +
           size_t(count) * sizeof(uint32_t);
}
static uint64_t* Bitmap(const QelTable* table) {
    return reinterpret_cast<uint64_t*>(table->buckets + table->bucketCount);
}
static uint32_t* WalkKeys(QelTableEntry** arrays, uint32_t count) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint64_t*>(arrays + count) + BitmapWords(count));
}
static void MarkBucket(const QelTable* table, uint32_t b, bool full) {
    uint64_t* level = Bitmap(table);
    size_t bits = table->bucketCount, at = b;
    for (;;) {
        uint64_t& word = level[at / 64];
        const bool wasEmpty = word == 0;
        if (full) word |= uint64_t(1) << (at % 64);
        else word &= ~(uint64_t(1) << (at % 64));
        // The level above changes only when this word turns empty or not.
        if (LevelWords(bits) <= 1 || (word == 0) == wasEmpty) return;
        level += LevelWords(bits);
        bits = LevelWords(bits);
        at /= 64;
    }
}

// The nearest set bit before bit `at` of a level of `bits` bits (the levels
// above following it), or -1.
static int64_t PreviousSet(const uint64_t* level, size_t bits, size_t at) {
    const size_t w = at / 64;
    uint64_t word = level[w] & ((uint64_t(1) << (at % 64)) - 1);
    if (!word) {
        if (w == 0) return -1;
        const int64_t before = PreviousSet(level + LevelWords(bits), LevelWords(bits), w);
        if (before < 0) return -1;
        return before * 64 + 63 - __builtin_clzll(level[before]);
    }
    return int64_t(w * 64 + 63 - size_t(__builtin_clzll(word)));
}

size_t Qel_TableBucketBytes(const QelTable* table) {
    return table && table->buckets ? BucketBytes(table->bucketCount) : 0;
}

// The array of keys no longer tells the order.
static void WalkChanged(QelTable* table) {
    table->walkValid = 0;
    table->walkStarts = 0;
}

// The first slot of the array whose key lies in a bucket after b.
static uint32_t WalkSlotAfterBucket(const QelTable* table, uint32_t b) {
    const uint32_t mask = table->bucketCount - 1;
    const uint32_t* keys = table->walkKeys;
    return Qel_WalkPlaceAfterBucket(table->entryCount, b, [keys, mask](uint32_t i) { return keys[i] & mask; });
}

// A key appended to bucket b's chain (entryCount not yet counting it): it
// follows every key of the buckets up to b.
static void WalkAdded(QelTable* table, uint32_t key, uint32_t b) {
    if (!table->walkValid) return;
    const uint32_t n = table->entryCount;
    const uint32_t at = WalkSlotAfterBucket(table, b);
    if (n >= table->bucketCount || !Qel_WalkAffords(table->walkMoved, table->entryCount, n - at)) {
        WalkChanged(table);
        return;
    }
    uint32_t* keys = table->walkKeys;
    std::memmove(keys + at + 1, keys + at, size_t(n - at) * sizeof *keys);
    keys[at] = key;
    if (n > 0 && at <= table->walkAt) table->walkAt++;
}

// A key taken out of bucket b's chain (entryCount still counting it).
static void WalkRemoved(QelTable* table, uint32_t key, uint32_t b) {
    if (!table->walkValid) return;
    const uint32_t n = table->entryCount;
    const uint32_t mask = table->bucketCount - 1;
    uint32_t* keys = table->walkKeys;
    // Back from the end of bucket b's keys to the key.
    uint32_t at = WalkSlotAfterBucket(table, b);
    while (at > 0 && keys[at - 1] != key && (keys[at - 1] & mask) == b) --at;
    if (at == 0 || keys[at - 1] != key || !Qel_WalkAffords(table->walkMoved, table->entryCount, n - at)) {
        WalkChanged(table);
        return;
    }
    --at;
    std::memmove(keys + at, keys + at + 1, size_t(n - at - 1) * sizeof *keys);
    // The slot past the end can never match the nonzero key a step asks
    // about.
    keys[n - 1] = 0;
    if (at < table->walkAt) table->walkAt--;
}

// Fills the array of keys from the linked walk. A table past the largest
// bucket count can hold more entries than slots: its walks stay linked.
static void BuildWalk(QelTable* table) {
    if (table->entryCount > table->bucketCount) return;
    table->walkKeys = WalkKeys(table->buckets, table->bucketCount);
    uint32_t n = 0;
    for (const QelTableEntry* entry = table->first; entry; entry = entry->after) table->walkKeys[n++] = entry->key;
    table->walkAt = 0;
    table->walkValid = 1;
}

static QelTableEntry** BucketOf(const QelTable* table, uint32_t key) {
    return &table->buckets[key & (table->bucketCount - 1)];
}

QelTable* Qel_TableCreate() {
    QelTable* table = Int_AllocRecord<QelTable>(kTableMemFlags);
    if (!table) return nullptr;
    table->buckets = nullptr;
    table->bucketCount = QEL_TABLE_FIRST_BUCKETS;
    table->keyCounter = 1;
    table->entryCount = 0;
    table->cursor = nullptr;
    table->first = nullptr;
    table->walkKeys = nullptr;
    table->walkAt = 0;
    table->walkValid = 0;
    table->walkStarts = 0;
    table->walkMoved = 0;
    table->held = nullptr;
    table->holdsAdds = 0;
    if (++s_liveTables > s_peakTables) s_peakTables = s_liveTables;
    return table;
}

void Qel_TableFree(QelTable* table) {
    if (!table) return;
    if (table->held) Int_FreeRecord(table->held, kEntryMemFlags);
    if (table->buckets) {
        for (uint32_t b = 0; b < table->bucketCount; ++b) {
            QelTableEntry* entry = table->buckets[b];
            while (entry) {
                QelTableEntry* next = entry->next;
                Int_FreeRecord(entry, kEntryMemFlags);
                entry = next;
            }
        }
        Int_FreeMem(table->buckets, BucketBytes(table->bucketCount), kTableMemFlags);
    }
    Int_FreeRecord(table, kTableMemFlags);
    --s_liveTables;
}

// Four times the buckets; every entry moves to the head of its new chain.
// When the larger array cannot be had the table keeps working on the old one.
static void Grow(QelTable* table) {
    if (table->bucketCount >= kMaxBucketCount) return;
    uint32_t newCount = table->bucketCount * 4;
    auto** newBuckets = static_cast<QelTableEntry**>(Int_AllocMem(BucketBytes(newCount), kTableMemFlags));
    if (!newBuckets) return;
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
        QelTableEntry* entry = table->buckets[b];
        while (entry) {
            QelTableEntry* next = entry->next;
            QelTableEntry** head = &newBuckets[entry->key & (newCount - 1)];
            entry->next = *head;
            *head = entry;
            entry = next;
        }
    }
    Int_FreeMem(table->buckets, BucketBytes(table->bucketCount), kTableMemFlags);
    table->buckets = newBuckets;
    table->bucketCount = newCount;
    WalkChanged(table);
    // The iteration order is new: thread the entries through it again.
    QelTableEntry** link = &table->first;
    for (uint32_t b = 0; b < newCount; ++b) {
        if (!newBuckets[b]) continue;
        MarkBucket(table, b, true);
        for (QelTableEntry* entry = newBuckets[b]; entry; entry = entry->next) {
            *link = entry;
            link = &entry->after;
        }
    }
    *link = nullptr;
}

// The link that points at the first entry of bucket b in iteration order:
// the last entry of the nearest non-empty bucket before it, else the table's first.
static QelTableEntry** LinkBefore(QelTable* table, uint32_t b) {
    const int64_t before = PreviousSet(Bitmap(table), table->bucketCount, b);
    if (before < 0) return &table->first;
    QelTableEntry* entry = table->buckets[before];
    while (entry->next) entry = entry->next;
    return &entry->after;
}

void Qel_TableHoldAdds(QelTable* table) {
    if (table) table->holdsAdds = 1;
}

// Puts a new entry (its key absent, entryCount not counting it) after
// `last`, the end of its bucket's chain whose null link is `link`.
static inline void LinkNew(QelTable* table, QelTableEntry* entry, QelTableEntry** link, QelTableEntry* last) {
    const uint32_t key = entry->key;
    entry->next = nullptr;
    const uint32_t b = key & (table->bucketCount - 1);
    QelTableEntry** before = last ? &last->after : LinkBefore(table, b);
    entry->after = *before;
    *before = entry;
    *link = entry;
    if (!last) MarkBucket(table, b, true);
    WalkAdded(table, key, b);
}

void Qel_TableSettleHeld(const QelTable* constTable) {
    auto* table = const_cast<QelTable*>(constTable);
    QelTableEntry* entry = table->held;
    table->held = nullptr;
    QelTableEntry** link = BucketOf(table, entry->key);
    QelTableEntry* last = nullptr;
    for (; *link; link = &(*link)->next) last = *link;
    // Counted since its add, which could not grow the table.
    --table->entryCount;
    LinkNew(table, entry, link, last);
    ++table->entryCount;
}

int Qel_TableSet(QelTable* table, uint32_t key, uintptr_t value) {
    if (!table) return 0;
    if (!table->buckets) {
        table->buckets = static_cast<QelTableEntry**>(Int_AllocMem(BucketBytes(table->bucketCount), kTableMemFlags));
        if (!table->buckets) return 0;
    }
    QelTableEntry** link = BucketOf(table, key);
    QelTableEntry* last = nullptr;
    for (; *link; link = &(*link)->next) {
        last = *link;
        if (last->key == key) {
            last->value = value;
            return 0;
        }
    }
    if (table->held) {
        // The held entry goes in first, where its add put it (it may be
        // this key's).
        Qel_TableSettleHeld(table);
        return Qel_TableSet(table, key, value);
    }
    // Every field is set below: the block need not be cleared first.
    auto* entry = static_cast<QelTableEntry*>(Int_AllocMem(sizeof(QelTableEntry), kEntryMemFlags | INT_MEM_UNZEROED));
    if (!entry) return 0;
    entry->key = key;
    entry->value = value;
    LinkNew(table, entry, link, last);
    if (++table->entryCount >= table->bucketCount) Grow(table);
    return 1;
}

// The held entry for a search of its own key, linked now; null for any
// other key.
[[gnu::noinline]] static QelTableEntry* HeldAsFound(const QelTable* table, uint32_t key) {
    QelTableEntry* held = table->held;
    if (held->key != key) return nullptr;
    Qel_TableSettleHeld(table);
    return held;
}

QelTableEntry* Qel_TableFind(const QelTable* table, uint32_t key) {
    if (!table || !table->buckets) return nullptr;
    for (QelTableEntry* entry = *BucketOf(table, key); entry; entry = entry->next)
        if (entry->key == key) return entry;
    return table->held ? HeldAsFound(table, key) : nullptr;
}

uintptr_t Qel_TableGet(const QelTable* table, uint32_t key) {
    const QelTableEntry* entry = Qel_TableFind(table, key);
    return entry ? entry->value : 0;
}

uintptr_t Qel_TableRemove(QelTable* table, uint32_t key) {
    if (!table || !table->buckets) return 0;
    if (table->held && table->held->key == key) {
        // Added last and never linked: the table is as it was before.
        const uintptr_t value = table->held->value;
        Int_FreeRecord(table->held, kEntryMemFlags);
        table->held = nullptr;
        --table->entryCount;
        return value;
    }
    Qel_TableSettle(table);
    QelTableEntry** head = BucketOf(table, key);
    QelTableEntry* previous = nullptr;
    for (QelTableEntry** link = head; *link; previous = *link, link = &(*link)->next) {
        QelTableEntry* entry = *link;
        if (entry->key != key) continue;
        uintptr_t value = entry->value;
        const uint32_t b = key & (table->bucketCount - 1);
        QelTableEntry** before = previous                ? &previous->after
                                 : table->first == entry ? &table->first
                                                         : LinkBefore(table, b);
        *before = entry->after;
        *link = entry->next;
        if (!*head) MarkBucket(table, b, false);
        if (table->cursor == entry) table->cursor = nullptr;
        WalkRemoved(table, key, b);
        Int_FreeRecord(entry, kEntryMemFlags);
        --table->entryCount;
        return value;
    }
    return 0;
}

// Stores value under a key known to be absent; the key, 0 when memory ran
// out.
static uint32_t StoreNew(QelTable* table, uint32_t key, uintptr_t value) {
    // A walk under way (its array or its cursor) would meet the entry.
    if (!table->holdsAdds || !table->buckets || table->entryCount + 1 >= table->bucketCount || table->walkValid ||
        table->cursor)
        return Qel_TableSet(table, key, value) == 1 ? key : 0;
    auto* entry = static_cast<QelTableEntry*>(Int_AllocMem(sizeof(QelTableEntry), kEntryMemFlags | INT_MEM_UNZEROED));
    if (!entry) return 0;
    entry->key = key;
    entry->value = value;
    table->held = entry;
    ++table->entryCount;
    return key;
}

uint32_t Qel_TableAdd(QelTable* table, uintptr_t value) {
    if (!table) return 0;
    Qel_TableSettle(table);
    const uint32_t start = table->keyCounter;
    // Bounded by the size of the key range, so a counter stored out of range
    // (0 from a save game) cannot loop for ever on a full table.
    for (uint32_t tries = 0; tries < QEL_TABLE_MAX_KEY; ++tries) {
        if (++table->keyCounter > QEL_TABLE_MAX_KEY) table->keyCounter = 1;
        const uint32_t key = table->keyCounter;
        if (key == start) return 0;
        if (!Qel_TableFind(table, key)) return StoreNew(table, key, value);
    }
    return 0;
}

// Answers entry's key and keeps the entry as the table's cursor; 0 (and no
// cursor) at the end.
static uint32_t Answer(const QelTable* table, const QelTableEntry* entry) {
    if (!entry) {
        const_cast<QelTable*>(table)->cursor = nullptr;
        return 0;
    }
    if (entry->key == 0) {
        Qel_BannerPrintf("Qel_TableNext() found entry with key=0!\n");
        return 0;
    }
    const_cast<QelTable*>(table)->cursor = entry;
    return entry->key;
}

uint32_t Qel_TableNextByLookup(const QelTable* table, uint32_t key) {
    if (!table || !table->buckets) return 0;
    Qel_TableSettle(table);
    if (key == 0) {
        // A table walked once more without a change is likely walked again:
        // from the second walk on, the steps read the array.
        auto* mutableTable = const_cast<QelTable*>(table);
        if (!table->walkValid && table->entryCount && ++mutableTable->walkStarts >= 2) BuildWalk(mutableTable);
        mutableTable->walkAt = 0;
        mutableTable->walkMoved = 0;
        return Answer(table, table->first);
    }
    // Keys are unique, so the cursor holding the key is the entry a look-up finds.
    const QelTableEntry* entry = table->cursor;
    if (!entry || entry->key != key) {
        entry = Qel_TableFind(table, key);
        if (!entry) return Answer(table, table->first);
    }
    return Answer(table, entry->after);
}

void Qel_TableSetNextKey(QelTable* table, uint32_t value) {
    if (!table) return;
    table->keyCounter = value > QEL_TABLE_MAX_KEY ? value % (QEL_TABLE_MAX_KEY - 1) + 1 : value;
}

uint32_t Qel_TableGetCount(const QelTable* table) { return table ? table->entryCount : 0; }
uint32_t Qel_TableGetNextKey(const QelTable* table) { return table ? table->keyCounter : 0; }

int32_t Qel_TableGetLiveCount() { return s_liveTables; }
int32_t Qel_TableGetPeakCount() { return s_peakTables; }

void Qel_ListInit(QelList* list) {
    list->head.next = &list->tail;
    list->head.prev = nullptr;
    list->head.key = 0;
    list->tail.next = nullptr;
    list->tail.prev = &list->head;
    list->tail.key = 0;
}

static void LinkBefore(QelListNode* at, QelListNode* node) {
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
}

void Qel_ListInsertSorted(QelList* list, QelListNode* node) {
    QelListNode* at = list->head.next;
    while (at->next && at->key > node->key) at = at->next;
    LinkBefore(at, node);
}

void Qel_ListAddTail(QelList* list, QelListNode* node) { LinkBefore(&list->tail, node); }

void Qel_ListRemove(QelListNode* node) {
    // Sentinels and nodes already taken out have a null link.
    if (!node || !node->next || !node->prev) return;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
}

void Qel_ListResort(QelList* list) {
    // One insertion-sort pass: everything before the walk is already in order.
    QelListNode* node = list->head.next;
    while (node->next) {
        QelListNode* next = node->next;
        if (node->prev != &list->head && node->key > node->prev->key) {
            Qel_ListRemove(node);
            Qel_ListInsertSorted(list, node);
        }
        node = next;
    }
}

int Qel_WordArrayFind(const int32_t* words, int32_t value) {
    if (!words) return 0;
    for (int32_t i = 1; i <= words[0]; ++i)
        if (words[i] == value) return 1;
    return 0;
}

int32_t Qel_FindObjectById(const void* records, int32_t count, size_t stride, int32_t id) {
    const auto* bytes = static_cast<const unsigned char*>(records);
    for (int32_t i = 0; bytes && i < count; ++i) {
        int32_t first;
        std::memcpy(&first, bytes + static_cast<size_t>(i) * stride, sizeof first);
        if (first == id) return i;
    }
    return -1;
}
