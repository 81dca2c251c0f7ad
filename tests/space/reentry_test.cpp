// Story code that an operation of the space module runs in the middle of its
// work frees what the operation holds: the cut it loads, the take it unloads
// or removes, the ship it puts into a hangar or that hangar's carrier. What
// the story frees is gone at once for every call after; the operation
// finishes on the memory the freed records keep until it ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scene/allocs.h"
#include "scene/caches.h"
#include "scene/smallops.h"
#include "scene/takes.h"
#include "scene/trees.h"
#include "space/create.h"
#include "space/cutscene.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/referrers.h"
#include "space/space_fixture.h"
#include "space/takes.h"
#include "space/typesdb.h"
#include "support/logcapture.h"

namespace {

// Story object 77 is the event object of the dependants: its "SelfDestruct"
// frees the take "Take" and the object "Obj". "GetPlayerShipCutID" frees the
// cut "Cut" and starts the take "Start" on cut 603 with the instance "Inst";
// "Hangar" hands "Ship" to "Carrier".
constexpr const char* kStory = R"(
    end
.var "Cut" int 0
.var "Take" int 0
.var "Obj" int 0
.var "Ship" int 0
.var "Carrier" int 0
.var "Start" int 0
.var "Inst" int 0
.func "GetPlayerShipCutID" need 8
    getg 0
    pushw 1
    sysl "SA_FreeCutScene"
    pop
    getg 6
    c0
    pushw 603
    getg 5
    pushw 4
    sysl "SA_StartTake"
    pop
    c0
    ret
.func "Hangar" need 8
    getg 4
    getg 3
    pushw 2
    sysl "SA_StartInHangar"
    ret
.object 77
.func "SelfDestruct" need 16
    getg 1
    pushw 1
    sysl "SA_FreeTake"
    pop
    getg 2
    pushw 1
    sysl "SA_FreeObject"
    pop
    c0
    ret
)";

enum Global { kCut, kTake, kObj, kShip, kCarrier, kStart, kInst };
constexpr uint32_t kEventObject = 77;
constexpr int32_t kShipCut = 4500;

class Reentry : public SectorStoryTest {
protected:
    void SetUp() override {
        SpaceStoryTest::SetUp();
        SetUpSector(kStory, true);
        ships_[0].field[SA_TF_SHIP_CUT] = kShipCut;
    }
    void SetGlobal(Global g, int32_t value) {
        ScriptValue& var = runner_->ctx()->objects[0].variables[g];
        var.tag = VARTYPE_INTEGER;
        var.bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    }
    // A ship in the sector that depends on the object; its end is the story's.
    SectorObject* Dependant(SectorObject* on) {
        SectorObject* d = At(SA_MT_SHIP, 90000);
        d->parent = on;
        SA_NoteReference(d, on);
        d->eventObject = kEventObject;
        return d;
    }
    // A take of the sector that shares its id with a scene take, its cut of
    // two ships loaded.
    SA_Take* LoadedTake() {
        J3D_Take* scene = J3D_TakeAlloc();
        SA_Take* take = scene ? ST_CreateTake(static_cast<int32_t>(scene->id), sector_) : nullptr;
        WriteSourceCut(*folder_, 603, "path 0 4500\npath 1 4500\n");
        EXPECT_NE(take, nullptr);
        if (take) {
            EXPECT_EQ(ST_LoadCut(take, 603, take->id), 1);
        }
        return take;
    }
};

