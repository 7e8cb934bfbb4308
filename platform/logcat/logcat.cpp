// Stand-in for the log reader: records its argument vector as one line in
// /data/misc/logcat.args and, with "-f FILE", writes one line into that file.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string line;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
        if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc) file = argv[i + 1];
    }
    if (FILE* f = std::fopen("/data/misc/logcat.args", "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
    if (file != nullptr) {
        if (FILE* f = std::fopen(file, "a")) {
            std::fprintf(f, "--------- beginning of main\n");
            std::fclose(f);
        }
    }
    return 0;
}
