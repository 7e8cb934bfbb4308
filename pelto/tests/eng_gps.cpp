// The GPS test (code 24) through the GPS test library: the request's subtype is the mode.
#include <android/log.h>
#include <vessen/gps_test.h>

#include <system_error>
#include <thread>

#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "tests/eng_hw_diag.h"

namespace {

bool s_log_thread_started = false;

// The GPS log thread: hands the library the report function that frames its NMEA text
// for the PC.
void gps_log_thread() { set_report_ptr(report_nmea_log); }

}  // namespace

void eng_diag_gps_autotest_hdlr(const diag_req& r) {
    const int mode = r.head.subtype;
    if (get_init_mode() == mode) {
        set_pc_mode(1);
        if (!s_log_thread_started) {
            try {
                std::thread(gps_log_thread).detach();
                s_log_thread_started = true;
            } catch (const std::system_error&) {
                ENG_LOG("%s: Can't create the GPS log thread\n", __func__);
            }
        }
    }
    if (get_stop_mode() == mode) gps_export_stop();
    if (set_gps_mode(mode) == 1) {
        const uint8_t failed = gps_export_start() == 0 ? 0 : 1;
        eng_diag_data_answer(r, &failed, 1);
        return;
    }
    eng_diag_text_answer(r, r.head.subtype, "\r\nOK\r\n", 6);
}
