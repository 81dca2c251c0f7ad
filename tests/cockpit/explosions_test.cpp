/*
 * Exercises the explosion and object-effect code against a fake clock: the fixture's SetClock sets
 * the time, Frame advances it and runs one frame, and Effects loads an effect table from text.
 * Explosions are instances registered with EO_AddExplosion, and each frame moves them through
 * their wait, run and loop states. Object effects are entries added by EO_AddObjectEffect,
 * EO_PropagateEffect or EO_ObjectDestroyedEffect and walked from EO_FirstEffect. SceneExplosions
 * adds a cut whose paths child instances play. StoryEffects adds a story whose functions report to
 * the test, so the wreck and debris events raised by cut parts can be checked.
 */
#include "cockpit/explosions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cockpit/effectplayer.h"
#include "cockpit/effects_fixture.h"
#include "scene/bodyrecord.h"
#include "scene/jobs.h"
#include "scene/state.h"
#include "scene/visibility.h"
#include "script/tasks.h"
#include "scene/scene_fixture.h"
#include "space/objects.h"
#include "support/logcapture.h"
#include "support/script_run.h"

namespace {

// One unit in the fixed point the sizes use, so 3 * kOne is three times the unit size.
constexpr int32_t kOne = 65536;

// A frame length in ms and the size every child should have after that frame.
struct Step {
    int32_t ms;
    int32_t size;
};

class Explosions : public EffectsTest {
protected:
    // Gives the explosion a fresh instance linked into the fixture's scene; start and end are
    // clock times in ms.
    ExplosionObject* Explosion(int32_t start, int32_t end, int32_t state, uint32_t flags) {
        Inst3D* inst = B3D_AllocInst();
        B3D_InstAddToScene(inst, scene_);
        return EO_AddExplosion(inst, start, end, state, flags);
    }
    // Counts the live explosions by walking the list from EO_FirstExplosion.
    static int32_t Count() {
        int32_t n = 0;
        for (ExplosionObject* e = EO_FirstExplosion(); e; e = e->next) ++n;
        return n;
    }
};

TEST_F(Explosions, AWaitingExplosionStartsAtItsTimeAcrossTheWrap) {
    // The clock wraps to 0 after 32,399,999 in these tests, so a start of 200 lies 1,200 ms ahead
    // of 32,399,000 rather than in the past.
    SetClock(32399000);
    ExplosionObject* e = Explosion(200, 5000, EXPLSTATE_WAIT, 0);
    Inst3D* inst = EO_ExplosionInstance(e);
    // Marked invisible so the test can see the start make it visible.
    inst->flags |= INST_INVISIBLE;
    Frame(999);  // 32,399,999: 201 ms before the start
    EXPECT_EQ(e->state, EXPLSTATE_WAIT);
    EXPECT_TRUE(inst->flags & INST_INVISIBLE);
    Frame(200);  // 199
    EXPECT_EQ(e->state, EXPLSTATE_WAIT);
    // Exactly at the start time the state turns to run and the invisibility is cleared.
    Frame(1);  // 200
    EXPECT_EQ(e->state, EXPLSTATE_RUN);
    EXPECT_FALSE(inst->flags & INST_INVISIBLE);
}

TEST_F(Explosions, AMovingExplosionGrowsAndEndsAtItsEndTime) {
    SetClock(1000);
    ExplosionObject* e = Explosion(1000, 2000, EXPLSTATE_RUN, EXPLF_SIZE);
    e->startSize = kOne;
    e->endSize = 3 * kOne;
    Inst3D* inst = EO_ExplosionInstance(e);
    const uint32_t id = inst->id;
    inst->velocity[0] = 4000;
    // Half-way through: 4000 per second for 500 ms moves x to 2000, and the size, going linearly
    // from one to three units, reaches two.
    Frame(500);
    EXPECT_EQ(inst->pos.x, 2000);
    EXPECT_EQ(inst->size, 2 * kOne);
    // At the end time the explosion is freed together with its instance, which can no longer be
    // found by id.
    Frame(500);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(B3D_InstFind(id), nullptr);
}

// Places, speeds and sizes at the ends of the words: the moving explosion
// stops at the edge of each rather than wrapping round it.
TEST_F(Explosions, AMovingExplosionStaysInsideItsWords) {
    // Each case runs to half-way. Positions saturate at INT32_MAX or INT32_MIN, and a size between
    // the two 32-bit extremes lands at -1 or 0 instead of overflowing.
    const struct {
        int32_t pos, velocity, startSize, endSize;
        int32_t atPos, atSize;  // half-way
    } cases[] = {
        {INT32_MAX - 10, INT32_MAX, kOne, kOne, INT32_MAX, kOne},
        {INT32_MIN + 10, INT32_MIN, kOne, kOne, INT32_MIN, kOne},
        {0, 0, INT32_MIN, INT32_MAX, 0, -1},
        {0, 0, INT32_MAX, INT32_MIN, 0, 0},
    };
    for (const auto& k : cases) {
        SetClock(1000);
        ExplosionObject* e = Explosion(1000, 2000, EXPLSTATE_RUN, EXPLF_SIZE);
        e->startSize = k.startSize;
        e->endSize = k.endSize;
        Inst3D* inst = EO_ExplosionInstance(e);
        inst->pos.x = k.pos;
        inst->velocity[0] = k.velocity;
        Frame(500);
        EXPECT_EQ(inst->pos.x, k.atPos) << k.pos << " " << k.velocity;
        EXPECT_EQ(inst->size, k.atSize) << k.startSize << " " << k.endSize;
        // Freed so each case starts with an empty list.
        EO_FreeExplosion(e);
    }
}

TEST_F(Explosions, UnknownStatesAndLoopsWithoutASceneAreLoggedAndStay) {
    SetClock(1000);
    // State 7 is not a state the frame knows, and a loop without EXPLF_SCENE is refused too.
    Explosion(0, 5000, 7, 0);
    Explosion(0, 5000, EXPLSTATE_LOOP, 0);
    LogCapture log;
    Frame(10);
    Frame(10);
    // Each frame logs one line per bad entry, in list order, and neither entry is removed.
    EXPECT_EQ(log.Text(),
              "EO_MoveExplObjects: unknown state 7\nEO_MoveExplObjects: EXPLSTATE_LOOP and NO EXPLF_SCENE!\n"
              "EO_MoveExplObjects: unknown state 7\nEO_MoveExplObjects: EXPLSTATE_LOOP and NO EXPLF_SCENE!\n");
    EXPECT_EQ(Count(), 2);
}

TEST_F(Explosions, SpawnedBodiesLastFourSecondsAndGoWithTheirScene) {
    // 2000 ms before the wrap, so an end 4000 ms later wraps round to 2000.
    SetClock(32398000);
    const QelVector at{5, 6, 7, 0};
    // Spawns one explosion at the point in scene_; the call returns 1.
    ASSERT_EQ(EO_SpawnEffectInstance(scene_, 0, &at, 4 * kOne + 3), 1);
    ExplosionObject* e = EO_FirstExplosion();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, EXPLSTATE_RUN);
    EXPECT_EQ(e->flags, EXPLF_SPAWNED);
    EXPECT_EQ(e->endTime, 2000);  // across the wrap
    Inst3D* inst = EO_ExplosionInstance(e);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->size, kOne);
    EXPECT_TRUE(inst->flags & 0x4000);
    EXPECT_EQ(inst->scene, scene_);
    EXPECT_EQ(inst->pos.z, 7);
    // Freeing a scene's explosion references keeps those of other scenes.
    Scene3D* other = B3D_SceneAlloc();
    Inst3D* elsewhere = B3D_AllocInst();
    B3D_InstAddToScene(elsewhere, other);
    ASSERT_NE(EO_AddExplosion(elsewhere, 0, 20000, EXPLSTATE_WAIT, 0), nullptr);
    // Only explosions whose instance lies in scene_ are freed, so the one in other stays as the
    // sole entry.
    EO_RemoveExplosionReferences(scene_);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(EO_ExplosionInstance(EO_FirstExplosion()), elsewhere);
    ASSERT_EQ(EO_SpawnEffectInstance(scene_, 0, &at, kOne), 1);
    // The second spawn lives 4000 ms: it is still there at 3999 and gone at 4000, leaving only the
    // explosion of the other scene.
    Frame(3999);
    EXPECT_EQ(Count(), 2);
    Frame(1);
    EXPECT_EQ(Count(), 1);
}