// Story code the load runs frees the cut it walks: "GetPlayerShipCutID", or
// the detail switch of a path object moved into the sector. Every later path
// is still placed, and the cut goes once the load is done.
TEST_F(Reentry, ALoadGoesOnOverTheCutTheStoryFrees) {
    TypeRecord* debris = Types(SA_MT_DEBRIS, 1);
    debris->field[SA_TF_BODY] = 20000;
    debris->field[SA_TF_DEBRIS_LEVELS] = 1;  // a field that switches its detail
    const SA_DetailSwitchFn shipped = g_SADetailSwitch;
    const struct {
        const char* what;
        const char* paths;
        SA_DetailSwitchFn detailSwitch;
    } cases[] = {
        {"player's ship", "path 0 9999\npath 1 4500\n", shipped},
        {"detail switch", "path 0 -1\npath 1 20000\n",
         [](SectorObject*, int32_t, int32_t) -> int32_t {
             SA_RunStory(0, "GetPlayerShipCutID", 0, nullptr);
             return 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSourceCut(*folder_, 602, std::string(c.paths) + "path 2 -1\n");
        SetGlobal(kCut, 602);
        g_SADetailSwitch = c.detailSwitch;
        SA_Take* take = ST_CreateTake(5, sector_);
        EXPECT_EQ(ST_LoadCut(take, 602, take->id), 1);
        g_SADetailSwitch = shipped;
        ASSERT_EQ(take->slotCount, 3);
        ASSERT_NE(take->slots[1].object, nullptr);
        EXPECT_EQ(take->slots[1].object->container, sector_);
        EXPECT_NE(take->slots[2].inst, nullptr);
        EXPECT_EQ(J3D_CutIsLoaded(602), nullptr);
        ST_RemoveTake(take);
    }
}

// "GetPlayerShipCutID" starts a take on another cut while a load walks cut
// 602: the take being loaded refuses (its load goes on), another take on the
// same cut unloads it, and the cut that take frees goes only once the load
// is done.
TEST_F(Reentry, ALoadGoesOnWhenTheStoryStartsATakeOnAnotherCut) {
    WriteSourceCut(*folder_, 602, "path 0 9999\npath 1 4500\npath 2 -1\n");
    WriteSourceCut(*folder_, 603, "path 0 -1\n");
    Inst3D* inst = B3D_AllocInst();
    ASSERT_NE(inst, nullptr);
    SetGlobal(kInst, static_cast<int32_t>(inst->id));
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "the same take" : "another take");
        J3D_Take* scene = J3D_TakeAlloc();
        SA_Take* take = ST_CreateTake(static_cast<int32_t>(scene->id), sector_);
        J3D_Take* otherScene = J3D_TakeAlloc();
        SA_Take* other = ST_CreateTake(static_cast<int32_t>(otherScene->id), sector_);
        ASSERT_NE(take, nullptr);
        ASSERT_NE(other, nullptr);
        SetGlobal(kStart, 0);
        if (!same) {
            ASSERT_EQ(ST_LoadCut(other, 602, other->id), 1);
        }
        SetGlobal(kStart, (same ? take : other)->id);
        EXPECT_EQ(ST_LoadCut(take, 602, take->id), 1);
        EXPECT_EQ(take->cutId, 602);
        ASSERT_EQ(take->slotCount, 3);
        ASSERT_NE(take->slots[1].object, nullptr);
        EXPECT_EQ(take->slots[1].object->container, sector_);
        EXPECT_NE(take->slots[2].inst, nullptr);
        EXPECT_EQ(other->cutId, same ? 0 : 603);
        EXPECT_EQ(J3D_CutIsLoaded(602) != nullptr, same);
        SetGlobal(kStart, 0);
        ST_RemoveTake(take);
        ST_RemoveTake(other);
        J3D_TakeFree(scene);
        J3D_TakeFree(otherScene);
    }
    B3D_InstFree(inst);
}

