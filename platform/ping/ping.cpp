// The phone's ping tool as a stand-in: records each argument vector and answers from a
// script, so tests see what was asked and choose what the network does.
//
//   /data/misc/ping/calls.log  one line per run: the arguments joined by blanks
//                              (the first is the name it was run as: ping or ping6)
//   /data/misc/ping/answers    one word per line for the runs in turn (the last one
//                              from then on): "ok" prints an echo reply and exits 0,
//                              "fail" prints a loss summary and exits 1, "hang" prints
//                              nothing and sleeps for a minute; no file: "ok".
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kCalls = "/data/misc/ping/calls.log";
constexpr const char* kAnswers = "/data/misc/ping/answers";

std::vector<std::string> lines(const char* path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t run = lines(kCalls).size();
    std::string call;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (i == 0) a = a.substr(a.find_last_of('/') + 1);
        call += (i > 0 ? " " : "") + a;
    }
    ::mkdir("/data/misc/ping", 0755);
    std::ofstream(kCalls, std::ios::app) << call << "\n";

    const auto answers = lines(kAnswers);
    const std::string answer = answers.empty() ? "ok" : answers[std::min(run, answers.size() - 1)];
    const std::string dst = argc > 1 ? argv[argc - 1] : "";
    if (answer == "hang") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 1;
    }
    if (answer == "fail") {
        std::printf(
            "PING %s: 56 data bytes\n1 packets transmitted, 0 received, 100%% packet loss\n",
            dst.c_str());
        return 1;
    }
    std::printf("PING %s: 56 data bytes\n64 bytes from %s: icmp_seq=1 ttl=64 time=1.0 ms\n",
                dst.c_str(), dst.c_str());
    return 0;
}
