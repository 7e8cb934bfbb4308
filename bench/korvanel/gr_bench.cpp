// A full screen of text rows and a flip, next to a plain fill and flip of the same
// surface, next to the floor of a fill and flip (a 32-bit fill and a memcpy of the same
// screen), on a 720 x 1280 screen in memory; the ratios are printed after the table. Run it with
// bench/korvanel/run-gr-bench so that FreeType stands at the phone's path; without it the text case
// is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gr/graphics.h"
#include "memory_backend.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;

MemoryBackend g_memory{kWidth, kHeight};
int g_font = 0;

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    gr_setup_backend(&g_memory);
    g_font = kWidth / 20;
    freetype_setsize(g_font);
}

// The floor: every pixel stored as one 32-bit word, then the screen copied to the other.
void BM_FloorFillAndCopy(benchmark::State& state) {
    std::vector<uint32_t> front(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint32_t> back(front.size());
    for (auto _ : state) {
        std::fill(front.begin(), front.end(), 0xFF1C1021u);
        std::memcpy(back.data(), front.data(), front.size() * sizeof front[0]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloorFillAndCopy)->Unit(benchmark::kMicrosecond);

void BM_FillAndFlip(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        gr_set_color(33, 16, 28, 255);
        gr_fill_rect(0, 0, kWidth, kHeight);
        gr_flip();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FillAndFlip)->Unit(benchmark::kMicrosecond);

void BM_TextScreenAndFlip(benchmark::State& state) {
    setup();
    if (!freetype_has_face()) {
        state.SkipWithError("FreeType is not at /system/lib/libft2.so (use run-gr-bench)");
        return;
    }
    int line = g_font * 13 / 10;
    int rows = kHeight / line;
    for (auto _ : state) {
        gr_set_color(33, 16, 28, 255);
        gr_fill_rect(0, 0, kWidth, kHeight);
        gr_set_color(235, 214, 228, 255);
        for (int r = 1; r <= rows; ++r)
            gr_text(0, r * line, "> Test Vibrator & Backlight:PASS 0123");
        gr_flip();
        benchmark::ClobberMemory();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_TextScreenAndFlip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter([](const std::string& name) -> std::string {
        if (name == "BM_FillAndFlip") return "BM_FloorFillAndCopy";
        if (name == "BM_TextScreenAndFlip") return "BM_FillAndFlip";
        return "";
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
