/*
 * Exercises the tagged allocator and the debug log through their process-wide state, so each test
 * snapshots the allocator counters and checks differences rather than absolute values. Heap
 * blocks, reserved or committed virtual regions and blocks held for reuse go through Int_AllocMem,
 * Int_ReAllocMem and Int_FreeMem. The platform seams make heap or virtual calls fail on demand.
 * Log tests point the system record at a real file, the "null" name or nothing at all. They read
 * output through LogCapture, which takes every line in place of the sinks, or from standard error
 * when a sink itself is under test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/general.h"
#include "base/log.h"
#include "base/memory.h"
#include "platform/win32/debug.h"
#include "platform/win32/memory.h"
#include "support/logcapture.h"

// Only the tests of the sinks behind the capture read standard error.
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Snapshot of the allocator's global counters. As the first test shows, used and the tag totals
// fall again on free, while ever and count keep their increase.
struct Counters {
    int64_t used, ever, count, tag0, tag5;
    static Counters Now() {
        return {Int_GetMemUsed(), Int_GetMemEverAllocated(), Int_GetAllocCount(), Int_GetTag0Mem(), Int_GetTagMem(5)};
    }
};

// Protection of the page holding addr, from the process's own map ("rw-p", "---p").
std::string PagePerms(const void* addr) {
    // Reads the Linux process map, so this only works where /proc is mounted. When no mapping
    // holds the address it returns an empty string, which no test expects.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    auto a = reinterpret_cast<uintptr_t>(addr);
    while (std::getline(maps, line)) {
        unsigned long lo, hi;
        char perms[8] = {};
        // %7s writes at most seven characters plus the terminator into perms[8]. Lines whose first
        // three fields don't parse are skipped.
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) return perms;
    }
    return "";
}

std::string Banner(const std::string& msg) { return QEL_LOG_BANNER + msg + QEL_LOG_BANNER; }

// Builds a unique directory under TREVAN_TEST_SCRATCH, or /tmp when that is unset.
std::string ScratchDir(const char* name) {
    const char* root = std::getenv("TREVAN_TEST_SCRATCH");
    std::string tmpl = std::string(root ? root : "/tmp") + "/" + name + "-XXXXXX";
    // mkdtemp rewrites the XXXXXX tail in place, hence the writable tmpl.data(). An empty result
    // signals failure.
    char* made = mkdtemp(tmpl.data());
    return made ? std::string(made) : std::string();
}

// A missing file reads as an empty string, so a check for "" also passes when nothing was ever
// written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every test leaves the platform seams and the system record as it found them.
class MemoryLog : public testing::Test {
protected:
    void SetUp() override {
        g_Win32MemorySeam = {};
        g_Win32DebugSeam = {};
        // Set to zero after the reset so debugger output stays off unless a test turns it on.
        g_Win32DebugSeam.debuggerPresent = 0;
        g_LogMessageBox = nullptr;
        g_SystemState = nullptr;
    }
    void TearDown() override {
        g_Win32MemorySeam = {};
        g_Win32DebugSeam = {};
        g_LogMessageBox = nullptr;
        g_SystemState = nullptr;
    }
    // A system record on a game-clock value no other test has used, so the
    // line budget starts afresh.
    SystemState* UseState() {
        // Static, so it keeps counting across tests in one process. The first call gives 1001 and
        // the next 1002, so no two tests share a frame's line budget.
        static int32_t clock = 1000;
        // The whole record is cleared, so a log file name or debug flags from an earlier call are
        // gone.
        state_ = {};
        state_.gameClock = ++clock;
        g_SystemState = &state_;
        return &state_;
    }
    SystemState state_{};
};

// A 100-byte block on tag 5 raises used, ever and tag5 by 100 and count by 1, and leaves tag0
// alone. After the free, used and tag5 are back while ever and count keep the rise.
TEST_F(MemoryLog, HeapBlockIsZeroedAndBookedToItsTag) {
    Counters before = Counters::Now();
    auto* p = static_cast<unsigned char*>(Int_AllocMem(100, Int_MemTag(5)));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    Counters mid = Counters::Now();
    EXPECT_EQ(mid.used - before.used, 100);
    EXPECT_EQ(mid.ever - before.ever, 100);
    EXPECT_EQ(mid.count - before.count, 1);
    EXPECT_EQ(mid.tag5 - before.tag5, 100);
    EXPECT_EQ(mid.tag0, before.tag0);

    Int_FreeMem(p, 100, Int_MemTag(5));
    Counters after = Counters::Now();
    EXPECT_EQ(after.used, before.used);
    EXPECT_EQ(after.tag5, before.tag5);
    EXPECT_EQ(after.ever - before.ever, 100);
    EXPECT_EQ(after.count - before.count, 1);
}

TEST_F(MemoryLog, HeapAllocationRetriesOnceThenFailsSilently) {
    g_Win32MemorySeam.failHeapAllocs = 1;
    // With failHeapAllocs = 1, the single failure is absorbed by the retry and a block comes back.
    void* p = Int_AllocMem(16, 0);
    ASSERT_NE(p, nullptr);
    Int_FreeMem(p, 16, 0);

    Counters before = Counters::Now();
    // Two failures exhaust the one retry. The call returns null with nothing logged and nothing
    // counted.
    g_Win32MemorySeam.failHeapAllocs = 2;
    LogCapture capture;
    EXPECT_EQ(Int_AllocMem(16, 0), nullptr);
    EXPECT_EQ(capture.Take(), "");
    Counters after = Counters::Now();
    EXPECT_EQ(after.used, before.used);
    EXPECT_EQ(after.count, before.count);
}

TEST_F(MemoryLog, FreeOfSizeZeroOrNullTouchesNothing) {
    void* p = Int_AllocMem(32, 0);
    Counters before = Counters::Now();
    Int_FreeMem(p, 0, 0);  // size 0: not even a valid block is freed
    EXPECT_EQ(Counters::Now().used, before.used);

    LogCapture capture;
    // A null pointer with length 0 is silent, and only a nonzero length is reported. Neither call
    // changes the counters.
    Int_FreeMem(nullptr, 0, 0);
    Int_FreeMem(nullptr, 7, 0);
    EXPECT_EQ(capture.Take(), Banner("S_FreeMem: Trying to free NULL pointer, len 7\n"));
    EXPECT_EQ(Counters::Now().used, before.used);
    Int_FreeMem(p, 32, 0);
}

TEST_F(MemoryLog, HeapResizeBooksTheDifferenceAndCanZeroTheTail) {
    auto* p = static_cast<unsigned char*>(Int_AllocMem(8, Int_MemTag(5)));
    std::memset(p, 0xAB, 8);
    Counters before = Counters::Now();
    // Growing 8 to 64 books only the 56-byte difference to used and tag5, but all 64 to ever.
    // INT_MEM_ZERO_TAIL zeroes bytes 8 to 63 while the first 8 survive the move.
    p = static_cast<unsigned char*>(Int_ReAllocMem(p, 8, 64, Int_MemTag(5) | INT_MEM_ZERO_TAIL));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[7], 0xAB);
    for (int i = 8; i < 64; ++i) ASSERT_EQ(p[i], 0);
    Counters after = Counters::Now();
    EXPECT_EQ(after.used - before.used, 56);
    EXPECT_EQ(after.tag5 - before.tag5, 56);
    EXPECT_EQ(after.ever - before.ever, 64);
    EXPECT_EQ(after.count - before.count, 1);

    // Shrinking 64 to 4 gives back 60, leaving used 4 below before, which still counted the 8-byte
    // block. For the same reason tag5 ends 8 below before once the last 4 bytes are freed.
    p = static_cast<unsigned char*>(Int_ReAllocMem(p, 64, 4, Int_MemTag(5)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 0xAB);
    EXPECT_EQ(Counters::Now().used - before.used, -4);
    Int_FreeMem(p, 4, Int_MemTag(5));
    EXPECT_EQ(Counters::Now().tag5, before.tag5 - 8);
}

TEST_F(MemoryLog, FailedHeapResizeKeepsTheOldBlockAndCounters) {
    UseState()->logFileName = const_cast<char*>("null");  // the log itself allocates nothing
    auto* p = static_cast<char*>(Int_AllocMem(8, 0));
    std::strcpy(p, "kept");
    Counters before = Counters::Now();
    g_Win32MemorySeam.failHeapAllocs = 1;
    LogCapture capture;
    // Unlike a plain allocation, one failing heap call is enough to fail a resize. It returns null
    // and logs a framed line, while p, its text and the counters are left untouched.
    EXPECT_EQ(Int_ReAllocMem(p, 8, 1000, 0), nullptr);
    EXPECT_EQ(capture.Take(), Banner("Int_ReAllocMem() failed re-allocating: 1000 bytes\n"));
    Counters after = Counters::Now();
    EXPECT_EQ(after.used, before.used);
    EXPECT_EQ(after.count, before.count);
    EXPECT_STREQ(p, "kept");
    Int_FreeMem(p, 8, 0);
}

TEST_F(MemoryLog, HeapResizeToZeroFreesTheBlock) {
    void* p = Int_AllocMem(48, Int_MemTag(5));
    Counters before = Counters::Now();
    LogCapture capture;
    // Resizing to zero returns null like a failure would, but the 48 bytes leave used and tag5 as
    // a free.
    EXPECT_EQ(Int_ReAllocMem(p, 48, 0, Int_MemTag(5)), nullptr);
    EXPECT_EQ(capture.Take(), "");  // a free, not a failure
    Counters after = Counters::Now();
    EXPECT_EQ(after.used - before.used, -48);
    EXPECT_EQ(after.tag5 - before.tag5, -48);
    // The sanitizer build reports a leak here if the block were kept.
}

TEST_F(MemoryLog, EmptyHeapBlockNeedsNoFreeAndCanGrow) {
    Counters before = Counters::Now();
    // A zero-byte request returns a non-null pointer and counts as one allocation, yet adds
    // nothing to used. The size-0 free below then leaves it alone, as an earlier test shows.
    auto* p = static_cast<char*>(Int_AllocMem(0, 0));
    ASSERT_NE(p, nullptr);  // not a failure
    EXPECT_EQ(Counters::Now().count - before.count, 1);
    Int_FreeMem(p, 0, 0);  // the sanitizer build would report a real 0-byte block as leaked
    // A fresh empty block grown to 6 with INT_MEM_ZERO_TAIL gives six zero bytes and books exactly
    // 6 to used.
    p = static_cast<char*>(Int_ReAllocMem(Int_AllocMem(0, 0), 0, 6, INT_MEM_ZERO_TAIL));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[5], 0);
    EXPECT_EQ(Counters::Now().used - before.used, 6);
    Int_FreeMem(p, 6, 0);
}

TEST_F(MemoryLog, ResizeTraceNeedsMask0x20) {
    SystemState* ss = UseState();
    ss->logFileName = const_cast<char*>("null");
    void* p = Int_AllocMem(10, 0);
    LogCapture capture;
    // With no debug flags set, a resize prints nothing.
    p = Int_ReAllocMem(p, 10, 20, 0);
    EXPECT_EQ(capture.Take(), "");

    // Once the 0x20 bit is set, the resize writes three lines with both sizes and both pointers.
    // Building the expected text with %p matches the log's own pointer format, and the flags read
    // unchanged afterward.
    ss->debugFlags = 0x20;
    // Drops anything logged between the two checks.
    capture.Take();
    void* q = Int_ReAllocMem(p, 20, 5, 0);
    std::string out = capture.Take();
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "shrinking: 20 bytes to 5 bytes\nold Ptr: %p\nsucccessfully: new Ptr: %p\n", p, q);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(ss->debugFlags, 0x20u);
    Int_FreeMem(q, 5, 0);
}

TEST_F(MemoryLog, ReservedRegionGrowsInPlaceAndIsBookedAsCommitted) {
    LogCapture capture;
    // Querying the page size logs a line, so it is drained before the counters are read.
    Int_QueryPageSize();
    capture.Take();
    const size_t page = Int_GetPageSize();
    ASSERT_GT(page, 0u);
    Counters before = Counters::Now();
    const uint32_t reserve = INT_MEM_VIRTUAL | INT_MEM_RESERVE | Int_MemTag(5);
    // Reserving only takes addresses: no counter moves and the first page stays inaccessible.
    auto* base = static_cast<char*>(Int_AllocMem(16 * page, reserve));
    ASSERT_NE(base, nullptr);
    Counters reserved = Counters::Now();
    EXPECT_EQ(reserved.used, before.used);
    EXPECT_EQ(reserved.ever, before.ever);
    EXPECT_EQ(reserved.count, before.count);
    EXPECT_EQ(PagePerms(base), "---p");

    // From nothing to a page and a bit: two pages committed, the block stays put.
    const size_t size = page + page / 4;
    // With a 4096-byte page, size is 5120, which spans two pages. Both are committed read-write,
    // the third stays reserved, and used grows by exactly 5120, not by the 8192 committed.
    EXPECT_EQ(Int_ReAllocMem(base, 0, size, reserve), base);
    EXPECT_EQ(Counters::Now().used - before.used, static_cast<int64_t>(size));
    EXPECT_EQ(Counters::Now().tag5 - before.tag5, static_cast<int64_t>(size));
    EXPECT_EQ(PagePerms(base + page), "rw-p");
    EXPECT_EQ(PagePerms(base + 2 * page), "---p");
    base[2 * page - 1] = 'x';

    // Shrinking inside the last page drops nothing.
    EXPECT_EQ(Int_ReAllocMem(base, size, page + 1, reserve), base);
    // The byte written at the end of the second page is still there, so that page stayed
    // committed.
    EXPECT_EQ(base[2 * page - 1], 'x');
    // Shrinking by a page drops it.
    EXPECT_EQ(Int_ReAllocMem(base, page + 1, page, reserve), base);
    // After shrinking to exactly one page, the second page is inaccessible again and used counts
    // only the first.
    EXPECT_EQ(PagePerms(base + page), "---p");
    EXPECT_EQ(Counters::Now().used - before.used, static_cast<int64_t>(page));

    // Given back with the committed size: decommitted and uncounted.
    Int_FreeMem(base, page, reserve);
    EXPECT_EQ(Counters::Now().used, before.used);
    EXPECT_EQ(Counters::Now().tag5, before.tag5);
    EXPECT_EQ(PagePerms(base), "---p");
    // Freeing with the reserve flags decommits but leaves the range reserved ("---p" above), so
    // the test releases it directly.
    EXPECT_EQ(VirtualFree(base, 0, MEM_RELEASE), 1);
}

TEST_F(MemoryLog, VirtualBlockIsCommittedZeroedAndReleased) {
    size_t regions = Win32_ReservationCount();
    Counters before = Counters::Now();
    // A plain virtual request takes its own reservation, counted by Win32_ReservationCount. It
    // comes back zeroed, and the free releases that reservation again.
    auto* p = static_cast<unsigned char*>(Int_AllocMem(10000, INT_MEM_VIRTUAL));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[9999], 0);
    EXPECT_EQ(Win32_ReservationCount(), regions + 1);
    EXPECT_EQ(Counters::Now().used - before.used, 10000);
    Int_FreeMem(p, 10000, INT_MEM_VIRTUAL);
    EXPECT_EQ(Win32_ReservationCount(), regions);
    EXPECT_EQ(Counters::Now().used, before.used);
}

TEST_F(MemoryLog, ALargeRegionGivenBackIsKeptZeroedForTheNextReservationOfItsLength) {
    LogCapture capture;
    const size_t page = Int_QueryPageSize();
    constexpr uint32_t flags = INT_MEM_VIRTUAL | Int_MemTag(5);
    const size_t length = 64 * INT_MEM_KEEP_FROM;
    const size_t used = INT_MEM_KEEP_FROM + 100;
    const size_t regions = Win32_ReservationCount();
    const Counters before = Counters::Now();
    // Reserves the full length and then commits used bytes of it. The 0xAB fill lets the reuse
    // below show the region was wiped.
    auto* p = static_cast<unsigned char*>(Int_AllocMem(length, flags | INT_MEM_RESERVE));
    ASSERT_EQ(Int_ReAllocMem(p, 0, used, flags), p);
    std::memset(p, 0xAB, used);
    Int_FreeMem(p, used, flags);
    // Free in the books at once, its pages still held and counted apart.
    EXPECT_EQ(Counters::Now().used, before.used);
    EXPECT_EQ(Counters::Now().tag5, before.tag5);
    // Kept memory is the committed size rounded up to whole pages. With a 4096-byte page, 5000
    // used bytes would count 8192. The reservation stays alive while used and tag5 are already
    // back to before.
    EXPECT_EQ(Int_GetKeptMem(), int64_t((used + page - 1) / page * page));
    EXPECT_EQ(Win32_ReservationCount(), regions + 1);

    // A reservation of half the length doesn't take the held region. It was never committed, so
    // VirtualFree releases it directly.
    void* other = Int_AllocMem(length / 2, flags | INT_MEM_RESERVE);
    EXPECT_NE(other, p) << "only a reservation of the same length takes it";
    EXPECT_EQ(VirtualFree(other, 0, MEM_RELEASE), 1);

    // The same length again gets the held region back and kept memory drops to zero. The
    // recommitted bytes read as zero although the last owner filled them with 0xAB.
    auto* q = static_cast<unsigned char*>(Int_AllocMem(length, flags | INT_MEM_RESERVE));
    EXPECT_EQ(q, p);
    EXPECT_EQ(Int_GetKeptMem(), 0);
    ASSERT_EQ(Int_ReAllocMem(q, 0, used, flags), q);
    EXPECT_EQ(size_t(std::count(q, q + used, 0)), used) << "what the last owner wrote is gone";
    EXPECT_EQ(Counters::Now().used - before.used, int64_t(used));
    Int_FreeMem(q, used, flags);
    // Giving back what is still held brings the reservation count to where the test began.
    Int_ReleaseKeptMem();
    EXPECT_EQ(Int_GetKeptMem(), 0);
    EXPECT_EQ(Win32_ReservationCount(), regions);
    EXPECT_EQ(Counters::Now().used, before.used);
}

TEST_F(MemoryLog, OnlyOneRegionOfTheKeptSizesIsKept) {
    struct Case {
        size_t size;
        bool kept;
    } cases[] = {
        {INT_MEM_KEEP_FROM - 1, false},
        {INT_MEM_KEEP_FROM, true},
        {INT_MEM_KEEP_UP_TO, true},  // and the one kept before goes
        {INT_MEM_KEEP_UP_TO + 1, false},
    };
    const size_t regions = Win32_ReservationCount();
    for (const Case& c : cases) {
        const int64_t keptBefore = Int_GetKeptMem();
        void* p = Int_AllocMem(c.size, INT_MEM_VIRTUAL);
        ASSERT_NE(p, nullptr);
        Int_FreeMem(p, c.size, INT_MEM_VIRTUAL);
        // Sizes below INT_MEM_KEEP_FROM or above INT_MEM_KEEP_UP_TO are released at once, leaving
        // the kept amount as before. A kept size replaces whatever was held, so at most one extra
        // reservation exists.
        EXPECT_EQ(Int_GetKeptMem(), c.kept ? int64_t(c.size) : keptBefore) << c.size;
        EXPECT_EQ(Win32_ReservationCount(), regions + (Int_GetKeptMem() ? 1 : 0)) << c.size;
    }
    Int_ReleaseKeptMem();
    EXPECT_EQ(Win32_ReservationCount(), regions);
}

TEST_F(MemoryLog, AHeapBlockGivenBackWithKeepServesTheNextOfItsLength) {
    // INT_MEM_UNZEROED lets a held heap block come back as its last owner left it, unlike the
    // virtual case. Below INT_MEM_KEEP_FROM, or without INT_MEM_KEEP, nothing is held, yet used
    // and tag5 return either way.
    constexpr uint32_t keep = INT_MEM_KEEP | INT_MEM_UNZEROED | Int_MemTag(5);
    const Counters before = Counters::Now();
    struct Case {
        size_t size;
        uint32_t flags;
        bool kept;
    } cases[] = {
        {INT_MEM_KEEP_FROM - 1, keep, false},
        {INT_MEM_KEEP_FROM, keep & ~INT_MEM_KEEP, false},
        {INT_MEM_KEEP_FROM, keep, true},
    };
    for (const Case& c : cases) {
        auto* p = static_cast<unsigned char*>(Int_AllocMem(c.size, c.flags));
        ASSERT_NE(p, nullptr) << c.size;
        p[c.size - 1] = 0xAB;
        Int_FreeMem(p, c.size, c.flags);
        EXPECT_EQ(Counters::Now().used, before.used) << c.size;
        EXPECT_EQ(Counters::Now().tag5, before.tag5) << c.size;
        EXPECT_EQ(Int_GetKeptMem(), c.kept ? int64_t(c.size) : 0) << c.size;
        if (!c.kept) continue;
        // A block 16 bytes longer is served elsewhere. It is freed without INT_MEM_KEEP so it
        // doesn't displace the held one.
        void* other = Int_AllocMem(c.size + 16, keep);
        EXPECT_NE(other, p) << "only a block of the same length takes it";
        Int_FreeMem(other, c.size + 16, keep & ~INT_MEM_KEEP);
        auto* q = static_cast<unsigned char*>(Int_AllocMem(c.size, keep));
        EXPECT_EQ(q, p);
        EXPECT_EQ(q[c.size - 1], 0xAB) << "as its last owner left it";
        EXPECT_EQ(Int_GetKeptMem(), 0);
        // Taking the held block books it to tag5 again. Freeing it with keep holds it once more
        // until Int_ReleaseKeptMem.
        EXPECT_EQ(Counters::Now().tag5 - before.tag5, int64_t(c.size));
        Int_FreeMem(q, c.size, keep);
        EXPECT_EQ(Int_GetKeptMem(), int64_t(c.size));
        Int_ReleaseKeptMem();
        EXPECT_EQ(Int_GetKeptMem(), 0);
    }
    EXPECT_EQ(Counters::Now().used, before.used);
}

// Small blocks given back with INT_MEM_KEEP wait by size class (16 bytes
// apart, 24 to 120) for the next request of their class, booked as free.
TEST_F(MemoryLog, ASmallBlockGivenBackWithKeepServesTheNextOfItsClass) {
    constexpr uint32_t keep = INT_MEM_KEEP | INT_MEM_UNZEROED | Int_MemTag(5);
    // Drops anything an earlier test left held, so kept small bytes start at zero.
    Int_ReleaseKeptMem();
    const Counters before = Counters::Now();
    // Requests round up to their class: 36 to 40, 41 to 56 and 1 to 24. In the 40-then-41 case,
    // the 40 fills class 40, but 41 belongs to class 56, so a different block is served and the 40
    // stays held. 121 is past the classes and is never held.
    struct Case {
        size_t size, then;  // given back, then asked for
        uint32_t flags;
        int64_t kept;  // the class's bytes, 0 when not kept
        bool same;     // the second request takes the block
    } cases[] = {
        {36, 40, keep, 40, true},
        {41, 56, keep, 56, true},
        {1, 24, keep, 24, true},
        {40, 41, keep, 40, false},  // the next class
        {120, 120, keep, 120, true},
        {121, 121, keep, 0, false},  // past the small sizes
        {40, 40, keep & ~INT_MEM_KEEP, 0, false},
    };
    for (const Case& c : cases) {
        auto* p = static_cast<unsigned char*>(Int_AllocMem(c.size, c.flags));
        ASSERT_NE(p, nullptr) << c.size;
        std::memset(p, 0xAB, c.size);
        Int_FreeMem(p, c.size, c.flags);
        EXPECT_EQ(Counters::Now().used, before.used) << c.size;
        EXPECT_EQ(Int_GetKeptSmallMem(), c.kept) << c.size;
        auto* q = static_cast<unsigned char*>(Int_AllocMem(c.then, c.flags));
        ASSERT_NE(q, nullptr) << c.size;
        if (c.same) {
            EXPECT_EQ(q, p) << c.size;
        } else if (c.kept) {
            EXPECT_NE(q, p) << c.size;
        }
        // Writing all requested bytes shows the served block covers the request.
        std::memset(q, 0xCD, c.then);  // the whole request is the block's
        // tag5 books the requested length, not the class size. In the 40-then-41 case that is 41.
        EXPECT_EQ(Counters::Now().tag5 - before.tag5, int64_t(c.then)) << c.size;
        EXPECT_EQ(Int_GetKeptSmallMem(), c.same ? 0 : c.kept) << c.size;
        Int_FreeMem(q, c.then, c.flags);
        Int_ReleaseKeptMem();
        EXPECT_EQ(Int_GetKeptSmallMem(), 0);
    }
    EXPECT_EQ(Counters::Now().used, before.used);

    // A heap told to fail fails a kept class too (after the one retry).
    void* p = Int_AllocMem(40, keep);
    Int_FreeMem(p, 40, keep);
    // Two failures exhaust the retry, and the held 40-byte block is not handed out in their place.
    // It stays held, and the next request gets it.
    g_Win32MemorySeam.failHeapAllocs = 2;
    EXPECT_EQ(Int_AllocMem(40, keep), nullptr);
    EXPECT_EQ(Counters::Now().used, before.used);
    EXPECT_EQ(Int_AllocMem(40, keep), p);

    // Up to INT_MEM_KEEP_SMALL_BYTES are kept; the rest go back to the heap.
    std::vector<void*> blocks(INT_MEM_KEEP_SMALL_BYTES / 40 + 10, p);
    // The list starts with p, then fresh blocks of 40.
    for (size_t i = 1; i < blocks.size(); ++i) blocks[i] = Int_AllocMem(40, keep);
    for (void* b : blocks) Int_FreeMem(b, 40, keep);
    // Integer division drops a partial block, so the amount held is the largest multiple of 40 not
    // above the limit. The surplus goes straight back to the heap.
    EXPECT_EQ(Int_GetKeptSmallMem(), int64_t(INT_MEM_KEEP_SMALL_BYTES / 40 * 40));
    Int_ReleaseKeptMem();
    EXPECT_EQ(Int_GetKeptSmallMem(), 0);
    EXPECT_EQ(Counters::Now().used, before.used);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(MemoryLog, TouchingAKeptBlockIsCaughtByTheAddressChecker) {
    struct Case {
        uint32_t kind;
        size_t size;
    } cases[] = {{INT_MEM_KEEP, INT_MEM_KEEP_FROM}, {INT_MEM_VIRTUAL, INT_MEM_KEEP_FROM}, {INT_MEM_KEEP, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.size);
        // EXPECT_DEATH runs the body in a child process. Writing the last byte of a block held for
        // reuse must abort with use-after-poison, whether it is held as a heap block, a virtual
        // region or a small class.
        EXPECT_DEATH(
            {
                auto* p = static_cast<volatile char*>(Int_AllocMem(c.size, c.kind));
                Int_FreeMem(const_cast<char*>(p), c.size, c.kind);
                p[c.size - 1] = 1;
            },
            "use-after-poison");
    }
}
#endif

TEST_F(MemoryLog, VirtualFailuresAreLogged) {
    g_Win32MemorySeam.failVirtualAllocs = 1;  // the retry succeeds
    void* p = Int_AllocMem(100, INT_MEM_VIRTUAL);
    ASSERT_NE(p, nullptr);

    Counters before = Counters::Now();
    g_Win32MemorySeam.failVirtualFrees = 1;
    LogCapture capture;
    // The failed release is logged, yet the 100 bytes still leave used. The region remains, so the
    // test releases it directly.
    Int_FreeMem(p, 100, INT_MEM_VIRTUAL);
    EXPECT_EQ(capture.Take(), Banner("Int_FreeMem: Releasing 100 bytes virtual memory failed!\n"));
    EXPECT_EQ(Counters::Now().used - before.used, -100);  // uncounted all the same
    EXPECT_EQ(VirtualFree(p, 0, MEM_RELEASE), 1);

    g_Win32MemorySeam.failVirtualAllocs = 2;
    capture.Take();
    // Two failures exhaust the commit retry, giving null and a framed message with the size.
    EXPECT_EQ(Int_AllocMem(100, INT_MEM_VIRTUAL), nullptr);
    EXPECT_EQ(capture.Take(), Banner("Int_AllocMem() failed allocating 100 bytes virtual memory\n"));

    g_Win32MemorySeam.failVirtualAllocs = 1;  // reserving is not retried
    capture.Take();
    EXPECT_EQ(Int_AllocMem(4096, INT_MEM_VIRTUAL | INT_MEM_RESERVE), nullptr);
    EXPECT_EQ(capture.Take(), Banner("Int_AllocMem() failed reserving 4096 bytes virtual memory\n"));
}

TEST_F(MemoryLog, CommitBeyondTheRegionFailsAndKeepsTheBlock) {
    LogCapture capture;
    const size_t page = Int_QueryPageSize();
    capture.Take();
    void* p = Int_AllocMem(page, INT_MEM_VIRTUAL);
    Counters before = Counters::Now();
    capture.Take();
    // The block was committed at one page without a reservation, so growing it to four pages
    // fails. The block and the counters are kept, and the framed message names 4 * page.
    EXPECT_EQ(Int_ReAllocMem(p, page, 4 * page, INT_MEM_VIRTUAL), nullptr);
    EXPECT_EQ(capture.Take(),
              Banner("Int_ReAllocMem() failed re-allocating: " + std::to_string(4 * page) + " bytes\n"));
    EXPECT_EQ(Counters::Now().used, before.used);
    Int_FreeMem(p, page, INT_MEM_VIRTUAL);
}

TEST_F(MemoryLog, PageSizeIsAskedOnceAndLogged) {
    g_Win32MemorySeam.pageSize = 16384;
    LogCapture capture;
    EXPECT_EQ(Int_QueryPageSize(), 16384u);
    EXPECT_EQ(capture.Take(), "System PageSize = 16384\n");
    EXPECT_EQ(Int_GetPageSize(), 16384u);
    // With the log line drained, the size is queried again from the seam's zero setting, so later
    // tests don't keep seeing 16384.
    g_Win32MemorySeam.pageSize = 0;
    capture.Take();
    Int_QueryPageSize();
    capture.Take();
}

TEST_F(MemoryLog, MemoryIsSufficientFromPhysicalPageFileOrTheirSum) {
    constexpr uint64_t MB = 1024 * 1024;
    // The passing cases each sum physical and page-file memory to 256 MB. 128 + 127 = 255 MB and
    // zero both fail.
    struct Case {
        uint64_t phys, pageFile;
        int expected;
    } cases[] = {
        {256 * MB, 0, 1}, {0, 256 * MB, 1}, {128 * MB, 128 * MB, 1}, {128 * MB, 127 * MB, 0}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        // The override makes the seam supply the status, cleared on each pass so no field carries
        // over.
        g_Win32MemorySeam.statusOverridden = true;
        g_Win32MemorySeam.status = {};
        g_Win32MemorySeam.status.dwAvailPhys = c.phys;
        g_Win32MemorySeam.status.dwAvailPageFile = c.pageFile;
        EXPECT_EQ(Int_MemorySufficient(), c.expected) << c.phys / MB << " + " << c.pageFile / MB;
    }
}

TEST_F(MemoryLog, MemoryFlushHookIsOnlyKept) {
    // Static, so the capture-less lambda below can reach it and still convert to the hook's
    // function type.
    static int calls;
    calls = 0;  // the test may run again in the same process
    Int_MemoryFlushHookFn old = Int_GetMemoryFlushHook();
    Int_SetMemoryFlushHook([] { ++calls; });
    ASSERT_NE(Int_GetMemoryFlushHook(), nullptr);
    // Setting the hook doesn't call it, so this single call is the only one counted. The old hook
    // is put back afterward.
    Int_GetMemoryFlushHook()();
    EXPECT_EQ(calls, 1);
    Int_SetMemoryFlushHook(old);
}

TEST_F(MemoryLog, RecordsAreAllocatedByTheirRealSize) {
    struct Rec {
        void* a;
        void* b;
        int32_t c;
    };
    Counters before = Counters::Now();
    // The record is booked to the tag at sizeof(Rec) and comes back zeroed, as the null first
    // pointer shows. Freeing books it back.
    Rec* r = Int_AllocRecord<Rec>(Int_MemTag(5));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->a, nullptr);
    EXPECT_EQ(Counters::Now().tag5 - before.tag5, static_cast<int64_t>(sizeof(Rec)));
    Int_FreeRecord(r, Int_MemTag(5));
    EXPECT_EQ(Counters::Now().tag5, before.tag5);
}

// --- log ---

TEST_F(MemoryLog, WithoutSystemStateOnlyMaskZeroPasses) {
    LogCapture capture;
    // With no system record, mask 0 prints and returns the characters written, 9 for "hello 42\n".
    // Any other mask prints nothing and returns 0.
    EXPECT_EQ(Qel_DPrintf(0, "hello %d\n", 42), 9);
    EXPECT_EQ(Qel_DPrintf(1, "hidden\n"), 0);
    EXPECT_EQ(capture.Take(), "hello 42\n");
}

TEST_F(MemoryLog, MaskPassesOnlyWhenEveryBitIsSet) {
    SystemState* ss = UseState();
    struct Case {
        uint32_t flags, mask;
        bool shown;
    } cases[] = {
        {0, 0, true}, {0, 3, false}, {1, 3, false}, {2, 3, false}, {3, 3, true}, {0xFF, 3, true}, {4, 4, true},
    };
    for (const Case& c : cases) {
        ss->debugFlags = c.flags;
        LogCapture capture;
        // The flags must hold every mask bit: 1 or 2 against mask 3 fails, 0xFF passes. A shown
        // line returns 2 for "x\n".
        int n = Qel_DPrintf(c.mask, "x\n");
        std::string out = capture.Take();
        EXPECT_EQ(n, c.shown ? 2 : 0) << c.flags << "/" << c.mask;
        EXPECT_EQ(out, c.shown ? "x\n" : "") << c.flags << "/" << c.mask;
        EXPECT_EQ(ss->debugFlags, c.flags);
    }
    ss->debugFlags = 0;
    Qel_DPrintfVoid(0, "%s", "");
}

TEST_F(MemoryLog, DebugFlagsAreClearedWhileALineIsWritten) {
    // This sink writes standard error itself, behind the log capture: read it there.
    SystemState* ss = UseState();
    // 0x24 contains the bit 4, so the mask-4 line below passes.
    ss->debugFlags = 0x24;
    ss->SysProfilingFlags = 0x100;
    static uint32_t seen;
    static std::string shown;
    seen = 0xFFFFFFFF;
    shown.clear();
    // The message box gets the finished text while the line is written and reads debugFlags as
    // zero then. The flags are 0x24 again afterward.
    g_LogMessageBox = [](const char* text) {
        seen = g_SystemState->debugFlags;
        shown = text;
    };
    CaptureStderr();
    Qel_DPrintf(4, "box %s\n", "me");
    EXPECT_EQ(GetCapturedStderr(), "box me\n");
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(shown, "box me\n");
    EXPECT_EQ(ss->debugFlags, 0x24u);
}

TEST_F(MemoryLog, ErrorLinesAreFramedAndCountTheMessageOnly) {
    LogCapture capture;
    // The return counts only "bad thing\n", 10 characters, not the 39-character banners around it.
    EXPECT_EQ(Qel_ErrPrintf("bad %s\n", "thing"), 10);
    EXPECT_EQ(Qel_BannerPrintf("note\n"), 5);
    EXPECT_EQ(capture.Take(), Banner("bad thing\n") + Banner("note\n"));
    EXPECT_EQ(std::strlen(QEL_LOG_BANNER), 39u);
}

TEST_F(MemoryLog, DebuggerGetsTheTextUnlessTheLogFileIsNull) {
    // This sink writes standard error itself, behind the log capture: read it there.
    g_Win32DebugSeam.debuggerPresent = 1;
    CaptureStderr();
    // With a debugger reported present, the line goes to the debugger output once.
    Qel_DPrintf(0, "to the debugger\n");
    GetCapturedStderr();
    EXPECT_EQ(g_Win32DebugSeam.outputCount, 1);

    SystemState* ss = UseState();
    ss->logFileName = const_cast<char*>("null");
    CaptureStderr();
    // Once the log name is "null", the line reaches standard error and the debugger count stays at
    // 1.
    EXPECT_EQ(Qel_DPrintf(0, "plain %d\n", 7), 8);
    EXPECT_EQ(GetCapturedStderr(), "plain 7\n");
    EXPECT_EQ(g_Win32DebugSeam.outputCount, 1);
}

TEST_F(MemoryLog, LogFileGetsEveryLineAppended) {
    // This sink writes standard error itself, behind the log capture: read it there.
    std::string dir = ScratchDir("logfile");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/trace.log";
    SystemState* ss = UseState();
    ss->logFileName = path.data();
    CaptureStderr();
    EXPECT_EQ(Qel_DPrintf(0, "one %d\n", 1), 6);
    EXPECT_EQ(Qel_ErrPrintf("two\n"), 4);
    // With a log file set, nothing reaches standard error. Both lines are appended, the error line
    // framed.
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(ReadFile(path), "one 1\n" + Banner("two\n"));

    std::string missing = dir + "/no/such/folder/trace.log";
    ss->logFileName = missing.data();
    EXPECT_EQ(Qel_DPrintf(0, "lost\n"), 0);  // the line is lost, the program goes on
}

TEST_F(MemoryLog, FormattingWithoutMemoryFallsBackToTheRawFormat) {
    // This sink writes standard error itself, behind the log capture: read it there.
    g_Win32MemorySeam.failHeapAllocs = 2;
    CaptureStderr();
    Qel_DPrintf(0, "value %d\n", 5);
    EXPECT_EQ(GetCapturedStderr(), "value %d\n");
}

TEST_F(MemoryLog, AtMost1002LinesPerFrameThenOneNotice) {
    std::string dir = ScratchDir("budget");
    std::string path = dir + "/budget.log";
    SystemState* ss = UseState();
    ss->logFileName = path.data();
    ss->gameClock += 1;  // this line opens the frame
    for (int i = 1; i <= 1002; ++i)
        ASSERT_EQ(Qel_DPrintf(0, "%d\n", i), static_cast<int>(std::to_string(i).size()) + 1);
    // Past the budget, lines return -2 and aren't written.
    EXPECT_EQ(Qel_DPrintf(0, "1003\n"), -2);
    EXPECT_EQ(Qel_DPrintf(0, "1004\n"), -2);
    // A new game clock opens a new frame. A framed notice of dropped lines comes before the next
    // line written.
    ss->gameClock += 1;
    EXPECT_EQ(Qel_DPrintf(0, "next\n"), 5);

    std::string log = ReadFile(path);
    EXPECT_EQ(log.find("1003\n"), std::string::npos);
    std::string tail = "1002\n" + Banner("3 lines of debug output dropped!\n") + "next\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

TEST_F(MemoryLog, CaptureTakesEveryLineInsteadOfTheSinksAndEndsCleanly) {
    // Standard error shows that nothing passes the capture.
    std::string dir = ScratchDir("capture");
    std::string path = dir + "/capture.log";
    SystemState* ss = UseState();
    ss->logFileName = path.data();
    // 2000 characters plus the newline show a long line passes whole, returning 2001.
    std::string longLine(2000, 'x');
    {
        LogCapture log;
        CaptureStderr();
        EXPECT_EQ(Qel_DPrintf(0, "one %d\n", 1), 6);
        EXPECT_EQ(Qel_ErrPrintf("two\n"), 4);
        EXPECT_EQ(Qel_DPrintf(0, "%s\n", longLine.c_str()), 2001);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(log.Take(), "one 1\n" + Banner("two\n") + longLine + "\n");
        // A masked-out line adds nothing, so Text stays empty after the Take.
        EXPECT_EQ(Qel_DPrintf(0x40, "masked out\n"), 0);
        EXPECT_EQ(log.Text(), "");
    }
    // Nothing captured reached the file. After the capture ends, lines go to the file again.
    EXPECT_EQ(ReadFile(path), "");
    Qel_DPrintf(0, "after\n");
    EXPECT_EQ(ReadFile(path), "after\n");
}

}  // namespace
