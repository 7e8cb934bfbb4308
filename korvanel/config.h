// The test configuration file "/system/etc/PCBA.conf": enabled cases, sensor device
// names and the phone's keys.
#pragma once

#include <cstdint>

// Fixes the capacities of the global configuration tables and declares the parsing and lookup
// functions around them. The case and key tables each come with a separate count of entries, while
// the sensor names have a fixed number of rows and no count. The sizes are compile-time constants,
// so a larger table needs a rebuild.
constexpr int kCaseCount = 64;
constexpr int kSensorKinds = 11;
constexpr int kSensorNameSize = 64;
constexpr int kMaxKeys = 32;
constexpr int kKeyNameSize = 64;
constexpr int kConfigLineMax = 255;

struct case_enable_entry {
    uint8_t id;
    uint8_t enabled;
};

struct key_info {
    int code;
    int seen;
    char name[kKeyNameSize];
    char label[kKeyNameSize];
};

// The values run from 0 to 10 and so match the 11 rows that kSensorKinds gives g_sensor_names; a
// new kind needs that constant raised too.
enum sensor_kind {
    SENSOR_TS = 0,
    SENSOR_ACC,
    SENSOR_PXY,
    SENSOR_LUX,
    SENSOR_HDE,
    SENSOR_HDK,
    SENSOR_GYROSCOPE,
    SENSOR_MAGNETIC,
    SENSOR_ORIENTATION,
    SENSOR_PRESSURE,
    SENSOR_TEMPERATURE,
};

extern case_enable_entry g_case_table[kCaseCount];
extern int g_case_count;
extern char g_sensor_names[kSensorKinds][kSensorNameSize];
extern key_info g_key_info[kMaxKeys];
extern int g_key_count;

int parse_config();
// The same over any file (the program reads "/system/etc/PCBA.conf").
int parse_config_file(const char* path);
void config_reset();

int parse_int_field(const char* text, char separator, int* value);
const char* parse_string_ptr(const char* text, char separator);
int copy_field(const char* text, char separator, char* destination, int size);
int parse_case_entries(const char* line, case_enable_entry* entry);
int parse_sensor_entries(const char* line);
int parse_key_entries(const char* line);

bool is_case_enabled(int case_id);
int case_enable_value(int case_id);
const char* get_sensor_name(int kind);
bool config_has_key(const char* name);
