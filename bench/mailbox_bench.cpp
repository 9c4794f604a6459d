// Opening and listing a full mailbox, timed in process:
//
//   mailbox_bench [benchmark flags]   times open-and-list of $TOVIK_BENCH_MAILBOX

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "open_and_list.h"

namespace {

void BM_open_and_list(benchmark::State& state)
{
    const char* path = std::getenv("TOVIK_BENCH_MAILBOX");
    if (!path) {
        state.SkipWithError("TOVIK_BENCH_MAILBOX is not set");
        return;
    }
    bench::prepare(path);
    for (auto _ : state) {
        if (!bench::open_and_list()) {
            state.SkipWithError("open failed");
            return;
        }
    }
    state.counters["messages"] = static_cast<double>(bench::listed_lines());
}
BENCHMARK(BM_open_and_list)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
