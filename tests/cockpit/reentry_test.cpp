// Story code that the cockpit's operations run frees what they hold: the
// cockpit, its ship or target or only their instances, the sector, the
// cameras and scenes the HUD draws with, an impact's weapon. What the story
// frees is gone at once; the operation goes on without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cockpit/effects_fixture.h"
#include "cockpit/markers.h"
#include "cockpit/panel_fixture.h"
#include "cockpit/scenes.h"
#include "cockpit/syscall.h"
#include "cockpit/ticker.h"
#include "cockpit/tracking.h"
#include "cockpit/update.h"
#include "scene/bodyrecord.h"
#include "scene/calls.h"
#include "scene/instcoll.h"
#include "scene/trees.h"
#include "script/modules.h"
#include "space/callnames.h"
#include "space/collisions.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/referrers.h"
#include "space/syscall.h"
#include "support/script_run.h"
#include "tools/lib/bodyconv.h"

namespace {

constexpr int32_t kOne = 65536;
constexpr uint32_t kEventObject = 77;
constexpr int32_t kModelBody = 12;

// Object 77 is the event object of a dependant and of the effects' wrecks
// and debris: each of its functions frees the object "Victim" and the
// instance "Inst" (through the scene engine's call), and is heard.
std::string EffectStory() {
    const std::string body =
        "    getg 0\n    pushw 1\n    sysl \"SA_FreeObject\"\n    pop\n"
        "    getg 1\n    pushw 1\n    sysl \"B3D_InstFree\"\n    pop\n"
        "    c0\n    sys \"T_Now\"\n    pop\n    c0\n    ret\n";
    std::string s = "    end\n.var \"Victim\" int 0\n.var \"Inst\" int 0\n.object 77\n";
    for (const char* name : {"SelfDestruct", "CreateWreck", "CreateDebris"})
        s += ".func \"" + std::string(name) + "\" need 16\n" + body;
    return s;
}

// The effects over a space module whose story may free objects.
class EffectCallouts : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        saved_ = g_SEContext;
        runner_ = std::make_unique<StoryRunner>();
        g_SEContext = runner_->ctx();
        root_.moduleNumber = SB_RegisterEngineModule(runner_->ctx(), SA_SysCall, SA_GetCallNames(),
                                                     SA_ReturnIntCallback, nullptr, nullptr);
        SB_RegisterEngineModule(runner_->ctx(), B3D_SysCall, B3D_GetCallNames(), nullptr, nullptr, nullptr);
        ASSERT_TRUE(runner_->Load(EffectStory()));
    }
    void TearDown() override {
        EO_FreeExplosions();
        EO_FreeEffects();
        SA_FreeAllObjects(&root_);
        runner_.reset();
        g_SEContext = saved_;
        EffectsTest::TearDown();
    }
    // What the story frees: an object, an instance (0 for none).
    void Victim(const SectorObject* o, const Inst3D* inst = nullptr) {
        SV_AssignInt(&runner_->ctx()->objects[0].variables[0], o ? static_cast<int32_t>(o->id) : 0);
        SV_AssignInt(&runner_->ctx()->objects[0].variables[1], inst ? static_cast<int32_t>(inst->id) : 0);
    }
    // A ship in the sector whose end is told to the story: it depends on `on`.
    SectorObject* Dependant(SectorObject* on) {
        SectorObject* d = Place(SA_MT_SHIP, 0, kOne, {0, 0, 90000, 0});
        d->parent = on;
        SA_NoteReference(d, on);
        d->eventObject = kEventObject;
        return d;
    }

    // A small triangle: the body that collision models are made on.
    static std::string ModelBody() {
        std::string text, error;
        EXPECT_TRUE(Tool_ModelToTextBody("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", &text, &error)) << error;
        return text;
    }
    // The object with a collision model of its size around its instance.
    static SectorObject* Modelled(SectorObject* o) {
        Inst3D* inst = o->instance;
        EXPECT_EQ(B3D_InstSetBody(inst, kModelBody), 1);
        inst->totalRadius = inst->size;
        EXPECT_EQ(B3D_CollBuildModelOcta(inst, inst->size, inst->size, inst->size), 1);
        return o;
    }

    std::unique_ptr<StoryRunner> runner_;

