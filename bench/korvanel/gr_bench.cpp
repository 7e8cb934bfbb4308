// A full screen of text rows and a flip, next to a plain fill and flip of the same
// surface, on a 720 x 1280 screen in memory. Run it with bench/korvanel/run-gr-bench so
// that FreeType stands at the phone's path; without it the text case is skipped.
#include <benchmark/benchmark.h>

#include "gr/graphics.h"
#include "memory_backend.hpp"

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

BENCHMARK_MAIN();
