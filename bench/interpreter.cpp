// The story interpreter against Lua 5.4 and LuaJIT 2.1 with its compiler
// off (-joff) on the same work, in one process: integer and float loops,
// recursive calls, method calls, array and table reads and writes, string
// concatenation, a call of a native function, tables of many text keys (made
// as they are used, or made before) and a text grown piece by piece. Prints
// ns per operation for each, the story's ratios to both and, for the rows
// held to one, the target.
//
// --benchmark_filter limits the table too, to the rows whose "Story/..."
// name it matches; --table=off leaves the table out. --profile=Story/MadeKeys/1000
// (or Lua/..., LuaJIToff/...) runs only that side of that row, ten rounds
// (":n" after it: n rounds), without the benchmark library: for perf and
// callgrind.
//
// LuaJIT exports the same C names as Lua 5.4, so it is opened apart with
// dlopen (its own names bound first) and reached through looked-up pointers.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <lua5.4/lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/win32/memory.h"
#include "script/arrays.h"
#include "script/loader.h"
#include "script/modules.h"
#include "script/tables.h"
#include "script/tasks.h"
#include "tools/lib/storyasm.h"

namespace {

// The story: every function takes n and returns its result.
const char* kStory = R"(
    end
.var "A" zero
.var "T" zero
.var "S" zero
.var "K" zero
.var "P" zero
.var "M" zero

.func "SumInt" need 8
    room 8
    c0                  ; s
    c0                  ; i
    jmp sum_test
sum_loop:
    getl 2
    getl 2
    add
    setl 3              ; s = s + i
    pop
    getl 1
    c1
    add
    setl 2              ; i = i + 1
    pop
sum_test:
    getl 1
    getl 7
    lt
    jnf sum_loop        ; while i < n
    pop
    ret

.func "SumFloat" need 8
    room 8
    pushf0              ; x
    c0                  ; i
    jmp f_test
f_loop:
    getl 2
    pushf 0.999
    mul
    pushf 1.5
    add
    setl 3              ; x = x * 0.999 + 1.5
    pop
    getl 1
    c1
    add
    setl 2
    pop
f_test:
    getl 1
    getl 7
    lt
    jnf f_loop
    pop
    ret

.func "Fib" need 8
fib: room 8
    getl 4
    c2
    lt
    jf fib_rec
    getl 4
    ret
fib_rec:
    getl 4
    c1
    sub
    c1
    calla fib "Fib"
    getl 5
    c2
    sub
    c1
    calla fib "Fib"
    add
    ret

.func "Methods" need 8
    room 8
    c0                  ; i
    jmp m_test
m_loop:
    getl 1
    c1
    pushw 10
    method "Add"        ; 10.Add(i)
    pop
    getl 1
    c1
    add
    setl 2
    pop
m_test:
    getl 1
    getl 6
    lt
    jnf m_loop
    ret

.func "ArrayRW" need 8
    room 8
    c0                  ; k
    c0                  ; i
    jmp a_test
a_loop:
    getl 1
    pushw 1023
    and
    setl 3              ; k = i & 1023
    pop
    getl 2
    getg 0
    index
    c1
    add
    getl 3
    getg 0
    store               ; A[k] = A[k] + 1
    pop
    getl 1
    c1
    add
    setl 2
    pop
a_test:
    getl 1
    getl 7
    lt
    jnf a_loop
    pop
    ret

.func "TableInt" need 8
    room 8
    c0
    c0
    jmp ti_test
ti_loop:
    getl 1
    pushw 1023
    and
    setl 3              ; k = i & 1023
    pop
    getl 2
    getg 1
    index
    c1
    add
    getl 3
    getg 1
    store               ; T[k] = T[k] + 1
    pop
    getl 1
    c1
    add
    setl 2
    pop
ti_test:
    getl 1
    getl 7
    lt
    jnf ti_loop
    pop
    ret

.func "TableStr" need 8
    room 8
    c0
    c0
    jmp ts_test
ts_loop:
    getl 1
    pushw 15
    and
    getg 3
    index
    setl 3              ; k = K[i & 15], a text
    pop
    getl 2
    getg 2
    index
    c1
    add
    getl 3
    getg 2
    store               ; S[k] = S[k] + 1
    pop
    getl 1
    c1
    add
    setl 2
    pop
ts_test:
    getl 1
    getl 7
    lt
    jnf ts_loop
    pop
    ret

.func "Concat" need 8
    room 8
    c0                  ; s
    c0                  ; i
    jmp c_test
c_loop:
    pushs "item"
    getl 2
    add
    setl 3              ; s = "item" + i
    pop
    getl 1
    c1
    add
    setl 2
    pop
c_test:
    getl 1
    getl 7
    lt
    jnf c_loop
    pop
    ret

.func "Engine" need 8
    room 8
    c0
    jmp e_test
e_loop:
    getl 1
    c1
    sys "B_Inc"         ; B_Inc(i)
    pop
    getl 1
    c1
    add
    setl 2
    pop
e_test:
    getl 1
    getl 6
    lt
    jnf e_loop
    ret

; A table of n text keys "key_1" .. "key_<n>", each written, then each read.
.func "TextKeys" need 8
    room 8
    c0
    mktable             ; t
    c1                  ; i = 1
    jmp tk_wtest
tk_w:
    getl 1
    pushs "key_"
    getl 3
    add
    getl 4
    store               ; t["key_" + i] = i
    pop
    getl 1
    c1
    add
    setl 2
    pop
tk_wtest:
    getl 1
    getl 7
    le
    jnf tk_w            ; while i <= n
    c1
    setl 2
    pop                 ; i = 1
    c0                  ; s
    jmp tk_rtest
tk_r:
    pushs "key_"
    getl 3
    add
    getl 4
    index
    getl 2
    add
    setl 2
    pop                 ; s = s + t["key_" + i]
    getl 2
    c1
    add
    setl 3
    pop
tk_rtest:
    getl 2
    getl 8
    le
    jnf tk_r
    setl 3              ; the result takes the table's slot
    popn 2
    ret

; The same on the text keys M[0] .. M[n-1] ("key_1" ..) made before: the
; table's work alone.
.func "MadeKeys" need 8
    room 8
    c0
    mktable             ; t
    c0                  ; i = 0
    jmp mk_wtest
mk_w:
    getl 1
    getl 2
    getg 5
    index
    getl 4
    store               ; t[M[i]] = i
    pop
    getl 1
    c1
    add
    setl 2
    pop
mk_wtest:
    getl 1
    getl 7
    lt
    jnf mk_w            ; while i < n
    c0
    setl 2
    pop                 ; i = 0
    c0                  ; s
    jmp mk_rtest
mk_r:
    getl 2
    getg 5
    index
    getl 4
    index
    getl 2
    add
    setl 2
    pop                 ; s = s + t[M[i]]
    getl 2
    c1
    add
    setl 3
    pop
mk_rtest:
    getl 2
    getl 8
    lt
    jnf mk_r
    setl 3              ; the result takes the table's slot
    popn 2
    ret

; s = s + P[i & 3] n times: a text grown by pieces of 3 to 6 bytes.
.func "Grow" need 8
    room 8
    pushs ""            ; s
    c0                  ; i
    jmp g_test
g_loop:
    getl 2
    getl 2
    c3
    and
    getg 4
    index
    add
    setl 3              ; s = s + P[i & 3]
    pop
    getl 1
    c1
    add
    setl 2
    pop
g_test:
    getl 1
    getl 7
    lt
    jnf g_loop
    pop
    ret

.object 10
.var2
.var "v" int 0
.func "Add" need 4
    getv 0
    getl 5
    add
    setv 0
    ret
)";