private:
    SE_Context* saved_ = nullptr;
};

// An impact that pushes breaks the reference object up at once: its unlink
// tells a dependant, whose story frees the weapon. The impact keeps no push
// object then, and its later push part moves nothing.
TEST_F(EffectCallouts, AWeaponFreedWhileItsImpactStartsIsNotItsPush) {
    ASSERT_EQ(Effects("5 EDF_NONE 0 1.0\n  EEDF_BREAKUP 0 NULL 1 1 0 0 0 0 0 0 0 0 0\n"
                      "  EEDF_PUSH 0 NULL 1 1 0 0 0 0 0 0 0 0 100\n"),
              1);
    Types(SA_MT_BULLET, 1)->field[SA_TF_BULLET_IMPACT_EFFECT] = 5;
    Types(SA_MT_SHIP, 1)->field[SA_TF_CLASS] = 1;  // pushed
    SectorObject* ship = Place(SA_MT_SHIP, 0, 10 * kOne, {1000, 0, 0, 0});
    SectorObject* bullet = Place(SA_MT_BULLET, 0, kOne, {1100, 0, 0, 0});
    bullet->speed = 800000;
    SectorObject* player = Place(SA_MT_SHIP, 0, kOne, {0, 0, 50000, 0});
    root_.game.playerObject = player;
    Dependant(player);
    Victim(bullet);
    const uint32_t bulletId = bullet->id;
    SetClock(1000);
    EXPECT_EQ(EO_CollisionEffect(bullet, ship), 1);
    EXPECT_EQ(SA_LookupObject(bulletId), nullptr);
    ObjectEffect* impact = EO_FirstEffect();
    ASSERT_NE(impact, nullptr);
    EXPECT_EQ(impact->object, ship);
    EXPECT_EQ(impact->pushObject, nullptr);
    Frame(200);
    EXPECT_EQ(ship->drift[0], 0);
    EXPECT_EQ(ship->drift[2], 0);
}

// The wreck and debris parts tell the story as they end, and a carrier
// whose effects ended is unlinked, which tells its dependants: the story
// frees the object the effect plays on, the object it pushes, or only the
// instance of either. The freed is gone at once and the effects play on.
TEST_F(EffectCallouts, AWreckDebrisOrCarrierEndMayFreeTheObjectsOfTheEffect) {
    const struct {
        const char* what;
        const char* part;
        bool carrier;  // the effect plays on a carrier with a dependant
    } parts[] = {
        {"debris", "EEDF_DEBRIS 0 NULL 1 1 0 0 0 0 0 0 0 0 0", false},
        {"debris and wreck", "EEDF_DEBRIS|EEDF_WRECK 0 NULL 1 1 0 0 0 0 0 0 0 0 0", false},
        {"timed wreck", "EEDF_TIMEOUT|EEDF_WRECK 0 NULL 1 1 100 0 0 0 0 0 0 0 0", false},
        {"carrier's end", "EEDF_TIMEOUT 0 NULL 1 1 100 0 0 0 0 0 0 0 0", true},
    };
    enum class Freed { kObject, kObjectInstance, kPush, kPushInstance };
    Types(SA_MT_SHIP, 1)->field[SA_TF_CLASS] = 1;
    for (const auto& p : parts) {
        for (const Freed what : {Freed::kObject, Freed::kObjectInstance, Freed::kPush, Freed::kPushInstance}) {
            SCOPED_TRACE(std::string(p.what) + " frees " + std::to_string(static_cast<int>(what)));
            ASSERT_EQ(Effects("5 EDF_NONE 0 1.0\n  " + std::string(p.part) + "\n"), 1);
            SectorObject* object = Place(p.carrier ? EO_CARRIER_MAIN_TYPE : SA_MT_SHIP, 0, kOne, {0, 0, 1000, 0});
            SectorObject* push = Place(SA_MT_SHIP, 0, kOne, {0, 0, 5000, 0});
            if (p.carrier) Dependant(object);
            const uint32_t objectId = object->id, pushId = push->id;
            const uint32_t objectInst = object->instance->id, pushInst = push->instance->id;
            switch (what) {
                case Freed::kObject: Victim(object); break;
                case Freed::kObjectInstance: Victim(nullptr, object->instance); break;
                case Freed::kPush: Victim(push); break;
                case Freed::kPushInstance: Victim(nullptr, push->instance); break;
            }
            runner_->calls.clear();
            SetClock(1000);
            EO_AddObjectEffect(1, 1, 5, object, push, static_cast<int32_t>(kEventObject), 0, nullptr, 0, nullptr);
            for (int i = 0; i < 3; ++i) Frame(100);
            EXPECT_FALSE(runner_->calls.empty());  // heard
            EXPECT_EQ(SA_LookupObject(objectId) != nullptr, what != Freed::kObject);
            EXPECT_EQ(SA_LookupObject(pushId) != nullptr, what != Freed::kPush);
            EXPECT_EQ(B3D_InstFind(objectInst) != nullptr, what != Freed::kObject && what != Freed::kObjectInstance);
            EXPECT_EQ(B3D_InstFind(pushInst) != nullptr, what != Freed::kPush && what != Freed::kPushInstance);
            for (ObjectEffect* e = EO_FirstEffect(); e; e = e->next) {
                EXPECT_TRUE(!e->object || SA_LookupObject(e->object->id) == e->object);
                EXPECT_TRUE(!e->pushObject || SA_LookupObject(e->pushObject->id) == e->pushObject);
            }
            EO_FreeObjectEffects();
            SA_FreeAllObjects(&root_);
            sector_ = New(SA_MT_SECTOR);
            O_Sector(sector_)->spaceScene = scene_;
        }
    }
}

