/*
 * Answers bandwidth monitor queries from small text files and logs each call. Every exported
 * function first appends its line to the log, then reads the file it needs afresh, so nothing is
 * cached and an edited file shows in the next call. The per-channel counters all go through
 * value(), which picks one column of the channel's line. Missing files and channel numbers out of
 * range give defaults, not errors.
 */
#include <hodder/bm.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kDir = "/data/misc/hodder/";

void record(const std::string& line) {
    ::mkdir(kDir.c_str(), 0755);
    std::ofstream(kDir + "calls.log", std::ios::app) << line << "\n";
}

struct channel {
    std::string name;
    std::array<uint32_t, 6> values{};
};

std::vector<channel> channels() {
    std::vector<channel> out;
    std::ifstream f(kDir + "channels");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream words(line);
        channel c;
        // Blank lines take no channel number: the next line with a name gets it.
        if (!(words >> c.name)) continue;
        // Once a number is missing or unreadable, it and the rest of the columns are 0.
        for (uint32_t& v : c.values) words >> v;
        out.push_back(c);
    }
    return out;
}

int number(const std::string& name, int fallback) {
    std::ifstream f(kDir + name);
    int v = fallback;
    // A failed read may have set v to 0, so the fallback is returned explicitly.
    return f >> v ? v : fallback;
}

uint32_t value(const char* call, int chn, size_t which) {
    record(std::string(call) + " " + std::to_string(chn));
    const std::vector<channel> all = channels();
    return chn >= 0 && static_cast<size_t>(chn) < all.size() ? all[chn].values[which] : 0;
}

}  // namespace

extern "C" {

int zelk_bm_prof_enable(void) {
    record("prof_enable");
    return number("enable", 0);
}

int zelk_bm_prof_disable(void) {
    record("prof_disable");
    return number("disable", 0);
}

int zelk_bm_get_chn_cnt(void) {
    record("get_chn_cnt");
    // -1 marks "no count given", so a file holding 0 still forces 0. A forced count may exceed the
    // lines; the extra channels have empty names and zero values.
    const int forced = number("count", -1);
    return forced >= 0 ? forced : static_cast<int>(channels().size());
}

void zelk_bm_get_chn_name(int chn, char* name) {
    record("get_chn_name " + std::to_string(chn));
    const std::vector<channel> all = channels();
    const std::string n =
        chn >= 0 && static_cast<size_t>(chn) < all.size() ? all[chn].name : std::string();
    // NUL-padded to 16 bytes; a name of 16 characters fills them all.
    for (size_t i = 0; i < 16; ++i) name[i] = i < n.size() ? n[i] : '\0';
}

uint32_t zelk_bm_get_time(void) {
    record("get_time");
    return static_cast<uint32_t>(number("time", 0));
}

uint32_t zelk_bm_get_rdcnt(int chn) { return value("get_rdcnt", chn, 0); }
uint32_t zelk_bm_get_wrcnt(int chn) { return value("get_wrcnt", chn, 1); }
uint32_t zelk_bm_get_rdlatency(int chn) { return value("get_rdlatency", chn, 2); }
uint32_t zelk_bm_get_wrlatency(int chn) { return value("get_wrlatency", chn, 3); }
uint32_t zelk_bm_get_rdbw(int chn) { return value("get_rdbw", chn, 4); }
uint32_t zelk_bm_get_wrbw(int chn) { return value("get_wrbw", chn, 5); }

}  // extern "C"
