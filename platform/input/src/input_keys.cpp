// input-keys ROOT [NAME]: makes the input device ROOT/dev/input/NAME (default event0) and
// sends a key press for every key code or name read from standard input, one per line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "input/input_device.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: input-keys ROOT [NAME]\n");
        return 2;
    }
    const std::map<std::string, int> names = {
        {"up", KEY_UP},
        {"down", KEY_DOWN},
        {"enter", KEY_ENTER},
        {"power", KEY_POWER},
        {"voldown", KEY_VOLUMEDOWN},
        {"volup", KEY_VOLUMEUP},
        {"back", KEY_BACK},
        {"menu", KEY_MENU},
        {"pass", 105},
        {"fail", 106},
        {"next", 107},
    };
    phone::InputDevice device(argv[1], argc > 2 ? argv[2] : "event0");
    std::fprintf(stderr,
                 "input-keys: %s ready; keys: up down enter power voldown volup back menu "
                 "pass fail next, or a number\n",
                 device.path().c_str());
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto it = names.find(line);
        int code = it != names.end() ? it->second : std::atoi(line.c_str());
        if (code <= 0) {
            std::fprintf(stderr, "input-keys: unknown key %s\n", line.c_str());
            continue;
        }
        device.key(code);
    }
    return 0;
}
