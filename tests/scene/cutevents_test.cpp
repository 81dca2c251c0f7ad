/*
 * Tests for how cut playback turns path notes into story calls and moves instances. They cover
 * J3D_CutEventRun, J3D_DoNodeTrackCommand, J3D_InstDoNotes and J3D_TakesUpdate. The loaded story's
 * "CutEvent" passes its two arguments to the test module, and Events() reads back what the runner
 * recorded. Each test sets the clock with SetClock, starts jobs with Playing, then checks the
 * events, the log and the positions. With the fixture's keys an instance's x equals the
 * milliseconds its job has run, so 100 ms gives x = 100.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/angles.h"
#include "scene/allocs.h"
#include "scene/cutevents.h"
#include "scene/jobs.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/takes.h"
#include "scene/trees.h"
#include "scene_fixture.h"
#include "support/logcapture.h"
#include "support/script_run.h"
#include "script/tasks.h"

namespace {

constexpr int32_t kObject = 10;
constexpr int32_t kClock = 200000;

// "CutEvent" hands both values to the test module's "T_Now".
const char* const kStory = R"(
    end
.object 10
.func "CutEvent" need 8
    getl 4
    getl 6
    pushw 2
    sys "T_Now"
    ret
)";

class CutEvents : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        runner_ = std::make_unique<StoryRunner>();
        ASSERT_TRUE(runner_->Load(kStory));
        // The clock is set before any job starts, so every job's start stamp is kClock.
        SetClock(kClock);
        cut_ = std::make_unique<TestCut>(9, 3);
        // Each of the three paths gets keys at times 0 and 10000; the tests below read this as x
        // growing one unit per millisecond.
        for (int32_t p = 0; p < 3; ++p) cut_->Keys(p, {0, 10000});
    }
    void TearDown() override {
        // The runner is released before the base fixture tears down the scene.
        runner_.reset();
        SceneTest::TearDown();
    }
    // An instance with a story object on a path, its job started now.
    Inst3D* Playing(int32_t path, int32_t object = kObject) {
        Inst3D* inst = B3D_AllocInst();
        inst->storyObject = object;
        J3D_JobStartInst(inst, 0, path, cut_->cut(), 0, 0);
        return inst;
    }
    void Notes(int32_t path, std::vector<std::pair<int32_t, const char*>> notes) {
        auto& list = notes_.emplace_back();
        // The path keeps a raw pointer into this list, so each list stays in notes_ for the
        // fixture's life, even after a later Notes call replaces it on the path.
        for (auto& [time, text] : notes) list.push_back(J3D_Note{time, const_cast<char*>(text)});
        cut_->path(path).noteCount = static_cast<int32_t>(list.size());
        cut_->path(path).notes = list.data();
    }
    // The events received, as "first second".
    std::vector<std::string> Events() const {
        std::vector<std::string> out;
        // Argument 0 of the call is the value pushed last: the number.
        for (const RunCall& c : runner_->calls) {
            std::string text = c.args.at(1);
            // A text argument comes back quoted, so the quotes are stripped: "\"frame\"" becomes
            // "frame".
            if (text.size() >= 2 && text.front() == '"') text = text.substr(1, text.size() - 2);
            out.push_back(text + " " + c.args.at(0));
        }
        return out;
    }
    using Strings = std::vector<std::string>;

    std::unique_ptr<StoryRunner> runner_;
    std::unique_ptr<TestCut> cut_;
    std::vector<std::vector<J3D_Note>> notes_;
};

TEST_F(CutEvents, FramesOfThirtyThreeMilliseconds) {
    Notes(0, {{5000, "start 1"}});
    Inst3D* inst = Playing(0);
    SetClock(kClock + 100);
    J3D_CutEventRun(inst);
    EXPECT_EQ(Events(), (Strings{"frame 1", "frame 2", "frame 3"}));
    EXPECT_EQ(inst->jobStamp, kClock + 100);
    // 100 ms elapsed since the job started at kClock, so x is 100.
    EXPECT_EQ(inst->pos.x, 100);  // stepped
    // The next frame goes on where this one stopped.
    runner_->calls.clear();
    SetClock(kClock + 140);
    J3D_CutEventRun(inst);
    EXPECT_EQ(Events(), (Strings{"frame 4", "frame 5"}));
}

// With no notes, no "start" note ever switches frame events on, yet the job still advances: 500 ms
// gives x = 500.
TEST_F(CutEvents, APathWithoutNotesRaisesNothingButSteps) {
    Inst3D* inst = Playing(0);
    SetClock(kClock + 500);
    J3D_CutEventRun(inst);
    EXPECT_TRUE(runner_->calls.empty());
    EXPECT_EQ(inst->pos.x, 500);
}

TEST_F(CutEvents, NotesAfterThePreviousStepUpToNow) {
    Notes(0, {{100, "event early"}, {200, "event late"}, {300, "event next"}});
    Inst3D* inst = Playing(0, 0);  // no frames without a story object
    // The window is (kClock+100, kClock+200]: the note at 100 is at the previous stamp and is
    // skipped, and the note at 300 is ahead of now. Only "late" at 200 is raised.
    inst->jobStamp = kClock + 100;
    SetClock(kClock + 200);
    // The story object is set only after the job starts, so the earlier frames were not sent; the
    // numbering picks up at 4.
    inst->storyObject = kObject;
    runner_->calls.clear();
    LogCapture log;
    J3D_CutEventRun(inst);
    EXPECT_EQ(Events(), (Strings{"frame 4", "frame 5", "frame 6", "frame 7", "late 0"}));
    EXPECT_TRUE(log.Contains("Sent CutEvent t=200 late\n"));
}

TEST_F(CutEvents, NotesPastTheJobsEndAreNotRaised) {
    Notes(0, {{100, "event in"}, {300, "event out"}});
    Inst3D* inst = Playing(0, 0);
    // With JOB_END_TIME_ONLY the job ends at 200. Now is 400, so the note at 300 falls after the
    // end and is dropped.
    inst->jobTo = 200;
    inst->jobFlags |= JOB_END_TIME_ONLY;
    SetClock(kClock + 400);
    inst->storyObject = kObject;
    J3D_CutEventRun(inst);
    Strings events = Events();
    EXPECT_EQ(events.back(), "in 0");
}

TEST_F(CutEvents, ClocksAcrossTheWrap) {
    Notes(0, {{100, "event wrapped"}});
    // The clock wraps at QEL_ANGLE_FULL. Going from FULL-50 to 50 counts as 100 ms, so the note at
    // 100 fires and x is 100.
    SetClock(QEL_ANGLE_FULL - 50);
    Inst3D* inst = Playing(0);
    SetClock(50);
    J3D_CutEventRun(inst);
    EXPECT_EQ(Events(), (Strings{"frame 1", "frame 2", "frame 3", "wrapped 0"}));
    EXPECT_EQ(inst->pos.x, 100);
}

TEST_F(CutEvents, SpeakDurationsAndMinusOneWhenFinishing) {
    // A speak note carries the time to the next end note, if no other speak comes before it.
    // "speak hello" (trimmed) runs from 100 to the end at 900, giving 800. "speak again" is
    // followed by "speak last", so it gets 0. "speak more" runs from 1500 to 1700, giving 200.
    Notes(0, {{100, "event  speak hello  "},
              {400, "start 2"},
              {900, "end speak"},
              {1000, "event speak again"},
              {1200, "event speak last"},
              {1500, "event speak more"},
              {1700, "endspeak"}});
    Inst3D* inst = Playing(0);
    LogCapture log;
    for (int32_t i = 0; i < 7; ++i) J3D_DoNodeTrackCommand(inst, &cut_->path(0), i);
    EXPECT_EQ(Events(), (Strings{"speak hello 800", "endspeak 0", "speak again 0", "speak last 0", "speak more 200"}));
    EXPECT_TRUE(log.Contains("Sent CutEvent t=100 speak hello\n"));
    EXPECT_TRUE(log.Contains("Sent CutEvent endspeak\n"));
    runner_->calls.clear();
    // With JOB_EVENT_MINUS_ONE set, speak and endspeak both send -1 in place of a duration.
    inst->jobFlags |= JOB_EVENT_MINUS_ONE;
    J3D_DoNodeTrackCommand(inst, &cut_->path(0), 0);
    J3D_DoNodeTrackCommand(inst, &cut_->path(0), 2);
    EXPECT_EQ(Events(), (Strings{"speak hello -1", "endspeak -1"}));
}

TEST_F(CutEvents, NotesAtAGivenTime) {
    Notes(0, {{100, "event a"}, {200, "event b"}, {100, "event c"}});
    Inst3D* inst = Playing(0);
    // Only notes whose time equals 100 are raised, in list order; the note at 200 is skipped.
    J3D_InstDoNotes(inst, 100);
    EXPECT_EQ(Events(), (Strings{"a 0", "c 0"}));
}

TEST_F(CutEvents, UnknownAndQuietNotes) {
    // "lend", "end" and "lstart" pass quietly. "dance" and the null text are logged as unknown,
    // and the null text prints as [].
    Notes(0, {{0, "lend 3"}, {0, "end 3"}, {0, "lstart 1"}, {0, "dance"}, {0, nullptr}});
    Inst3D* inst = Playing(0);
    LogCapture log;
    for (int32_t i = 0; i < 5; ++i) J3D_DoNodeTrackCommand(inst, &cut_->path(0), i);
    EXPECT_TRUE(runner_->calls.empty());
    EXPECT_TRUE(log.Contains("Unknown nodetrack command [dance]\n"));
    EXPECT_TRUE(log.Contains("Unknown nodetrack command []\n"));
    EXPECT_FALSE(log.Contains("[lend"));
}

// After FinishAllJobs the notes up to the end come with -1, and the job ends.
TEST_F(CutEvents, FinishedJobsSendMinusOneAndEnd) {
    Notes(0, {{3000, "event last"}});
    Inst3D* inst = Playing(0, 0);
    inst->jobTo = 4000;
    inst->jobFlags |= JOB_END_TIME_ONLY;
    SetClock(kClock + 500);
    // The first run, at 500 ms, is before the note at 3000, so nothing fires yet.
    J3D_CutEventRun(inst);
    J3D_FinishAllJobs();
    inst->storyObject = kObject;
    runner_->calls.clear();
    SetClock(kClock + 520);
    // After J3D_FinishAllJobs the notes up to jobTo (4000) are sent with -1, the flag is cleared,
    // and the job is marked stopped.
    J3D_CutEventRun(inst);
    EXPECT_EQ(Events().back(), "last -1");
    EXPECT_FALSE(inst->jobFlags & JOB_EVENT_MINUS_ONE);
    EXPECT_TRUE(inst->jobFlags & JOB_STOPPED);
}

TEST_F(CutEvents, CameraNotesMoveTheBoundInstance) {
    Scene3D* scene = B3D_SceneAlloc();
    Camera3D* camera = B3D_CameraAlloc();
    // The camera's instance plays path 0, which holds the camera note; the shot instance plays
    // path 1.
    B3D_SceneLinkInst(scene, camera);
    cut_->path(1).name = const_cast<char*>("Shot");
    // The note names "shot" while the path is named "Shot", and the test expects the switch to
    // find it.
    Notes(0, {{100, "camera  shot"}});
    // Path 1 runs ahead: x = 2 * time.
    std::vector<J3D_MotionKey> ahead(2);
    ahead[1].time = 10000;
    ahead[1].value[0] = 20000;
    cut_->path(1).posKeys = ahead.data();
    Inst3D* shot = Playing(1, 0);
    PutInScene(scene, shot);
    J3D_JobStartInst(&camera->inst, 0, 0, cut_->cut(), 0, 0);
    SetClock(kClock + 200);
    LogCapture log;
    J3D_TakesUpdate();
    EXPECT_TRUE(log.Contains("Switching to Camera shot\n"));
    // The switch marks the shot as driving and binds the camera's instance to it.
    EXPECT_TRUE(shot->jobFlags & JOB_DRIVES_BOUND);
    EXPECT_EQ(shot->boundInst, &camera->inst);
    // From the next frame on the shot drives the camera.
    SetClock(kClock + 250);
    J3D_TakesUpdate();
    EXPECT_EQ(g_J3DFrameList.count, 1);
    // Path 1 has x = 2 * time, so 250 ms gives 500, and the camera copies it.
    EXPECT_EQ(shot->pos.x, 500);
    EXPECT_EQ(camera->inst.pos.x, 500);
    // A name no path has.
    Notes(0, {{300, "camera nobody"}});
    SetClock(kClock + 300);
    J3D_TakesUpdate();
    EXPECT_TRUE(log.Contains("Can't switch to camera nobody, no path with that name found!\n"));
    // A failed switch clears the shot's driving flag.
    EXPECT_FALSE(shot->jobFlags & JOB_DRIVES_BOUND);
}

TEST_F(CutEvents, TheFrameListHoldsAtMost1024) {
    // J3D_FRAME_LIST_MAX + 1 driving instances are made, one more than the list holds, so the
    // count stops at the maximum.
    for (int32_t i = 0; i < J3D_FRAME_LIST_MAX + 1; ++i) B3D_AllocInst()->jobFlags = JOB_DRIVES_BOUND;
    J3D_TakesUpdate();
    EXPECT_EQ(g_J3DFrameList.count, J3D_FRAME_LIST_MAX);
}

// "CutEvent" tasks that free instances: the walk looks every id up again.
// A story that starts the instance's job again, on another path, while it
// hears of a frame: the step after the events is the new job's at its start,
// not at the time the old one had reached.
TEST_F(CutEvents, AJobTheStoryStartsAgainStepsFromItsStart) {
    Notes(0, {{5000, "start 1"}});
    Inst3D* inst = Playing(0);
    int32_t events = 0;
    runner_->handler = [&](SE_Task* task, int32_t, int32_t, ScriptValue*) {
        // Only the first event restarts the job, now on path 1.
        if (++events == 1) J3D_JobStartInst(inst, 0, 1, cut_->cut(), 0, 0);
        SE_TaskReturnInt(task, 0);
        return 1;
    };
    SetClock(kClock + 500);
    J3D_CutEventRun(inst);
    EXPECT_EQ(events, 1);  // the old path's frames end with it
    EXPECT_EQ(inst->pathNr, 1);
    // After the restart the step uses the new job's start, so x is 0 rather than the old job's
    // 500.
    EXPECT_EQ(inst->pos.x, 0);
    SetClock(kClock + 600);
    J3D_CutEventRun(inst);
    // 100 ms on the new job gives x = 100.
    EXPECT_EQ(inst->pos.x, 100);
}

TEST_F(CutEvents, EventsThatFreeInstancesDoNotStopTheWalk) {
    Scene3D* scene = B3D_SceneAlloc();
    Notes(0, {{50, "event one"}, {60, "event two"}});
    Notes(1, {{50, "event three"}});
    Inst3D* first = Playing(0);
    Inst3D* child = Playing(1);
    Inst3D* second = Playing(1);
    // The child and second share path 1's note at 50; first has notes at 50 and 60, and third's
    // path has none.
    Inst3D* third = Playing(2);
    PutInScene(scene, first);
    Adopt(first, child);
    PutInScene(scene, second);
    PutInScene(scene, third);
    const uint32_t secondId = second->id, firstId = first->id;
    int32_t events = 0;
    runner_->handler = [&](SE_Task* task, int32_t, int32_t, ScriptValue*) {
        ++events;
        // The child's first event frees its parent's tree (itself with it),
        // then the next tree.
        if (Inst3D* f = B3D_InstFind(firstId)) B3D_InstFree(f);
        if (Inst3D* s = B3D_InstFind(secondId)) B3D_InstFree(s);
        SE_TaskReturnInt(task, 0);
        return 1;
    };
    SetClock(kClock + 100);
    J3D_TakesUpdate();
    // The first event frees first (with its child) and second, so their other notes never fire.
    EXPECT_EQ(events, 1);
    EXPECT_EQ(B3D_InstFind(firstId), nullptr);
    EXPECT_EQ(B3D_InstFind(secondId), nullptr);
    // Third is still stepped after the frees: 100 ms gives x = 100.
    EXPECT_EQ(third->pos.x, 100);  // the walk went on
}

}  // namespace
