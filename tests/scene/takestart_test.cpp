/*
 * Checks how a take is built from a text cut and driven over time: J3D_TakeLoadCut or
 * J3D_TakeStartInScene fills the take's instance slots from the cut's paths, J3D_TakePlay and
 * J3D_TakesUpdate move them as the fixture clock advances, and J3D_TakeClear or J3D_TakeFree end
 * it. Each test starts with the clock at 5000 and a scene with a camera linked into it, which the
 * take may borrow as its first slot but never owns. Tests then load a cut, allocate a take, start
 * it, set the clock and update, in that order. The last tests run story "CutEvent" handlers that
 * free what an update is holding and check that the update carries on with what is left.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/allocs.h"
#include "scene/bodyrecord.h"
#include "scene/caches.h"
#include "scene/cutevents.h"
#include "scene/jobs.h"
#include "scene/state.h"
#include "scene/takes.h"
#include "scene/trees.h"
#include "cut_fixture.h"
#include "support/logcapture.h"
#include "support/script_run.h"
#include "scene/freeing.h"
#include "script/tasks.h"

namespace {

// Two distinct cut ids let one take be restarted with a second cut, and let the preload test ask
// about an id whose file does not exist yet.
constexpr int32_t kCut = 4;
constexpr int32_t kOtherCut = 6;

// The fixture's clock, scene and camera are rebuilt for every test, so each test starts with the
// same time and an unused camera.
class TakeStart : public CutTest {
protected:
    // The camera must already be linked into the scene, because a take that borrows it expects it
    // to be in the scene the take is started in.
    void SetUp() override {
        CutTest::SetUp();
        SetClock(5000);
        scene_ = B3D_SceneAlloc();
        camera_ = B3D_CameraAlloc();
        B3D_SceneLinkInst(scene_, camera_);
    }
    // The cut is written under the id and read back, so a source that does not parse gives null;
    // tests check for this before using the result.
    J3D_Cut* Load(int32_t id, const std::string& source) {
        WriteTextCut(id, source);
        return J3D_GetCut(id);
    }
    // Snapshots the ids, with 0 for empty slots, so a test can ask B3D_InstFind afterwards whether
    // each instance still exists once the take's own pointers can no longer be trusted.
    static std::vector<uint32_t> Ids(const J3D_Take* take) {
        std::vector<uint32_t> ids;
        for (int32_t i = 0; i < take->instCount; ++i) ids.push_back(take->insts[i] ? take->insts[i]->id : 0);
        return ids;
    }

    Scene3D* scene_ = nullptr;
    Camera3D* camera_ = nullptr;
};

TEST_F(TakeStart, BuildsCameraLightsAndBodies) {
    J3D_Cut* cut = Load(kCut, TakeCutSource());
    ASSERT_NE(cut, nullptr);
    J3D_Take* take = J3D_TakeAlloc();
    system_->debugFlags = 4;
    LogCapture log;
    ASSERT_EQ(J3D_TakeLoadCut(take, cut, scene_, camera_), 1);
    EXPECT_TRUE(log.Contains("J3D_TakeLoadCut(4) start\n"));
    EXPECT_EQ(take->state, TAKE_STOPPED);
    // The four slots follow the paths of TakeCutSource in order: the lent camera, the lamp, the
    // instance without a body, and the crate.
    ASSERT_EQ(take->instCount, 4);
    EXPECT_EQ(take->insts[0], &camera_->inst);
    EXPECT_EQ(take->cameraId, camera_->inst.id);
    // Coloured light 2953: 9, 5 and 3 ninths of 255.
    Inst3D* lamp = take->insts[1];
    ASSERT_NE(lamp, nullptr);
    EXPECT_TRUE(lamp->flags & INST_LIGHT);
    EXPECT_EQ(lamp->lightColor[0], 255);
    // 255 * 5 / 9 is 141.67, and the stored channel is 141, so the fraction is dropped rather than
    // rounded.
    EXPECT_EQ(lamp->lightColor[1], 141);
    EXPECT_EQ(lamp->lightColor[2], 85);
    EXPECT_TRUE(lamp->flags & INST_MARKED);
    EXPECT_EQ(lamp->scene, scene_);
    // Body 12 has no file: an instance without a body; the crate has its
    // embedded body.
    ASSERT_NE(take->insts[2], nullptr);
    EXPECT_EQ(take->insts[2]->bodyId, -1);
    ASSERT_NE(take->insts[3], nullptr);
    EXPECT_EQ(take->insts[3]->bodyId, 300005);
    EXPECT_EQ(take->insts[3]->scene, scene_);

    // Playing applies each path's first key straight away, so the camera sits at its first key
    // before any update has run.
    EXPECT_EQ(J3D_TakePlay(take), 1);
    EXPECT_EQ(take->state, TAKE_RUNNING);
    EXPECT_EQ(camera_->inst.pos.z, -65536);
    EXPECT_EQ(camera_->focus, 0x4000);  // 0.25
    // The id is read before the free, because the take may not be touched afterwards; after the
    // free, the registry no longer knows the id.
    const uint32_t id = take->id;
    J3D_TakeFree(take);
    EXPECT_EQ(J3D_TakeFind(id), nullptr);
}

// In an enabled scene the take's lights and bodies are offered to the
// renderer as they are made, and a body instance takes its body's radius and name.
TEST_F(TakeStart, InstancesEnterTheRendererInAnEnabledScene) {
    J3D_Cut* cut = Load(kCut, TakeCutSource());
    ASSERT_NE(cut, nullptr);
    B3D_SceneEnable(scene_);
    J3D_Take* take = J3D_TakeAlloc();
    LogCapture log;
    ASSERT_EQ(J3D_TakeLoadCut(take, cut, scene_, camera_), 1);
    ASSERT_EQ(take->instCount, 4);
    Inst3D* lamp = take->insts[1];
    Inst3D* crate = take->insts[3];
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(crate, nullptr);
    EXPECT_TRUE(lamp->flags & INST_IN_RENDERER);
    // Without a device here the renderer refuses the crate's geometry: it was
    // offered once (the instance without a body is not).
    const std::string text = log.Text();
    const std::string refused = "B3D_InstEnable() Can't Add Inst!\n";
    const size_t first = text.find(refused);
    EXPECT_NE(first, std::string::npos) << text;
    // The second search starts just past the first hit, so finding nothing proves the refusal was
    // logged exactly once.
    EXPECT_EQ(text.find(refused, first + 1), std::string::npos) << text;
    EXPECT_FALSE(crate->flags & INST_IN_RENDERER);
    Body3D* body = B3D_GetBody(300005);
    ASSERT_NE(body, nullptr);
    // The crate takes the radius of the first part at level 0 of body 300005.
    EXPECT_EQ(crate->radius, body->levels[0]->parts[0]->radius);
    EXPECT_EQ(crate->scale.x, 0x10000);
    J3D_TakeFree(take);
}

TEST_F(TakeStart, LightKindsByTheirWord) {
    J3D_Cut* cut = Load(kCut,
                        "path 0 -2\n  key 0 -1 0 0 0 0 0 0\n"
                        "path 1 3102\n  key 0 -1 0 0 0 0 0 0\n"
                        "path 2 1007\n  key 0 -1 0 0 0 0 0 0\n");
    ASSERT_NE(cut, nullptr);
    J3D_Take* take = J3D_TakeAlloc();
    // A null camera is accepted, so no slot is lent and slot 0 belongs to the first path's own
    // instance.
    ASSERT_EQ(J3D_TakeLoadCut(take, cut, scene_, nullptr), 1);
    const Inst3D* point = take->insts[0];
    EXPECT_EQ(point->lightRange, 300000);
    EXPECT_TRUE(point->flags & INST_POINT_LIGHT);
    EXPECT_EQ(point->lightAtten[0], 0x10000);
    EXPECT_EQ(point->lightAtten[2], 0x80000);
    const Inst3D* spot = take->insts[1];
    EXPECT_TRUE(spot->flags & INST_SPOT_LIGHT);
    EXPECT_EQ(spot->lightRange, 1000000);
    EXPECT_EQ(spot->lightAtten[1], 0xa0000);
    EXPECT_EQ(spot->lightColor[0], 28);
    EXPECT_EQ(spot->lightColor[1], 0);
    EXPECT_EQ(spot->lightColor[2], 56);
    const Inst3D* plain = take->insts[2];
    EXPECT_EQ(plain->lightColor[2], 198);
    EXPECT_FALSE(plain->flags & (INST_SPOT_LIGHT | INST_MARKED));
    J3D_TakeFree(take);
}

// Two paths ask for the camera and a third names a body id that is refused, so only slot 0 gets
// filled and the other two stay null, each with its own log line.
TEST_F(TakeStart, OnlyTheFirstCameraPathTakesTheCamera) {
    J3D_Cut* cut = Load(kCut,
                        "path 0 -1\n  key 0 -1 1 2 3 0 0 0\n"
                        "path 1 -1\n  key 0 -1 4 5 6 0 0 0\n"
                        "path 2 77\n  flags j\n  key 0 -1 0 0 0 0 0 0\n");
    ASSERT_NE(cut, nullptr);
    J3D_Take* take = J3D_TakeAlloc();
    LogCapture log;
    ASSERT_EQ(J3D_TakeLoadCut(take, cut, scene_, camera_), 1);
    EXPECT_EQ(take->insts[0], &camera_->inst);
    EXPECT_EQ(take->insts[1], nullptr);
    EXPECT_EQ(take->insts[2], nullptr);
    EXPECT_TRUE(
        log.Contains("J3D_TakeLoadCut(cutid=4) More than 1 camera defined (does not work for B3D Takes), "
                     "ignoring camera in path 1!\n"));
    EXPECT_TRUE(log.Contains("J3D_TakeLoadCut(cutid=4) Path body id"));
    J3D_TakeFree(take);
}

TEST_F(TakeStart, ANewCutFreesTheOldInstances) {
    J3D_Cut* first = Load(kCut, TakeCutSource());
    // The second cut has a single path, with a key at 1000 followed by its end key.
    J3D_Cut* second = Load(kOtherCut, "path 0 -2\n  key 0 1000 0 0 0 0 0 0\n  key 0 -1 0 0 0 0 0 0\n");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    J3D_Take* take = J3D_TakeAlloc();
    ASSERT_EQ(J3D_TakeStartInScene(take, first, scene_, camera_), 1);
    const std::vector<uint32_t> old = Ids(take);
    // Restarting with another cut frees the instances the first start made and keeps only the lent
    // camera.
    ASSERT_EQ(J3D_TakeStartInScene(take, second, scene_, camera_), 1);
    EXPECT_EQ(take->cutId, kOtherCut);
    EXPECT_EQ(take->instCount, 1);
    // The loop starts at 1 to skip the camera slot, which is checked on the next line.
    for (size_t i = 1; i < old.size(); ++i) EXPECT_EQ(B3D_InstFind(old[i]), nullptr) << i;
    EXPECT_EQ(B3D_InstFind(old[0]), &camera_->inst);  // lent, kept
    J3D_TakeFree(take);
}

TEST_F(TakeStart, ATakeWhoseJobsAllEndAtOnceDoesNotPlay) {
    // Path 1 has no keys, so both jobs end as soon as they start.
    J3D_Cut* cut = Load(kCut, "path 0 -2\n  key 0 -1 0 0 0 0 0 0\npath 1 -2\n");
    ASSERT_NE(cut, nullptr);
    J3D_Take* take = J3D_TakeAlloc();
    // Starting then answers 0 and leaves the take stopped, but the cut id is still recorded.
    EXPECT_EQ(J3D_TakeStartInScene(take, cut, scene_, nullptr), 0);
    EXPECT_EQ(take->state, TAKE_STOPPED);
    EXPECT_EQ(take->cutId, kCut);
    J3D_TakeFree(take);
}

TEST_F(TakeStart, TheLentCameraSurvivesAClear) {
    J3D_Cut* cut = Load(kCut, TakeCutSource());
    J3D_Take* take = J3D_TakeAlloc();
    ASSERT_EQ(J3D_TakeStartInScene(take, cut, scene_, camera_), 1);
    const std::vector<uint32_t> ids = Ids(take);
    // Clearing frees the instances the take made and drops its slot array, while the borrowed
    // camera stays in its scene.
    J3D_TakeClear(take);
    EXPECT_EQ(take->cutId, 0);
    EXPECT_EQ(take->state, TAKE_ALLOCATED);
    EXPECT_EQ(take->insts, nullptr);
    EXPECT_EQ(B3D_InstFind(ids[0]), &camera_->inst);
    EXPECT_EQ(camera_->inst.scene, scene_);
    EXPECT_TRUE(camera_->inst.jobFlags & JOB_STOPPED);  // the take's job on it ended
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(B3D_InstFind(ids[i]), nullptr) << i;
    J3D_TakeFree(take);
}

// The script frees the camera it lent while the take plays.
TEST_F(TakeStart, ALentCameraFreedByItsScriptIsDropped) {
    J3D_Cut* cut = Load(kCut, TakeCutSource());
    J3D_Take* take = J3D_TakeAlloc();
    ASSERT_EQ(J3D_TakeStartInScene(take, cut, scene_, camera_), 1);
    // The camera is freed without telling the take; at 5100 the update finds its id gone and
    // empties the slot and the camera id.
    B3D_CameraFree(camera_);
    SetClock(5100);
    J3D_TakesUpdate();
    EXPECT_EQ(take->insts[0], nullptr);
    EXPECT_EQ(take->cameraId, 0u);
    J3D_TakeClear(take);
    J3D_TakeFree(take);
}

// (The take cut loops: its crate path has flag "s".)
TEST_F(TakeStart, TheUpdateFinishesTheTake) {
    // The camera path runs from z -65536 to -131072 over 2000 ms, and path 1 ends after 1000 ms.
    J3D_Cut* cut = Load(kCut,
                        "path 0 -1\n  key 0 2000 0 0 -65536 0 0 0\n  key 0 -1 0 0 -131072 0 0 0\n"
                        "path 1 -2\n  key 0 1000 0 0 0 0 0 0\n  key 0 -1 0 0 0 0 0 0\n");
    J3D_Take* take = J3D_TakeAlloc();
    ASSERT_EQ(J3D_TakeStartInScene(take, cut, scene_, camera_), 1);
    SetClock(6000);
    J3D_TakesUpdate();
    EXPECT_EQ(take->state, TAKE_RUNNING);
    // 1000 of 2000 ms gives -65536 + (-131072 + 65536) / 2 = -98304.
    EXPECT_EQ(camera_->inst.pos.z, -98304);  // halfway between the first two keys
    // At 2000 ms the longest path reaches its end key, and the take stops with it.
    SetClock(5000 + 2000);
    J3D_TakesUpdate();
    EXPECT_EQ(take->state, TAKE_STOPPED);
    J3D_TakeFree(take);
}

// A "CutEvent" task that frees the cut the take plays: the hook reads none of
// its notes again, the job is not stepped and the take stops.
TEST_F(TakeStart, AnEventThatFreesTheCut) {
    StoryRunner runner;
    ASSERT_TRUE(runner.Load(".object 10\n.func \"CutEvent\" need 4\n    c0\n    sys \"T_Now\"\n    ret\n"));
    int32_t events = 0;
    // The handler stands in for the script's system call: it counts the events it is told about
    // and frees the cut the take is playing.
    runner.handler = [&](SE_Task* task, int32_t, int32_t, ScriptValue*) {
        ++events;
        if (J3D_Cut* c = J3D_CutIsLoaded(kCut)) J3D_FreeCut(c);
        SE_TaskReturnInt(task, 0);
        return 1;
    };
    J3D_Cut* cut = Load(kCut, TakeCutSource());
    J3D_Take* take = J3D_TakeAlloc();
    ASSERT_EQ(J3D_TakeStartInScene(take, cut, scene_, camera_), 1);
    Inst3D* ship = take->insts[2];
    // The ship is tied to story object 10, so its events go to that object's "CutEvent" function.
    ship->storyObject = 10;
    const QelVector before = ship->pos;
    SetClock(5500);
    LogCapture log;
    J3D_TakesUpdate();
    EXPECT_EQ(events, 1);
    // The x position is unchanged because the ship's job was not stepped after the cut was freed.
    EXPECT_EQ(ship->pos.x, before.x);
    EXPECT_EQ(take->state, TAKE_STOPPED);
    J3D_TakeFree(take);
}

// "CutEvent", told a frame or a note of a take's instance, may free what
// the take update holds there: the instance, the next one it walks, the
// take, its cut, its scene or the camera lent to it. The update looks each
// up again after every event and goes on with what is left.
TEST_F(TakeStart, AnEventMayFreeWhatTheUpdateHolds) {
    StoryRunner runner;
    ASSERT_TRUE(
        runner.Load(".object 10\n.func \"CutEvent\" need 8\n    getl 4\n    getl 6\n    pushw 2\n"
                    "    sys \"T_Now\"\n    ret\n"));
    // Each of the six frees is tried with a frame event (clock 5500 and 5600) and with a note
    // event (9100 and 9200, acting only on the note "end").
    enum class Freed { kInstance, kNext, kTake, kCut, kScene, kCamera };
    const struct {
        Freed what;
        const char* name;
    } frees[] = {{Freed::kInstance, "its instance"}, {Freed::kNext, "the next instance"},
                 {Freed::kTake, "the take"},         {Freed::kCut, "the cut"},
                 {Freed::kScene, "the scene"},       {Freed::kCamera, "the camera"}};
    for (const bool note : {false, true}) {
        for (const auto& f : frees) {
            SCOPED_TRACE(std::string(note ? "a note" : "a frame") + " frees " + f.name);
            // An earlier round may have freed the scene, and its camera with it, so both are
            // rebuilt and linked again.
            if (!scene_) {
                scene_ = B3D_SceneAlloc();
                camera_ = B3D_CameraAlloc();
                B3D_SceneLinkInst(scene_, camera_);
            }
            SetClock(5000);
            J3D_Take* take = J3D_TakeAlloc();
            // The cut is loaded again on every round, because an earlier round may have freed it.
            ASSERT_EQ(J3D_TakeStartInScene(take, Load(kCut, TakeCutSource()), scene_, camera_), 1);
            take->insts[2]->storyObject = 10;
            // Ids rather than pointers are kept, because after a free only a lookup by id can tell
            // whether the object still exists.
            const uint32_t takeId = take->id, sceneId = scene_->id, cameraId = camera_->inst.id;
            const uint32_t instId = take->insts[2]->id, nextId = take->insts[3]->id;
            int32_t events = 0;
            bool freed = false;
            runner.handler = [&](SE_Task* task, int32_t, int32_t, ScriptValue* args) {
                ++events;
                const bool told = note ? std::string(SV_GetString(&args[1])) == "end" : true;
                // The guard means only the first event that qualifies frees anything, and later
                // events in the same or the next update just return.
                if (told && !freed) {
                    freed = true;
                    switch (f.what) {
                        case Freed::kInstance: B3D_InstFree(B3D_InstFind(instId)); break;
                        case Freed::kNext: B3D_InstFree(B3D_InstFind(nextId)); break;
                        case Freed::kTake: J3D_TakeFree(J3D_TakeFind(takeId)); break;
                        case Freed::kCut: J3D_FreeCut(J3D_CutIsLoaded(kCut)); break;
                        case Freed::kScene: B3D_SceneFree(B3D_SceneFind(sceneId)); break;
                        case Freed::kCamera: B3D_CameraFree(camera_); break;
                    }
                }
                SE_TaskReturnInt(task, 0);
                return 1;
            };
            SetClock(note ? 9100 : 5500);
            J3D_TakesUpdate();
            // The second update checks that updating goes on safely after the free.
            SetClock(note ? 9200 : 5600);
            J3D_TakesUpdate();
            runner.handler = nullptr;
            EXPECT_TRUE(freed);
            EXPECT_GE(events, 1);
            const struct {
                Freed what;
                bool gone;
            } checks[] = {{Freed::kInstance, B3D_InstFind(instId) == nullptr},
                          {Freed::kNext, B3D_InstFind(nextId) == nullptr},
                          {Freed::kTake, J3D_TakeFind(takeId) == nullptr},
                          {Freed::kCut, J3D_CutIsLoaded(kCut) == nullptr},
                          {Freed::kScene, B3D_SceneFind(sceneId) == nullptr},
                          {Freed::kCamera, B3D_InstFind(cameraId) == nullptr}};
            // Only the object that was chosen must be gone; whether the others survive is not
            // asserted.
            for (const auto& c : checks) EXPECT_TRUE(c.what != f.what || c.gone);
            // What the take keeps is alive.
            if (J3D_Take* left = J3D_TakeFind(takeId)) {
                for (int32_t i = 0; i < left->instCount; ++i) {
                    // Every slot the take still holds must be either empty or an instance that its
                    // own id still finds.
                    EXPECT_TRUE(!left->insts[i] || B3D_InstFind(left->insts[i]->id) == left->insts[i]);
                }
                J3D_TakeFree(left);
            }
            // If the scene is gone, scene_ is dropped; after a camera free the scene is freed as
            // well, so the next round builds a matching scene and camera instead of keeping a
            // stale camera_.
            if (f.what == Freed::kScene || !B3D_SceneFind(sceneId)) {
                scene_ = nullptr;
            } else if (f.what == Freed::kCamera) {
                B3D_SceneFree(scene_);
                scene_ = nullptr;
            }
        }
    }
}

TEST_F(TakeStart, PreloadAnswersWhetherTheCutCanBeHad) {
    // Nothing has been written under kCut yet, so the preload fails.
    EXPECT_EQ(J3D_CutPreload(kCut), 0);
    WriteTextCut(kOtherCut, TakeCutSource());
    EXPECT_EQ(J3D_CutPreload(kOtherCut), 1);
    WriteTextCut(kCut, TakeCutSource());
    // Writing the file after the failed preload does not help: the earlier failure for kCut is
    // remembered.
    EXPECT_EQ(J3D_CutPreload(kCut), 0);  // marked as failed
}

}  // namespace
