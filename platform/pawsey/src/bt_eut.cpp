/*
 * Logs each request before answering it from the answer file, read anew on every call, so the
 * reply can change between two calls.
 */
#include <pawsey/bt_eut.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int bt_eut_parse(int module, const char* request, char* answer) {
    ::mkdir("/data/misc/pawsey", 0755);
    std::ofstream("/data/misc/pawsey/calls.log", std::ios::app) << module << " " << request << "\n";
    std::string text = "+QXBTTEST:OK";
    if (std::ifstream f("/data/misc/pawsey/answer"); f) {
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    // One byte stays free for the terminator: a 2000-byte text is cut to 1023.
    const size_t n = text.size() < BT_EUT_ANSWER_MAX - 1 ? text.size() : BT_EUT_ANSWER_MAX - 1;
    std::memcpy(answer, text.data(), n);
    answer[n] = '\0';
    return 0;
}
