// The demo's benchmark frame, step by step. Runs `trevan -noabout -window
// -benchmark` in this process on a demo game folder and, for each step of
// the frame draw that fills pixels (each camera's view by priority, the
// bloom, fades, lens flares), measures the wall time it takes with the
// rasteriser's work finished on both sides (glFinish) and the samples it
// writes (an occlusion query): divided by the screen's pixels, how many
// times each pixel is drawn. The table is printed when the game ends.
//
//     bench_frameprofile [game folder]     (default: the build's demo folder)
//
// SDL's offscreen driver and OpenAL's null device are used unless the
// environment names others; saves, settings and the shader cache go to a
// temporary folder unless XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME
// are set. LP_NUM_THREADS sets Mesa's rasteriser threads as usual. The
// finishes between the steps keep the rasteriser from overlapping one step
// with the next, so the frame is a little slower than in the game.
#include <epoxy/gl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/standin_calls.h"
#include "scene/framedraw.h"
#include "scene/records.h"
#include "system/entry.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
    double ms = 0;
    double samples = 0;
    int count = 0;
};

// Steps by (kind, priority, camera id), so they print in drawing order.
using StepKey = std::tuple<int, int32_t, uint32_t>;
std::map<StepKey, Totals> s_steps;
Clock::time_point s_stepStart, s_frameStart;
GLuint s_query = 0;
bool s_inStep = false;
int s_frames = 0;
// Frame times by the steps the frame ran (the intro's frames draw other
// cameras than the game's), and the steps of the frame being drawn.
struct FrameGroup {
    std::vector<double> times;
    double stepsMs = 0, writes = 0;
};
std::map<std::string, FrameGroup> s_frameGroups;
std::string s_frameSteps;
double s_frameStepsMs = 0, s_frameWrites = 0;
double s_pixels = 0;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const char* StepName(int kind) {
    static constexpr const char* kNames[] = {"view", "bloom", "fade", "lens flares"};
    return kNames[kind % 4];
}

StepKey KeyOf(B3DDrawStep step, const Camera3D* camera) {
    // The bloom runs between the cameras below priority 20 and the rest.
    const int32_t priority = camera ? camera->priority : step == B3DDrawStep::Bloom ? B3D_BLOOM_PRIORITY : 1000;
    return {priority * 4 + static_cast<int>(step), priority, camera ? camera->inst.id : 0};
}

void OnStep(B3DDrawStep step, const Camera3D* camera, bool after) {
    if (!after) {
        glFinish();
        if (!s_query) glGenQueries(1, &s_query);
        glBeginQuery(GL_SAMPLES_PASSED, s_query);
        s_inStep = true;
        s_stepStart = Clock::now();
        return;
    }
    if (!s_inStep) return;
    glEndQuery(GL_SAMPLES_PASSED);
    glFinish();
    const double ms = Ms(Clock::now() - s_stepStart);
    GLuint64 samples = 0;
    glGetQueryObjectui64v(s_query, GL_QUERY_RESULT, &samples);
    s_inStep = false;
    const StepKey key = KeyOf(step, camera);
    s_frameSteps += " " + std::to_string(std::get<1>(key)) + StepName(std::get<0>(key))[0];
    s_frameStepsMs += ms;
    s_frameWrites += static_cast<double>(samples);
    Totals& t = s_steps[key];
    t.ms += ms;
    t.samples += static_cast<double>(samples);
    ++t.count;
    if (camera && !s_pixels) {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        s_pixels = static_cast<double>(viewport[2]) * viewport[3];
    }
}

// Frames are counted from one frame draw to the next.
void OnCall(const char* call) {
    if (std::strcmp(call, "B3D_DrawObjects") != 0) return;
    const Clock::time_point now = Clock::now();
    if (s_frames > 0) {
        FrameGroup& g = s_frameGroups[s_frameSteps];
        g.times.push_back(Ms(now - s_frameStart));
        g.stepsMs += s_frameStepsMs;
        g.writes += s_frameWrites;
    }
    s_frameSteps.clear();
    s_frameStepsMs = s_frameWrites = 0;
    s_frameStart = now;
    ++s_frames;
}

void Report() {
    const double pixels = s_pixels > 0 ? s_pixels : 1;
    std::fprintf(stdout, "frameprofile: %d frames of %.0f pixels\n", s_frames, pixels);
    std::fprintf(stdout, "%-6s %10s %10s %12s %14s  %s\n", "frames", "median ms", "mean ms", "steps ms", "pixel writes",
                 "steps (priority, kind)");
    for (auto& [steps, g] : s_frameGroups) {
        std::sort(g.times.begin(), g.times.end());
        double total = 0;
        for (double t : g.times) total += t;
        const double n = static_cast<double>(g.times.size());
        std::fprintf(stdout, "%6zu %10.2f %10.2f %12.2f %14.2f %s\n", g.times.size(), g.times[g.times.size() / 2],
                     total / n, g.stepsMs / n, g.writes / n / pixels, steps.c_str());
    }
    std::fprintf(stdout, "\n%-12s %8s %10s %8s %12s %14s\n", "step", "priority", "camera", "frames", "ms / frame",
                 "pixel writes");
    for (const auto& [key, t] : s_steps) {
        const auto [kind, priority, camera] = key;
        // Per frame in which the step ran.
        const double n = t.count ? t.count : 1;
        std::fprintf(stdout, "%-12s %8d %10u %8d %12.2f %14.2f\n", StepName(kind), priority, camera, t.count, t.ms / n,
                     t.samples / n / pixels);
    }
    std::fflush(stdout);
}

std::string s_scratch;  // the temporary folder, removed at the end

void RemoveScratch() {
    std::error_code error;
    if (!s_scratch.empty()) std::filesystem::remove_all(s_scratch, error);
}

std::filesystem::path DefaultGameFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("demo") : self.parent_path().parent_path() / "demo";
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : DefaultGameFolder();
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    char scratch[] = "/tmp/frameprofile-XXXXXX";
    if (!mkdtemp(scratch)) {
        std::perror("frameprofile: mkdtemp");
        return 1;
    }
    s_scratch = scratch;
    std::atexit(RemoveScratch);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        setenv(name, (std::string(scratch) + "/" + name).c_str(), 0);
    if (chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "frameprofile: no game folder %s\n", folder.c_str());
        return 1;
    }
    g_B3DDrawStepHook = OnStep;
    StandIn_SetHook(OnCall);
    std::atexit(Report);
    char line[] = "-noabout -window -benchmark";
    return WinMain(nullptr, nullptr, line, 1);
}
