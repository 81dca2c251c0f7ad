// Who may hold a pointer to an instance in the fields its free clears, so
// that the free visits those records rather than every instance: the records
// whose hit instance, bound instance or bones name it (each store tells
// B3D_NoteInstRef), and every camera, of which there are few and whose
// collected instances and facing nodes change every frame. A list may name
// more holders than hold the instance now (checked when it is read), never
// fewer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scene/records.h"

// The holder now keeps the target as its hit or bound instance or a bone
// (nothing for nulls or for the holder itself).
void B3D_NoteInstRef(const Inst3D* holder, const Inst3D* target);
// A camera made or loaded: every free of instances visits it.
void B3D_NoteCamera(const Camera3D* camera);
// Whether the holder keeps the instance as its hit or bound instance or a bone.
bool B3D_InstHolds(const Inst3D* holder, const Inst3D* target);
// The records of the ID table that may hold one of the targets, and every
// camera, each once; the targets' lists are emptied (the caller clears what
// the records hold).
void B3D_TakeInstHolders(std::span<const Inst3D* const> targets, std::vector<Inst3D*>* holders);

// When set, every free also walks every record for a holder the lists
// missed, clears what it holds and counts it (B3D_InstRefMissed): on in
// debug builds, the tests and the fuzz targets.
extern bool g_B3DCheckInstRefs;
extern int64_t g_B3DInstRefMisses;
// When set too, a miss logs its line and aborts: without the walk it would
// have left a pointer to a freed record. On where the walk is on, but in
// the tests, which fail the test that missed (tests/support/main.cpp).
extern bool g_B3DInstRefMissAborts;
// Counts a miss by the holder's ID.
void B3D_InstRefMissed(uint32_t holder);
