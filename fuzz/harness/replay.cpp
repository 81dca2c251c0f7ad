// The main of the fuzz targets in the normal build: runs the target named
// first on the command line once over every file of the folders after it
// (its corpus and the inputs that once failed), each under a time limit, so
// the tests replay them with the sanitizers of the build and never fuzz at
// random. Every target is linked in, its entry renamed trevan_fuzz_<name>
// (fuzz/CMakeLists.txt); only the one named runs, so the process-wide state
// a target sets up (its scratch folder, the device, the story) is its own.
// With TREVAN_FUZZ_CALLOUTS naming a list of call-outs (script/callouts
// keys, one a line, "#" starting a comment), the starts of story code of
// every input are counted, and the replay fails when one of the list was
// never reached (TREVAN_FUZZ_CALLOUTS_ALL=1 also names every call-out
// reached, listed or not, with its count).
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/callouts.h"

#define TREVAN_FUZZ_TARGET(name) extern "C" int trevan_fuzz_##name(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef TREVAN_FUZZ_TARGET

namespace fs = std::filesystem;

namespace {

struct Target {
    const char* name;
    int (*entry)(const uint8_t* data, size_t size);
};

const Target kTargets[] = {
#define TREVAN_FUZZ_TARGET(name) {#name, trevan_fuzz_##name},
#include "fuzz_targets.inc"
#undef TREVAN_FUZZ_TARGET
};

const char* s_current = "";

// The keys of a list of call-outs: its lines without comments and the
// blanks around them.
std::vector<std::string> CalloutList(const char* path) {
    std::vector<std::string> keys;
    std::ifstream in(path);
    if (!in) std::fprintf(stderr, "fuzz replay: cannot read the call-out list %s\n", path);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        keys.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    }
    return keys;
}

// 0 when every call-out of the list was reached, else 1 after naming those
// that were not.
int CheckCallouts(const std::vector<std::string>& keys, const SE_CalloutCounts& counts) {
    size_t missed = 0;
    if (getenv("TREVAN_FUZZ_CALLOUTS_ALL"))
        for (const auto& [key, n] : counts) std::printf("fuzz replay: reached %u times: %s\n", n, key.c_str());
    for (const std::string& key : keys)
        if (!counts.count(key)) {
            std::fprintf(stderr, "fuzz replay: call-out never reached: %s\n", key.c_str());
            ++missed;
        }
    std::printf("fuzz replay: %zu of %zu call-outs reached\n", keys.size() - missed, keys.size());
    return keys.empty() || missed ? 1 : 0;
}

void OnAlarm(int) {
    // Only async-signal-safe calls here.
    const char head[] = "fuzz replay: processor time limit passed on ";
    (void)!write(2, head, sizeof head - 1);
    size_t n = 0;
    while (s_current[n]) ++n;
    (void)!write(2, s_current, n);
    (void)!write(2, "\n", 1);
    _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned limit = 20;
    if (const char* t = getenv("TREVAN_FUZZ_REPLAY_SECONDS")) limit = unsigned(std::max(1, atoi(t)));
    const Target* target = nullptr;
    if (argc > 1) {
        for (const Target& t : kTargets)
            if (std::strcmp(t.name, argv[1]) == 0) target = &t;
    }
    if (!target) {
        if (argc > 1) std::fprintf(stderr, "fuzz replay: no target named \"%s\"\n", argv[1]);
        std::fprintf(stderr, "usage: fuzz_replay TARGET FOLDER-OR-FILE...\n");
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; ++i) {
        // Absolute: the target changes into its scratch folder on the first input.
        fs::path p = fs::absolute(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.') inputs.push_back(e.path());
        } else if (fs::is_regular_file(p, ec)) {
            inputs.push_back(p);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "fuzz replay: no inputs\n");
        return 1;
    }
    // Read before the first input: the target changes into its scratch folder.
    SE_CalloutCounts callouts;
    const char* calloutList = getenv("TREVAN_FUZZ_CALLOUTS");
    const std::vector<std::string> calloutKeys = calloutList ? CalloutList(calloutList) : std::vector<std::string>{};
    if (calloutList) g_SECallouts = &callouts;
    // The limit is the input's processor time, not the clock's: on a machine
    // busy with other builds and tests an input may take twice as long
    // without doing any more work.
    std::signal(SIGPROF, OnAlarm);
    const auto arm = [](unsigned seconds) {
        itimerval t{};
        t.it_value.tv_sec = static_cast<time_t>(seconds);
        setitimer(ITIMER_PROF, &t, nullptr);
    };
    for (const fs::path& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string name = p.string();
        s_current = name.c_str();
        arm(limit);
        target->entry(bytes.data(), bytes.size());
        arm(0);
    }
    std::printf("fuzz replay: %s, %zu inputs, no finding\n", target->name, inputs.size());
    g_SECallouts = nullptr;
    return calloutList ? CheckCallouts(calloutKeys, callouts) : 0;
}
