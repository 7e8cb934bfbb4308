// The test configuration file PCBA.conf: the whole file through parse_config_file, then each
// of its lines through the line parsers and the field readers.
#include <cstdio>
#include <string>
#include <string_view>

#include "config.h"

// Feeds each input to the configuration code twice, as a file on disk and as separate strings,
// with a reset before and after so that no settings pass from one input to the next. The id loops
// run from -1 up to the count itself, one step outside the valid range at both ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const char* path = "/tmp/PCBA.conf";
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    config_reset();
    parse_config_file(path);
    for (int id = -1; id <= kCaseCount; ++id) (void)case_enable_value(id);
    for (int kind = -1; kind <= kSensorKinds; ++kind) (void)get_sensor_name(kind);

    // The <= gives an empty input, or one ending in a newline, a last empty line to parse.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(at, end - at));
        at = end + 1;
        case_enable_entry entry{};
        parse_case_entries(line.c_str(), &entry);
        parse_sensor_entries(line.c_str());
        parse_key_entries(line.c_str());
        for (char sep : {'\t', ' ', ',', '='}) {
            int value = 0;
            parse_int_field(line.c_str(), sep, &value);
            (void)parse_string_ptr(line.c_str(), sep);
            char field[16];
            copy_field(line.c_str(), sep, field, sizeof field);
        }
    }
    config_reset();
    return 0;
}
