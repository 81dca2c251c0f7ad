// A main for benchmark programs that compare our code with a peer: runs the
// benchmarks as usual, then prints each pair's times side by side with the
// ratio ours / theirs (above 1 means ours is slower), the spread of that
// ratio over the repetitions and the target it is held to.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_ratios {

struct Pair {
    const char* ours;  // benchmark names, arguments included ("BM_X/64")
    const char* theirs;
    const char* target;  // e.g. "<= 1.0"
    // Compares the CPU time of the two sides (the process's own, system calls
    // included) instead of the time on the clock, which on a machine whose
    // cores are all busy counts the waits for one as well.
    bool cpuTime = false;
    // Elements one iteration of each side handles: when set, the row also
    // shows each side's ns per element, so that rows of growing sizes show
    // how the cost grows.
    double elements = 0;
};

// Keeps the time per iteration of every run while the console shows them;
// with --benchmark_repetitions, the median of the repetitions, and each
// repetition's time for the spread.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns, medianNs;
    std::map<std::string, std::vector<double>> repetitionsNs;
    // The same of the CPU time.
    std::map<std::string, double> cpuNs, medianCpuNs;
    std::map<std::string, std::vector<double>> repetitionsCpuNs;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const double scale = r.time_unit == benchmark::kMillisecond   ? 1e6
                                 : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                                          : 1.0;
            const double t = r.GetAdjustedRealTime() * scale;
            const double cpu = r.GetAdjustedCPUTime() * scale;
            if (r.run_type == Run::RT_Iteration) {
                ns[r.benchmark_name()] = t;
                repetitionsNs[r.benchmark_name()].push_back(t);
                cpuNs[r.benchmark_name()] = cpu;
                repetitionsCpuNs[r.benchmark_name()].push_back(cpu);
            } else if (r.aggregate_name == "median") {
                medianNs[r.run_name.str()] = t;
                medianCpuNs[r.run_name.str()] = cpu;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const double* Time(const std::string& name, bool cpuTime = false) const {
        const auto& medians = cpuTime ? medianCpuNs : medianNs;
        const auto& single = cpuTime ? cpuNs : ns;
        auto m = medians.find(name);
        if (m != medians.end()) return &m->second;
        auto i = single.find(name);
        return i != single.end() ? &i->second : nullptr;
    }
    // The smallest and largest ratio of the two sides' repetitions taken in
    // turn (false with fewer than two of each).
    bool Spread(const std::string& ours, const std::string& theirs, double* lo, double* hi,
                bool cpuTime = false) const {
        const auto& repetitions = cpuTime ? repetitionsCpuNs : repetitionsNs;
        auto a = repetitions.find(ours), b = repetitions.find(theirs);
        if (a == repetitions.end() || b == repetitions.end()) return false;
        const size_t n = std::min(a->second.size(), b->second.size());
        if (n < 2) return false;
        *lo = *hi = a->second[0] / b->second[0];
        for (size_t i = 1; i < n; ++i) {
            const double r = a->second[i] / b->second[i];
            *lo = std::min(*lo, r);
            *hi = std::max(*hi, r);
        }
        return true;
    }
};

// The command line with flags put before it, which its own flags override:
// a program's own defaults (its repetitions, say).
inline std::vector<char*> WithDefaults(int argc, char** argv, std::vector<const char*> defaults) {
    std::vector<char*> args(argv, argv + argc);
    for (size_t i = 0; i < defaults.size(); ++i) args.insert(args.begin() + 1 + i, const_cast<char*>(defaults[i]));
    return args;
}

inline int Main(int argc, char** argv, const std::vector<Pair>& pairs) {
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    std::printf("\n%-62s %12s %12s %7s %11s  %s\n", "ours / theirs", "ours us", "theirs us", "ratio", "spread",
                "target");
    for (const Pair& p : pairs) {
        const double *a = recorder.Time(p.ours, p.cpuTime), *b = recorder.Time(p.theirs, p.cpuTime);
        if (!a || !b) continue;
        char spread[32] = "-";
        double lo = 0, hi = 0;
        if (recorder.Spread(p.ours, p.theirs, &lo, &hi, p.cpuTime))
            std::snprintf(spread, sizeof spread, "%.2f-%.2f", lo, hi);
        std::printf("%-62s %12.3f %12.3f %7.2f %11s  %s", (std::string(p.ours) + " / " + p.theirs).c_str(), *a / 1e3,
                    *b / 1e3, *a / *b, spread, p.target);
        if (p.elements > 0) std::printf("  (%.2f / %.2f ns an element)", *a / p.elements, *b / p.elements);
        std::printf("\n");
    }
    return 0;
}

}  // namespace bench_ratios