// A kill whose destruction plays a debris part at once tells the story
// (the kill's extra word is the event object), which frees the object being
// killed, only its instance, its sector or its killer. The kill ends on what
// is left: a freed object is gone, one without an instance dies without its
// sound and leaves play with the frame's deletion.
TEST_F(EffectCallouts, AKillGoesOnWithoutWhatTheDestructionsStoryFreed) {
    ASSERT_EQ(Effects("5 EDF_NONE 0 1.0\n  EEDF_DEBRIS 0 NULL 1 1 0 0 0 0 0 0 0 0 0\n"), 1);
    Types(SA_MT_SHIP, 1)->field[SA_TF_SHIP_EXPLOSION_EFFECT] = 5;
    enum class Freed { kObject, kInstance, kSector, kKiller };
    for (const Freed what : {Freed::kObject, Freed::kInstance, Freed::kSector, Freed::kKiller}) {
        SCOPED_TRACE(static_cast<int>(what));
        SectorObject* ship = Place(SA_MT_SHIP, 0, kOne, {0, 0, 1000, 0});
        SectorObject* killer = Place(SA_MT_SHIP, 0, kOne, {0, 0, 90000, 0});
        const uint32_t id = ship->id, sectorId = sector_->id;
        switch (what) {
            case Freed::kObject: Victim(ship); break;
            case Freed::kInstance: Victim(nullptr, ship->instance); break;
            case Freed::kSector: Victim(sector_); break;
            case Freed::kKiller: Victim(killer); break;
        }
        runner_->calls.clear();
        Played().clear();
        SS_KillObject(ship, 0, killer, static_cast<int32_t>(kEventObject));
        EXPECT_FALSE(runner_->calls.empty());  // heard
        const bool gone = what == Freed::kObject || what == Freed::kSector;
        EXPECT_EQ(SA_LookupObject(id) == nullptr, gone);
        if (!gone) {
            EXPECT_TRUE(ship->flags & SA_FLAG_KILLED);
        }
        EXPECT_EQ(Played().empty(), what != Freed::kKiller);  // no sound without the ship's instance
        SA_DeleteKilledObjects();
        EXPECT_EQ(SA_LookupObject(id), nullptr);
        EO_FreeObjectEffects();
        SA_FreeAllObjects(&root_);
        EXPECT_EQ(SA_LookupObject(sectorId), nullptr);
        sector_ = New(SA_MT_SECTOR);
        O_Sector(sector_)->spaceScene = scene_;
    }
}