TEST_F(Explosions, PropagationSpreadsItsBurstsOverTheirDelays) {
    // Effect 5 propagates effect 6 in bursts, and effect 7 propagates it with a negative random
    // delay; effect 6 is a plain part.
    ASSERT_EQ(Effects("5 EDF_NONE 0 1.0\n  EEDF_PROPAGATE 0 6 3 3 100 300 2 0 0.5 50\n"
                      "6 EDF_NONE 0 1.0\n  EEDF_NONE 0 NULL 1 1 0 0 0 0 0 0 0 0 0\n"
                      "7 EDF_NONE 0 1.0\n  EEDF_PROPAGATE 0 6 1 1 0 0 1 -5 0 0\n"),
              1);
    SectorObject* ship = Place(SA_MT_SHIP);
    ship->instance->radius = 1000;
    SetClock(1000);
    // A fixed frame random makes the slots predictable: each entry's slot is the ship id, plus
    // this value, plus 1000 per burst, plus the point index.
    g_EOFrameRandom = 7000000;
    const QelVector at{7, 0, 0, 0};
    // Three bursts 100 ms apart start at 1150, 1250 and 1350; the call returns the offset of the
    // last one, 1350 - 1000 = 350.
    EXPECT_EQ(EO_PropagateEffect(ship, EO_KIND_IMPACT, 5, &at), 350);
    const int32_t id = static_cast<int32_t>(ship->id);
    std::vector<std::pair<int32_t, int32_t>> bursts;  // slot, start
    std::vector<ObjectEffect*> entries;
    for (ObjectEffect* e = EO_FirstEffect(); e; e = e->next) {
        EXPECT_EQ(e->kind, EO_KIND_IMPACT);
        EXPECT_EQ(e->effect, &g_EffectTable.entries[6]);
        // Taking away the ship id and the random leaves burst * 1000 + point, paired here with the
        // burst's start time.
        bursts.emplace_back(e->slot - id - 7000000, e->startTime);
        entries.push_back(e);
    }
    EXPECT_EQ(bursts, (std::vector<std::pair<int32_t, int32_t>>{
                          {0, 1150}, {1, 1150}, {1000, 1250}, {1001, 1250}, {2000, 1350}, {2001, 1350}}));
    // A burst's first point is where the body offers none, its next one the
    // spacing (0.5 of the radius) away.
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        EXPECT_EQ(entries[i]->position.x, 7);
        const QelVector& p = entries[i + 1]->position;
        // With a radius of 1000 and a spacing of 0.5, the second point lies about 500 from the
        // first; the tolerance allows for rounding.
        const double d = std::hypot(p.x - 7.0, p.y, p.z);
        EXPECT_NEAR(d, 500.0, 2.0);
    }
    // A negative random delay is logged and counts as none.
    EO_FreeObjectEffects();
    LogCapture log;
    // Qel_LongRandom rejects -5 and logs it; the call returns 0, and the entry starts at the
    // current clock, 1000.
    EXPECT_EQ(EO_PropagateEffect(ship, EO_KIND_IMPACT, 7, &at), 0);
    EXPECT_TRUE(log.Contains("Qel_LongRandom: Wrong argument -5\n")) << log.Text();
    ASSERT_NE(EO_FirstEffect(), nullptr);
    EXPECT_EQ(EO_FirstEffect()->startTime, 1000);
}

