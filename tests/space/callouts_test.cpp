// Story code that an operation runs frees what the operation still holds: the
// object it switches or places, or only that object's instance (the scene
// engine's "B3D_InstFree"). The operation finds its object again after each
// call-out and stops when it is gone or has no instance; an object left
// without an instance stays in play.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scene/allocs.h"
#include "scene/records.h"
#include "scene/state.h"
#include "script/callouts.h"
#include "space/detail.h"
#include "space/kill.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/referrers.h"
#include "space/space_fixture.h"
#include "space/typesdb.h"

namespace {

constexpr int32_t kEventObject = 77;
constexpr int32_t kStationCut = 700;
constexpr int32_t kPartBody = 4001;
constexpr int32_t kFar = 1000000;

// Globals: the object "SA_FreeObject" frees and the instance "B3D_InstFree"
// frees when object 77's "SelfDestruct" runs (each once), the dock and the
// hub the placement calls name.
enum Global { kFreeObject, kFreeInst, kDock, kHub };

std::string Story() {
    return R"(
    end
.var "FreeObject" int 0
.var "FreeInst" int 0
.var "Dock" int 0
.var "Hub" int 0
.func "PosAndRot" need 16
    c0
    c0
    c0
    pushl 1000000
    c0
    c0
    pushw 6
    mkarray
    getg 2
    pushw 2
    sysl "SA_SetPosAndRot"
    ret
.func "Connect" need 8
    pushw 100
    getg 3
    pushw 2
    sysl "SA_CreateFactoryConnections"
    ret
.object 77
.func "SelfDestruct" need 8
    getg 0
    jf instance
    getg 0
    pushw 1
    sysl "SA_FreeObject"
    pop
    c0
    setg 0
    pop
instance:
    getg 1
    jf done
    getg 1
    pushw 1
    sysl "B3D_InstFree"
    pop
    c0
    setg 1
    pop
done:
    c0
    ret
)";
}

class CallOuts : public SpaceStoryTest {
protected:
    void SetUp() override {
        SpaceStoryTest::SetUp();
        SetUpStory(Story(), true);
    }
    void Set(Global g, int32_t value) {
        ScriptValue& var = runner_->ctx()->objects[0].variables[g];
        var.tag = VARTYPE_INTEGER;
        var.bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    }
    // A sector whose space scene has a camera at the origin.
    SectorObject* SectorWithCamera() {
        SectorObject* sector = New(SA_MT_SECTOR);
        Scene3D* scene = B3D_SceneAlloc();
        B3D_SceneLinkInst(scene, B3D_CameraAlloc());
        O_Sector(sector)->spaceScene = scene;
        return sector;
    }
};