const char* kLua = R"(
function SumInt(n) local s = 0 for i = 0, n - 1 do s = s + i end return s end
function SumFloat(n) local x = 0.0 for i = 0, n - 1 do x = x * 0.999 + 1.5 end return x end
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function Fib(n) return fib(n) end
local obj = {v = 0}
function obj:Add(x) self.v = self.v + x return self.v end
function Methods(n) for i = 0, n - 1 do obj:Add(i) end return n end
local A = {} for i = 1, 1024 do A[i] = 0 end
function ArrayRW(n) for i = 0, n - 1 do local k = (i & 1023) + 1 A[k] = A[k] + 1 end return n end
local T = {} for i = 0, 1023 do T[i] = 0 end
function TableInt(n) for i = 0, n - 1 do local k = i & 1023 T[k] = T[k] + 1 end return n end
local K = {} for i = 1, 16 do K[i] = "key" .. (i - 1) end
local S = {} for i = 1, 16 do S[K[i]] = 0 end
function TableStr(n) for i = 0, n - 1 do local k = K[(i & 15) + 1] S[k] = S[k] + 1 end return n end
function Concat(n) local s for i = 0, n - 1 do s = "item" .. i end return s end
function Engine(n) local inc = B_Inc for i = 0, n - 1 do inc(i) end return n end
function TextKeys(n)
  local t = {} for i = 1, n do t["key_" .. i] = i end
  local s = 0 for i = 1, n do s = s + t["key_" .. i] end
  return s