TEST_F(Explosions, ADestructionThatPropagatesRunsOverACloneOfTheHull) {
    // Effect 48 is the one EO_ObjectDestroyedEffect plays for this ship: its first part propagates
    // effect 6 in two bursts, and its second is a plain part.
    ASSERT_EQ(Effects("48 EDF_PROPAGATE 0 1.0\n  EEDF_PROPAGATE 0 6 2 2 100 200 1 0 0 50\n"
                      "  EEDF_NONE 0 NULL 1 1 0 0 0 0 0 0 0 0 0\n"
                      "6 EDF_NONE 0 1.0\n  EEDF_NONE 0 NULL 1 1 0 0 0 0 0 0 0 0 0\n"),
              1);
    SectorObject* ship = Place(SA_MT_SHIP, 0, kOne, {100, 0, 0, 0});
    SetClock(1000);
    // Adds one destruction entry plus the propagated impact entries.
    ASSERT_EQ(EO_ObjectDestroyedEffect(ship, nullptr, 0), 1);
    ObjectEffect* destruction = nullptr;
    std::vector<int32_t> impacts;
    for (ObjectEffect* e = EO_FirstEffect(); e; e = e->next) {
        if (e->kind == EO_KIND_DESTRUCTION) destruction = e;
        else impacts.push_back(e->startTime);
    }
    ASSERT_NE(destruction, nullptr);
    // The destruction carries a carrier-type clone of the hull as its push object, placed where
    // the ship was; the propagated impacts play on that clone, not on the ship.
    SectorObject* hull = destruction->pushObject;
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->mainType, EO_CARRIER_MAIN_TYPE);
    EXPECT_NE(hull, destruction->object);
    EXPECT_EQ(hull->instance->pos.x, 100);
    // Delayed by the first propagating part's start and the latest burst.
    EXPECT_EQ(destruction->startTime, 1000 + 50 + 250);
    // The two bursts start 100 ms apart.
    EXPECT_EQ(impacts, (std::vector<int32_t>{1150, 1250}));
    for (ObjectEffect* e = EO_FirstEffect(); e; e = e->next) {
        if (e != destruction) {
            EXPECT_EQ(e->object, hull);
        }
    }
}

