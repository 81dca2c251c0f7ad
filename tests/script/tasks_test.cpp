/*
 * Exercises the script engine's tasks: allocating and growing their stacks, starting story
 * functions through a StoryRunner, and how answers to a story's system calls reach waiting tasks.
 * A start runs the function at once until it ends or makes a "sys" call, and r.handler answers
 * such calls. By default the handler records "T_Later" callers in r.later, so a later
 * SE_ReturnIntCallback or SE_CallerReturnInt can wake them onto the ready list that SE_RunAllTasks
 * runs. What each start's caller is told lands in r.answers under the caller number passed to
 * Start. Kills, removals and freeing the story decide whether that caller hears 0 or nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/general.h"
#include "base/table.h"
#include "script/interpreter.h"
#include "script/loader.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "support/logcapture.h"
#include "support/script_run.h"
#include "support/story.h"

using testing::HasSubstr;

namespace {

// Each function declares its stack need with "need", and those that make a system call push c0
// first. getl 5 reads the argument, so Wait answered 30 with argument 3 returns 33. ZeroShort and
// ZeroLong differ only in sys against sysl.
const char* kStory = R"(
    end
.var "Log" zero
.func "Wait" need 8          ; answers what the later call answered, plus its argument
    c0
    sys "T_Later"
    getl 5
    add
    ret
.func "Never" need 8
    c0
    sys "T_Never"
    ret
.func "Now" need 8
    c0
    sys "T_Now"
    ret
.func "WaitThenZero" need 8
    c0
    sys "T_Later"
    pop
    c0
    sys "T_Zero"
    ret
.func "WaitTwice" need 8
    c0
    sys "T_Later"
    pop
    c0
    sys "T_Now"
    ret
.func "Append" need 8        ; Log = Log * 10 + argument
    getg 0
    c10
    mul
    getl 5
    add
    setg 0
    ret
.func "Str" need 2
    pushs "story text"
    ret
.func "Arr" need 4
    c1
    c2
    c2
    mkarray
    ret
.func "Outer" need 8
    c0
    calla inner "Inner"
    ret
.func "ZeroShort" need 8      ; the answer of a handler that returns 0, plus 1
    c0
    sys "T_Zero"
    c1
    add
    ret
.func "ZeroLong" need 8
    c0
    sysl "T_Zero"
    c1
    add
    ret
.func "Inner" need 8
inner: c0
    sys "T_Never"
    ret
)";

// Stacks round up from the asked size: 33 gives 64, 100 gives 128, 32 stays 32 and 0 still gets
// 32. Each fresh task starts with sp 0 and is found by its id until it is removed, so the task
// table ends empty.
TEST(Tasks, AllocTaskRoundsTheStack) {
    StoryRunner r;
    struct Case {
        uint32_t asked, size;
    };
    for (Case c : {Case{33, 64}, Case{32, 32}, Case{0, 32}, Case{100, 128}}) {
        SE_Task* t = SE_AllocTask(r.ctx(), c.asked);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->stackSize, c.size) << c.asked;
        EXPECT_EQ(t->sp, 0);
        EXPECT_EQ(SE_FindTask(r.ctx(), t->id), t);
        SE_RemoveTask(r.ctx(), t);
    }
    EXPECT_EQ(Qel_TableGetCount(r.ctx()->taskTable), 0u);
}

// Each of these is refused: two sizes near the top of uint32_t, and one just past four times
// SE_STACK_LIMIT. Every refusal logs a message naming the asked size, keeps no bytes booked and
// leaves no task in the table.
TEST(Tasks, AllocTaskRefusesAStackFarBeyondTheLimit) {
    StoryRunner r;
    LogCapture log;
    for (uint32_t asked : {0xFFFFFFE0u, 0xFFFFFFE7u, 4 * SE_STACK_LIMIT + 1}) {
        EXPECT_EQ(SE_AllocTask(r.ctx(), asked), nullptr) << asked;
        EXPECT_TRUE(log.Contains("SE_AllocTask(" + std::to_string(asked) + ") stack beyond the limit")) << log.Text();
    }
    EXPECT_EQ(RunBookedBytes(r.ctx()), 0);
    EXPECT_EQ(Qel_TableGetCount(r.ctx()->taskTable), 0u);
}

// Neither an unknown function nor an unknown object (55) runs anything. Each failure is logged
// with the object and the name, and the caller still hears kind 1 with n 0 under the caller number
// it passed.
TEST(Tasks, StartFailuresTellTheCallerZero) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    LogCapture capture;
    EXPECT_EQ(r.Start(0, "Nothing", {}, SE_RETURN_STRING, 7), 0);
    EXPECT_EQ(r.Start(55, "Wait", {}, SE_RETURN_VALUE, 8), 0);
    std::string log = capture.Take();
    EXPECT_THAT(log, HasSubstr("SE_Run(0, Nothing) Unknown function!"));
    EXPECT_THAT(log, HasSubstr("SE_Run(55, Wait) Unknown object!"));
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[0].kind, 1);
    EXPECT_EQ(r.answers[0].callerNumber, 7u);
    EXPECT_EQ(r.answers[0].n, 0);
    EXPECT_EQ(r.answers[1].callerNumber, 8u);
}

// A function that passes a name on: the place counted is its caller's.
int StartThrough(SE_Context* ctx, SE_Event event) { return SE_RunIntArgs(ctx, 0, 0, 0, event, 1, 0, nullptr); }

// The template argument is left out of the counted key, so StartNamed<3> counts as plain
// StartNamed.
template <int N>
int StartNamed(SE_Context* ctx) {
    return SE_RunIntArgs(ctx, 0, 0, 0, "Never", 1, 0, nullptr);
}

// Every start counts its place (the file and function that named the event,
// template arguments left out) while a test asks, whether or not the story
// has the function; nothing is counted otherwise.
TEST(Tasks, StartsCountTheirPlacesWhileATestAsks) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    LogCapture capture;
    SE_CalloutCounts counts;
    // This start comes before g_SECallouts is set, and the last one comes after it is cleared, so
    // Nothing counts 2, not 3, and Never counts 1, not 2. StartThrough's starts count under
    // TestBody, where the event is named.
    StartThrough(r.ctx(), "Nothing");
    g_SECallouts = &counts;
    StartThrough(r.ctx(), "Nothing");
    StartThrough(r.ctx(), "Nothing");
    StartNamed<3>(r.ctx());
    g_SECallouts = nullptr;
    StartNamed<3>(r.ctx());
    EXPECT_EQ(counts, (SE_CalloutCounts{{"script/tasks_test.cpp StartNamed Never", 1},
                                        {"script/tasks_test.cpp TestBody Nothing", 2}}));
    // The key keeps the last two path parts, so "/a/b/c/d.cpp" gives "c/d.cpp" and
    // "../../space/kill.cpp" gives "space/kill.cpp". It drops template arguments and orders file,
    // function, event.
    EXPECT_EQ(SE_CalloutKey(SE_Event("E", "F<int, 2>", "/a/b/c/d.cpp")), "c/d.cpp F E");
    EXPECT_EQ(SE_CalloutKey(SE_Event("E", "F", "../../space/kill.cpp")), "space/kill.cpp F E");
}

// The caller gets the result in the kind it asked for: an integer asked for as text comes back as
// a null text, and text asked for as an integer comes back as 0.
TEST(Tasks, ResultsReachTheCallerByKind) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    r.Start(0, "Str", {}, SE_RETURN_STRING, 1);
    r.Start(0, "Now", {}, SE_RETURN_STRING, 2);  // an integer result: a null text
    r.Start(0, "Arr", {}, SE_RETURN_VALUE, 3);
    r.Start(0, "Str", {}, SE_RETURN_INT, 4);  // a text result: integer 0
    ASSERT_EQ(r.answers.size(), 4u);
    EXPECT_EQ(r.answers[0].text, "story text");
    EXPECT_TRUE(r.answers[1].nullText);
    EXPECT_EQ(r.answers[2].text, "{2,1}");
    EXPECT_EQ(r.answers[3].kind, 1);
    EXPECT_EQ(r.answers[3].n, 0);
}

TEST(Tasks, LaterAnswersWakeTasksAtTheHeadOfTheReadyList) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    for (int32_t i = 1; i <= 3; ++i) r.Start(0, "Wait", {i}, SE_RETURN_INT, static_cast<uint32_t>(i));
    ASSERT_EQ(r.later.size(), 3u);
    EXPECT_EQ(r.Waiting().size(), 3u);
    EXPECT_TRUE(r.answers.empty());
    // Answers through the script engine's own callback: task 2 first, then 3.
    SE_CallerReturnInt(SE_OWN_MODULE, 20, r.later[1]);
    SE_CallerReturnInt(SE_OWN_MODULE, 30, r.later[2]);
    ASSERT_EQ(r.Ready().size(), 2u);
    EXPECT_EQ(r.Ready()[0]->id, r.later[2]);
    EXPECT_EQ(r.Ready()[1]->id, r.later[1]);
    SE_RunAllTasks();
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[0].n, 33);
    EXPECT_EQ(r.answers[1].n, 22);
    EXPECT_EQ(r.Waiting().size(), 1u);
    // An answer for a task that no longer exists is dropped.
    SE_ReturnIntCallback(r.later[1], 5);
    SE_RunAllTasks();
    EXPECT_EQ(r.answers.size(), 2u);
}

TEST(Tasks, ATaskWokenDuringThePassRunsInTheNextPass) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    r.Start(0, "Wait", {1}, SE_RETURN_INT, 1);      // B
    r.Start(0, "WaitTwice", {}, SE_RETURN_INT, 2);  // A
    uint32_t b = r.later.at(0), a = r.later.at(1);
    // A wakes and runs on to its second call, "T_Now"; B keeps waiting until the handler answers
    // it.
    SE_ReturnIntCallback(a, 0);
    // A's second call answers B; A then ends.
    r.handler = [&](SE_Task* task, int32_t, int32_t, ScriptValue*) {
        // Waking B during the pass only puts it on the ready list. The pass ends with A's answer,
        // and B runs in the next pass with 100 + 1 = 101.
        SE_ReturnIntCallback(b, 100);
        SE_TaskReturnInt(task, 0);
        return 1;
    };
    SE_RunAllTasks();
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].callerNumber, 2u);
    ASSERT_EQ(r.Ready().size(), 1u);
    SE_RunAllTasks();
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[1].callerNumber, 1u);
    EXPECT_EQ(r.answers[1].n, 101);
}

TEST(Tasks, RemovingTellsAnIntegerCallerZeroAndAValueCallerNothing) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    r.Start(0, "Never", {}, SE_RETURN_INT, 1);
    r.Start(0, "Never", {}, SE_RETURN_VALUE, 2);
    std::vector<SE_Task*> waiting = r.Waiting();
    ASSERT_EQ(waiting.size(), 2u);
    SE_KillTask(r.ctx(), waiting[0]->id);
    SE_KillTask(r.ctx(), waiting[1]->id);
    SE_KillTask(r.ctx(), 12345);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].callerNumber, 1u);
    EXPECT_EQ(r.answers[0].n, 0);
    EXPECT_TRUE(r.Waiting().empty());
}

TEST(Tasks, AHandlerAnsweringZeroEndsThePass) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    r.handler = [&](SE_Task* task, int32_t call, int32_t, ScriptValue*) {
        if (call == 1) {
            r.later.push_back(task->id);
            return 1;
        }
        SE_KillTask(r.ctx(), task->id);  // "T_Zero": as a kill of the calling task does
        return 0;
    };
    r.Start(0, "WaitThenZero", {}, SE_RETURN_INT, 1);  // X
    r.Start(0, "Wait", {2}, SE_RETURN_INT, 2);         // Y
    SE_ReturnIntCallback(r.later.at(1), 0);
    // Answered last, X sits at the head of the ready list and runs first. Its "T_Zero" kills it,
    // which tells its caller 0, and the handler's 0 ends the pass with Y still ready. In the next
    // pass Y adds its argument to the 0 it was answered, giving 2.
    SE_ReturnIntCallback(r.later.at(0), 0);  // X first
    SE_RunAllTasks();
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].callerNumber, 1u);  // X was removed; the pass ended there
    EXPECT_EQ(r.Ready().size(), 1u);
    SE_RunAllTasks();
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[1].callerNumber, 2u);
    EXPECT_EQ(r.answers[1].n, 2);
}

TEST(Tasks, AHandlerReturningZeroStopsTheTaskForThisTurnOnly) {
    struct Case {
        const char* function;
        bool answered;  // the handler answers before it returns 0
    };
    for (Case c :
         {Case{"ZeroShort", true}, Case{"ZeroLong", true}, Case{"ZeroShort", false}, Case{"ZeroLong", false}}) {
        SCOPED_TRACE(std::string(c.function) + (c.answered ? " answered" : " unanswered"));
        StoryRunner r;
        ASSERT_TRUE(r.Load(kStory));
        r.handler = [&](SE_Task* task, int32_t, int32_t, ScriptValue*) {
            // In neither case does the task go on this turn. Answered, it waits on the ready list;
            // unanswered, it waits until it is answered below.
            if (c.answered) SE_TaskReturnInt(task, 7);
            return 0;
        };
        LogCapture log;
        r.Start(0, c.function, {}, SE_RETURN_INT, 1);
        EXPECT_TRUE(r.answers.empty());
        ASSERT_EQ((c.answered ? r.Ready() : r.Waiting()).size(), 1u);
        if (!c.answered) SE_ReturnIntCallback((r.Waiting()[0])->id, 7);
        SE_RunAllTasks();  // on after the call, which is not made again
        // The handler ran once, for sys and sysl alike, and the answer 7 plus the story's 1 gives
        // 8.
        EXPECT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.Only(), "8");
        EXPECT_FALSE(log.Contains("ILLEGAL")) << log.Text();
        EXPECT_TRUE(r.Ready().empty());
    }
}

TEST(Tasks, HandlerThatRemovesItsOwnTask) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    r.handler = [&](SE_Task* task, int32_t, int32_t, ScriptValue*) {
        SE_RemoveTask(r.ctx(), task);
        return 1;  // and still non-zero
    };
    // Removing the task inside its own handler still tells the integer caller 0. The handler's 1
    // does not bring the task back, so the task table and the ready list end empty.
    r.Start(0, "Now", {}, SE_RETURN_INT, 9);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].n, 0);
    EXPECT_EQ(Qel_TableGetCount(r.ctx()->taskTable), 0u);
    EXPECT_TRUE(r.Ready().empty());
}

TEST(Tasks, ATaskStartedByAHandlerKillsTheCaller) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    uint32_t outer = 0;
    r.handler = [&](SE_Task* task, int32_t call, int32_t, ScriptValue*) {
        if (call == 1) {  // "T_Later" of the outer task: start a task that kills it
            outer = task->id;
            r.Start(0, "Now", {}, SE_RETURN_INT, 2);
            return 1;
        }
        SE_KillTask(r.ctx(), outer);  // "T_Now" of the inner task
        SE_TaskReturnInt(task, 5);
        return 1;
    };
    // Wait runs until "T_Later", whose handler starts Now. Now runs at once, kills the outer task
    // and answers itself 5. The outer caller is told 0 first, since the kill comes before Now
    // ends.
    r.Start(0, "Wait", {1}, SE_RETURN_INT, 1);
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[0].callerNumber, 1u);  // the outer task was removed
    EXPECT_EQ(r.answers[0].n, 0);
    EXPECT_EQ(r.answers[1].callerNumber, 2u);
    EXPECT_EQ(r.answers[1].n, 5);
    EXPECT_EQ(Qel_TableGetCount(r.ctx()->taskTable), 0u);
    EXPECT_TRUE(r.Waiting().empty());
}

TEST(Tasks, AHandlerStartsATaskThatRunsAtOnceAtTheTail) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    r.handler = [&](SE_Task* task, int32_t call, int32_t, ScriptValue*) {
        if (call == 1) {
            // Append runs to its end inside the handler. Log starts at 0, so 0 * 10 + 7 = 7
            // reaches caller 2 before the outer task, answered 1, returns 1 + 3 = 4.
            r.Start(0, "Append", {7}, SE_RETURN_INT, 2);
            SE_TaskReturnInt(task, 1);
        } else {
            SE_TaskReturnInt(task, 0);
        }
        return 1;
    };
    r.Start(0, "Wait", {3}, SE_RETURN_INT, 1);
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[0].callerNumber, 2u);  // the started task ended first
    EXPECT_EQ(r.answers[0].n, 7);
    EXPECT_EQ(r.answers[1].callerNumber, 1u);
    EXPECT_EQ(r.answers[1].n, 4);
}

TEST(Tasks, ValueCallbackCopiesTheValue) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    r.Start(0, "Wait", {0}, SE_RETURN_VALUE, 1);
    ScriptValue v{};
    SV_AssignInt(&v, 41);
    // The value is copied into the task: v still reads 41 afterwards, and Wait returns 41 + 0.
    SE_CallerReturnValue(SE_OWN_MODULE, &v, r.later[0]);
    EXPECT_EQ(StoryRunner::Text(&v), "41");  // left as it was
    SE_RunAllTasks();
    EXPECT_EQ(r.Only(), "41");
}

TEST(Tasks, StackGrowthKeepsTheStackAnchoredAtItsEnd) {
    StoryRunner r;
    SystemState state{};
    state.debugFlags = 4;
    SE_Task* t = SE_AllocTask(r.ctx(), 64);
    ASSERT_NE(t, nullptr);
    // Slots are addressed back from stackEnd, so sp -2 covers the two values set next. Growing to
    // fit 100 gives 128, and both values keep their places counted from the end.
    t->sp = -2;
    SV_AssignInt(&t->stackEnd[-1], 1);
    SV_AssignInt(&t->stackEnd[-2], 2);
    // Set only around the growth whose "increased to" message is checked, then cleared again.
    g_SystemState = &state;
    LogCapture capture;
    EXPECT_EQ(SE_GrowTaskStack(r.ctx(), t, 100), 1);
    std::string log = capture.Take();
    g_SystemState = nullptr;
    EXPECT_EQ(t->stackSize, 128u);
    EXPECT_EQ(t->stackEnd[-1].i, 1);
    EXPECT_EQ(t->stackEnd[-2].i, 2);
    EXPECT_THAT(log, HasSubstr("Stack size of task " + std::to_string(t->id) + " increased to 128"));
    // At the limit nothing grows.
    t->position = 0x1234;
    capture.Take();
    SE_GrowTaskStack(r.ctx(), t, SE_STACK_LIMIT);
    EXPECT_EQ(t->stackSize, SE_STACK_LIMIT);
    // Growing stops at SE_STACK_LIMIT; asking past it returns 0 and leaves the size at the limit.
    EXPECT_EQ(SE_GrowTaskStack(r.ctx(), t, SE_STACK_LIMIT + 100), 0);
    EXPECT_THAT(capture.Take(), HasSubstr("Stack overflow, program offset 00001234"));
    SE_RemoveTask(r.ctx(), t);
}

TEST(Tasks, StackNeedAndDumps) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    r.Start(0, "Outer", {}, SE_RETURN_INT, 1);
    ASSERT_EQ(r.Waiting().size(), 1u);
    SE_Task* t = r.Waiting()[0];
    // Inner: need 8 + 5 slots from its ADDRESS to the end + 5; Outer: 8 + 2 + 5.
    EXPECT_EQ(SE_TaskStackNeed(t), 18u);

    LogCapture capture;
    SE_StackDump(t);
    SE_CallStackDump(t, r.ctx());
    std::string log = capture.Take();
    // Slots are listed from -1 downward with their kind, and the call stack names both frames on
    // object #0.
    EXPECT_THAT(log, HasSubstr("   -1: Int 0\n   -2: Adr 00000000\n   -3: Obj #0\n   -4: Int 0\n   -5: Adr "));
    EXPECT_THAT(log, HasSubstr("   -7: Int 0\n"));
    EXPECT_THAT(log, HasSubstr("#0[0].Outer()\n"));
    EXPECT_THAT(log, HasSubstr("#0[0].Inner()\n"));
}

TEST(Tasks, DeletingAnInstanceRemovesItsWaitingTasks) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(R"(
    end
.func "Make" need 4
    pushw 10
    new
    ret
.func "Kill" need 4
    getl 4
    delete
    c1
    ret
.object 10
.func "Sleep" need 4
    c0
    sys "T_Never"
    ret
)"));
    r.Start(0, "Make", {}, SE_RETURN_INT, 1);
    // Make answers the new instance's id, which is negative, unlike object 10.
    int32_t id = r.answers.at(0).n;
    ASSERT_LT(id, 0);
    r.Start(id, "Sleep", {}, SE_RETURN_INT, 2);
    r.Start(10, "Sleep", {}, SE_RETURN_INT, 3);
    ASSERT_EQ(r.Waiting().size(), 2u);
    // Deleting the instance tells its sleeping task's caller 0 before Kill itself returns 1. The
    // task on object 10 keeps waiting.
    r.Start(0, "Kill", {id}, SE_RETURN_INT, 4);
    ASSERT_EQ(r.answers.size(), 3u);
    EXPECT_EQ(r.answers[1].callerNumber, 2u);  // the instance's task, told 0
    EXPECT_EQ(r.answers[1].n, 0);
    EXPECT_EQ(r.answers[2].callerNumber, 4u);
    EXPECT_EQ(r.answers[2].n, 1);
    ASSERT_EQ(r.Waiting().size(), 1u);
    EXPECT_EQ(r.Waiting()[0]->object->id, 10);
}

TEST(Tasks, AHandlerMayFreeTheStoryOfItsOwnTask) {
    const char* kOld = R"(
.func "Old" need 8
    pushds "held"
    c0
    sys "T_Later"
    pop
    c0
    sys "T_Now"         ; frees the story, or starts Inner, which does
    ret
.func "Inner" need 8
    c0
    sys "T_Text"        ; frees the story
    ret
)";
    const char* kNew = R"(
.func "New" need 8
    c0
    sys "T_Zero"        ; stops for this turn
    ret
)";
    struct Case {
        bool nested;      // a task started by the handler frees the story
        int32_t returns;  // what the handler that frees the story returns
    };
    for (Case c : {Case{false, 1}, Case{false, 0}, Case{true, 1}, Case{true, 0}}) {
        SCOPED_TRACE(std::string(c.nested ? "nested" : "direct") + " returning " + std::to_string(c.returns));
        StoryRunner r;
        ASSERT_TRUE(r.Load(kOld));
        const std::vector<uint8_t> next = AssembleStory(kNew);
        r.handler = [&](SE_Task* task, int32_t call, int32_t, ScriptValue*) -> int32_t {
            // Call 1 is "T_Later", 0 is "T_Now" and 3 is "T_Zero". Any other call, here "T_Text",
            // falls through and frees the story.
            switch (call) {
                case 1: r.later.push_back(task->id); return 1;
                case 3: SE_TaskReturnInt(task, 5); return 0;
                case 0:
                    if (c.nested) {
                        r.Start(0, "Inner", {}, SE_RETURN_INT, 3);
                        SE_TaskReturnInt(task, 0);  // its task is gone: the answer is dropped
                        return 1;
                    }
                    break;
                default: break;
            }
            SB_FreeLocation(r.ctx());
            EXPECT_EQ(LoadStoryImage(r.ctx(), next, "next"), 1);
            // With kNew loaded, New runs at once to "T_Zero", which answers 5 and returns 0. So
            // New waits on the ready list for the next pass whatever this handler returns.
            r.Start(0, "New", {}, SE_RETURN_INT, 2);
            return c.returns;
        };
        r.Start(0, "Old", {}, SE_RETURN_INT, 1);
        // Wakes Old after its "T_Later"; the pass then brings it to "T_Now".
        SE_ReturnIntCallback(r.later.at(0), 0);
        SE_RunAllTasks();
        // The old tasks went without a word; the new story's task waits for the next pass.
        EXPECT_TRUE(r.answers.empty());
        ASSERT_EQ(r.Ready().size(), 1u);
        SE_RunAllTasks();
        EXPECT_EQ(r.Only(), "5");
        EXPECT_EQ(r.answers[0].callerNumber, 2u);
        EXPECT_EQ(Qel_TableGetCount(r.ctx()->taskTable), 0u);
        EXPECT_EQ(Qel_TableGetCount(r.ctx()->stringTable), 0u);
        // The "held" string and the nested runs are gone too: no strings stay and runDepth is back
        // to 0.
        EXPECT_EQ(r.ctx()->runDepth, 0);
    }
}

TEST(Tasks, FreeingTheStoryDropsTasksWithoutCallbacks) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kStory));
    r.Start(0, "Never", {}, SE_RETURN_INT, 1);
    uint32_t id = r.Waiting().at(0)->id;
    SB_FreeLocation(r.ctx());
    EXPECT_TRUE(r.answers.empty());
    EXPECT_EQ(SE_FindTask(r.ctx(), id), nullptr);
    SE_RunAllTasks();
    // The answer names module and task id 1, but with no story loaded nothing runs and no answer
    // is recorded.
    SE_CallerReturnInt(r.module(), 1, 1);  // no story: nothing is called
    EXPECT_TRUE(r.answers.empty());
    EXPECT_EQ(RunBookedBytes(r.ctx()), 0);
}

}  // namespace
