// Every engine call of every registered module, swept with the values a story
// may hand it: each argument in turn set to 0, -1, the extremes of a word, a
// freed id, a live id of the wrong kind, an empty and a very long text, a
// float and a short array, the others at a plain value; and once with no
// arguments at all. A few calls share a small world (a sector with a ship, a
// dock and the player's cockpit, made through the calls themselves) while it
// stands; then a frame of the game loop runs and everything is freed. No
// sanitizer may report, the frees must leave nothing behind, and every story
// task that made a call must be answered once: after the frees none may still
// wait in its call, unless a later one took its place as the waiting caller
// of a record (an order replaced by the next, which the story never hears of
// by design), and none may be woken a second time.
//
// TREVAN_CALL_SWEEP=<prefix> sweeps the calls whose names start with it;
// TREVAN_CALL_SWEEP=long (or long:<prefix>) sweeps more values, and every
// pair of arguments with every pair of values: hours, not for CI.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/display.h"
#include "base/table.h"
#include "cockpit/cockpits.h"
#include "cockpit/effects.h"
#include "cockpit/explosions.h"
#include "cockpit/update.h"
#include "program/gameloop.h"
#include "program/gamesound.h"
#include "program/main.h"
#include "program/movies.h"
#include "program/pcalls.h"
#include "program/savegame.h"
#include "scene/allocs.h"
#include "scene/framedraw.h"
#include "scene/records.h"
#include "scene/replay.h"
#include "scene/state.h"
#include "scene/takes.h"
#include "scene/trees.h"
#include "script/arrays.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "script/values.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/records.h"
#include "support/logcapture.h"
#include "support/program.h"
#include "support/syscall_runner.h"
#include "system/clock.h"
#include "system/timer.h"
#include "system/window.h"