// The copies a killed player's ship lives on in, round the seat its pilot
// looked out from, carry the hull's marks each frame (the draw clears them),
// by which the camera left at the seat hides what it sits inside: it saw
// the hull from within, its canopy as a teal polygon over the view. Another
// ship's copies are seen from anywhere.
TEST_F(Explosions, AKilledPlayersShipIsHiddenFromItsSeatInItsCopies) {
    ASSERT_EQ(Effects("48 EDF_PROPAGATE 0 1.0\n  EEDF_PROPAGATE 0 6 1 1 0 0 1 0 0 0\n"
                      "  EEDF_TIMEOUT 0 NULL 1 1 1000 0 0 0 0 0 0 0 0\n"
                      "6 EDF_NONE 0 1.0\n  EEDF_TIMEOUT 0 NULL 1 1 1000 0 0 0 0 0 0 0 0\n"
                      "5 EDF_NONE 0 1.0\n  EEDF_TIMEOUT 0 NULL 1 1 1000 0 0 0 0 0 0 0 0\n"),
              1);
    Types(SA_MT_SHIP, 2)[1].field[SA_TF_SHIP_EXPLOSION_EFFECT] = 5;  // subtype 1 explodes without a hull copy
    SetClock(1000);
    // For each ship: whether it was a player's, and the destruction copies found for it.
    std::vector<std::pair<bool, std::vector<SectorObject*>>> cases;
    for (const bool player : {true, false})
        for (const int16_t subType : {0, 1}) {
            SectorObject* ship = Place(SA_MT_SHIP, subType, kOne, {100, 0, 0, 0});
            if (player) ship->flags |= SA_FLAG_PLAYER;
            ObjectEffect* before = nullptr;
            // Remembers the last entry before this kill, so the scan below looks only at entries
            // this kill added.
            for (ObjectEffect* e = EO_FirstEffect(); e; e = e->next) before = e;
            ASSERT_EQ(EO_ObjectDestroyedEffect(ship, nullptr, 0), 1);
            std::vector<SectorObject*> copies;
            for (ObjectEffect* e = before ? before->next : EO_FirstEffect(); e; e = e->next)
                if (e->kind == EO_KIND_DESTRUCTION)
                    for (SectorObject* o : {e->object, e->pushObject})
                        if (o) copies.push_back(o);
            // Subtype 0 plays effect 48 and gets the ship's copy plus a hull clone; subtype 1
            // plays effect 5, which has no propagating part, and gets only one copy.
            EXPECT_EQ(copies.size(), subType == 0 ? 2u : 1u);
            cases.emplace_back(player, copies);
        }
    for (int frame = 0; frame < 2; ++frame) {
        // Two frames are run: the mark has to be set again after the test clears it, which shows
        // it is applied every frame and not just once.
        Frame(50);
        for (const auto& [player, copies] : cases)
            for (const SectorObject* o : copies) {
                EXPECT_EQ((o->instance->flags & INST_HIDE_INSIDE) != 0, player) << frame;
                o->instance->flags &= ~INST_HIDE_INSIDE;  // as the draw clears it
            }
    }
}

