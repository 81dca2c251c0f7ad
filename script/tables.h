// Script tables: hash maps from INTEGER or string keys to values.
#pragma once

#include <cstdint>

#include "script/values.h"

struct SV_TableEntry {
    SV_TableEntry* next;
    // The entry before this one on its chain; the first entry of a chain
    // keeps the chain's last here, so entries are appended and unlinked
    // without walking the chain.
    SV_TableEntry* prev;
    uint32_t hash;        // the key's bucket hash, before the mask
    uint32_t keyHash;     // the key's index hash
    ScriptValue cell[2];  // key, then data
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
    // The entry a lookup found or SV_TableNextKey answered last: a story
    // writes back the key it has just read, and a walk steps on from the key
    // it was given, both without a second lookup. Cleared when that entry goes.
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
ScriptValue* SV_TableNextKey(const ScriptValue* key, ScriptValue* t);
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

// True when an insertion into the record would not have to grow it: an
// existing key's data may then be replaced in place.
inline bool SV_TableSettled(const SV_TableRec* t) { return t->count <= 4 * t->bucketCount - 1; }
// Frees a record whose count reached 0 (the release path only).
void SV_TableFree(SV_TableRec* rec);
// Takes every entry out of a record, frees its entries, buckets and slots
// and leaves it empty. Each entry's key and data cells are handed to `take`
// (which must leave them released or moved away), or released when it is
// null. The one way a record's storage goes.
using SV_TakeCells = void (*)(ScriptValue* cells, void* arg);
void SV_TableEmpty(SV_TableRec* rec, SV_TakeCells take, void* arg);