end
local M = {} for i = 1, 100000 do M[i] = "key_" .. i end
function MadeKeys(n)
  local t = {} for i = 1, n do t[M[i]] = i end
  local s = 0 for i = 1, n do s = s + t[M[i]] end
  return s
end
local P = {"abc", "defg", "hijkl", "mnopqr"}
function Grow(n) local s = "" for i = 0, n - 1 do s = s .. P[(i & 3) + 1] end return s end
)";

// The same work in the language LuaJIT reads: it has no bit operators, so
// each mask "& m" becomes the remainder "% (m + 1)", equal for these
// non-negative counters and masks of all ones.
std::string LuaJitSource() {
    static const std::regex mask("& ([0-9]+)");
    std::string out;
    const std::string lua = kLua;
    auto at = lua.cbegin();
    for (std::sregex_iterator m(lua.begin(), lua.end(), mask), done; m != done; ++m) {
        out.append(at, (*m)[0].first);
        out += "% " + std::to_string(std::stol((*m)[1].str()) + 1);
        at = (*m)[0].second;
    }
    out.append(at, lua.cend());
    return out;
}

// The peer a row's target holds the story to.
enum class Peer { none, lua, luajit };

// The text keys MadeKeys reads, made once before any run.
constexpr int kMadeKeys = 100000;

struct Row {
    const char* title;
    const char* function;
    int n;
    int64_t ops;  // operations per run
    int calls;    // calls per run: short calls are timed several at a time
    Peer peer;    // the ratio the target bounds
    double target;
};

const Row kRows[] = {
    {"integer sum loop", "SumInt", 10000000, 10000000, 1, Peer::none, 0},
    {"float loop", "SumFloat", 10000000, 10000000, 1, Peer::none, 0},
    {"fib(27), per call", "Fib", 27, 635621, 1, Peer::none, 0},
    {"method calls", "Methods", 1000000, 1000000, 1, Peer::none, 0},
    {"array read+write, int index", "ArrayRW", 1000000, 1000000, 1, Peer::none, 0},
    {"table read+write, int keys", "TableInt", 1000000, 1000000, 1, Peer::lua, 1.0},
    {"table read+write, string keys", "TableStr", 1000000, 1000000, 1, Peer::none, 0},
    {"string concatenation", "Concat", 1000000, 1000000, 1, Peer::none, 0},
    {"engine call, answered at once", "Engine", 1000000, 1000000, 1, Peer::luajit, 1.3},
    {"text keys, 1,000 written+read", "TextKeys", 1000, 200000, 100, Peer::luajit, 1.3},
    {"text keys, 100,000 written+read", "TextKeys", 100000, 200000, 1, Peer::luajit, 1.3},
    {"text keys, 1,000,000 written+read", "TextKeys", 1000000, 2000000, 1, Peer::luajit, 1.3},
    {"made text keys, 1,000 written+read", "MadeKeys", 1000, 200000, 100, Peer::lua, 1.0},
    {"made text keys, 100,000 written+read", "MadeKeys", kMadeKeys, 200000, 1, Peer::lua, 1.0},
    {"text grown by 10,000 pieces", "Grow", 10000, 10000, 1, Peer::none, 0},
};

