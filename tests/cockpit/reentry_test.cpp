// Story code that the cockpit's operations run frees what they hold: the
// effects' impact and its weapon, the answer a notice waits for. What the
// story frees is gone at once; the operation goes on without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cockpit/effects_fixture.h"
#include "script/modules.h"
#include "space/callnames.h"
#include "space/objects.h"
#include "space/referrers.h"
#include "space/syscall.h"
#include "support/script_run.h"

namespace {

constexpr int32_t kOne = 65536;
constexpr uint32_t kEventObject = 77;

// Object 77 is the event object of a dependant: its "SelfDestruct" frees
// the object "Victim".
constexpr const char* kEffectStory = R"(
    end
.var "Victim" int 0
.object 77
.func "SelfDestruct" need 16
    getg 0
    pushw 1
    sysl "SA_FreeObject"
    pop
    c0
    ret
)";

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
        ASSERT_TRUE(runner_->Load(kEffectStory));
    }
    void TearDown() override {
        EO_FreeExplosions();
        EO_FreeEffects();
        SA_FreeAllObjects(&root_);
        runner_.reset();
        g_SEContext = saved_;
        EffectsTest::TearDown();
    }
    void Victim(const SectorObject* o) {
        SV_AssignInt(&runner_->ctx()->objects[0].variables[0], static_cast<int32_t>(o->id));
    }
    // A ship in the sector whose end is told to the story: it depends on `on`.
    SectorObject* Dependant(SectorObject* on) {
        SectorObject* d = Place(SA_MT_SHIP, 0, kOne, {0, 0, 90000, 0});
        d->parent = on;
        SA_NoteReference(d, on);
        d->eventObject = kEventObject;
        return d;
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

}  // namespace
