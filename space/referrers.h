// Who may refer to an object, so that an unlink visits the objects that hold
// a reference to it rather than every object. Every store of a reference
// into a field the unlink clears (an object's own reference fields and its
// object data's, and its parent) tells the lists through SA_NoteReference;
// a list may name more holders than refer now (a reference changed since is
// checked and dropped when the list is read), never fewer. The same lists
// are kept of who holds an instance, so that the free of an instance visits
// the objects that hold it (SA_NoteInstance, SA_TakeInstanceHolders).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "space/records.h"

// The holder now keeps a reference to the target (nothing for nulls).
void SA_NoteReference(const SectorObject* holder, const SectorObject* target);
// References were stored without a note (a load): the lists are made anew
// from every object when they are next read.
void SA_ReferencesStoredInBulk();

// Calls f(slot) for every reference field the holder keeps to another object
// (as SectorObject*&), its parent aside: its own fields, then its object
// data's.
template <class F>
void SA_ForEachReference(SectorObject* holder, F&& f);

// Whether the holder refers to the target by a field or as its parent.
bool SA_RefersTo(SectorObject* holder, const SectorObject* target);
// The objects of the root's ID table other than the target that refer to it
// now, in the order of a walk over that table; the target's list is emptied
// (the caller clears what they hold). False, with nothing found, for a
// target without an ID, which the lists cannot name.
bool SA_TakeReferrers(SectorObject* target, std::vector<SectorObject*>* holders);
// Whether an unlink of the target runs no story code: no object that its
// unlink would kill in turn (its dependants, theirs, ...) has a story object
// to tell instead. Reads the lists.
bool SA_UnlinkIsQuiet(SectorObject* target);

// The holder keeps the instance in one of its instance fields (nothing for
// nulls); SA_NoteInstances notes every one it keeps now.
void SA_NoteInstance(const SectorObject* holder, const Inst3D* inst);
void SA_NoteInstances(SectorObject* holder);
// Calls f(slot) for every instance field of the holder (as Inst3D*&): its
// own three, its dock ports' port and approach instances, a bullet's gun, a
// sun's glow and a planet's extra instance. A camera's scene camera is kept
// through O_SetCameraSceneInstance and is not among them.
template <class F>
void SA_ForEachInstance(SectorObject* holder, F&& f);
// Whether the holder keeps the instance in a field or as its scene camera.
bool SA_HoldsInstance(SectorObject* holder, const Inst3D* inst);
// The objects of the root's ID table that may hold one of the instances,
// and the freed ones whose memory waits for the end of a pass, each once, in
// no set order; the instances' lists are emptied (the caller clears what the
// objects hold).
void SA_TakeInstanceHolders(std::span<const Inst3D* const> insts, std::vector<SectorObject*>* holders);

// When set, every unlink that went by the lists, every free of instances
// and the deletion of the killed also walk every object for what the lists
// missed (a reference, an instance or a kill stored without a note), clear
// it and count it (SA_ReferrerMissed): on in debug builds, the tests and
// the fuzz targets.
extern bool g_SACheckReferrers;
extern int64_t g_SAReferrerMisses;
// When set too, a miss logs its line and aborts: without the walk it would
// have left a pointer to a freed record. On where the walk is on, but in
// the tests, which fail the test that missed (tests/support/main.cpp).
extern bool g_SAReferrerMissAborts;
// Counts a miss; the line says what was stored without a note.
void SA_ReferrerMissed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------- inline

template <class F>
void SA_ForEachReference(SectorObject* holder, F&& f) {
    f(holder->tractorSource);
    f(holder->tractorHeld);
    f(holder->reference);
    f(holder->reference3);
    f(holder->reference4);
    if (!holder->typeData) return;
    auto ports = [&f](DockPortTable* table) {
        for (int32_t i = 0; table->slots && i < table->slotCount; ++i) f(table->slots[i].occupant);
    };
    if (ShipData* ship = O_ShipData(holder)) {
        f(ship->OrderTarget);
        for (SectorObject*& o : ship->avoidObjects) f(o);
        for (SectorObject*& o : ship->collisionObjects) f(o);
        for (int32_t i = 0; ship->turrets && i < ship->turretCount; ++i) f(ship->turrets[i].target);
        ports(&ship->ports);
    } else if (DockData* dock = O_DockData(holder)) {
        f(dock->connectionParent);
        ports(&dock->ports);
    } else if (BulletData* bullet = O_BulletData(holder)) {
        f(bullet->owner);
        f(bullet->target);
    } else if (MissileData* missile = O_MissileData(holder)) {
        f(missile->launcher);
        f(missile->target);
    } else if (CameraData* camera = O_CameraData(holder)) {
        f(camera->destination);
    } else if (GateData* gate = O_GateData(holder)) {
        for (SectorObject*& o : gate->slotOccupant) f(o);
    }
}

template <class F>
void SA_ForEachInstance(SectorObject* holder, F&& f) {
    f(holder->instance);
    f(holder->instance2);
    f(holder->instance3);
    if (!holder->typeData) return;
    if (DockPortTable* ports = SA_GetObjectSlot(holder))
        for (int32_t i = 0; ports->slots && i < ports->slotCount; ++i) {
            f(ports->slots[i].portInstance);
            f(ports->slots[i].approachInstance);
        }
    if (BulletData* bullet = O_BulletData(holder)) f(bullet->gunInstance);
    if (holder->mainType == SA_MT_SUN)
        for (Inst3D*& glow : static_cast<SunData*>(holder->typeData)->glow) f(glow);
    if (holder->mainType == SA_MT_PLANET) f(static_cast<PlanetData*>(holder->typeData)->extra);
}
