/*
 * Logs the request, then hands back the scripted or default answer as a terminated string,
 * whatever the request says.
 */
#include <sys/stat.h>
#include <vessen/gps_eut.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int gps_eut_parse(const char* request, char* answer) {
    ::mkdir("/data/misc/vessen", 0755);
    std::ofstream("/data/misc/vessen/calls.log", std::ios::app) << request << "\n";
    std::string text = "+QXGPSTEST:OK";
    if (std::ifstream f("/data/misc/vessen/answer"); f) {
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    // Keeps one byte for the terminator: a text of 2000 bytes is cut to 1023 and the zero goes to
    // answer[1023].
    const size_t n = text.size() < GPS_EUT_ANSWER_MAX - 1 ? text.size() : GPS_EUT_ANSWER_MAX - 1;
    std::memcpy(answer, text.data(), n);
    answer[n] = '\0';
    return 0;
}