// An impact in the collision pass breaks the reference object up: its
// unlink tells a dependant, not through the pass's own callbacks, and that
// story frees the instance of the hit ship or of another ship of a later
// pair. The pass sees that a story ran: every later pair checks its objects,
// and one left without an instance is skipped.
TEST_F(EffectCallouts, APassGoesOnAfterAnImpactsStoryFreedAnInstance) {
    ASSERT_EQ(Effects("5 EDF_NONE 0 1.0\n  EEDF_BREAKUP 0 NULL 1 1 0 0 0 0 0 0 0 0 0\n"
                      "  EEDF_PUSH 0 NULL 1 1 0 0 0 0 0 0 0 0 100\n"),
              1);
    Types(SA_MT_BULLET, 1)->field[SA_TF_BULLET_IMPACT_EFFECT] = 5;
    game_.Write("v/00012.bod", ModelBody());
    for (const bool hit : {true, false}) {
        SCOPED_TRACE(hit ? "the hit ship's instance" : "a later pair's instance");
        // In the pass's order: the ship, the bullet in it, a ship beside it.
        SectorObject* ship = Modelled(Place(SA_MT_SHIP, 0, 4000, {0, 0, 0, 0}));
        SectorObject* bullet = Modelled(Place(SA_MT_BULLET, 0, 1000, {0, 0, 500, 0}));
        SectorObject* beside = Modelled(Place(SA_MT_SHIP, 0, 4000, {0, 0, 3000, 0}));
        bullet->speed = 800000;
        SectorObject* player = Place(SA_MT_SHIP, 0, kOne, {0, 0, 5000000, 0});
        root_.game.playerObject = player;
        Dependant(player);
        SectorObject* freed = hit ? ship : beside;
        Victim(nullptr, freed->instance);
        runner_->calls.clear();
        SetClock(1000);
        S_CheckCollisions(sector_);
        EXPECT_FALSE(runner_->calls.empty());  // heard
        EXPECT_EQ(freed->instance, nullptr);
        EXPECT_EQ(SA_LookupObject(freed->id), freed);  // in play without one
        EO_FreeObjectEffects();
        SA_FreeAllObjects(&root_);
        sector_ = New(SA_MT_SECTOR);
        O_Sector(sector_)->spaceScene = scene_;
    }
    // The store keeps the model body it loaded.
    while (B3DListNode* n = B3D_ListFirst(&g_B3DState->bodies)) B3D_FreeBody(reinterpret_cast<Body3D*>(n));
}

// ---------------------------------------------------------------- the HUD's notices

// What a notice's story frees, through which call.
enum class Freed { kCockpit, kShip, kShipInstance, kTarget, kTargetInstance, kSector, kSectorCamera, kCockpitScene };

struct FreeCase {
    Freed what;
    const char* name;
    const char* call;
};
constexpr FreeCase kFrees[] = {
    {Freed::kCockpit, "the cockpit", "INS_CockpitFree"},
    {Freed::kShip, "the ship", "SA_FreeObject"},
    {Freed::kShipInstance, "the ship's instance", "B3D_InstFree"},
    {Freed::kTarget, "the target", "SA_FreeObject"},
    {Freed::kTargetInstance, "the target's instance", "B3D_InstFree"},
    {Freed::kSector, "the sector", "SA_FreeObject"},
    {Freed::kSectorCamera, "the sector camera", "B3D_CameraFree"},
    {Freed::kCockpitScene, "the cockpit scene", "B3D_SceneFree"},
};

// The notices of a frame's cockpit update, each with the state that has it told.
enum class Notice { kAlert, kScannerRange, kKnown, kHudInfo, kTargetLost, kTargetLock, kLaserRange, kLaserLow };
struct NoticeCase {
    Notice notice;
    const char* event;
    int32_t object;  // the story object told
};
constexpr int32_t kShipEvents = 40, kTargetEvents = 41;
constexpr NoticeCase kNotices[] = {
    {Notice::kAlert, "NotifyAlert", INS_STORY_OBJECT},
    {Notice::kScannerRange, "GetScannerRange", kShipEvents},
    {Notice::kKnown, "SetKnown", kTargetEvents},
    {Notice::kHudInfo, "GetHUDInfo", INS_STORY_OBJECT},
    {Notice::kTargetLost, "NotifyTargetLost", INS_STORY_OBJECT},
    {Notice::kTargetLock, "NotifyTargetLock", INS_STORY_OBJECT},
    {Notice::kLaserRange, "NotifyIntoLaserRange", INS_STORY_OBJECT},
    {Notice::kLaserLow, "NotifyLaserLow", INS_STORY_OBJECT},
};

