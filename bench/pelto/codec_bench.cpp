// Escape, unescape and frame building throughput of the frame codec, each printed as a ratio
// of memcpy of the same buffer in the same run. A 16 KB copy takes a few hundred nanoseconds and
// swings with the processor's clock, so by default every case runs five times for 0.2 s,
// interleaved with its baseline in random order, and the best of each is compared (flags given
// override this).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diag/eng_diag_frame.h"
#include "ratio_reporter.hpp"

namespace {

enum Fill { kPlain, kRandom, kAllFlags };

std::vector<uint8_t> make(size_t n, int fill) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(1);
    for (auto& b : v) {
        switch (fill) {
            case kPlain:
                b = static_cast<uint8_t>(rng() % 0x7D);
                break;
            case kRandom:
                b = static_cast<uint8_t>(rng());
                break;
            default:
                b = 0x7E;
        }
    }
    return v;
}

void BM_Escape(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto src = make(n, static_cast<int>(state.range(1)));
    std::vector<uint8_t> buf(2 * n);
    for (auto _ : state) {
        std::memcpy(buf.data(), src.data(), n);
        benchmark::DoNotOptimize(eng_diag_encode7d7e(buf.data(), static_cast<int>(n)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Unescape(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    auto src = make(n, static_cast<int>(state.range(1)));
    src.resize(2 * n);
    const int escaped = eng_diag_encode7d7e(src.data(), static_cast<int>(n));
    std::vector<uint8_t> buf(static_cast<size_t>(escaped));
    for (auto _ : state) {
        std::memcpy(buf.data(), src.data(), static_cast<size_t>(escaped));
        benchmark::DoNotOptimize(eng_diag_decode7d7e(buf.data(), escaped));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_BuildFrame(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto src = make(n, static_cast<int>(state.range(1)));
    std::vector<uint8_t> out(static_cast<size_t>(eng_diag_frame_cap(static_cast<int>(n))));
    for (auto _ : state)
        benchmark::DoNotOptimize(eng_diag_build_frame(out.data(), src.data(), static_cast<int>(n)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The baseline: one copy of the same buffer (the escape and unescape loops include one).
void BM_Memcpy(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto src = make(n, static_cast<int>(state.range(1)));
    std::vector<uint8_t> buf(2 * n);
    for (auto _ : state) {
        std::memcpy(buf.data(), src.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Args(benchmark::internal::Benchmark* b) {
    for (int64_t size : {16 * 1024, 256 * 1024})
        for (int64_t fill : {kPlain, kRandom, kAllFlags}) b->Args({size, fill});
    // fill: 0 no special bytes, 1 random, 2 all 0x7E.
    b->ArgNames({"bytes", "fill"});
}

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(Args);
BENCHMARK(BM_Escape)->Apply(Args);
BENCHMARK(BM_Unescape)->Apply(Args);
BENCHMARK(BM_BuildFrame)->Apply(Args);

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string min_time = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), min_time.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter([](const std::string& name) {
        const auto slash = name.find('/');
        if (name.rfind("BM_Memcpy", 0) == 0 || slash == std::string::npos) return std::string();
        return "BM_Memcpy" + name.substr(slash);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
