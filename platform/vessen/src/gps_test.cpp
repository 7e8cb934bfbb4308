/*
 * Logs each call and answers from small files, while one background thread plays the NMEA file to
 * the registered function. A successful export start raises a counter under the mutex and wakes
 * the thread, which waits for both a running export and a function, so these may come in either
 * order. The thread is created by the first set_report_ptr call and is never joined.
 */
#include <sys/stat.h>
#include <vessen/gps_test.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex s_mu;
std::condition_variable s_cv;
gps_report_fn s_report = nullptr;
bool s_exporting = false;
int s_starts = 0;  // exports started so far; the reporter sends once per start

void record(const std::string& line) {
    ::mkdir("/data/misc/vessen", 0755);
    std::ofstream("/data/misc/vessen/calls.log", std::ios::app) << line << "\n";
}

int answer(const char* name, int fallback) {
    int v = fallback;
    std::ifstream f(std::string("/data/misc/vessen/") + name);
    // A failed read can leave 0 in v, so the fallback is set again.
    if (!(f >> v)) v = fallback;
    return v;
}

// Sends the scripted NMEA lines once for every export started.
void reporter() {
    int sent = 0;
    for (;;) {
        gps_report_fn report = nullptr;
        {
            std::unique_lock lock(s_mu);
            s_cv.wait(lock, [&] { return s_exporting && s_starts > sent && s_report != nullptr; });
            // Catching up with s_starts makes the next wait hold until another start.
            sent = s_starts;
            // Copied under the lock, so the function is called without it and may itself call
            // gps_export_stop.
            report = s_report;
        }
        std::ifstream f("/data/misc/vessen/nmea", std::ios::binary);
        std::string line;
        while (std::getline(f, line)) {
            line += "\n";
            report(line.data(), static_cast<int>(line.size()));
        }
    }
}

}  // namespace

extern "C" {

int get_init_mode(void) {
    record("get_init_mode");
    return answer("init_mode", 1);
}

int get_stop_mode(void) {
    record("get_stop_mode");
    return answer("stop_mode", 2);
}

void set_pc_mode(int on) { record("set_pc_mode " + std::to_string(on)); }

int set_gps_mode(int mode) {
    record("set_gps_mode " + std::to_string(mode));
    return answer("gps_mode", 1);
}

int gps_export_start(void) {
    record("gps_export_start");
    const int rc = answer("export_start", 0);
    if (rc == 0) {
        const std::lock_guard lock(s_mu);
        s_exporting = true;
        ++s_starts;
    }
    s_cv.notify_all();
    return rc;
}

int gps_export_stop(void) {
    record("gps_export_stop");
    const std::lock_guard lock(s_mu);
    s_exporting = false;
    return 0;
}

void set_report_ptr(gps_report_fn report) {
    record("set_report_ptr");
    static std::once_flag started;
    {
        const std::lock_guard lock(s_mu);
        s_report = report;
    }
    // Later calls only swap the function; the running thread picks it up at its next pass.
    std::call_once(started, [] { std::thread(reporter).detach(); });
    s_cv.notify_all();
}
}