TEST_F(Explosions, ExtremeNumbersOfTheFileStayInRange) {
    // Delays, burst counts and offsets at the ends of 32 bits, on a ship at
    // the edge of space: bursts are bounded, delays and places saturate or
    // wrap, and nothing overflows.
    ASSERT_EQ(Effects("48 EDF_PROPAGATE 0 1.0\n"
                      "  EEDF_PROPAGATE 0 6 -2147483648 2147483647 2147483647 -2147483648 2147483647 0 32767 "
                      "2147483647\n"
                      "6 EDF_NONE 0 1.0\n"
                      "  EEDF_GROW|EEDF_FADEOUT|EEDF_PUSH 0 NULL -32768 32767 -2147483648 0 2147483647 -2147483648 "
                      "2147483647 0 0 0 -2147483648\n"
                      "  EEDF_RELATIVESIZE|EEDF_GROWANDSHRINK 0 NULL -32768 32767 1 0 32767 -32768 32767 0 0 0 "
                      "2147483647\n"),
              1);
    // A ship of 32767 units with the largest radius, near the corner of space, pushed by a missile
    // at the opposite corner moving at the top speed.
    SectorObject* ship = Place(SA_MT_SHIP, 0, 32767 * kOne, {2147483000, -2147483000, 2147483647, 0});
    ship->instance->radius = 2147483647;
    SectorObject* push = Place(SA_MT_MISSILE, 0, kOne, {-2147483648, 2147483647, 0, 0});
    push->speed = 2147483647;
    SetClock(1000);
    const QelVector far{2147483647, -2147483648, 2147483647, 0};
    // A direct entry of effect 6 with the extreme push and point, added before the destruction
    // adds its propagated entries.
    ASSERT_NE(EO_AddObjectEffect(1, 1, 6, ship, push, 0, 0, &far, 0, nullptr), nullptr);
    ASSERT_EQ(EO_ObjectDestroyedEffect(ship, nullptr, 0), 1);
    int32_t entries = 0;
    for (ObjectEffect* e = EO_FirstEffect(); e; e = e->next) ++entries;
    // However large the burst counts in the file, the entries stay within 2 + 64 * 64.
    EXPECT_LE(entries, 2 + 64 * 64);
    // Frames of 8,000,000 ms carry every entry past all its times; the test passes if these frames
    // complete.
    for (int frame = 0; frame < 4; ++frame) Frame(8000000);
}

// An explosion of child instances that play paths of a cut.
class SceneExplosions : public Explosions {
protected:
    // Cut 40 with two paths whose second keys sit at 300 and 600; later tests check that these
    // stay unchanged.
    void SetUp() override {
        Explosions::SetUp();
        cut_ = std::make_unique<TestCut>(40, 2);
        cut_->Keys(0, {0, 300});
        cut_->Keys(1, {0, 600});
    }
    void TearDown() override {
        // The cut is unloaded before the base fixture tears down the rest.
        cut_->Unload();
        Explosions::TearDown();
    }
    // An explosion from 1000 to 10000 with EXPLF_SCENE; its instance adopts two children, each
    // running a job on one path of cut 40.
    ExplosionObject* WithChildren(int32_t state) {
        ExplosionObject* e = Explosion(1000, 10000, state, EXPLF_SCENE);
        Inst3D* inst = EO_ExplosionInstance(e);
        for (int32_t path = 0; path < 2; ++path) {
            Inst3D* child = B3D_AllocInst();
            Adopt(inst, child);
            J3D_JobStartInst(child, 0, path, cut_->cut(), 0, 0);
        }
        return e;
    }
    std::unique_ptr<TestCut> cut_;
};

