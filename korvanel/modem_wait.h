// Finds "Modem Alive" in the modem control daemon's stream, also when the text comes
// split over several reads.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

struct modem_alive_scan {
    std::string tail;  // the end of what came so far, shorter than the text sought
};

inline bool modem_alive_feed(modem_alive_scan* scan, const char* data, size_t size) {
    static constexpr char kText[] = "Modem Alive";
    constexpr size_t kLen = sizeof kText - 1;
    std::string window = scan->tail;
    window.append(data, size);
    if (window.find(kText) != std::string::npos) return true;
    scan->tail = window.size() >= kLen ? window.substr(window.size() - (kLen - 1)) : window;
    return false;
}