// The story: the notice frees the record "Id" names through the call and is
// heard ("T_Now"); the ship's range answer is "Range" (the known target is
// listed within it).
std::string NoticeStory(const NoticeCase& n, const FreeCase& f) {
    std::string s = "    end\n.var \"Id\" int 0\n.var \"Range\" int 0\n";
    const auto range = [](const std::string& body) {
        return ".object " + std::to_string(kShipEvents) + "\n.func \"GetScannerRange\" need 16\n" + body +
               "    getg 1\n    ret\n";
    };
    const std::string body = "    getg 0\n    pushw 1\n    sys \"" + std::string(f.call) +
                             "\"\n    pop\n    c0\n    sys \"T_Now\"\n    pop\n";
    if (n.notice == Notice::kScannerRange) return s + range(body);
    s += range("");
    s += ".object " + std::to_string(n.object) + "\n.func \"" + n.event + "\" need 16\n" + body + "    c0\n    ret\n";
    return s;
}

// A cockpit over a sector with the ship it is bound to and an enemy target
// in laser reach, drawing every HUD step, and a story that may call the
// cockpit's, the space module's and the scene engine's calls.
class HudCallouts : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        Texture(INS_TARGET_TEXTURE, 64, 64);
        Texture(INS_RADAR_TEXTURE, 65, 65);
        Texture(INS_MARKER_TEXTURE, 64, 64);
        // The ship's gun reaches 200,000; its laser runs low.
        TypeRecord* type = SA_GetTypeRecord(SA_MT_SHIP, 0);
        type->field[SA_TF_SHIP_TURRET_COUNT] = 1;
        type->field[SA_TF_SHIP_LASER_POWER_MAX] = 1000;
        TypeRecord* bullet = Types(SA_MT_BULLET, 1);
        bullet->field[SA_TF_BULLET_SPEED] = 100000;
        bullet->field[SA_TF_BULLET_LIFETIME] = 2000;
        Types(SA_MT_LASER, 1);
        engine_ = g_SEContext;
        // The fixture's world goes: each case builds its own.
        SA_FreeAllObjects(&root_);
        INS_ClearAllCockpits(g_CockpitSystem);
        c_ = nullptr;
    }
    void TearDown() override {
        Clear();
        PanelTest::TearDown();
    }

    void Build(const NoticeCase& n) {
        sector_ = New(SA_MT_SECTOR);
        ship_ = Placed(New(SA_MT_SHIP), 0);
        ship_->eventObject = kShipEvents;
        O_ShipData(ship_)->laserEnergy = 50 * 1000;  // 5%
        SectorObject* laser = New(SA_MT_LASER);
        laser->instance = B3D_AllocInst();
        SA_NoteInstance(laser, laser->instance);
        Qel_MatIdentity(&laser->instance->matrix);
        Into(ship_, laser);
        target_ = Placed(New(SA_MT_SHIP), 150000);
        target_->group = 3;
        O_RelationWords(ship_)->foeMask |= 1u << 3;
        c_ = AddCockpit();
        c_->refObject = c_->cockpitRefObject = ship_;
        c_->sectorSpace = sector_;
        c_->viewMode = 1;  // with the overlay and the markers
        c_->monitorNumber = 0;
        c_->trackedObject = target_;
        c_->trackingMode = INS_TRACK_LOCKED;
        Camera3D* camera = B3D_CameraAlloc();
        camera->aspect[0] = camera->aspect[1] = QEL_FIX_ONE;
        camera->focus = 16384;
        c_->sectorCamera = camera->inst.id;
        B3D_SceneEnable(IC_Scene(c_));
        SetGlobal(1, 1000000);
        root_.game.playerObject = nullptr;
        g_CockpitSystem->stateWords[0] = g_CockpitSystem->stateWords[1] = 0;  // no alert yet
        switch (n.notice) {
            case Notice::kAlert: root_.game.playerObject = ship_; break;
            case Notice::kKnown:
                c_->trackedObject = nullptr;  // a tracked object is listed without a word
                c_->trackingMode = INS_TRACK_NONE;
                target_->flags |= 8;  // known: the story hears it is listed
                target_->eventObject = kTargetEvents;
                break;
            case Notice::kTargetLost:
                c_->trackedObject = nullptr;  // a lock without its object
                break;
            case Notice::kTargetLock:
                c_->trackingMode = INS_TRACK_SEARCH;
                c_->trackingStart = system_->gameClock - 2000;
                break;
            default: break;
        }
        ids_ = {c_->id,           ship_->id, ship_->instance->id, target_->id, target_->instance->id, sector_->id,
                c_->sectorCamera, c_->scene};
    }
    void Clear() {
        B3D_CameraFree(IC_FindCamera(c_ && INS_TableGet(g_CockpitSystem, ids_[0]) == c_ ? c_->sectorCamera : 0));
        B3D_CameraFree(IC_FindCamera(ids_.size() > 6 ? ids_[6] : 0));
        SA_FreeAllObjects(&root_);
        root_.game.playerObject = nullptr;
        INS_ClearAllCockpits(g_CockpitSystem);
        c_ = nullptr;
        ship_ = target_ = sector_ = nullptr;
        ids_.clear();
    }
    SectorObject* Placed(SectorObject* o, int32_t z) {
        o->instance = B3D_AllocInst();
        SA_NoteInstance(o, o->instance);
        o->instance->pos = QelVector{0, 0, z, 0};
        Qel_MatIdentity(&o->instance->matrix);
        Into(sector_, o);
        return o;
    }
    void SetGlobal(uint32_t i, int32_t v) { SV_AssignInt(&story_->ctx()->objects[0].variables[i], v); }
    void Load(const std::string& story) {
        if (story_) {
            story_.reset();
            g_SEContext = engine_;
        }
        ASSERT_TRUE(LoadStory(story.c_str()));
        root_.moduleNumber = SB_RegisterEngineModule(story_->ctx(), SA_SysCall, SA_GetCallNames(), SA_ReturnIntCallback,
                                                     nullptr, nullptr);
        SB_RegisterEngineModule(story_->ctx(), B3D_SysCall, B3D_GetCallNames(), nullptr, nullptr, nullptr);
    }
    void Frame() {
        system_->gameFrameDelta = 20;
        SetClock(system_->gameClock + 20);
        INS_UpdateAllCockpits();
    }

    SectorObject* target_ = nullptr;
    std::vector<uint32_t> ids_;
    SE_Context* engine_ = nullptr;
};