TEST_F(SceneExplosions, ASceneExplosionEndsWhenNoChildJobRuns) {
    SetClock(1000);
    ExplosionObject* e = WithChildren(EXPLSTATE_RUN);
    Inst3D* inst = EO_ExplosionInstance(e);
    const uint32_t id = inst->id;
    Frame(100);
    EXPECT_EQ(B3D_ListCount(&inst->children), 2);
    // Stops every job, then lets the first run again, so only the second child's job is stopped.
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) c->jobFlags |= JOB_STOPPED;
    B3D_First<Inst3D>(&inst->children)->jobFlags &= ~JOB_STOPPED;
    // The child whose job stopped is removed, and the running one stays.
    Frame(100);
    EXPECT_EQ(B3D_ListCount(&inst->children), 1);
    B3D_First<Inst3D>(&inst->children)->jobFlags |= JOB_STOPPED;
    // With no job running, the explosion ends before its end time and frees its instance.
    Frame(100);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(B3D_InstFind(id), nullptr);
}

TEST_F(SceneExplosions, ASceneExplosionShrinksItsChildrenToItsEnd) {
    // A body whose size value times the instance's size passes 32 bits.
    BodyPart part{};
    // Radius 90000 times the instance size 4,000,000 is 3.6e11, past 32 bits; the child sizes
    // below come out right only if that product is not cut to 32 bits.
    part.radius = 90000;
    BodyPart* parts[1] = {&part};
    BodyLevel level{};
    level.partCount = 1;
    level.parts = parts;
    BodyLevel* levels[1] = {&level};
    Body3D body{};
    body.levels = levels;
    body.levelCount = 1;
    // Stored under body id 70 for the explosion instance to use; the body itself lives on the
    // stack.
    B3D_StoreBody(70, &body);
    SetClock(1000);
    ExplosionObject* e = WithChildren(EXPLSTATE_RUN);  // ends at 10,000
    Inst3D* inst = EO_ExplosionInstance(e);
    inst->bodyId = 70;
    inst->size = 4000000;
    // Child sizes fall linearly to 0 at the end. After 1000 ms, 8,000 of the 9,000 ms are left,
    // giving 80,000,000. At 6000 and 9000 ms, 4/9 and 1/9 of 90,000,000 remain. Past the end, the
    // size is 0.
    for (const Step& s : std::vector<Step>{{1000, 80000000}, {4000, 40000000}, {3000, 10000000}, {2000, 0}}) {
        Frame(s.ms);
        ASSERT_EQ(B3D_ListCount(&inst->children), 2);
        for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) EXPECT_EQ(c->size, s.size) << s.ms;
    }
    EO_FreeExplosions();  // before the body goes
}

TEST_F(SceneExplosions, ALoopingExplosionRestartsItsFinishedJobs) {
    SetClock(1000);
    ExplosionObject* e = WithChildren(EXPLSTATE_LOOP);
    Inst3D* inst = EO_ExplosionInstance(e);
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c))
        c->jobFlags = (c->jobFlags & ~JOB_RUNNING) | JOB_STOPPED | JOB_BACKWARD;
    // A looping explosion restarts its stopped jobs running forward and is not freed.
    Frame(700);
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) {
        EXPECT_TRUE(c->jobFlags & JOB_RUNNING);
        EXPECT_FALSE(c->jobFlags & (JOB_STOPPED | JOB_BACKWARD));
    }
    EXPECT_EQ(Count(), 1);
}

TEST_F(Explosions, ACarrierIsKilledAfterItsLastMatchingEntryEnds) {
    // Effect 5 lasts 100 ms and effect 6 lasts 300 ms.
    ASSERT_EQ(Effects("5 EDF_NONE 0 1.0\n  EEDF_TIMEOUT 0 NULL 1 1 100 0 0 0 0 0 0 0 0\n"
                      "6 EDF_NONE 0 1.0\n  EEDF_TIMEOUT 0 NULL 1 1 300 0 0 0 0 0 0 0 0\n"),
              1);
    SectorObject* carrier = Place(EO_CARRIER_MAIN_TYPE, 1);
    SetClock(1000);
    // Two entries of effect 5 on the carrier, in slots 1 and 2. The second is delayed by 200, so
    // it ends at 1300, while the first ends at 1100.
    ASSERT_NE(EO_AddObjectEffect(1, 1, 5, carrier, nullptr, 0, 0, nullptr, 0, nullptr), nullptr);
    ASSERT_NE(EO_AddObjectEffect(1, 2, 5, carrier, nullptr, 0, 0, nullptr, 200, nullptr), nullptr);
    Frame(150);  // the first has ended, the second not
    EXPECT_FALSE(carrier->flags & SA_FLAG_KILLED);
    Frame(200);
    // Once no entry on the carrier remains, the carrier is marked killed and the effect list is
    // empty.
    EXPECT_TRUE(carrier->flags & SA_FLAG_KILLED);
    EXPECT_EQ(EO_FirstEffect(), nullptr);
}

