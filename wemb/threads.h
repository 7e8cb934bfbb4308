// The capture threads that the core starts, in their start order, with their running flags.
#pragma once

#include <atomic>
#include <vector>

struct capture_thread {
    const char* name;
    void (*body)();
    std::atomic<int>* running;
};

extern const std::vector<capture_thread> capture_threads;
