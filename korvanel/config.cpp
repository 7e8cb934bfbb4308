// Reader of the test configuration file: case lines, sensor lines and key lines.
#include "config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"

// Filled in the order of the file's case lines but looked up by case id, so the lines have to
// stand in id order from 0 for the two to agree.
case_enable_entry g_case_table[kCaseCount];
int g_case_count = 0;
// Indexed by sensor kind; an empty string means the file names no such sensor.
char g_sensor_names[kSensorKinds][kSensorNameSize];
key_info g_key_info[kMaxKeys];
int g_key_count = 0;

namespace {

constexpr const char* kConfigFile = "/system/etc/PCBA.conf";

// A word's position is the kind under which its name is stored, so the order must match the kind
// numbers passed to get_sensor_name().
constexpr const char* kSensorWords[kSensorKinds] = {
    "Ts",        "Acc",      "Pxy",         "Lux",      "Hde",        "Hdk",
    "Gyroscope", "Magnetic", "Orientation", "Pressure", "Temperature"};

struct KeyLabel {
    const char* word;
    const char* label;
};
constexpr KeyLabel kKeyLabels[] = {
    {"Power", "Power Key"},
    {"VolumeDown", "Volumedown Key"},
    {"VolumeUp", "Volumeup Key"},
    {"Camera", "Camera Key"},
    {"Menu", "Menu Key"},
    {"Home", "Homepage Key"},
    {"Back", "Back Key"},
    {"Left", "left"},
    {"Right", "right"},
    {"Call", "call"},
    {"Down", "down"},
    {"One", "1"},
    {"Two", "2"},
    {"Three", "3"},
    {"Four", "4"},
    {"Five", "5"},
    {"Six", "6"},
    {"Seven", "7"},
    {"Eight", "8"},
    {"Nine", "9"},
    {"Star", "*"},
    {"Zero", "0"},
    {"Pound", "#"},
    {"Up", "up"},
    {"Confirm", "confirm"},
};

// The text of a field up to the line end (or the end of the text); its length or -1 when
// it does not fit `size` bytes with its terminator.
int copy_to_line_end(const char* text, char* destination, int size, bool need_newline) {
    const char* end = std::strchr(text, '\n');
    if (end == nullptr) {
        // With need_newline, a text that has no newline gives an empty field and 0, not an error.
        // Sensor names use this; key codes accept the end of the text as well.
        if (need_newline) {
            destination[0] = '\0';
            return 0;
        }
        end = text + std::strlen(text);
    }
    long len = end - text;
    // A length equal to size is refused too, as the terminator needs a byte: 16 bytes hold at most
    // 15 characters.
    if (len >= size) return -1;
    std::memcpy(destination, text, static_cast<size_t>(len));
    destination[len] = '\0';
    return static_cast<int>(len);
}

}  // namespace

void config_reset() {
    std::memset(g_case_table, 0, sizeof g_case_table);
    g_case_count = 0;
    std::memset(g_sensor_names, 0, sizeof g_sensor_names);
    std::memset(g_key_info, 0, sizeof g_key_info);
    g_key_count = 0;
}

// Returns the number of characters before the separator, so the caller can step past the field:
// "12\t1" gives 12 and returns 2. It returns 0 when the separator is missing, the field is empty
// or it is too long.
int parse_int_field(const char* text, char separator, int* value) {
    const char* sep = std::strchr(text, separator);
    if (sep == nullptr) return 0;
    long len = sep - text;
    // Nine digits always fit an int, so atoi() cannot overflow; the zeroed tenth byte of number
    // ends the string.
    if (len > 9) return 0;  // longer than a number field
    char number[10] = {};
    std::memcpy(number, text, static_cast<size_t>(len));
    *value = std::atoi(number);
    return static_cast<int>(len);
}

// Skips the current field and the whole run of separators after it: "sensor\t\tAcc" gives "Acc".
// If nothing follows the separators the result points at the terminator and is not null.
const char* parse_string_ptr(const char* text, char separator) {
    const char* p = std::strchr(text, separator);
    if (p == nullptr) {
        LOGE("%s: %s is null!\n", __func__, text);
        return nullptr;
    }
    while (*p == separator) ++p;
    return p;
}