// A dependant of a path object frees the take while the unload of that
// take unlinks the object: the take is freed once, with its scene take, and
// unloaded to the end. While the take's removal unloads it, the take is gone
// already: the story's free finds none and leaves the scene take alone.
TEST_F(Reentry, ATakeFreedByItsOwnUnloadGoesOnce) {
    const struct {
        const char* what;
        void (*end)(SA_Take*);
        bool sceneTakeGoes;
    } cases[] = {{"unload", ST_UnloadCut, true}, {"remove", ST_RemoveTake, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SA_Take* take = LoadedTake();
        ASSERT_NE(take, nullptr);
        ASSERT_EQ(take->slotCount, 2);
        const int32_t id = take->id;
        const uint32_t first = take->slots[0].object->id, second = take->slots[1].object->id;
        Dependant(take->slots[0].object);
        SetGlobal(kTake, id);
        c.end(take);
        EXPECT_EQ(ST_FindTake(id), nullptr);
        J3D_Take* scene = J3D_TakeFind(static_cast<uint32_t>(id));
        EXPECT_EQ(scene == nullptr, c.sceneTakeGoes);
        J3D_TakeFree(scene);
        EXPECT_EQ(SA_LookupObject(first), nullptr);
        EXPECT_EQ(SA_LookupObject(second), nullptr);
    }
}

// A ship handed to a carrier leaves its sector, which ends its dependant:
// that dependant's story frees the carrier (a dock, which would put the ship
// out at once) or the ship itself (a gate, which would queue it). Either is
// gone at once: the start is refused, and a ship whose carrier went is back
// in its sector.
TEST_F(Reentry, AHangarStartOutlivesTheStoryFreeingItsShipOrCarrier) {
    Types(SA_MT_DOCK, 1);
    Types(SA_MT_GATE, 1);
    const struct {
        int16_t carrier;
        bool freeShip;
    } cases[] = {{SA_MT_DOCK, false}, {SA_MT_GATE, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.carrier);
        runner_->answers.clear();
        SectorObject* ship = At(SA_MT_SHIP, 0);
        SectorObject* carrier = At(c.carrier, 50000);
        carrier->flags |= SA_FLAG_HOLDER;
        const uint32_t shipId = ship->id, carrierId = carrier->id;
        Dependant(ship);
        SetGlobal(kObj, Id(c.freeShip ? ship : carrier));
        SetGlobal(kShip, Id(ship));
        SetGlobal(kCarrier, Id(carrier));
        runner_->Start(0, "Hangar");
        SE_RunAllTasks();
        EXPECT_EQ(Results(), (std::vector<int32_t>{0}));
        EXPECT_EQ(SA_LookupObject(shipId), c.freeShip ? nullptr : ship);
        EXPECT_EQ(SA_LookupObject(carrierId), c.freeShip ? carrier : nullptr);
        if (!c.freeShip) {
            EXPECT_EQ(ship->container, sector_);
        }
    }
}

// What a story frees inside a pass (here the "SelfDestruct" of a dependant
// that a kill runs) is gone at once, for every call after the free. Object
// 77 frees "F" and asks for its event object; 78 frees "F" and starts "B" in
// it; 79 frees the running take "Take" and asks its remaining time, frees
// the loaded cut "Cut", loads it again and starts "Take2" on it, keeping
// the answer in "Ended".
constexpr const char* kFreeingStory = R"(
    end
.var "F" int 0
.var "B" int 0
.var "K" int 0
.var "Event" int 0
.var "Take" int 0
.var "Cut" int 0
.var "Take2" int 0
.var "Inst" int 0
.var "Left" int 0
.var "Ended" int 0
.func "Kill" need 8
    c0
    getg 2
    pushw 2
    sys "SA_KillObject"
    ret
.func "Start" need 8
    getg 7
    c0
    pushw 801
    getg 4
    pushw 4
    sys "SA_StartTake"
    ret
.object 77
.func "SelfDestruct" need 8
    getg 0
    pushw 1
    sys "SA_FreeObject"
    pop
    getg 0
    pushw 1
    sys "SA_GetEventObject"
    setg 3
    pop
    c0
    ret
.object 78
.func "SelfDestruct" need 8
    getg 0
    pushw 1
    sys "SA_FreeObject"
    pop
    getg 0
    getg 1
    pushw 2
    sys "SA_StartObjectInSpace"
    pop
    c0
    ret
.object 79
.func "SelfDestruct" need 8
    getg 4
    pushw 1
    sys "SA_FreeTake"
    pop
    getg 4
    pushw 1
    sys "SA_GetTakeRemainingTime"
    setg 8
    pop
    getg 5
    pushw 1
    sys "SA_FreeCutScene"
    pop
    getg 5
    pushw 1
    sys "SA_LoadCutScene"
    pop
    getg 7
    c0
    getg 5
    getg 6
    pushw 4
    sys "SA_StartTake"
    setg 9
    pop
    c0
    ret
)";

enum FreeingGlobal { kF, kB, kK, kEvent, kRunning, kFreedCut, kOnNewLoad, kStartInst, kLeft, kEnded };

