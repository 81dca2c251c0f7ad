// QelTable against std::unordered_map on the same keys: set, get, fresh keys
// and a full iteration (of an unchanged table, and after each change); and a
// full iteration of a story's table, key by key as a story walks it (of an
// unchanged table, and after each change). The table compares CPU times,
// medians of five repetitions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/table.h"
#include "bench/ratios.h"
#include "script/modules.h"
#include "script/tables.h"

namespace {

// The same non-zero keys for both containers, spread over the 32-bit range.
std::vector<uint32_t> MakeKeys(size_t n) {
    std::vector<uint32_t> keys;
    keys.reserve(n);
    uint64_t x = 0x243f6a8885a308d3ull;
    while (keys.size() < n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        uint32_t k = uint32_t(x);
        if (k != 0) keys.push_back(k);
    }
    return keys;
}

constexpr int64_t kSizes[] = {64, 4096, 262144};

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : kSizes) b->Arg(n);
}

void BM_QelTable_Set(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    for (auto _ : state) {
        QelTable* t = Qel_TableCreate();
        for (uint32_t k : keys) Qel_TableSet(t, k, k);
        benchmark::DoNotOptimize(t->entryCount);
        Qel_TableFree(t);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_UnorderedMap_Set(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<uint32_t, uintptr_t> m;
        for (uint32_t k : keys) m[k] = k;
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_QelTable_Get(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    QelTable* t = Qel_TableCreate();
    for (uint32_t k : keys) Qel_TableSet(t, k, k);
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (uint32_t k : keys) sum += Qel_TableGet(t, k);
        benchmark::DoNotOptimize(sum);
    }
    Qel_TableFree(t);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_UnorderedMap_Get(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    std::unordered_map<uint32_t, uintptr_t> m;
    for (uint32_t k : keys) m[k] = k;
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (uint32_t k : keys) {
            auto it = m.find(k);
            sum += it == m.end() ? 0 : it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Handle tables: n fresh keys into a table already holding n spread keys.
void BM_QelTable_FreshKey(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        QelTable* t = Qel_TableCreate();
        for (uint32_t k : keys) Qel_TableSet(t, k & QEL_TABLE_MAX_KEY, k);
        state.ResumeTiming();
        for (int64_t i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(Qel_TableAdd(t, uintptr_t(i)));
        state.PauseTiming();
        Qel_TableFree(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_UnorderedMap_FreshKey(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::unordered_map<uint32_t, uintptr_t> m;
        for (uint32_t k : keys) m[k & QEL_TABLE_MAX_KEY] = k;
        uint32_t counter = 1;
        state.ResumeTiming();
        for (int64_t i = 0; i < state.range(0); ++i) {
            do {
                if (++counter > QEL_TABLE_MAX_KEY) counter = 1;
            } while (m.count(counter));
            m.emplace(counter, uintptr_t(i));
            benchmark::DoNotOptimize(counter);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_QelTable_Iterate(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    QelTable* t = Qel_TableCreate();
    for (uint32_t k : keys) Qel_TableSet(t, k, k);
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (uint32_t k = Qel_TableNext(t, 0); k != 0; k = Qel_TableNext(t, k)) sum += k;
        benchmark::DoNotOptimize(sum);
    }
    Qel_TableFree(t);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// A walk after each change (one key removed and set again): the walk a
// table gives when it is not walked twice in a row unchanged.
void BM_QelTable_IterateChanged(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    QelTable* t = Qel_TableCreate();
    for (uint32_t k : keys) Qel_TableSet(t, k, k);
    for (auto _ : state) {
        Qel_TableRemove(t, keys[0]);
        Qel_TableSet(t, keys[0], keys[0]);
        uintptr_t sum = 0;
        for (uint32_t k = Qel_TableNext(t, 0); k != 0; k = Qel_TableNext(t, k)) sum += k;
        benchmark::DoNotOptimize(sum);
    }
    Qel_TableFree(t);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// The same change before each walk of the map.
void BM_UnorderedMap_IterateChanged(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    std::unordered_map<uint32_t, uintptr_t> m;
    for (uint32_t k : keys) m[k] = k;
    for (auto _ : state) {
        m.erase(keys[0]);
        m.emplace(keys[0], keys[0]);
        uintptr_t sum = 0;
        for (const auto& kv : m) sum += kv.first;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_UnorderedMap_Iterate(benchmark::State& state) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    std::unordered_map<uint32_t, uintptr_t> m;
    for (uint32_t k : keys) m[k] = k;
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (const auto& kv : m) sum += kv.first;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Each step hands back a copy of the key it was given (its tag and payload),
// as "SE_TableNext" does; with `changed`, the first key is removed and added
// again before each walk.
void ScriptTableWalk(benchmark::State& state, bool changed) {
    const auto keys = MakeKeys(size_t(state.range(0)));
    SE_Context* ctx = SE_Create();
    ScriptValue t{}, key{}, first{};
    SV_TableAlloc(&t);
    for (uint32_t k : keys) {
        SV_AssignInt(&key, static_cast<int32_t>(k));
        SV_TableAdd(&t, &key, &key);
    }
    SV_AssignInt(&first, static_cast<int32_t>(keys[0]));
    for (auto _ : state) {
        if (changed) {
            SV_TableRemove(&t, &first);
            SV_TableAdd(&t, &first, &first);
        }
        uint64_t sum = 0;
        ScriptValue at{};
        for (const ScriptValue* k = SV_TableNextKey(nullptr, &t); k; k = SV_TableNextKey(&at, &t)) {
            at.tag = k->tag;
            at.bits = k->bits;
            sum += at.u;
        }
        benchmark::DoNotOptimize(sum);
    }
    SV_Release(&t);
    SB_FreeTables(ctx);
    std::free(ctx);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ScriptTable_Iterate(benchmark::State& state) { ScriptTableWalk(state, false); }
void BM_ScriptTable_IterateChanged(benchmark::State& state) { ScriptTableWalk(state, true); }

}  // namespace

BENCHMARK(BM_QelTable_Set)->Apply(Sizes);
BENCHMARK(BM_UnorderedMap_Set)->Apply(Sizes);
BENCHMARK(BM_QelTable_Get)->Apply(Sizes);
BENCHMARK(BM_UnorderedMap_Get)->Apply(Sizes);
BENCHMARK(BM_QelTable_FreshKey)->Apply(Sizes);
BENCHMARK(BM_UnorderedMap_FreshKey)->Apply(Sizes);
BENCHMARK(BM_QelTable_Iterate)->Apply(Sizes);
BENCHMARK(BM_QelTable_IterateChanged)->Apply(Sizes);
BENCHMARK(BM_UnorderedMap_Iterate)->Apply(Sizes);
BENCHMARK(BM_UnorderedMap_IterateChanged)->Apply(Sizes);
BENCHMARK(BM_ScriptTable_Iterate)->Apply(Sizes);
BENCHMARK(BM_ScriptTable_IterateChanged)->Apply(Sizes);

int main(int argc, char** argv) {
    // Five repetitions of a tenth of a second each unless the command line
    // says otherwise.
    std::vector<char*> args =
        bench_ratios::WithDefaults(argc, argv, {"--benchmark_repetitions=5", "--benchmark_min_time=0.1"});

    // Every walk against the map's walk at each size, in CPU time: of an
    // unchanged table against an unchanged map, after a change against the
    // map's walk after the same change.
    std::vector<bench_ratios::Pair> pairs;
    std::deque<std::string> names;
    for (const char* table : {"BM_QelTable", "BM_ScriptTable"})
        for (const char* walk : {"_Iterate/", "_IterateChanged/"})
            for (int64_t n : kSizes) {
                names.push_back(std::string(table) + walk + std::to_string(n));
                const char* ours = names.back().c_str();
                names.push_back(std::string("BM_UnorderedMap") + walk + std::to_string(n));
                pairs.push_back({ours, names.back().c_str(), "<= 1.5", true, double(n)});
            }
    pairs.push_back({"BM_QelTable_Get/4096", "BM_UnorderedMap_Get/4096", "", true});
    pairs.push_back({"BM_QelTable_Set/4096", "BM_UnorderedMap_Set/4096", "", true});
    pairs.push_back({"BM_QelTable_FreshKey/4096", "BM_UnorderedMap_FreshKey/4096", "", true});
    int count = static_cast<int>(args.size());
    return bench_ratios::Main(count, args.data(), pairs);
}
