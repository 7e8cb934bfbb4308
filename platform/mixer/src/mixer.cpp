/*
 * Keeps a card's control names in memory and writes the calls made on them to a record file.
 * mixer_open loads the names, the lookup hands out pointers into that list, and mixer_close frees
 * the list with the mixer.
 */
#include "mixer/mixer.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <list>
#include <string>

struct mixer_ctl {
    std::string name;
};

struct mixer {
    unsigned int card;
    std::list<mixer_ctl> controls;  // stable addresses
};

namespace {

void record(const std::string& line) {
    ::mkdir("/data/misc/mixer", 0775);
    if (FILE* f = std::fopen("/data/misc/mixer/record", "ae")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace

mixer* mixer_open(unsigned int card) {
    // Recorded before the card file is tried, so a failed open also leaves a line.
    record("open " + std::to_string(card));
    std::ifstream in("/data/misc/mixer/card" + std::to_string(card));
    if (!in) return nullptr;
    auto* m = new mixer{card, {}};
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) m->controls.push_back({line});
    return m;
}

void mixer_close(mixer* m) {
    if (m == nullptr) return;
    record("close " + std::to_string(m->card));
    delete m;
}

mixer_ctl* mixer_get_ctl_by_name(mixer* m, const char* name) {
    if (m == nullptr || name == nullptr) return nullptr;
    // Names that are not found are recorded too; of two equal names the first one is returned.
    record(std::string("get ") + name);
    for (mixer_ctl& c : m->controls)
        if (c.name == name) return &c;
    return nullptr;
}

// The value is only recorded, neither kept nor checked against a range.
int mixer_ctl_set_value(mixer_ctl* ctl, unsigned int id, int value) {
    if (ctl == nullptr) return -1;
    record("set " + ctl->name + " " + std::to_string(id) + " " + std::to_string(value));
    return 0;
}
