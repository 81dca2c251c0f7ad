// A long run through the game loop holds its memory flat: a story makes a
// ship and kills the one before in every frame while an attacker fires at a
// target, and the game is saved and loaded again every few seconds. Memory
// in use (the heap as the allocator counts it, the engine's books beside it)
// is read at the same point of each save cycle; after the first cycles it
// must not rise by more than a small fixed slack, however many frames run.
#include <gtest/gtest.h>

#if !TREVAN_SANITIZE
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "base/standin_calls.h"
#include "base/strings.h"
#include "program/gameloop.h"
#include "program/main.h"
#include "scene/instcoll.h"
#include "scene/records.h"
#include "space/objects.h"
#include "space/queries.h"
#include "space/typesdb.h"
#include "space/weapons.h"
#include "support/program.h"
#include "system/clock.h"

namespace {

constexpr int32_t kFrameMs = 16;
constexpr int kCycleFrames = 100;  // frames between two save-and-load rounds
constexpr int kWarmUpCycles = 4;   // the first cycles fill what is kept for good
constexpr int kWindow = 6;         // cycles a window of samples spans
constexpr int kCycles = kWarmUpCycles + 3 * kWindow;
constexpr int64_t kSlackBytes = 32 * 1024;
constexpr int32_t kSaveSlot = 4;

// The fight's world; "Run" orders the attack, and each frame's "Input" makes
// a ship and kills the one it made the frame before (variable 4).
const std::string kLongRunStory = std::string(kFightWorldStory) + R"(
.func "Run" need 8
    c0
    pushl 600000
    getv 2
    getv 1
    c4
    sys "SA_AttackObject"
    pop
    c0
    ret
.func "Input" need 12
    c0
    pushw 7
    c2
    sys "SA_AllocObject"
    setv 5
    pop
    getv 3
    getv 5
    c2
    sys "SA_StartObjectInSpace"
    pop
    getv 4
    jf none
    c0
    c0
    getv 4
    c3
    sys "SA_KillObject"
    pop
none:
    getv 5
    setv 4
    pop
    c0
    ret
)";

#if TREVAN_SANITIZE
// The sanitizers' allocator keeps its own count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the program holds on the heap now.
int64_t HeapInUse() {
#if TREVAN_SANITIZE
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
#endif
}

struct Sample {
    int64_t heap;
    int64_t books;
};

struct Tally {
    int frames = 0;
    uint32_t lastShip = 0;
    int shipsMade = 0;
    uint32_t lastBullet = 0;
    int bulletsMade = 0;
    int mostInSector = 0;
    std::vector<Sample> samples;
};
Tally s_run;

SectorObject* Child(SectorObject* parent, int16_t mainType) {
    if (parent->mainType != SA_MT_SHIP) return nullptr;
    for (SectorObject* c = SA_ListFirst(O_GetChildList(parent)); c; c = SA_ListNext(c))
        if (c->mainType == mainType && !(c->flags & SA_FLAG_KILLED)) return c;
    return nullptr;
}

void RequestSaveAndLoad() {
    ProgramState* ps = g_ProgramState;
    ps->requestBits |= P_REQUEST_SAVE | P_REQUEST_LOAD;
    ps->requestedSlot = kSaveSlot;
    ps->saveName1 = Qel_StrReassign(ps->saveName1, "Long");
    ps->saveName2 = Qel_StrReassign(ps->saveName2, "Run");
    ps->saveValue = 0;
    ps->extraValue = 0;
}

