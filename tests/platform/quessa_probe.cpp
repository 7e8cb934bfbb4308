// Sends AT commands through the AT command library from inside the phone: one answer per
// line on standard output, CR and LF written as \r and \n.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quessa.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int sim = std::atoi(argv[1]);
    for (int i = 2; i < argc; ++i) {
        std::string line;
        for (const char* p = sendCmd(sim, argv[i]); *p != '\0'; ++p) {
            if (*p == '\r')
                line += "\\r";
            else if (*p == '\n')
                line += "\\n";
            else
                line += *p;
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