TEST_F(Explosions, AKillPlaysItsDestructionEffectOnACarrierThatGoesWithIt) {
    ASSERT_EQ(Effects("48 EDF_NONE 0 1.0\n  EEDF_GROW|EEDF_TIMEOUT|EEDF_RELATIVESIZE 0 NULL 0.5 2 500 0 0 0 0 0 0 0 0\n"
                      "  EEDF_FADEOUTBODY|EEDF_TIMEOUT 0 NULL 0 0 400 0 0 0 0 0 0 0 100\n"),
              1);
    // The ship sits at (100, 200, 300) with a size of four units; its destruction plays effect 48
    // on a new carrier.
    SectorObject* ship = Place(SA_MT_SHIP, 0, 4 * kOne, {100, 200, 300, 0});
    SetClock(5000);
    ASSERT_EQ(EO_ObjectDestroyedEffect(ship, nullptr, 0), 1);
    ObjectEffect* e = EO_FirstEffect();
    ASSERT_NE(e, nullptr);
    SectorObject* carrier = e->object;
    ASSERT_EQ(carrier->mainType, EO_CARRIER_MAIN_TYPE);
    EXPECT_EQ(e->kind, EO_KIND_DESTRUCTION);
    // The entry's slot is the carrier's own id, and the carrier is linked into the ship's sector
    // at the ship's place.
    EXPECT_EQ(e->slot, static_cast<int32_t>(carrier->id));
    EXPECT_EQ(carrier->container, sector_);
    EXPECT_EQ(carrier->instance->pos.z, 300);
    // The ship is killed and unlinked, leaving the carrier alone to carry the effect.
    SA_MarkKilled(ship);
    O_UnlinkObject(ship, 0);
    const uint32_t carrierId = carrier->id;
    // Runs up to 30 rounds of space update, deletion and a 50 ms frame, stopping once the carrier
    // id is gone from the table.
    for (int frame = 0; frame < 30 && Qel_TableGet(root_.ids, carrierId); ++frame) {
        SA_UpdateSpace();
        SA_DeleteKilledObjects();
        Frame(50);
    }
    EXPECT_EQ(Qel_TableGet(root_.ids, carrierId), 0u);
    EXPECT_EQ(EO_FirstEffect(), nullptr);
}

// "CreateWreck" and "CreateDebris" call the test module, whose handler the test sets.
const char* const kStory = R"(
    end
.object 30
.func "CreateWreck" need 8
    pushw 1
    c1
    sys "T_Now"
    ret
.func "CreateDebris" need 8
    pushw 2
    c1
    sys "T_Now"
    ret
)";

// Makes kStory's module the root module, so effects given story object 30 call its functions.
class StoryEffects : public SceneExplosions {
protected:
    void SetUp() override {
        SceneExplosions::SetUp();
        runner_ = std::make_unique<StoryRunner>();
        ASSERT_TRUE(runner_->Load(kStory));
        root_.moduleNumber = runner_->module();
    }
    void TearDown() override {
        // Effects are freed while the runner still exists, before the story module goes.
        EO_FreeEffects();
        runner_.reset();
        SceneExplosions::TearDown();
    }
    // The first argument of each recorded call: "1" for CreateWreck, "2" for CreateDebris.
    std::vector<std::string> Events() const {
        std::vector<std::string> out;
        for (const RunCall& c : runner_->calls) out.push_back(c.args.at(0));
        return out;
    }
    std::unique_ptr<StoryRunner> runner_;
};

