// Script tables: hash maps from INTEGER or string keys to values.
#pragma once

#include <cstdint>

#include "script/values.h"

struct SV_TableEntry {
    // Key, then data; first, so that a pointer to an entry is one to its
    // key cell.
    ScriptValue cell[2];
    SV_TableEntry* next;
    // The entry before this one on its chain; the first entry of a chain
    // keeps the chain's last here, so entries are appended and unlinked
    // without walking the chain.
    SV_TableEntry* prev;
    uint32_t hash;     // the key's bucket hash, before the mask
    uint32_t keyHash;  // the key's index hash
};

// The key cell of an entry; null for null.
inline ScriptValue* SV_TableEntryKey(SV_TableEntry* e) { return reinterpret_cast<ScriptValue*>(e); }

// A block of a table's entries, which follow it in memory.
struct SV_TableChunk {
    SV_TableChunk* next;  // the table's block made before this one
    uint32_t capacity;    // entries the block holds
    uint32_t used;        // entries handed out from its start
};

// A place of a table's index: an entry and its key's index hash; an empty
// place has no entry.
struct SV_TableIndexSlot {
    uint32_t keyHash;
    SV_TableEntry* entry;
};

struct SV_TableRec {
    uint32_t id;  // key in the context's table table
    int32_t refCount;
    SV_TableEntry** buckets;  // null until the first insertion
    uint32_t bucketCount;     // a power of two, 4 for a new table
    uint32_t nextKey;         // last key handed out by SV_TableNew
    uint32_t count;
    uint32_t slotCount;  // keys 0..slotCount-1 are answered by slots
    // The entry a lookup found, or a step of a walk along the chains
    // answered, last: a story writes back the key it has just read, and a
    // walk steps on from the key it was given, both without a second lookup.
    // A hint, checked before use; cleared when that entry goes.
    SV_TableEntry* cursor;
    // The entry of INTEGER key k at slots[k] (null when k is absent), for the
    // dense run of small keys a story counts with: such a key is found
    // without hashing. Sized when the buckets grow; null with slotCount 0
    // until then.
    SV_TableEntry** slots;
    // Every other entry, by its key's index hash: an open-addressed table of
    // indexSize places (a power of two, at most half of them taken while it
    // can grow), stepping to the next place on a collision. The bucket hash
    // gives few distinct values for keys alike but for their last digits,
    // so chains can grow long: the slots and the index answer every lookup,
    // and the chains, where the entries stay, give only the order of a walk
    // and of a save.
    SV_TableIndexSlot* index;
    uint32_t indexSize;
    uint32_t indexed;  // entries in the index
    // Entries live in blocks of the table's own, handed out in turn; a
    // removed entry waits on the free list (through `next`) for the next
    // one. The blocks go when the table empties or is freed: a table takes
    // a few blocks of memory rather than one for each entry, and its entries
    // lie close together.
    SV_TableChunk* chunks;
    SV_TableEntry* freeEntries;
    // The entries in walk order, for tables walked again and again: a step
    // is then the next place of an array (and the processor can fetch the
    // entries of a large table many steps ahead). Built when a second walk
    // starts since the array went stale. An add or removal moves the
    // entries after its place along by one, as long as the entries so moved
    // since the last walk began stay few against the table's size; past
    // that, and when the buckets grow, the array is stale and the chains
    // serve until it is built again. The place after the last entry holds
    // null.
    SV_TableEntry** walk;
    uint32_t walkCapacity;
    uint32_t walkValid;  // 1 while walk holds every entry in order
    // The place of the entry a walk answered last, and walk + count while
    // the array holds, else walk.
    SV_TableEntry** walkAt;
    SV_TableEntry** walkEnd;
    uint32_t walkStarts;  // walks started since the array went stale
    uint32_t walkMoved;   // entries moved in the array since the last walk began
    // The bucket of the last add or removal and the place after its
    // entries in the walk array, while nothing else has moved the array:
    // a key removed and added again, or changed twice, finds its place in
    // the array without a search. walkBucketEnd 0 knows no bucket.
    uint32_t walkBucket;
    uint32_t walkBucketEnd;
    // 1 + the place of the entry removed last while the entries after it
    // have not moved up yet (walkValid is 0 meanwhile, and walkAt already
    // counts the removal), else 0. An add to the same bucket next fills the
    // place by moving only that bucket's entries; anything else that reads
    // or changes the array first closes it.
    uint32_t walkHole;
};

// The data cell that follows a key cell returned by SV_TableNextKey.
inline ScriptValue* SV_TableEntryData(ScriptValue* key) { return key + 1; }

