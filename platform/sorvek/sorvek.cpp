// The Wi-Fi radio test tool. This stand-in appends its argument vector (one line, the
// arguments separated by blanks) to /data/misc/sorvek/calls.log, prints the content of
// /data/misc/sorvek/output and ends with the status in /data/misc/sorvek/status (default
// 0). A status file of "fail-set_reg" makes every "set_reg" call after the first fail.
// An operation (the second argument) with its own files /data/misc/sorvek/output.OP and
// /data/misc/sorvek/status.OP gets those in place of the common ones.
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    ::mkdir("/data/misc/sorvek", 0755);
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    int calls = 0;
    {
        std::ifstream log("/data/misc/sorvek/calls.log");
        std::string l;
        while (std::getline(log, l)) ++calls;
    }
    std::ofstream("/data/misc/sorvek/calls.log", std::ios::app) << line << "\n";
    const std::string op = argc > 2 ? argv[2] : "";
    const auto own = [&op](const std::string& name) {
        const std::string path = "/data/misc/sorvek/" + name;
        return !op.empty() && std::ifstream(path + "." + op) ? path + "." + op : path;
    };
    std::ifstream out(own("output"), std::ios::binary);
    std::cout << std::string((std::istreambuf_iterator<char>(out)),
                             std::istreambuf_iterator<char>());
    std::string status = "0";
    std::ifstream(own("status")) >> status;
    if (status == "fail-set_reg")
        return (argc > 2 && std::string(argv[2]) == "set_reg" && calls > 0) ? 1 : 0;
    return std::stoi(status);
}