TEST_F(StoryEffects, FinishedCutPartsRaiseTheWreckAndDebrisEventsAndKeepTheirKeys) {
    // Effect 5 plays cut 40 with wreck and debris events; story object 30 is passed when the entry
    // is added.
    ASSERT_EQ(Effects("5 EDF_NONE 0 1.0\n  EEDF_CUT|EEDF_WRECK|EEDF_DEBRIS 0 40 2 2 0 0 0 0 0 0 0 0 0\n"), 1);
    SectorObject* ship = Place(SA_MT_SHIP);
    SectorObject* push = Place(SA_MT_SHIP);
    SetClock(1000);
    ObjectEffect* e = EO_AddObjectEffect(1, 1, 5, ship, push, 30, 0, nullptr, 0, nullptr);
    ASSERT_NE(e, nullptr);
    Inst3D* inst = EO_SlotInstance(&e->slots[0]);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(B3D_ListCount(&inst->children), 2);
    // The instance scale is one unit divided by 1000, so key values are scaled when drawn and the
    // cut itself is not rewritten.
    EXPECT_EQ(inst->scale.x, Qel_FixDiv(kOne, 1000));  // key units to size: the cut stays as loaded
    EXPECT_TRUE(runner_->calls.empty());
    // The jobs end: the part ends with its events, and the cut's keys are untouched.
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) c->jobFlags |= JOB_STOPPED;
    SetClock(1100);
    // Running the entry with both jobs stopped finishes the part. Debris is raised before wreck,
    // the slot is removed, and both the ship and the push object get SA_FLAG_NO_AREA_DAMAGE.
    EO_RunObjectEffect(e);
    EXPECT_EQ(Events(), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(e->slots[0].state, EO_SLOT_REMOVED);
    EXPECT_EQ(EO_SlotInstance(&e->slots[0]), nullptr);
    EXPECT_EQ(ship->flags & SA_FLAG_NO_AREA_DAMAGE, SA_FLAG_NO_AREA_DAMAGE);
    EXPECT_EQ(push->flags & SA_FLAG_NO_AREA_DAMAGE, SA_FLAG_NO_AREA_DAMAGE);
    EXPECT_EQ(cut_->path(0).posKeys[1].value[0], 300);
    EXPECT_EQ(cut_->path(1).posKeys[1].value[0], 600);
    // A second play of the same cut scales the same way.
    ObjectEffect* again = EO_AddObjectEffect(1, 2, 5, ship, nullptr, 0, 0, nullptr, 0, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(cut_->path(1).posKeys[1].value[0], 600);
}

TEST_F(StoryEffects, AStoryThatFreesObjectsDuringThePassLeavesTheWalkWhole) {
    ASSERT_EQ(Effects("5 EDF_NONE 0 1.0\n  EEDF_CUT|EEDF_WRECK 0 40 2 2 0 0 0 0 0 0 0 0 0\n"
                      "6 EDF_NONE 0 1.0\n  EEDF_NONE 0 NULL 1 1 0 0 0 0 0 0 0 0 0\n"),
              1);
    SectorObject* ship = Place(SA_MT_SHIP);
    SectorObject* next = Place(SA_MT_SHIP);
    SectorObject* other = Place(SA_MT_SHIP);
    SetClock(1000);
    ObjectEffect* e = EO_AddObjectEffect(1, 1, 5, ship, nullptr, 30, 0, nullptr, 0, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(EO_AddObjectEffect(1, 1, 6, next, nullptr, 0, 0, nullptr, 0, nullptr), nullptr);
    ASSERT_NE(EO_AddObjectEffect(1, 1, 6, other, nullptr, 0, 0, nullptr, 0, nullptr), nullptr);
    // The story frees the entry's own object and the one whose entry comes next.
    runner_->handler = [&](SE_Task* task, int32_t, int32_t, ScriptValue*) {
        for (SectorObject* o : {ship, next}) {
            SA_MarkKilled(o);
            O_UnlinkObject(o, 0);
            O_DeleteSectorObject(o);
        }
        SE_TaskReturnIntEx(task, g_SEContext, 0);
        return 1;
    };
    Inst3D* inst = EO_SlotInstance(&e->slots[0]);
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) c->jobFlags |= JOB_STOPPED;
    // The frame's pass raises one event and, after the frees, still reaches other's entry, which
    // is left as the only one.
    Frame(100);
    ASSERT_EQ(runner_->calls.size(), 1u);
    ASSERT_NE(EO_FirstEffect(), nullptr);
    EXPECT_EQ(EO_FirstEffect()->object, other);
    EXPECT_EQ(EO_FirstEffect()->next, nullptr);
}

}  // namespace