// A dock that switches its detail, its station cut two ship parts, switched
// to detailed near the camera; the first part tells the story when the dock
// turns plain again. Every operation that turns it plain meets a story that
// frees the dock, or only its instance, in that part's "SelfDestruct".
TEST_F(CallOuts, TheDetailSwitchAndTheSettersStopWhenTheStoryFreesTheObject) {
    Types(SA_MT_SHIP, 1)->field[SA_TF_BODY] = kPartBody;
    Types(SA_MT_DOCK, 1)->field[SA_TF_STATION_CUT] = kStationCut;
    TestCut cut(kStationCut, 2);
    std::vector<J3D_MotionKey> turns(2);
    for (int32_t i = 0; i < 2; ++i) {
        cut.Keys(i, {1000 * (i + 1)});
        cut.path(i).reference = kPartBody;
        cut.path(i).rotCount = 1;
        cut.path(i).rotKeys = &turns[static_cast<size_t>(i)];
    }
    SectorObject* sector = SectorWithCamera();
    enum Op { kPlainSwitch, kSetPos, kSetRot, kSetDirection, kSetPosAndRot, kFactoryConnections };
    const struct Case {
        const char* name;
        Op op;
        bool instanceOnly;
    } cases[] = {
        {"the forced plain switch, the dock freed", kPlainSwitch, false},
        {"the forced plain switch, its instance freed", kPlainSwitch, true},
        {"placed far away, the dock freed", kSetPos, false},
        {"placed far away, its instance freed", kSetPos, true},
        {"turned, the dock freed", kSetRot, false},
        {"turned, its instance freed", kSetRot, true},
        {"directed, the dock freed", kSetDirection, false},
        {"directed, its instance freed", kSetDirection, true},
        {"\"SA_SetPosAndRot\", the dock freed", kSetPosAndRot, false},
        {"\"SA_SetPosAndRot\", its instance freed", kSetPosAndRot, true},
        {"\"SA_CreateFactoryConnections\", the dock freed", kFactoryConnections, false},
        {"\"SA_CreateFactoryConnections\", its instance freed", kFactoryConnections, true},
    };
    for (const Case& c : cases) {
        SectorObject* hub = New(SA_MT_DOCK);
        Into(sector, hub);
        SectorObject* dock = New(SA_MT_DOCK);
        dock->flags2 |= SA_FLAG2_DETAIL;
        dock->size = 1000;
        dock->instance->pos = QelVector{0, 0, 500, 0};
        Into(sector, dock);
        O_DockData(dock)->connectionParent = hub;
        SA_NoteReference(dock, hub);
        ASSERT_EQ(O_DetailSwitch(dock, 0, 0), 1) << c.name;
        std::vector<SectorObject*> parts;
        for (SectorObject* o = SA_ListFirst(O_GetChildList(sector)); o; o = SA_ListNext(o))
            if (o->parent == dock) parts.push_back(o);
        ASSERT_EQ(parts.size(), 2u) << c.name;
        parts[0]->eventObject = kEventObject;
        const uint32_t id = dock->id, told = parts[0]->id;
        Set(c.instanceOnly ? kFreeInst : kFreeObject,
            static_cast<int32_t>(c.instanceOnly ? dock->instance->id : dock->id));
        Set(kDock, static_cast<int32_t>(id));
        Set(kHub, static_cast<int32_t>(hub->id));
        switch (c.op) {
            case kPlainSwitch: EXPECT_EQ(O_DetailSwitch(dock, 1, 0), 1) << c.name; break;
            case kSetPos: O_SetPos(dock, 0, 0, kFar); break;
            case kSetRot: O_SetRot(dock, 100, 200, 300); break;
            case kSetDirection: O_SetDirection(dock, 0, 65536, 65536); break;
            case kSetPosAndRot: runner_->Start(0, "PosAndRot"); break;
            case kFactoryConnections: runner_->Start(0, "Connect"); break;
        }
        if (c.instanceOnly) {
            // It stays in play without one.
            ASSERT_EQ(SA_LookupObject(id), dock) << c.name;
            EXPECT_EQ(dock->instance, nullptr) << c.name;
        } else {
            EXPECT_EQ(SA_LookupObject(id), nullptr) << c.name;
        }
        // The told part lost its parent and stays; the other was killed.
        ASSERT_NE(SA_LookupObject(told), nullptr) << c.name;
        EXPECT_EQ(SA_LookupObject(told)->parent, nullptr) << c.name;
        EXPECT_TRUE(parts[1]->flags & SA_FLAG_KILLED) << c.name;
        SA_FreeAllObjects(&root_);
        sector = SectorWithCamera();
    }
    cut.Unload();
}

// A debris field below its threshold, far from the camera, steps down to the
// smaller type its type names; its dependant's "SelfDestruct" frees the
// instance ID handed out next, the one a replacement made before the story
// would have had. The field ends with a live instance of the smaller type.
TEST_F(CallOuts, AFieldSteppingDownMakesItsReplacementAfterTheStory) {
    TypeRecord* fields = Types(SA_MT_DEBRIS, 2);
    fields[0].field[SA_TF_DEBRIS_LEVELS] = 5;
    fields[0].field[SA_TF_DEBRIS_NEXT_BODY] = 701;  // the body of type 1
    fields[1].field[SA_TF_BODY] = 701;
    SectorObject* sector = SectorWithCamera();
    SectorObject* field = New(SA_MT_DEBRIS, 0);
    ASSERT_TRUE(field->flags2 & SA_FLAG2_DETAIL);
    SA_SetDensity(field, 2);
    field->size = 1000;
    field->instance->pos = QelVector{0, 0, kFar, 0};
    field->flags2 |= SA_FLAG2_DETAILED;
    field->instance->flags |= SA_DETAILED_INST_FLAGS;
    Into(sector, field);
    SectorObject* dependant = New(SA_MT_SHIP);
    Into(sector, dependant);
    dependant->parent = field;
    SA_NoteReference(dependant, field);
    dependant->eventObject = kEventObject;
    const uint32_t id = field->id, oldInstance = field->instance->id;
    Set(kFreeInst, static_cast<int32_t>(g_B3DState->instTable->keyCounter + 1));
    EXPECT_EQ(O_DetailSwitch(field, 0, 0), 1);
    ASSERT_EQ(SA_LookupObject(id), field);
    EXPECT_EQ(field->subType, 1);
    ASSERT_NE(field->instance, nullptr);
    EXPECT_EQ(B3D_InstFind(field->instance->id), field->instance);
    EXPECT_EQ(B3D_InstFind(oldInstance), nullptr);
    EXPECT_FALSE(field->flags2 & SA_FLAG2_DETAILED);
    EXPECT_FALSE(field->instance->flags & SA_DETAILED_INST_FLAGS);
    EXPECT_EQ(dependant->parent, nullptr);  // told, and no longer its part
}

}  // namespace
