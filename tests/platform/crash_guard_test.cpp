// The guard against bus errors over copies from a mapped file: a copy that
// touches a page past the file's end fails instead of ending the process, and
// a fault outside a guard still ends it through the filter or the handler
// that was there before, whichever of the guard and the filter came first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/crash/crash.h"

namespace {

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

// Three pages of a file in memory, mapped shared, which the test cuts.
struct MappedFile {
    int fd = memfd_create("guarded", MFD_CLOEXEC);
    uint8_t* map = nullptr;
    MappedFile() {
        std::vector<uint8_t> bytes(3 * kPage);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return;
        void* p = mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) map = static_cast<uint8_t*>(p);
    }
    ~MappedFile() {
        if (map) munmap(map, 3 * kPage);
        if (fd >= 0) close(fd);
    }
    void Cut(size_t size) const { EXPECT_EQ(ftruncate(fd, off_t(size)), 0); }
};

struct Copy {
    uint8_t* out;
    const uint8_t* in;
    size_t n;
};

bool GuardedCopy(uint8_t* out, const uint8_t* in, size_t n) {
    Copy c{out, in, n};
    return Crash_GuardedCopy(
        [](void* context) {
            const auto* copy = static_cast<const Copy*>(context);
            memcpy(copy->out, copy->in, copy->n);
        },
        &c);
}

TEST(CrashGuard, AFaultInAGuardedCopyFailsTheCopyEveryTimeAndNothingElse) {
    MappedFile file;
    ASSERT_NE(file.map, nullptr);
    std::vector<uint8_t> out(3 * kPage);
    EXPECT_TRUE(GuardedCopy(out.data(), file.map, out.size()));
    EXPECT_EQ(memcmp(out.data(), file.map, out.size()), 0);

    file.Cut(kPage + 10);
    // Again after the first fault: the handler is neither reset nor blocked.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(GuardedCopy(out.data(), file.map, out.size())) << i;
    // The last page the file reaches into reads, as zeros past the end.
    out.assign(out.size(), 0xEE);
    EXPECT_TRUE(GuardedCopy(out.data(), file.map, 2 * kPage));
    EXPECT_EQ(out[kPage + 9], uint8_t((kPage + 9) * 13 + 1));
    EXPECT_EQ(out[kPage + 10], 0);

    // A fault inside a guard within a guard returns to the inner one.
    struct Nested {
        const MappedFile* file;
        uint8_t* out;
        bool inner;
    } nested{&file, out.data(), true};
    EXPECT_TRUE(Crash_GuardedCopy(
        [](void* context) {
            auto* n = static_cast<Nested*>(context);
            n->inner = GuardedCopy(n->out, n->file->map + 2 * kPage, kPage);
        },
        &nested));
    EXPECT_FALSE(nested.inner);
}

long SayFilterSawIt(EXCEPTION_POINTERS* pointers) {
    const char* line =
        pointers->ExceptionRecord->ExceptionCode == EXCEPTION_IN_PAGE_ERROR ? "filter: bus error\n" : "filter: other\n";
    (void)!write(2, line, strlen(line));
    return EXCEPTION_CONTINUE_SEARCH;
}

void EarlierHandler(int) {
    (void)!write(2, "earlier handler\n", 16);
    _exit(42);
}

enum class Order { FilterThenGuard, GuardThenFilter, EarlierHandlerOnceTheFilterGoes };

// In the death test's child: guarded faults fail their copies whatever was
// installed first, and then a fault outside a guard ends the process.
[[noreturn]] void FaultOutsideTheGuard(Order order) {
    MappedFile file;
    std::vector<uint8_t> out(3 * kPage);
    file.Cut(kPage);
    auto guardedFails = [&] {
        if (GuardedCopy(out.data(), file.map, out.size())) _exit(3);
    };
    if (order == Order::EarlierHandlerOnceTheFilterGoes) signal(SIGBUS, EarlierHandler);
    if (order == Order::GuardThenFilter) guardedFails();
    SetUnhandledExceptionFilter(SayFilterSawIt);
    guardedFails();
    if (order == Order::EarlierHandlerOnceTheFilterGoes) SetUnhandledExceptionFilter(nullptr);
    guardedFails();
    (void)*reinterpret_cast<volatile const uint8_t*>(file.map + 2 * kPage);
    _exit(4);
}

TEST(CrashGuardDeathTest, AFaultOutsideAGuardStillEndsTheProcessAsBefore) {
    EXPECT_EXIT(FaultOutsideTheGuard(Order::FilterThenGuard), testing::KilledBySignal(SIGBUS), "filter: bus error\n");
    EXPECT_EXIT(FaultOutsideTheGuard(Order::GuardThenFilter), testing::KilledBySignal(SIGBUS), "filter: bus error\n");
    EXPECT_EXIT(FaultOutsideTheGuard(Order::EarlierHandlerOnceTheFilterGoes), testing::ExitedWithCode(42),
                "earlier handler\n");
}

}  // namespace