class FreedAtOnce : public SectorStoryTest {
protected:
    void SetUp() override {
        SpaceStoryTest::SetUp();
        SetUpSector(kFreeingStory);
    }
    void Set(FreeingGlobal g, int32_t value) {
        ScriptValue& var = runner_->ctx()->objects[0].variables[g];
        var.tag = VARTYPE_INTEGER;
        var.bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    }
    int32_t Get(FreeingGlobal g) const { return runner_->ctx()->objects[0].variables[g].i; }
    // Kills "K" through the story, which ends its dependant, whose event
    // object runs its "SelfDestruct"; then a frame.
    void KillWithDependant(uint32_t eventObject) {
        SectorObject* k = At(SA_MT_SHIP, 70000);
        SectorObject* d = At(SA_MT_SHIP, 90000);
        d->parent = k;
        d->eventObject = eventObject;
        Set(kK, Id(k));
        runner_->Start(0, "Kill");
        Frame(10);
    }
    // A take of the sector with the scene engine's take of its id.
    int32_t NewTake() {
        J3D_Take* scene = J3D_TakeAlloc();
        SA_Take* take = scene ? ST_CreateTake(static_cast<int32_t>(scene->id), sector_) : nullptr;
        EXPECT_NE(take, nullptr);
        return take ? take->id : 0;
    }
};

TEST_F(FreedAtOnce, AFreedObjectHasNoEventObject) {
    SectorObject* f = At(SA_MT_SHIP, 0);
    f->eventObject = 55;
    const int32_t id = Id(f);
    Set(kF, id);
    Set(kEvent, -1);
    LogCapture log;
    KillWithDependant(77);
    EXPECT_EQ(Get(kEvent), 0);
    EXPECT_TRUE(log.Contains("SA_FindObjectByID(" + std::to_string(id) + ")"));
    EXPECT_EQ(SA_LookupObject(static_cast<uint32_t>(id)), nullptr);
}

TEST_F(FreedAtOnce, NothingIsStartedInAFreedContainer) {
    SectorObject* f = At(SA_MT_SHIP, 0);
    SectorObject* b = At(SA_MT_SHIP, 30000);
    const uint32_t fId = f->id, bId = b->id;
    Set(kF, Id(f));
    Set(kB, Id(b));
    KillWithDependant(78);
    EXPECT_EQ(SA_LookupObject(fId), nullptr);
    ASSERT_EQ(SA_LookupObject(bId), b);
    EXPECT_EQ(b->container, sector_);
    EXPECT_FALSE(b->flags & SA_FLAG_KILLED);
}

TEST_F(FreedAtOnce, AFreedTakeIsGoneAndACutLoadedAgainIsTheNewLoads) {
    WriteSourceCut(*folder_, 602,
                   "path 0 -1\n  key 0x800 5000 0 0 0 0 0 0 0.25\n  key 0x800 -1 65536 0 0 0 0 0 0.25\n");
    Inst3D* inst = B3D_AllocInst();
    ASSERT_NE(inst, nullptr);
    const int32_t running = NewTake(), onNewLoad = NewTake();
    Set(kRunning, running);
    Set(kOnNewLoad, onNewLoad);
    Set(kStartInst, static_cast<int32_t>(inst->id));
    Set(kFreedCut, 602);
    ASSERT_NE(J3D_GetCut(602), nullptr);
    runner_->Start(0, "Start");
    Frame(10);
    ASSERT_GT(J3D_TakeGetRemainingTime(J3D_TakeFind(static_cast<uint32_t>(running))), 0);
    Set(kLeft, -1);
    KillWithDependant(79);
    EXPECT_EQ(Get(kLeft), 0);
    EXPECT_EQ(ST_FindTake(running), nullptr);
    EXPECT_EQ(J3D_TakeFind(static_cast<uint32_t>(running)), nullptr);
    EXPECT_EQ(Results(), (std::vector<int32_t>{0, 1}));  // the kill, and the freed take's start
    // The new load of cut 602 stays, and the take on it plays to its end.
    EXPECT_NE(J3D_CutIsLoaded(602), nullptr);
    EXPECT_EQ(Get(kEnded), 0);
    for (int i = 0; i < 10 && Get(kEnded) == 0; ++i) Frame(1000);
    EXPECT_EQ(Get(kEnded), 1);
    B3D_InstFree(inst);
}

}  // namespace