// Every notice of the frame with a story that frees each record the update
// holds there. The record is gone at once, the update goes on without it
// (through the next frame too), and a cockpit that stays keeps nothing freed.
TEST_F(HudCallouts, ANoticeMayFreeWhatTheUpdateHolds) {
    for (const NoticeCase& n : kNotices) {
        for (const FreeCase& f : kFrees) {
            SCOPED_TRACE(std::string(n.event) + " frees " + f.name);
            Load(NoticeStory(n, f));
            Build(n);
            SetGlobal(0, static_cast<int32_t>(ids_[static_cast<size_t>(f.what)]));
            Frame();
            EXPECT_FALSE(story_->calls.empty());  // heard
            Frame();
            switch (f.what) {
                case Freed::kCockpit: EXPECT_EQ(INS_TableGet(g_CockpitSystem, ids_[0]), nullptr); break;
                case Freed::kShip:
                case Freed::kTarget:
                case Freed::kSector: EXPECT_EQ(SA_LookupObject(ids_[static_cast<size_t>(f.what)]), nullptr); break;
                case Freed::kCockpitScene: EXPECT_EQ(IC_FindScene(ids_[7]), nullptr); break;
                default: EXPECT_EQ(IC_FindInst(ids_[static_cast<size_t>(f.what)]), nullptr); break;
            }
            if (Cockpit* c = INS_TableGet(g_CockpitSystem, ids_[0])) {
                for (const SectorObject* o : {c->refObject, c->cockpitRefObject, c->trackedObject, c->sectorSpace})
                    EXPECT_TRUE(!o || SA_LookupObject(o->id) == o);
                if (c->hud) {
                    for (const ScannerEntry& e : c->hud->scanner) EXPECT_EQ(SA_LookupObject(e.id), e.object);
                }
            }
            Clear();
        }
    }
}

}  // namespace
