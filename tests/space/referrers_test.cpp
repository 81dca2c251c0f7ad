// The lists of who refers to an object, against the walk over every object
// they stand in for: references stored through the engine's calls, changed,
// and objects moved between sectors and into containers, then a kill clears
// exactly what that walk would have cleared; the instances other objects
// hold, and the killed the frame's deletion frees, found the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "scene/trees.h"
#include "space/callnames.h"
#include "space/create.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/referrers.h"
#include "space/weapons.h"
#include "space/order_fixture.h"

namespace {

class Referrers : public OrderTest {
protected:
    // The number of an engine call by its name.
    static int32_t Number(const char* name) {
        const char* const* names = SA_GetCallNames();
        for (int32_t i = 0; names[i]; ++i)
            if (std::strcmp(names[i], name) == 0) return i;
        ADD_FAILURE() << name;
        return -1;
    }
    static ScriptValue Int(int32_t n) { return IntValue(n); }
    // What a walk over every object finds of the target: each field that
    // points at it, and each object whose parent it is.
    static std::vector<std::pair<SectorObject*, SectorObject**>> Walk(SectorObject* target) {
        std::vector<std::pair<SectorObject*, SectorObject**>> found;
        for (uint32_t k = Qel_TableNext(g_SpaceRoot->ids, 0); k; k = Qel_TableNext(g_SpaceRoot->ids, k)) {
            SectorObject* o = SA_LookupObject(k);
            if (!o || o == target) continue;
            SA_ForEachReference(o, [&](SectorObject*& slot) {
                if (slot == target) found.emplace_back(o, &slot);
            });
            if (o->parent == target) found.emplace_back(o, &o->parent);
        }
        return found;
    }
};

TEST_F(Referrers, AKillClearsWhatTheWalkOverEveryObjectWould) {
    SectorObject* hunter = Ship(0, 0, 0);
    SectorObject* gunner = Placed(SA_MT_SHIP, 1, 3000, 0, 0);  // three turrets
    SectorObject* victim = Ship(0, 0, 9000);
    SectorObject* decoy = Ship(0, 0, -9000);
    SectorObject* camera = Placed(SA_MT_CAMERA, 0, 0, 9000, 0);
    SectorObject* other = New(SA_MT_SECTOR, 1);
    SectorObject* dock = Placed(SA_MT_DOCK, 0, 50000, 0, 0);
    const auto call = [&](const char* name, std::vector<ScriptValue> args) { Call(Number(name), std::move(args)); };

    // Stored, changed and stored again.
    call("SA_AttackObject", {Int(Id(hunter)), Int(Id(victim))});
    call("SA_AttackObject", {Int(Id(hunter)), Int(Id(decoy))});
    call("SA_TurretTurnToObject", {Int(Id(gunner)), Int(Id(victim)), Int(1)});
    call("SA_SetDestination", {Int(Id(camera)), Int(Id(victim))});
    call("SA_SetDestination", {Int(Id(gunner)), Int(Id(decoy))});
    // Moves between sectors and into a container, which drop what the
    // others held of the mover, then references stored after the moves.
    O_SetContainer(victim, other);
    O_SetContainer(victim, sector_);
    O_SetContainer(gunner, dock);
    call("SA_AttackObject", {Int(Id(hunter)), Int(Id(victim))});
    call("SA_TurretTurnToObject", {Int(Id(gunner)), Int(Id(victim)), Int(2)});
    call("SA_SetDestination", {Int(Id(camera)), Int(Id(victim))});

    const auto found = Walk(victim);
    EXPECT_GE(found.size(), 2u);
    const int64_t misses = g_SAReferrerMisses;
    SS_KillObject(victim, 0, nullptr, 0);
    for (const auto& [holder, slot] : found) EXPECT_EQ(*slot, nullptr) << holder->mainType;
    EXPECT_TRUE(Walk(victim).empty());
    EXPECT_EQ(g_SAReferrerMisses, misses);
    EXPECT_EQ(O_ShipData(gunner)->OrderTarget, decoy);  // not the victim: kept
}

// A reference stored with no note (as a loader stores them, through their
// slots) is found once the lists are told that references came in bulk.
TEST_F(Referrers, ReferencesStoredInBulkAreFound) {
    SectorObject* a = Ship(0, 0, 0);
    SectorObject* b = Ship(0, 0, 9000);
    SectorObject* child = Ship(0, 9000, 0);
    O_ShipData(a)->OrderTarget = b;
    a->reference = b;
    child->parent = b;
    SA_ReferencesStoredInBulk();
    const int64_t misses = g_SAReferrerMisses;
    SS_KillObject(b, 0, nullptr, 0);
    EXPECT_EQ(O_ShipData(a)->OrderTarget, nullptr);
    EXPECT_EQ(a->reference, nullptr);
    EXPECT_EQ(child->parent, nullptr);
    EXPECT_TRUE(child->flags & SA_FLAG_KILLED);  // a dependant without a story object
    EXPECT_EQ(g_SAReferrerMisses, misses);
}

// A beam holds its gun's instance, which a kill's deletion frees: the beam
// is found through the lists of who holds an instance, not by a walk.
TEST_F(Referrers, AKillsDeletionClearsTheInstanceABeamHoldsOfItsGun) {
    SectorObject* gun = Ship(0, 0, 0);
    SectorObject* beam = Placed(SA_MT_BULLET, 0, 0, 0, 3000);
    BulletData* data = O_BulletData(beam);
    ASSERT_NE(data, nullptr);
    data->owner = gun;
    SA_NoteReference(beam, gun);
    data->typeFlags |= SA_BULLET_BEAM;
    O_PositionBeamBullet(beam);
    ASSERT_EQ(data->gunInstance, gun->instance);
    const uint32_t gunId = gun->id;
    const int64_t misses = g_SAReferrerMisses;
    SS_KillObject(gun, 0, nullptr, 0);
    SA_DeleteKilledObjects();
    EXPECT_EQ(SA_LookupObject(gunId), nullptr);
    EXPECT_EQ(data->gunInstance, nullptr);
    EXPECT_EQ(data->owner, nullptr);
    EXPECT_EQ(g_SAReferrerMisses, misses);
}

// The frame's deletion frees the objects noted as killed, however they
// were killed and wherever they are, without a walk over every object.
TEST_F(Referrers, TheDeletionFreesEveryKilledObjectItWasToldOf) {
    SectorObject* dock = Placed(SA_MT_DOCK, 0, 50000, 0, 0);
    SectorObject* docked = Ship(0, 9000, 0);
    O_SetContainer(docked, dock);
    SectorObject* flagged = Ship(0, 0, 9000);
    SectorObject* carrier = Ship(0, 0, -9000);
    SectorObject* dependant = Ship(9000, 0, 0);
    dependant->parent = carrier;
    SA_NoteReference(dependant, carrier);
    SectorObject* survivor = Ship(-9000, 0, 0);
    std::vector<uint32_t> killed;
    for (SectorObject* o : {docked, flagged, carrier, dependant}) killed.push_back(o->id);

    SS_KillObject(docked, 0, nullptr, 0);  // inside a container
    Call(Number("SA_SetFlags"), {Int(Id(flagged)), Int(static_cast<int32_t>(flagged->flags | SA_FLAG_KILLED))});
    SS_KillObject(carrier, 0, nullptr, 0);  // and its dependant with it
    ASSERT_TRUE(dependant->flags & SA_FLAG_KILLED);
    const int64_t misses = g_SAReferrerMisses;
    SA_DeleteKilledObjects();
    for (uint32_t id : killed) EXPECT_EQ(SA_LookupObject(id), nullptr) << id;
    EXPECT_EQ(SA_LookupObject(survivor->id), survivor);
    EXPECT_EQ(SA_LookupObject(dock->id), dock);
    EXPECT_EQ(g_SAReferrerMisses, misses);
}

// Outside the tests the walk's finds are fatal (debug builds, the fuzz
// targets): a reference, an instance or a kill stored without a note ends
// the process with a line at the free that finds it, not cleared quietly.
using ReferrersDeathTest = Referrers;
TEST_F(ReferrersDeathTest, WhereMissesAreFatalAMissEndsTheProcess) {
    SectorObject* a = Ship(0, 0, 0);
    SectorObject* b = Ship(0, 0, 9000);
    // A new world's lists are made from every object when first read: what
    // is stored after that must be noted.
    SA_UnlinkIsQuiet(b);
    const struct {
        const char* line;
        void (*miss)(SectorObject* a, SectorObject* b);
    } cases[] = {
        {"O_UnlinkObject\\([0-9]+\\) object [0-9]+ referred to it without a note",
         [](SectorObject* a, SectorObject* b) {
             a->reference = b;
             SS_KillObject(b, 0, nullptr, 0);
         }},
        {"DropDyingInstances\\(\\) object [0-9]+ held a freed instance without a note",
         [](SectorObject* a, SectorObject* b) {
             a->instance2 = b->instance;
             B3D_InstFree(b->instance);
         }},
        {"SA_DeleteKilledObjects\\(\\) object [0-9]+ was killed without a note",
         [](SectorObject*, SectorObject* b) {
             b->flags |= SA_FLAG_KILLED;
             SA_DeleteKilledObjects();
         }},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                g_SAReferrerMissAborts = true;
                c.miss(a, b);
            },
            c.line);
    }
}

}  // namespace