// After each frame's space update: the attacker stands and fires, the target
// never falls, the bodies that fight get collision models; new ships and
// bullets are counted; at the end of each cycle memory is read and a save
// and a load are asked for.
void EachFrame(const char* call) {
    if (std::strcmp(call, "O_DeleteKilledChildren") != 0) return;
    S_SetFixedFrameStep(kFrameMs);
    Tally& r = s_run;
    SectorObject* sector = SA_ListFirst(&g_SpaceRoot->objects);
    while (sector && sector->mainType != SA_MT_SECTOR) sector = SA_ListNext(sector);
    if (!sector) return;
    int inSector = 0;
    for (SectorObject* c = SA_ListFirst(O_GetChildList(sector)); c; c = SA_ListNext(c)) {
        ++inSector;
        if (!c->instance || (c->flags & SA_FLAG_KILLED)) continue;
        const bool fights = c->mainType == SA_MT_BULLET || Child(c, SA_MT_LASER) || Child(c, SA_MT_SHIELD);
        if (c->mainType == SA_MT_BULLET && c->id > r.lastBullet) {
            r.lastBullet = c->id;
            ++r.bulletsMade;
        }
        if (c->mainType == SA_MT_SHIP && c->id > r.lastShip) {
            r.lastShip = c->id;
            ++r.shipsMade;
            // Out of the fight's way, and apart from the one before.
            if (!fights) c->instance->pos = QelVector{static_cast<int32_t>(c->id % 8) * 50000, 500000, 0, 0};
        }
        if (Child(c, SA_MT_LASER)) {
            O_ShipData(c)->SpeedLimit = 0;
            O_ShipData(c)->ThinkInterval = 200;
        }
        if (Child(c, SA_MT_SHIELD)) {
            c->instance->pos = QelVector{0, 0, 60000, 0};
            c->hull = 1000000;
        }
        c->instance->worldPos = c->instance->pos;
        if (!fights || (c->instance->flags & INST_COLLISION_MODEL)) continue;
        const int32_t h = c->mainType == SA_MT_BULLET ? 200 : 1000;
        c->mass = 1000;
        c->instance->totalRadius = c->size = h;
        B3D_CollBuildModelOcta(c->instance, h, h, h);
    }
    r.mostInSector = std::max(r.mostInSector, inSector);
    if (++r.frames % kCycleFrames != 0) return;
    r.samples.push_back(Sample{HeapInUse(), Int_GetMemUsed()});
    if (static_cast<int>(r.samples.size()) < kCycles) RequestSaveAndLoad();
    else g_StopFlag = 1;
}

std::string Describe(const std::vector<Sample>& samples) {
    std::ostringstream out;
    for (size_t i = 0; i < samples.size(); ++i)
        out << "cycle " << i << ": heap " << samples[i].heap << ", books " << samples[i].books << "\n";
    return out.str();
}

TEST(LongRun, MemoryStaysFlatWhileObjectsComeAndGoAndTheGameIsSavedAndLoaded) {
    const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
    ASSERT_NE(binaryDir, nullptr);
    ProgramSession session({}, kLongRunStory);
    const FreshDataHome home(session.Folder().Path() + "/data");
    // The demo's types and bodies: a load reads the types again from the files.
    for (const char* folder : {"types", "v"})
        std::filesystem::copy(std::filesystem::path(binaryDir) / "demo" / folder,
                              std::filesystem::path(session.Folder().Path()) / folder,
                              std::filesystem::copy_options::recursive);
    SA_FreeObjectDB();
    ASSERT_EQ(SA_LoadObjectDB(g_SpaceRoot), 1);
    s_run = Tally{};
    s_run.samples.reserve(kCycles);  // the test's own record holds still too
    S_SetFixedFrameStep(kFrameMs);
    StandIn_SetHook(EachFrame);
    // The frames' log lines (the ships' names, the saves) are not kept.
    Qel_SetLogCapture([](const char*, size_t, void*) {}, nullptr);
    // The program's own loop of runs: each load ends a run and starts the next.
    int loads = 0;
    for (int result = CL_GameLoop(); result >= P_LOAD_RESULT_BASE; result = CL_GameLoop()) {
        if (result != P_LoadResult(kSaveSlot, 0) || P_ChooseNextRun(result) != P_RUN_ON) break;
        ++loads;
    }
    Qel_SetLogCapture(nullptr, nullptr);
    StandIn_SetHook(nullptr);

    ASSERT_EQ(static_cast<int>(s_run.samples.size()), kCycles);
    EXPECT_EQ(loads, kCycles - 1);
    // Objects came and went all along: a ship a frame, bullets, and no more
    // than a handful at a time.
    EXPECT_GE(s_run.shipsMade, kCycles * kCycleFrames - 10);
    EXPECT_GE(s_run.bulletsMade, kCycles * kCycleFrames / 50);
    EXPECT_LE(s_run.mostInSector, 20);
    // Each later window of cycles against the first after the warm-up.
    const auto begin = s_run.samples.begin() + kWarmUpCycles;
    auto most = [](auto from, int64_t Sample::*field) {
        int64_t m = 0;
        for (auto s = from; s != from + kWindow; ++s) m = std::max(m, (*s).*field);
        return m;
    };
    for (int64_t Sample::*field : {&Sample::heap, &Sample::books}) {
        const int64_t first = most(begin, field);
        for (auto window = begin + kWindow; window + kWindow <= s_run.samples.end(); window += kWindow)
            EXPECT_LE(most(window, field), first + kSlackBytes) << Describe(s_run.samples);
    }
}

}  // namespace