// ---- the story side ----

const char* const kBenchCalls[] = {"B_Inc", nullptr};

int32_t BenchHandler(int32_t, SE_Task* task, int32_t, int32_t argc, ScriptValue* args) {
    SE_TaskReturnInt(task, argc > 0 ? args[0].i + 1 : 0);
    return 1;
}

struct StoryBench {
    SE_Context* ctx = nullptr;
    int32_t module = 0;

    StoryBench() {
        ctx = SE_Create();
        module = SB_RegisterEngineModuleShort(ctx, BenchHandler, kBenchCalls);
        std::vector<uint8_t> image;
        std::string error;
        if (!StoryAsm_Build(kStory, image, &error) ||
            !SB_LoadStoryImage(ctx, "bench", "bench", image.data(), static_cast<uint32_t>(image.size()))) {
            std::fprintf(stderr, "story: %s\n", error.c_str());
            std::exit(1);
        }
        ScriptValue* g = ctx->objects[0].variables;
        SV_ArrayAlloc(&g[0], 1024);
        SV_TableAlloc(&g[1]);
        SV_TableAlloc(&g[2]);
        SV_ArrayAlloc(&g[3], 16);
        ScriptValue key{}, zero{};
        SV_AssignInt(&zero, 0);
        for (int i = 0; i < 1024; ++i) {
            SV_AssignInt(&key, i);
            SV_TableAdd(&g[1], &key, &zero);
        }
        for (int i = 0; i < 16; ++i) {
            std::string text = "key" + std::to_string(i);
            SV_AssignString(&key, text.c_str());
            SV_ArrayWrite(&g[3], i, &key);
            SV_TableAdd(&g[2], &key, &zero);
        }
        const char* const pieces[] = {"abc", "defg", "hijkl", "mnopqr"};
        SV_ArrayAlloc(&g[4], 4);
        for (int i = 0; i < 4; ++i) {
            SV_AssignString(&key, pieces[i]);
            SV_ArrayWrite(&g[4], i, &key);
        }
        SV_ArrayAlloc(&g[5], kMadeKeys);
        for (int i = 0; i < kMadeKeys; ++i) {
            SV_AssignString(&key, ("key_" + std::to_string(i + 1)).c_str());
            SV_ArrayWrite(&g[5], i, &key);
        }
        SV_Release(&key);
    }
    ~StoryBench() {
        SB_FreeLocation(ctx);
        SB_FreeTables(ctx);
        std::free(ctx);
    }
    void Run(const char* function, int n) { SE_RunIntArgs(ctx, 0, 0, 0, function, SE_RETURN_INT, 1, &n); }
};

// ---- the Lua side ----

int LuaInc(lua_State* L) {
    lua_pushinteger(L, lua_tointeger(L, 1) + 1);
    return 1;
}

struct LuaBench {
    lua_State* L;
    LuaBench() {
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, "B_Inc", LuaInc);
        if (luaL_dostring(L, kLua) != LUA_OK) {
            std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
            std::exit(1);
        }
    }
    ~LuaBench() { lua_close(L); }
    void Run(const char* function, int n) {
        lua_getglobal(L, function);
        lua_pushinteger(L, n);
        lua_call(L, 1, 1);
        lua_pop(L, 1);
    }
};

// ---- the LuaJIT side, interpreter only ----

struct LuaJitApi {
    using State = struct LjState;
    using CFunction = int (*)(State*);
    State* (*newstate)();
    void (*openlibs)(State*);
    int (*loadstring)(State*, const char*);
    int (*pcall)(State*, int, int, int);
    void (*getfield)(State*, int, const char*);
    void (*setfield)(State*, int, const char*);
    void (*pushinteger)(State*, ptrdiff_t);
    ptrdiff_t (*tointeger)(State*, int);
    void (*pushcclosure)(State*, CFunction, int);
    void (*settop)(State*, int);
    const char* (*tolstring)(State*, int, size_t*);
    int (*setmode)(State*, int, int);
    void (*close)(State*);
};
LuaJitApi g_lj{};
constexpr int kLjGlobals = -10002;  // LUA_GLOBALSINDEX of the 5.1 interface
constexpr int kLjEngineOff = 0;     // LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF

int LuaJitInc(LuaJitApi::State* L) {
    g_lj.pushinteger(L, g_lj.tointeger(L, 1) + 1);
    return 1;
}

struct LuaJitBench {
    LuaJitApi::State* L = nullptr;
    bool Open() {
        void* lib = dlopen("libluajit-5.1.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!lib) return false;
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            ok = ok && fn;
        };
        get(g_lj.newstate, "luaL_newstate");
        get(g_lj.openlibs, "luaL_openlibs");
        get(g_lj.loadstring, "luaL_loadstring");
        get(g_lj.pcall, "lua_pcall");
        get(g_lj.getfield, "lua_getfield");
        get(g_lj.setfield, "lua_setfield");
        get(g_lj.pushinteger, "lua_pushinteger");
        get(g_lj.tointeger, "lua_tointeger");
        get(g_lj.pushcclosure, "lua_pushcclosure");
        get(g_lj.settop, "lua_settop");
        get(g_lj.tolstring, "lua_tolstring");
        get(g_lj.setmode, "luaJIT_setmode");
        get(g_lj.close, "lua_close");
        if (!ok) return false;
        L = g_lj.newstate();
        g_lj.openlibs(L);
        g_lj.setmode(L, 0, kLjEngineOff);
        g_lj.pushcclosure(L, LuaJitInc, 0);
        g_lj.setfield(L, kLjGlobals, "B_Inc");
        if (g_lj.loadstring(L, LuaJitSource().c_str()) != 0 || g_lj.pcall(L, 0, 0, 0) != 0) {
            std::fprintf(stderr, "luajit: %s\n", g_lj.tolstring(L, -1, nullptr));
            std::exit(1);
        }
        return true;
    }
    ~LuaJitBench() {
        if (L) g_lj.close(L);
    }
    void Run(const char* function, int n) {
        g_lj.getfield(L, kLjGlobals, function);
        g_lj.pushinteger(L, n);
        g_lj.pcall(L, 1, 1, 0);
        g_lj.settop(L, -2);
    }
};

StoryBench* s_story;
LuaBench* s_lua;
LuaJitBench* s_luajit;

void BM_Story(benchmark::State& state, const Row* row) {
    for (auto _ : state)
        for (int c = 0; c < row->calls; ++c) s_story->Run(row->function, row->n);
    state.SetItemsProcessed(state.iterations() * row->ops);
}

void BM_Lua(benchmark::State& state, const Row* row) {
    for (auto _ : state)
        for (int c = 0; c < row->calls; ++c) s_lua->Run(row->function, row->n);
    state.SetItemsProcessed(state.iterations() * row->ops);
}

void BM_LuaJit(benchmark::State& state, const Row* row) {
    for (auto _ : state)
        for (int c = 0; c < row->calls; ++c) s_luajit->Run(row->function, row->n);
    state.SetItemsProcessed(state.iterations() * row->ops);
}

