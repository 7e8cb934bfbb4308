// Runs the result-file steps of the factory test program's start-up and menus inside the
// phone, one step per argument, for the program tests:
//   start                 parse_config, test_result_mkdir, read_bin, config_supported_item
//   phone | board         pcba_phone 0 or 1
//   save ID RESULT        save_case_result
//   report MENU WRITE     updata_test_result
//   write phone | board   write_bin of that file
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "testcase.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* step = argv[i];
        if (std::strcmp(step, "start") == 0) {
            parse_config();
            test_result_mkdir();
            read_bin();
            config_supported_item();
        } else if (std::strcmp(step, "phone") == 0) {
            pcba_phone = 0;
        } else if (std::strcmp(step, "board") == 0) {
            pcba_phone = 1;
        } else if (std::strcmp(step, "save") == 0 && i + 2 < argc) {
            save_case_result(std::atoi(argv[i + 1]), std::atoi(argv[i + 2]));
            i += 2;
        } else if (std::strcmp(step, "report") == 0 && i + 2 < argc) {
            updata_test_result(std::atoi(argv[i + 1]), std::atoi(argv[i + 2]));
            i += 2;
        } else if (std::strcmp(step, "write") == 0 && i + 1 < argc) {
            ++i;
            std::printf("write %d\n",
                        write_bin(std::strcmp(argv[i], "board") == 0 ? kBoardResultFile
                                                                     : kPhoneResultFile));
        } else {
            std::fprintf(stderr, "result_probe: unknown step %s\n", step);
            return 2;
        }
    }
    return 0;
}