namespace {

// The most arguments any call reads.
constexpr int32_t kArgs = 13;
// Calls that share a world while it stands.
constexpr size_t kGroup = 8;
constexpr int32_t kFrameMs = 16;
// What a swept function answers once its task went on past the hold.
constexpr int32_t kPastHold = 7;
// Past every 16-bit length.
constexpr size_t kLongText = 70000;

// Calls the sweep leaves out, for what they do by design.
struct Exclusion {
    const char* name;
    const char* reason;
};
const Exclusion kExcluded[] = {
    {"P_Leave", "ends the program"},
    {"P_LoadLocation", "replaces the running story"},
    {"SE_UpdateLocation", "replaces the running story"},
    {"SE_AutoDoc", "never answers: its task waits for good"},
};

bool Excluded(const std::string& name) {
    for (const Exclusion& e : kExcluded)
        if (name == e.name) return true;
    return false;
}

// The values each argument takes in turn; the long form adds the rest.
enum Value {
    V_ZERO,
    V_MINUS_ONE,
    V_MIN,
    V_MAX,
    V_FREED,
    V_WRONG_KIND,
    V_EMPTY,
    V_LONG,
    V_FLOAT,
    V_ARRAY,
    V_SHORT_COUNT,
    V_MIN_PLUS_ONE = V_SHORT_COUNT,
    V_MAX_MINUS_ONE,
    V_INT16_MAX,
    V_INT16_OVER,
    V_UINT16_MAX,
    V_ONE_FIXED,
    V_MINUS_ONE_FIXED,
    V_FORMAT,
    V_BAD_UTF8,
    V_HUGE_FLOAT,
    V_NOT_A_NUMBER,
    V_NESTED_ARRAY,
    V_TABLE,
    V_LONG_COUNT,
};
const char* const kValueNames[] = {"0",
                                   "-1",
                                   "INT_MIN",
                                   "INT_MAX",
                                   "a freed id",
                                   "an id of the wrong kind",
                                   "\"\"",
                                   "a long text",
                                   "1.5",
                                   "{1, 1}",
                                   "INT_MIN + 1",
                                   "INT_MAX - 1",
                                   "32767",
                                   "32768",
                                   "65535",
                                   "65536",
                                   "-65536",
                                   "a format text",
                                   "text that is no UTF-8",
                                   "1e30",
                                   "NaN",
                                   "{{1, 1}, {1, 1}}",
                                   "a table"};
static_assert(std::size(kValueNames) == V_LONG_COUNT, "a name for each value");

// Values the sweep leaves out at one argument of a call, for the same reason.
struct ValueExclusion {
    const char* name;
    int32_t argument;
    int value;
    const char* reason;
};
const ValueExclusion kExcludedValues[] = {
    {"SE_RandomLowNorm", 1, V_MAX, "draws that many random numbers: the largest count takes seconds"},
};

bool ExcludedValue(const std::string& name, int32_t argument, int value) {
    for (const ValueExclusion& e : kExcludedValues)
        if (name == e.name && argument == e.argument && value == e.value) return true;
    return false;
}

struct SweptCall {
    int32_t module;
    int32_t call;
    std::string name;
};

std::string FunctionName(char kind, const SweptCall& c, int32_t argc) {
    return std::string(1, kind) + std::to_string(c.module) + "_" + std::to_string(c.call) + "_" + std::to_string(argc);
}

// A function that makes the call with its own arguments. "C" functions then
// wait in "Sweep_Hold", which never answers, and answer kPastHold should
// anything wake them; "W" functions answer the call's answer.
std::string FunctionText(char kind, const SweptCall& c, int32_t argc) {
    std::string s = ".func \"" + FunctionName(kind, c, argc) + "\" need " + std::to_string(argc + 8) + "\n";
    for (int32_t i = 0; i < argc; ++i) s += "    getl " + std::to_string(argc + 3) + "\n";
    s += "    pushw " + std::to_string(argc) + "\n    sysl \"" + c.name + "\"\n";
    if (kind == 'C')
        s += "    pop\n    c0\n    sysl \"Sweep_Hold\"\n    pop\n    pushw " + std::to_string(kPastHold) + "\n";
    return s + "    ret\n";
}

// The calls the world is made with, and their argument counts.
const std::pair<const char*, int32_t> kWorldCalls[] = {
    {"SA_AllocObject", 2},
    {"SA_StartObjectInSpace", 2},
    {"SA_SetPos", 4},
    {"SA_SetSpaceScene", 2},
    {"SA_SetAsPlayerObject", 1},
    {"SA_FreeObject", 1},
    {"SA_GetInst3D", 1},
    {"B3D_SceneAlloc", 0},
    {"B3D_CameraAlloc", 0},
    {"B3D_CameraAddToScene", 2},
    {"B3D_CameraSetFlags", 2},
    {"B3D_SceneEnable", 1},
    {"B3D_InstGetBody", 1},
    {"INS_CockpitAlloc", 0},
    {"INS_CockpitFree", 1},
    {"INS_CockpitSetSectorSpace", 2},
    {"INS_CockpitSetSectorCamera", 2},
    {"INS_CockpitSetRefObject", 2},
    {"INS_CockpitSetCockpitRefObject", 2},
    {"INS_CockpitSetViewMode", 2},
    {"INS_SetActiveControlCockpit", 1},
};

// What became of one story task that made a call.
enum class RunState { Started, Held, PastHold, Removed };

struct SweepRun {
    std::string call;
    std::string what;  // the arguments, for the report
    RunState state = RunState::Started;
    bool replaced = false;  // a record held it as its waiting caller, then another task
};

// A record that holds a waiting caller: an object's order, one of its
// turrets, a take, an instance.
using Holder = std::tuple<char, uint32_t, int32_t>;

struct Sweep {
    std::map<std::string, SweptCall> byName;
    int32_t module = 0;
    std::vector<SweepRun> runs;
    std::map<uint32_t, size_t> waiting;  // task id -> run, for the runs that wait in their call
    std::map<Holder, uint32_t> holders;  // the task each record was last seen to hold
    int32_t worldAnswer = 0;
    bool worldAnswered = false;
    // The world's ids.
    int32_t sector = 0, scene = 0, camera = 0, ship = 0, shipInstance = 0, shipBody = 0, dock = 0, cockpit = 0;
    int32_t freedObject = 0, freedInstance = 0, freedCamera = 0, freedScene = 0, freedCockpit = 0, freedTake = 0;
};
Sweep* s_sweep = nullptr;

const char* const kHoldNames[] = {"Sweep_Hold", nullptr};

SweepRun* RunOf(uint32_t callerNumber) {
    return callerNumber >= 1 && callerNumber <= s_sweep->runs.size() ? &s_sweep->runs[callerNumber - 1] : nullptr;
}

int32_t HoldHandler(int32_t, SE_Task* task, int32_t, int32_t, ScriptValue*) {
    if (SweepRun* r = RunOf(task->callerNumber)) r->state = RunState::Held;
    return 1;  // no answer: the task waits for good
}

void ReturnInt(uint32_t callerNumber, int32_t value) {
    if (callerNumber == 0) {
        s_sweep->worldAnswer = value;
        s_sweep->worldAnswered = true;
    } else if (SweepRun* r = RunOf(callerNumber)) {
        r->state = value == kPastHold ? RunState::PastHold : RunState::Removed;
    }
}
void ReturnString(uint32_t callerNumber, const char*) { ReturnInt(callerNumber, 0); }
void ReturnValue(uint32_t callerNumber, ScriptValue*) { ReturnInt(callerNumber, 0); }

// Notes which record holds which task of the story now; a record that held
// one task and now holds another has replaced the first.
void LookAtHolders(Sweep& s) {
    const auto story = static_cast<uint32_t>(g_SEContext->ownModule);
    std::map<Holder, uint32_t> now;
    for (uint32_t k = Qel_TableNext(g_SpaceRoot->ids, 0); k; k = Qel_TableNext(g_SpaceRoot->ids, k)) {
        auto* o = reinterpret_cast<SectorObject*>(Qel_TableGet(g_SpaceRoot->ids, k));
        if (o->callerModule == story) now[{'o', k, -1}] = o->callerHandle;
        if (const ShipData* ship = O_ShipData(o))
            for (int32_t n = 0; ship->turrets && n < ship->turretCount; ++n)
                if (ship->turrets[n].caller.module == story) now[{'t', k, n}] = ship->turrets[n].caller.handle;
    }
    for (uint32_t k = Qel_TableNext(g_B3DState->takeTable, 0); k; k = Qel_TableNext(g_B3DState->takeTable, k))
        if (const auto* take = reinterpret_cast<const J3D_Take*>(Qel_TableGet(g_B3DState->takeTable, k));
            take && take->replyModule == g_SEContext->ownModule)
            now[{'k', k, 0}] = static_cast<uint32_t>(take->replyHandle);
    for (uint32_t k = Qel_TableNext(g_B3DState->instTable, 0); k; k = Qel_TableNext(g_B3DState->instTable, k))
        if (const auto* inst = reinterpret_cast<const Inst3D*>(Qel_TableGet(g_B3DState->instTable, k));
            inst && inst->replyModule == g_SEContext->ownModule)
            now[{'i', k, 0}] = static_cast<uint32_t>(inst->replyHandle);
    for (const auto& [holder, task] : now) {
        auto before = s.holders.find(holder);
        if (before != s.holders.end() && before->second != task)
            if (auto run = s.waiting.find(before->second); run != s.waiting.end()) s.runs[run->second].replaced = true;
        s.holders[holder] = task;
    }
}

// Calls a world-building call with integer arguments; its answer.
int32_t World(const char* name, std::vector<int32_t> args = {}) {
    Sweep& s = *s_sweep;
    const std::string fn = FunctionName('W', s.byName.at(name), static_cast<int32_t>(args.size()));
    s.worldAnswered = false;
    s.worldAnswer = 0;
    SE_RunIntArgs(g_SEContext, s.module, 0, 0, fn.c_str(), SE_RETURN_INT, static_cast<int32_t>(args.size()),
                  args.data());
    EXPECT_TRUE(s.worldAnswered) << name;
    return s.worldAnswer;
}

// The story of a group's sweep: each call's two functions, the world's, and
// the game's start object, whose "Input" the input step runs.
std::string StoryText(const Sweep& s, const std::vector<SweptCall>& group) {
    std::string text = ".func \"_Init\" need 1\n    c0\n    ret\n";
    for (const SweptCall& c : group) text += FunctionText('C', c, 0) + FunctionText('C', c, kArgs);
    for (const auto& [name, argc] : kWorldCalls) text += FunctionText('W', s.byName.at(name), argc);
    return text + ".object " + std::to_string(P_MODE_GAME) + "\n.func \"Input\" need 1\n    c0\n    ret\n";
}

// A fresh story and world, as a run of the game starts: a sector with its
// scene and camera, a ship and a dock in it, the player's cockpit in the
// ship; and a ship (with its instance), a camera, a scene and a cockpit
// freed again.
void BeginWorld(Sweep& s) {
    ASSERT_EQ(P_LoadLocation("callsweep"), 1);
    EO_Init();
    SA_SetRunning(g_SpaceRoot);
    INS_NewCockpitSystem();
    s.sector = World("SA_AllocObject", {SA_MT_SECTOR, 0});
    s.scene = World("B3D_SceneAlloc");
    s.camera = World("B3D_CameraAlloc");
    World("B3D_CameraAddToScene", {s.camera, s.scene});
    World("B3D_CameraSetFlags", {s.camera, 0x2D});
    World("B3D_SceneEnable", {s.scene});
    World("SA_SetSpaceScene", {s.sector, s.scene});
    s.ship = World("SA_AllocObject", {SA_MT_SHIP, 0});
    World("SA_StartObjectInSpace", {s.ship, s.sector});
    s.shipInstance = World("SA_GetInst3D", {s.ship});
    s.shipBody = World("B3D_InstGetBody", {s.shipInstance});
    World("SA_SetAsPlayerObject", {s.ship});
    s.dock = World("SA_AllocObject", {SA_MT_DOCK, 0});
    World("SA_StartObjectInSpace", {s.dock, s.sector});
    World("SA_SetPos", {s.dock, 0, 0, 2500000});
    s.freedObject = World("SA_AllocObject", {SA_MT_SHIP, 0});
    World("SA_StartObjectInSpace", {s.freedObject, s.sector});
    s.freedInstance = World("SA_GetInst3D", {s.freedObject});
    World("SA_FreeObject", {s.freedObject});
    s.cockpit = World("INS_CockpitAlloc");
    World("INS_CockpitSetSectorSpace", {s.cockpit, s.sector});
    World("INS_CockpitSetSectorCamera", {s.cockpit, s.camera});
    World("INS_CockpitSetRefObject", {s.cockpit, s.ship});
    World("INS_CockpitSetCockpitRefObject", {s.cockpit, s.ship});
    World("INS_CockpitSetViewMode", {s.cockpit, 1});
    World("INS_SetActiveControlCockpit", {s.cockpit});
    s.freedCockpit = World("INS_CockpitAlloc");
    World("INS_CockpitFree", {s.freedCockpit});
    Camera3D* camera = B3D_CameraAlloc();
    Scene3D* scene = B3D_SceneAlloc();
    J3D_Take* take = J3D_TakeAlloc();
    ASSERT_TRUE(camera && scene && take);
    s.freedCamera = static_cast<int32_t>(camera->inst.id);
    s.freedScene = static_cast<int32_t>(scene->id);
    s.freedTake = static_cast<int32_t>(take->id);
    B3D_CameraFree(camera);
    B3D_SceneFree(scene);
    J3D_TakeFree(take);
    ASSERT_TRUE(s.sector && s.ship && s.shipInstance && s.shipBody > 0 && s.dock && s.cockpit && s.freedInstance &&
                s.freedCockpit);
}

// The world still stands as it was made (the calls may have moved it).
bool WorldStands(const Sweep& s) {
    for (int32_t id : {s.sector, s.ship, s.dock}) {
        const SectorObject* o = SA_LookupObject(static_cast<uint32_t>(id));
        if (!o || (o->flags & SA_FLAG_KILLED)) return false;
    }
    const SectorObject* ship = SA_LookupObject(static_cast<uint32_t>(s.ship));
    return ship->instance && static_cast<int32_t>(ship->instance->id) == s.shipInstance &&
           Qel_TableGet(g_B3DState->sceneTable, static_cast<uint32_t>(s.scene)) && g_CockpitSystem &&
           INS_TableGet(g_CockpitSystem, static_cast<uint32_t>(s.cockpit));
}

// One frame of the game loop, its steps in the loop's order. A pause waits
// for a key and a load ends the run, both by design: their requests are
// dropped before the input step; a save is made as the loop makes it.
void Frame() {
    ProgramState* ps = g_ProgramState;
    S_SetFixedFrameStep(kFrameMs);
    g_SystemState->frameCounter++;
    P_FrameWorldSteps(false);
    // A pause or a load a call asked for would end the sweep's run: the calls
    // are what is swept, not the loop's answers to them.
    ps->requestBits &= ~(P_REQUEST_PAUSE | P_REQUEST_LOAD);
    P_Pause();
    if (ps->requestBits & P_REQUEST_SAVE) P_PendingSave();
    ps->requestBits &= ~(P_REQUEST_PAUSE | P_REQUEST_LOAD);
    P_FrameDrawSteps();
    Qel_UpdateScreen();
}

// What the run's end frees, and the location reset but the story: every
// task they answer runs on. Then nothing may be left.
void EndWorld() {
    EO_FreeExplosions();
    EO_FreeEffects();
    SFX_ReleaseSounds();
    SA_FreeAllObjects(g_SpaceRoot);
    INS_FreeCockpitSystem();
    Timer_ClearAll();
    SFX_IntFreeSample(0);
    B3D_ReplayFreeAll();
    MOV_FreeAllMovies();
    MOV_FreeVoices();
    for (int i = 0; i < 3; ++i) SE_RunAllTasks();
    EXPECT_EQ(Qel_TableGetCount(g_SpaceRoot->ids), 0u);
    for (const QelTable* table : {g_B3DState->instTable, g_B3DState->sceneTable, g_B3DState->takeTable,
                                  g_B3DState->cutTable, g_B3DState->bodyTable})
        EXPECT_EQ(Qel_TableGetCount(table), 0u);
}

// Runs the call's "C" function with these arguments (released after).
void RunCall(Sweep& s, const SweptCall& c, std::vector<ScriptValue> args, std::string what) {
    s.runs.push_back({c.name, std::move(what)});
    const auto number = static_cast<uint32_t>(s.runs.size());
    std::vector<const ScriptValue*> ptrs;
    for (const ScriptValue& v : args) ptrs.push_back(&v);
    const std::string fn = FunctionName('C', c, static_cast<int32_t>(args.size()));
    SE_RunValueArgs(g_SEContext, s.module, number, 0, fn.c_str(), SE_RETURN_INT, static_cast<int32_t>(args.size()),
                    ptrs.data());
    for (ScriptValue& v : args) SV_Release(&v);
    // A task that waits in its call went to the end of the waiting list.
    if (s.runs.back().state != RunState::Started) return;
    SE_ListNode* last = g_SEContext->waiting.tail.pred;
    if (!SE_ListIsTask(last) || SE_ListTask(last)->callerNumber != number) return;
    s.waiting[SE_ListTask(last)->id] = number - 1;
    LookAtHolders(s);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The kind of record a call takes first, by its name.
enum class Kind { None, Ship, Instance, Camera, Light, Scene, Cockpit, Take, Cut };

Kind KindOf(const std::string& name) {
    if (StartsWith(name, "SA_")) return Kind::Ship;
    if (StartsWith(name, "INS_")) return Kind::Cockpit;
    if (StartsWith(name, "B3D_Camera")) return Kind::Camera;
    if (StartsWith(name, "B3D_Light")) return Kind::Light;
    if (StartsWith(name, "B3D_Scene")) return Kind::Scene;
    if (StartsWith(name, "B3D_Inst") || StartsWith(name, "J3D_Job")) return Kind::Instance;
    if (StartsWith(name, "J3D_Take")) return Kind::Take;
    if (StartsWith(name, "J3D_")) return Kind::Cut;
    return Kind::None;
}

// The demo's cut, and a cut id no file has.
constexpr int32_t kCut = 610;
constexpr int32_t kMissingCut = 611;

// A record of the kind that no run has touched yet, so that a call's first
// use of it (an override made, a list begun) meets every value. The scene
// engine's records, in no scene, are made for each run; ships (out of the
// camera's sight) and cockpits once for each argument: a ship costs each
// frame its work, and a cockpit that goes looks at every other one.
int32_t FreshRecord(Sweep& s, Kind kind, int32_t argument) {
    switch (kind) {
        case Kind::Ship: {
            const int32_t ship = World("SA_AllocObject", {SA_MT_SHIP, 0});
            World("SA_StartObjectInSpace", {ship, s.sector});
            World("SA_SetPos", {ship, argument * 1000000, 0, -50000000});
            return ship;
        }
        case Kind::Cockpit: {
            const int32_t cockpit = World("INS_CockpitAlloc");
            World("INS_CockpitSetSectorSpace", {cockpit, s.sector});
            World("INS_CockpitSetRefObject", {cockpit, s.ship});
            return cockpit;
        }
        case Kind::Instance: {
            Inst3D* inst = B3D_AllocInst();
            if (inst) B3D_InstSetBody(inst, s.shipBody);
            return inst ? static_cast<int32_t>(inst->id) : 0;
        }
        case Kind::Camera: {
            Camera3D* camera = B3D_CameraAlloc();
            return camera ? static_cast<int32_t>(camera->inst.id) : 0;
        }
        case Kind::Light: {
            Inst3D* light = B3D_LightAlloc();
            return light ? static_cast<int32_t>(light->id) : 0;
        }
        case Kind::Scene: {
            Scene3D* scene = B3D_SceneAlloc();
            return scene ? static_cast<int32_t>(scene->id) : 0;
        }
        case Kind::Take: {
            J3D_Take* take = J3D_TakeAlloc();
            return take ? static_cast<int32_t>(take->id) : 0;
        }
        case Kind::Cut: return kCut;
        case Kind::None: break;
    }
    return 1;
}

ScriptValue TableValue() {
    ScriptValue t{};
    SV_TableAlloc(&t);
    return t;
}

// Every value at every argument of one call, the others at a plain value:
// the first a fresh record of the kind the call takes, the rest a 1. The long
// form sets every pair of arguments to every pair of values as well.
void SweepCall(Sweep& s, const SweptCall& c, const ScriptValue& longText, bool longForm) {
    const Kind kind = KindOf(c.name);
    const int32_t freed = kind == Kind::Instance || kind == Kind::Light ? s.freedInstance
                          : kind == Kind::Camera                        ? s.freedCamera
                          : kind == Kind::Scene                         ? s.freedScene
                          : kind == Kind::Cockpit                       ? s.freedCockpit
                          : kind == Kind::Take                          ? s.freedTake
                          : kind == Kind::Cut                           ? kMissingCut
                                                                        : s.freedObject;
    const int32_t wrongKind = kind == Kind::Instance                                               ? s.camera
                              : kind == Kind::Camera || kind == Kind::Light || kind == Kind::Scene ? s.shipInstance
                                                                                                   : s.dock;
    auto value = [&](int v) {
        switch (v) {
            case V_ZERO: return SysCallRunner::Int(0);
            case V_MINUS_ONE: return SysCallRunner::Int(-1);
            case V_MIN: return SysCallRunner::Int(INT_MIN);
            case V_MAX: return SysCallRunner::Int(INT_MAX);
            case V_FREED: return SysCallRunner::Int(freed);
            case V_WRONG_KIND: return SysCallRunner::Int(wrongKind);
            case V_EMPTY: return SysCallRunner::Text("");
            case V_LONG: return SysCallRunner::Ref(longText);
            case V_FLOAT: return SysCallRunner::Float(1.5);
            case V_ARRAY: return SysCallRunner::IntArray({1, 1});
            case V_MIN_PLUS_ONE: return SysCallRunner::Int(INT_MIN + 1);
            case V_MAX_MINUS_ONE: return SysCallRunner::Int(INT_MAX - 1);
            case V_INT16_MAX: return SysCallRunner::Int(32767);
            case V_INT16_OVER: return SysCallRunner::Int(32768);
            case V_UINT16_MAX: return SysCallRunner::Int(65535);
            case V_ONE_FIXED: return SysCallRunner::Int(65536);
            case V_MINUS_ONE_FIXED: return SysCallRunner::Int(-65536);
            case V_FORMAT: return SysCallRunner::Text("%s%d%n%x%c%08.3f%%{1,2}{");
            case V_BAD_UTF8: return SysCallRunner::Text("\xC3\x28\xE2\x82\xF0\x9F\xFF\xFE");
            case V_HUGE_FLOAT: return SysCallRunner::Float(1e30);
            case V_NOT_A_NUMBER: return SysCallRunner::Float(std::nan(""));
            case V_NESTED_ARRAY:
                return SysCallRunner::Array({SysCallRunner::IntArray({1, 1}), SysCallRunner::IntArray({1, 1})});
            default: return TableValue();
        }
    };
    const int values = longForm ? V_LONG_COUNT : V_SHORT_COUNT;
    const bool perArgument = kind == Kind::Ship || kind == Kind::Cockpit;
    int32_t first = 0;
    std::pair<int32_t, int32_t> firstFor{-1, -1};  // the arguments the record was made for
    auto run = [&](int32_t at, int v, int32_t at2, int v2) {
        if (!perArgument || firstFor != std::pair{at, at2}) first = FreshRecord(s, kind, at);
        firstFor = {at, at2};
        std::vector<ScriptValue> args;
        for (int32_t i = 0; i < kArgs; ++i)
            args.push_back(i == at ? value(v) : i == at2 ? value(v2) : SysCallRunner::Int(i == 0 ? first : 1));
        std::string what = "argument " + std::to_string(at) + " " + kValueNames[v];
        if (at2 >= 0) what += ", argument " + std::to_string(at2) + " " + kValueNames[v2];
        RunCall(s, c, std::move(args), what);
    };
    RunCall(s, c, {}, "no arguments");
    for (int32_t at = 0; at < kArgs; ++at)
        for (int v = 0; v < values; ++v)
            if (!ExcludedValue(c.name, at, v)) run(at, v, -1, -1);
    if (!longForm) return;
    for (int32_t at = 0; at < kArgs; ++at)
        for (int32_t at2 = at + 1; at2 < kArgs; ++at2)
            for (int v = 0; v < values; ++v)
                for (int v2 = 0; v2 < values; ++v2)
                    if (!ExcludedValue(c.name, at, v) && !ExcludedValue(c.name, at2, v2)) run(at, v, at2, v2);
}

}  // namespace

TEST(CallSweep, EveryCallTakesEveryValueAndAnswersOnce) {
    const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
    ASSERT_NE(binaryDir, nullptr);
    std::string only = std::getenv("TREVAN_CALL_SWEEP") ? std::getenv("TREVAN_CALL_SWEEP") : "";
    const bool longForm = StartsWith(only, "long");
    if (longForm) only = only.size() > 5 ? only.substr(5) : "";
    ProgramSession session({}, kQuietIntroStory, std::string(binaryDir) + "/demo");
    // The game's font set shows a text as glyph bodies, which the demo has
    // none of: the long text's letter gets one, so that its glyphs do not
    // each search the folders for theirs.
    std::filesystem::copy_file(session.Folder().Path() + "/v/00500.bod", session.Folder().Path() + "/v/01120.bod");

    Sweep s;
    s_sweep = &s;
    SE_Context* ctx = g_SEContext;
    std::vector<SweptCall> calls;
    for (int32_t m = 1; m < ctx->nextModule; ++m)
        for (int32_t c = 0; ctx->modules[m].callNames && ctx->modules[m].callNames[c]; ++c) {
            const SweptCall call{m, c, ctx->modules[m].callNames[c]};
            // The first module with a name takes every story's call of it.
            EXPECT_TRUE(s.byName.emplace(call.name, call).second) << call.name << " of module " << m << " is hidden";
            if (!Excluded(call.name) && StartsWith(call.name, only)) calls.push_back(call);
        }
    ASSERT_FALSE(calls.empty()) << only;
    s.module = SB_RegisterEngineModule(ctx, HoldHandler, kHoldNames, ReturnInt, ReturnString, ReturnValue);
    ASSERT_GT(s.module, 0);
    ScriptValue longText = SysCallRunner::Text(std::string(kLongText, 'x').c_str());

    LogCapture log;
    std::map<std::string, std::vector<std::string>> faults;  // per call
    for (size_t next = 0; next < calls.size();) {
        const std::vector<SweptCall> group(
            calls.begin() + static_cast<ptrdiff_t>(next),
            calls.begin() + static_cast<ptrdiff_t>(std::min(next + kGroup, calls.size())));
        WriteStory(session.Folder(), "callsweep", StoryText(s, group));
        BeginWorld(s);
        s.runs.clear();
        s.waiting.clear();
        s.holders.clear();
        size_t done = 0;
        for (const SweptCall& c : group) {
            if (done > 0 && !WorldStands(s)) break;
            SweepCall(s, c, longText, longForm);
            ++done;
        }
        Frame();
        EndWorld();
        for (const SweepRun& r : s.runs) {
            if (r.state == RunState::PastHold) faults[r.call].push_back("answered twice, " + r.what);
            if (r.state == RunState::Started && !r.replaced) faults[r.call].push_back("never answered, " + r.what);
        }
        log.Take();
        next += done;
    }
    SV_Release(&longText);
    s_sweep = nullptr;
    for (const auto& [name, list] : faults)
        ADD_FAILURE() << name << ": " << list.size() << " runs, the first: " << list.front();
}
