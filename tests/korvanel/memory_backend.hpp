// A display backend in memory with two surfaces, for tests of the drawing layer.
#pragma once

#include <vector>

#include "gr/graphics.h"

// Replaces a display with two zeroed pixel buffers and records which one was shown last. The
// drawing code gets surface 0 from init and its next surface from each flip. The surfaces point
// into this object's own vectors, so a copy would still draw into the original.
struct MemoryBackend : gr_backend {
    MemoryBackend(int w, int h, int surfaces = 2) : count(surfaces) {
        for (int i = 0; i < 2; ++i) {
            pixels[i].assign(static_cast<size_t>(w) * h * 4, 0);
            surface[i] = {w, h, w * 4, 4, pixels[i].data()};
        }
        init = [](gr_backend* b) -> gr_surface* {
            return &static_cast<MemoryBackend*>(b)->surface[0];
        };
        flip = [](gr_backend* b) -> gr_surface* {
            auto* m = static_cast<MemoryBackend*>(b);
            m->shown = m->current;
            ++m->flips;
            // With two surfaces current runs 0, 1, 0; in single-buffer mode, or with a count of 1,
            // drawing stays on the surface just shown.
            if (!gr_get_single_buffer()) m->current = (m->current + 1) % m->count;
            return &m->surface[m->current];
        };
        blank = [](gr_backend*, bool) {};
        exit = [](gr_backend*) {};
    }
    std::vector<unsigned char> pixels[2];
    gr_surface surface[2];
    int count;
    int current = 0;
    int shown = -1;
    int flips = 0;
};