// Copies the text before the separator. -1 covers both a missing separator and a field that does
// not fit, so callers that treat the two differently look for the separator first.
int copy_field(const char* text, char separator, char* destination, int size) {
    const char* sep = std::strchr(text, separator);
    if (sep == nullptr) return -1;
    long len = sep - text;
    if (len >= size) return -1;
    std::memcpy(destination, text, static_cast<size_t>(len));
    destination[len] = '\0';
    return static_cast<int>(len);
}

// 0 and the entry, 1 for a line that is refused (logged), -1 when malformed.
int parse_case_entries(const char* line, case_enable_entry* entry) {
    int id = 0;
    int len = parse_int_field(line, '\t', &id);
    if (len == 0) return -1;
    // Steps over exactly one tab. With "5\t1\tname" the id is 5 and rest is "1\tname"; a second
    // tab in a row would make the next field empty and the line malformed.
    const char* rest = line + len + 1;
    if (*rest == '\0') {
        LOGE("%s: mmitest type is null!\n", __func__);
        return -1;
    }
    int enabled = 0;
    // The enable value must itself be followed by a tab, or the line is malformed.
    if (parse_int_field(rest, '\t', &enabled) == 0) return -1;
    if (id < 0 || id >= kCaseCount) {
        LOGE("%s: case id %d out of range, its entry stays disabled\n", __func__, id);
        return 1;
    }
    entry->id = static_cast<uint8_t>(id);
    // The entry holds one byte, so a value outside 0 to 255 is stored as 1; a plain cast would
    // turn 256 into 0 and disable the case.
    entry->enabled = static_cast<uint8_t>(enabled < 0 || enabled > 255 ? 1 : enabled);
    return 0;
}

// Reads a line of the form word, kind, name. -1 means a malformed line, which stops the whole
// parse; a name that is too long or a kind that is unknown changes nothing and returns 0.
int parse_sensor_entries(const char* line) {
    const char* type = parse_string_ptr(line, '\t');
    if (type == nullptr) return -1;
    char word[kSensorNameSize];
    if (std::strchr(type, '\t') == nullptr) return -1;
    if (copy_field(type, '\t', word, sizeof word) < 0) word[0] = '\0';  // too long: no kind
    const char* name_ptr = parse_string_ptr(type, '\t');
    if (name_ptr == nullptr) return -1;
    char name[kSensorNameSize];
    if (copy_to_line_end(name_ptr, name, sizeof name, true) < 0) {
        LOGE("%s: sensor name too long, line skipped\n", __func__);
        return 0;
    }
    LOGD("%s: sensor type = %s; sensor name = %s\n", __func__, word, name);
    for (int kind = 0; kind < kSensorKinds; ++kind) {
        if (std::strcmp(word, kSensorWords[kind]) == 0) {
            // The whole buffer is copied, so name and the table's entries must keep the same size.
            // A later line for the same kind replaces the earlier one.
            std::memcpy(g_sensor_names[kind], name, sizeof name);
            LOGD("%s: type:%d, :%s\n", __func__, kind, g_sensor_names[kind]);
            break;
        }
    }
    return 0;
}

// Appends one key to g_key_info from a line of the form word, key name, code. Returns -1 for a
// malformed line, and 0 when the key was added or the line passed over.
int parse_key_entries(const char* line) {
    const char* word_ptr = parse_string_ptr(line, '\t');
    if (word_ptr == nullptr) return -1;
    // Checked here because copy_field() below would report a missing tab as a name that is too
    // long, and the malformed line would be skipped instead of refused.
    if (std::strchr(word_ptr, '\t') == nullptr) return -1;
    char word[kKeyNameSize];
    if (copy_field(word_ptr, '\t', word, sizeof word) < 0) {
        LOGE("%s: key name too long, line skipped\n", __func__);
        return 0;
    }
    const char* code_ptr = parse_string_ptr(word_ptr, '\t');
    if (code_ptr == nullptr) return -1;
    char code[16];
    if (copy_to_line_end(code_ptr, code, sizeof code, false) < 0) return -1;
    // Keys beyond the table's size are ignored without an error.
    if (g_key_count >= kMaxKeys) return 0;
    key_info& key = g_key_info[g_key_count];
    std::memset(&key, 0, sizeof key);
    key.code = std::atoi(code);
    key.seen = 0;
    std::memcpy(key.name, word, sizeof word);
    bool known = false;
    for (const KeyLabel& k : kKeyLabels) {
        if (std::strcmp(word, k.word) == 0) {
            std::snprintf(key.label, sizeof key.label, "%s", k.label);
            known = true;
            break;
        }
    }
    // An unknown word is still added, with its name and code but an empty label.
    if (!known) LOGE("%s: invalid key\n", __func__);
    LOGD("%s: key_info[%d].key:%s,key_info[%d].key:%d\n", __func__, g_key_count, key.name,
         g_key_count, key.code);
    ++g_key_count;
    return 0;
}