// Seconds of processor time the thread spent on one run of a function: on
// a shared machine the time it waits for a processor is left out.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class Bench>
double TimeRun(Bench& b, const Row& row) {
    const double t0 = ThreadSeconds();
    for (int c = 0; c < row.calls; ++c) b.Run(row.function, row.n);
    return ThreadSeconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    // The heap as the game's process sets it at its entry, for every side.
    Win32_PinHeapThresholds();
    StoryBench story;
    LuaBench lua;
    LuaJitBench luajit;
    bool haveJit = luajit.Open();
    if (!haveJit) std::fprintf(stderr, "LuaJIT 2.1 (libluajit-5.1.so.2) not found: its column is left out\n");
    s_story = &story;
    s_lua = &lua;
    s_luajit = &luajit;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--profile=", 10) != 0) continue;
        std::string want = argv[i] + 10;
        int rounds = 10;
        if (const size_t colon = want.find(':'); colon != std::string::npos) {
            rounds = std::atoi(want.c_str() + colon + 1);
            want.resize(colon);
        }
        for (const Row& row : kRows) {
            const std::string name = std::string(row.function) + "/" + std::to_string(row.n);
            for (int r = 0; r < rounds; ++r) {
                if (want == "Story/" + name) TimeRun(story, row);
                if (want == "Lua/" + name) TimeRun(lua, row);
                if (want == "LuaJIToff/" + name && haveJit) TimeRun(luajit, row);
            }
        }
        return 0;
    }
    for (const Row& row : kRows) {
        const std::string name = std::string(row.function) + "/" + std::to_string(row.n);
        benchmark::RegisterBenchmark(("Story/" + name).c_str(), BM_Story, &row)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Lua/" + name).c_str(), BM_Lua, &row)->Unit(benchmark::kMillisecond);
        if (haveJit)
            benchmark::RegisterBenchmark(("LuaJIToff/" + name).c_str(), BM_LuaJit, &row)->Unit(benchmark::kMillisecond);
    }
    // A --benchmark_filter also limits the table to the rows it names;
    // --table=off leaves it out.
    std::string filter;
    bool table = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) filter = argv[i] + 19;
        if (std::strcmp(argv[i], "--table=off") == 0) table = false;
    }
    const bool allRows = filter.empty() || filter == "all" || filter == "NONE";
    const std::regex rowFilter(allRows ? "" : filter);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!table) return 0;

    // The table: both sides run in turn, the best of several rounds each, so
    // that the load of the machine at one moment weighs on both alike; the
    // times are the thread's processor time. The spread is the lowest and
    // highest ratio of one round's pair, to the peer the target names (to
    // Lua for rows without a target). The best round of a peer that collects
    // its garbage is often one its collector did not run in, which a story
    // never has (it frees as it goes), so the ratio of all rounds' totals is
    // printed beside it: the peer's collection counted.
    constexpr int kRounds = 7;
    std::printf("\n%-38s %11s %11s %11s %7s %7s %11s %7s  %s\n", "work (best of 7, in turn)", "story ns/op",
                "Lua ns/op", "-joff ns/op", "/Lua", "/-joff", "spread", "total", "target");
    for (const Row& row : kRows) {
        const std::string name = std::string(row.function) + "/" + std::to_string(row.n);
        if (!allRows && !std::regex_search("Story/" + name, rowFilter) &&
            !std::regex_search("Lua/" + name, rowFilter) && !std::regex_search("LuaJIToff/" + name, rowFilter))
            continue;
        const bool toJit = row.peer == Peer::luajit && haveJit;
        double bestStory = 1e30, bestLua = 1e30, bestJit = 1e30, low = 1e30, high = 0;
        double totalStory = 0, totalPeer = 0;
        for (int r = 0; r < kRounds; ++r) {
            const double story1 = TimeRun(story, row), lua1 = TimeRun(lua, row);
            const double jit1 = haveJit ? TimeRun(luajit, row) : 0;
            bestStory = std::min(bestStory, story1);
            bestLua = std::min(bestLua, lua1);
            if (haveJit) bestJit = std::min(bestJit, jit1);
            const double ratio = story1 / (toJit ? jit1 : lua1);
            totalStory += story1;
            totalPeer += toJit ? jit1 : lua1;
            low = std::min(low, ratio);
            high = std::max(high, ratio);
        }
        const double ops = static_cast<double>(row.ops);
        const double s = bestStory * 1e9 / ops, l = bestLua * 1e9 / ops, j = bestJit * 1e9 / ops;
        char spread[32], total[16], jit[16] = "-", toJ[16] = "-", target[32] = "";
        std::snprintf(spread, sizeof spread, "%.2f-%.2f", low, high);
        std::snprintf(total, sizeof total, "%.2f", totalStory / totalPeer);
        if (haveJit) {
            std::snprintf(jit, sizeof jit, "%.2f", j);
            std::snprintf(toJ, sizeof toJ, "%.2f", s / j);
        }
        if (row.peer != Peer::none)
            std::snprintf(target, sizeof target, "%s <= %.1f", row.peer == Peer::lua ? "/Lua" : "/-joff", row.target);
        std::printf("%-38s %11.2f %11.2f %11s %7.2f %7s %11s %7s  %s\n", row.title, s, l, jit, s / l, toJ, spread,
                    total, target);
    }
    return 0;
}