SV_TableRec* SV_TableCreate();  // a new empty record with refcount 0, or null
int SV_TableAdd(ScriptValue* t, const ScriptValue* key, const ScriptValue* data);
int32_t SV_TableNew(ScriptValue* t, const ScriptValue* data);
ScriptValue* SV_TableFind(ScriptValue* t, const ScriptValue* key);
int SV_TableExists(ScriptValue* t, const ScriptValue* key);
int SV_TableRemove(ScriptValue* t, const ScriptValue* key);
uint32_t SV_TableSize(const ScriptValue* t);
// The whole of SV_TableNextKey; the inline form below answers the common
// step itself.
ScriptValue* SV_TableNextKeyFrom(const ScriptValue* key, ScriptValue* t);
uint32_t SV_GetHashCode(const ScriptValue* key, uint32_t bucketCount);

// The index hash of INTEGER key k.
inline uint32_t SV_IntKeyHash(int32_t k) { return SV_MixHash(static_cast<uint32_t>(k)); }

// The data cell of INTEGER key k in a table record, or null: the lookup of
// SV_TableFind for the most common key, without a call.
// Always inline: the interpreter's loop is too large for the compiler to
// inline it on its own, and a call costs the lookup a third of its time.
[[gnu::always_inline]] inline ScriptValue* SV_TableFindInt(SV_TableRec* t, int32_t k) {
    if (static_cast<uint32_t>(k) < t->slotCount) {
        SV_TableEntry* e = t->slots[k];
        return e ? &e->cell[1] : nullptr;
    }
    SV_TableEntry* e = t->cursor;
    if (e && e->cell[0].tag == VARTYPE_INTEGER && e->cell[0].i == k) return &e->cell[1];
    if (!t->index) return nullptr;
    const uint32_t h = SV_IntKeyHash(k), mask = t->indexSize - 1;
    for (uint32_t at = h & mask;; at = (at + 1) & mask) {
        e = t->index[at].entry;
        if (!e) return nullptr;
        if (t->index[at].keyHash == h && e->cell[0].tag == VARTYPE_INTEGER && e->cell[0].i == k) {
            t->cursor = e;
            return &e->cell[1];
        }
    }
}

// The data cell of string key k (STRING or DSTRING) in a table record, or null.
ScriptValue* SV_TableFindText(SV_TableRec* t, const ScriptValue* k);

// The same, for a DSTRING key: the entry whose key shares k's own record,
// found last, is answered without a call.
[[gnu::always_inline]] inline ScriptValue* SV_TableFindDString(SV_TableRec* t, const ScriptValue* k) {
    SV_TableEntry* e = t->cursor;
    if (e && e->cell[0].tag == VARTYPE_DSTRING && e->cell[0].dstring == k->dstring && k->dstring) return &e->cell[1];
    return SV_TableFindText(t, k);
}

// The key after `key` in walk order (the first one for null), or null at the
// end. The step from the key a walk answered last (its cell, or a copy of
// it) to the next one of a table whose walk array holds is answered
// without a call.
[[gnu::always_inline]] inline ScriptValue* SV_TableNextKey(const ScriptValue* key, ScriptValue* tv) {
    if (tv->tag == VARTYPE_TABLE && tv->table) {
        SV_TableRec* t = tv->table;
        if (!key) {
            if (t->walkValid && t->count) {
                t->walkAt = t->walk;
                t->walkMoved = 0;
                return SV_TableEntryKey(t->walk[0]);
            }
        } else {
            SV_TableEntry** at = t->walkAt;
            if (at < t->walkEnd) {
                const ScriptValue* last = &(*at)->cell[0];
                if (((key->bits ^ last->bits) | static_cast<uint8_t>(key->tag ^ last->tag)) == 0) {
                    t->walkAt = at + 1;
                    return SV_TableEntryKey(at[1]);
                }
            }
        }
    }
    return SV_TableNextKeyFrom(key, tv);
}

// The data cell of string key k (STRING or DSTRING) when its entry is the
// one found last (the same text record, or the same story string), else
// null: a write to any other key goes to SV_TableAdd, which searches once.
[[gnu::always_inline]] inline ScriptValue* SV_TableFindTextAtCursor(SV_TableRec* t, const ScriptValue* k) {
    SV_TableEntry* e = t->cursor;
    if (e && e->cell[0].tag == k->tag && e->cell[0].bits == k->bits && k->bits) return &e->cell[1];
    return nullptr;
}

// True when an insertion into the record would not have to grow it: an
// existing key's data may then be replaced in place.
inline bool SV_TableSettled(const SV_TableRec* t) { return t->count <= 4 * t->bucketCount - 1; }
// Frees a record whose count reached 0 (the release path only).
void SV_TableFree(SV_TableRec* rec);
// Takes every entry out of a record, frees its entries, buckets, slots,
// index and walk array and leaves it empty. Each entry's key and data cells are handed to `take`
// (which must leave them released or moved away), or released when it is
// null. The one way a record's storage goes.
using SV_TakeCells = void (*)(ScriptValue* cells, void* arg);
void SV_TableEmpty(SV_TableRec* rec, SV_TakeCells take, void* arg);