int parse_config_file(const char* path) {
    // Done before the file is opened, so a failed read leaves empty tables and not the values of
    // an earlier one.
    config_reset();
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        LOGE_ERRNO("%s: mmitest open %s failed! %d IN[%d][%s][%d]\n", __func__, path, 0);
        return -1;
    }
    char* raw = nullptr;
    size_t raw_size = 0;
    ssize_t n;
    int ret = 0;
    // getline() allocates and grows raw as needed and reuses it for each line, so it is freed
    // once, after the loop.
    while ((n = getline(&raw, &raw_size, f)) >= 0) {
        std::string line(raw, static_cast<size_t>(n));
        // The limit applies to the text without its newline, which the last line of a file may
        // lack.
        size_t text_len = line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
        const char* buffer = line.c_str();
        bool case_line = buffer[0] >= '0' && buffer[0] <= '9';
        if (text_len > kConfigLineMax) {
            // A line longer than the line buffer is left out whole; a case line still
            // takes its entry (disabled), so that the later lines keep their positions.
            LOGE("%s: line of %zu characters too long, skipped\n", __func__, text_len);
            if (case_line && g_case_count < kCaseCount) g_case_table[g_case_count++] = {};
            continue;
        }
        int code = 0;
        if (buffer[0] == '#') continue;
        if (case_line) {
            // Entry n comes from the n-th case line: a refused line leaves its entry
            // disabled instead of moving the later lines up.
            case_enable_entry entry{};
            code = parse_case_entries(buffer, &entry);
            // Case lines beyond kCaseCount are still parsed, and can still fail, but are not
            // stored.
            if (code >= 0 && g_case_count < kCaseCount)
                g_case_table[g_case_count++] = code == 0 ? entry : case_enable_entry{};
            // A refused line has already been logged and given its disabled entry, so reading goes
            // on.
            if (code > 0) code = 0;
        } else if (std::strncmp(buffer, "sensor", 6) == 0) {
            code = parse_sensor_entries(buffer);
        } else if (std::strncmp(buffer, "key", 3) == 0) {
            code = parse_key_entries(buffer);
        } else {
            LOGD("%s: can't check line = %s\n", __func__, buffer);
            continue;
        }
        // A malformed line ends the reading. Entries stored before it stay in the tables, and the
        // caller learns of it by the -1.
        if (code < 0) {
            LOGE("%s: mmitest parse %s,buffer=%s return %d.  reload\n", __func__, path, buffer,
                 code);
            ret = -1;
            break;
        }
    }
    std::free(raw);
    std::fclose(f);
    // Too few case lines are logged but do not fail the parse; the remaining entries are still
    // zero from config_reset() and so disabled.
    if (ret == 0 && g_case_count < kCaseCount)
        LOGE("%s: mmitest parse PCBA.conf failed\n", __func__);
    return ret;
}

int parse_config() { return parse_config_file(kConfigFile); }

bool is_case_enabled(int case_id) {
    return case_id >= 0 && case_id < kCaseCount && g_case_table[case_id].enabled != 0;
}

// Gives the stored value, 0 to 255, for callers that need more than on or off; an id out of range
// gives 0, the same as disabled.
int case_enable_value(int case_id) {
    return case_id >= 0 && case_id < kCaseCount ? g_case_table[case_id].enabled : 0;
}

// Never returns null: an unknown kind gives an empty string, just like a sensor the file does not
// name.
const char* get_sensor_name(int kind) {
    return kind >= 0 && kind < kSensorKinds ? g_sensor_names[kind] : "";
}

// Compares with the word used in the file, such as "VolumeUp", and not with the label shown for
// it.
bool config_has_key(const char* name) {
    for (int i = 0; i < g_key_count; ++i) {
        if (std::strcmp(g_key_info[i].name, name) == 0) return true;
    }
    return false;
}
