// The log capture configuration file: its lines through the readers of every entry kind,
// then the state report and the names of the log files made from what was read.
#include <cstdio>

#include "wemb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) return 0;
    parse_config_file(f);
    std::fclose(f);
    char report[4096];
    gen_state_report(report, sizeof report);
    free_config();
    return 0;
}
