// The MMI result files: made at start-up from the case lines of the configuration files,
// and moved to and from the PC (codes 60 and 61). A file holds one 4-byte record per case
// id 0-63 {kind, case id, enabled, result}.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eng_pcclient.h"
#include "factory/eng_factory_diag.h"
#include "factory/eng_file.h"

namespace {

constexpr int kCases = 64;
constexpr size_t kRecords = 4 * kCases;
constexpr size_t kLineMax = 255;

constexpr std::array<const char*, 3> kResultFiles = {
    "/productinfo/wholephonetest.txt", "/productinfo/PCBAtest.txt", "/productinfo/BBATtest.txt"};

struct case_table {
    std::array<uint8_t, kCases> enabled{};
    int count = 0;
};

// A decimal field of at most 9 characters ended by a TAB: its length, 0 when there is none.
int int_field(const char* text, int* value) {
    const char* tab = std::strchr(text, '\t');
    if (tab == nullptr || tab - text > 9 || tab == text) return 0;
    char number[10] = {};
    std::memcpy(number, text, static_cast<size_t>(tab - text));
    *value = std::atoi(number);
    return static_cast<int>(tab - text);
}

// A case line: case id, TAB, enabled, TAB. 0 and the enabled value, 1 for an id out of
// range (its entry stays disabled), -1 when the line does not parse.
int parse_case_line(const char* line, uint8_t* enabled) {
    int id = 0;
    const int len = int_field(line, &id);
    if (len == 0) return -1;
    const char* rest = line + len + 1;
    if (*rest == '\0') {
        ENG_LOG("%s: mmitest type is null!\n", __func__);
        return -1;
    }
    int value = 0;
    if (int_field(rest, &value) == 0) return -1;
    if (id < 0 || id >= kCases) return 1;
    *enabled = static_cast<uint8_t>(value < 0 || value > 255 ? 1 : value);
    return 0;
}

// Reads the case lines of `path` in line order; false when a line does not parse (which
// ends all reading).
bool read_cases(const char* path, const char* name, const char* who, case_table* t) {
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) {
        ENG_LOG("%s open %s failed, %s", who, path, std::strerror(errno));
        return true;
    }
    char* raw = nullptr;
    size_t cap = 0;
    ssize_t n;
    bool ok = true;
    while ((n = getline(&raw, &cap, f)) >= 0) {
        const std::string line(raw, static_cast<size_t>(n));
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        const size_t text_len = line.size() - (line.back() == '\n' ? 1 : 0);
        uint8_t enabled = 0;
        // A line too long for the line buffer keeps its place with a disabled entry.
        const int rc = text_len > kLineMax ? 1 : parse_case_line(line.c_str(), &enabled);
        if (rc < 0) {
            ENG_LOG("%s parse %s return %d.  reload", who, path, rc);
            ok = false;
            break;
        }
        if (t->count < kCases) t->enabled[static_cast<size_t>(t->count++)] = rc == 0 ? enabled : 0;
    }
    std::free(raw);
    std::fclose(f);
    if (ok && t->count < kCases) ENG_LOG("%s parse %s failed", who, name);
    return ok;
}

// Creates a missing result file of `kind` from the case table.
bool create_result_file(const char* path, uint8_t kind, const case_table& t) {
    if (::access(path, F_OK) == 0) return true;
    uint8_t rec[kRecords];
    for (int i = 0; i < kCases; ++i) {
        rec[4 * i] = kind;
        rec[4 * i + 1] = static_cast<uint8_t>(i);
        rec[4 * i + 2] = t.enabled[static_cast<size_t>(i)];
        rec[4 * i + 3] = 0;
    }
    if (kind == 1) rec[2] = 0;  // the board has no test of case 0
    if (!eng_replace_file(path, rec, sizeof rec, 0777)) {
        ENG_LOG("%s,creat %s failed.", __func__, path);
        return false;
    }
    return true;
}

int mmi_kind(const diag_req& r) {
    if (r.data_len() < 6) return -1;
    const int kind = eng_get_le16(r.data() + 4);
    return kind < static_cast<int>(kResultFiles.size()) ? kind : -1;
}

}  // namespace

int eng_init_test_file() {
    case_table pcba, bbat;
    // A line that does not parse ends the reading; the files are made from what was read.
    if (read_cases("/system/etc/PCBA.conf", "PCBA.conf", "mmitest", &pcba))
        read_cases("/system/etc/BBAT.conf", "BBAT.conf", "bbattest", &bbat);
    if (!create_result_file(kResultFiles[2], 2, bbat)) return -1;
    if (!create_result_file(kResultFiles[1], 1, pcba)) return -1;
    if (!create_result_file(kResultFiles[0], 0, pcba)) return -1;
    return 0;
}

void eng_diag_mmi_read(const diag_req& r) {
    uint8_t data[6 + kRecords] = {};
    const int kind = mmi_kind(r);
    std::string content;
    const bool ok =
        kind >= 0 && eng_read_file(kResultFiles[static_cast<size_t>(kind)], &content, kRecords);
    if (ok) content.copy(reinterpret_cast<char*>(data + 6), content.size());
    if (!ok) ENG_LOG("%s: read MMI file of kind %d failed\n", __func__, kind);
    eng_put_le16(data, ok ? 0 : 1);
    eng_put_le16(data + 2, kRecords + 2);
    eng_diag_data_answer(r, data, sizeof data);
}

void eng_diag_mmi_write(const diag_req& r) {
    const int kind = mmi_kind(r);
    bool ok = false;
    if (kind >= 0 && r.data_len() >= static_cast<int>(6 + kRecords)) {
        // The new records over the first 256 bytes; whatever follows them stays.
        const char* path = kResultFiles[static_cast<size_t>(kind)];
        std::string content;
        if (::access(path, F_OK) == 0 && eng_read_file(path, &content, 1 << 16)) {
            if (content.size() < kRecords) content.resize(kRecords, '\0');
            content.replace(0, kRecords, reinterpret_cast<const char*>(r.data() + 6), kRecords);
            struct stat st;
            const mode_t mode = ::stat(path, &st) == 0 ? (st.st_mode & 07777) : 0777;
            ok = eng_replace_file(path, content.data(), content.size(), mode);
        }
    }
    if (!ok) ENG_LOG("%s: write MMI file of kind %d failed\n", __func__, kind);
    uint8_t data[4] = {};
    eng_put_le16(data, ok ? 0 : 1);
    eng_diag_data_answer(r, data, sizeof data);
}
