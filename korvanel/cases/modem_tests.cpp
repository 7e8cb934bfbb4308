// The modem start-up thread (version, calibration information, IMEIs), the SIM test
// (case 15) with its pre-test and the call test (case 26).
#include <cutils/properties.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "gr/graphics.h"
#include "log.h"
#include "modem.h"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

namespace {

constexpr int kSimCase = 15;
constexpr int kTelCase = 26;
constexpr size_t kInfoSize = 1024;
constexpr size_t kImeiSize = 128;
constexpr size_t kSmallAnswer = 512;
constexpr int kSfunTimeout = 10;
constexpr int kStackTimeout = 100;  // seconds for "AT+SFUN=4" and for the registration

// Guards g_info, which the start-up thread fills piece by piece while the screens read copies
// through get_modem_info.
std::mutex g_info_mutex;
modem_info g_info;

// One answer of up to N bytes with room for the NUL after it.
template <size_t N>
struct answer {
    std::array<char, N + 1> text{};
    int len = -1;
    const char* c_str() const { return text.data(); }
};

// Sends one command and returns its answer as a terminated text. modem_send_at is told N, not N +
// 1, so the NUL has room at index N after a full answer. A negative length is kept for the caller,
// and the text is then empty. Both users in this namespace run with g_at_mutex held.
template <size_t N>
answer<N> ask(int fd, const char* command, int timeout = 0) {
    answer<N> a;
    a.len = modem_send_at(fd, command, a.text.data(), N, timeout);
    a.text[a.len > 0 ? static_cast<size_t>(a.len) : 0] = '\0';
    return a;
}

// The change runs with the mutex held and must not call get_modem_info or store_info itself:
// std::mutex is not recursive and the thread would wait for itself.
void store_info(const std::function<void(modem_info&)>& change) {
    std::lock_guard lock(g_info_mutex);
    change(g_info);
}

// Opens a channel, trying again every millisecond until it opens.
int open_until_done(const std::string& name) {
    // There is no limit and no failure result, so the caller blocks for as long as the channel is
    // absent.
    for (;;) {
        int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
        LOGD("%s: open %s = %d\n", __func__, name.c_str(), fd);
        if (fd >= 0) return fd;
        sleep_ms(1);
    }
}

// The command sequence of the start-up; false at the first failing command that ends it.
bool read_modem_info(const sim_channel_table& t, bool lte) {
    const int sim1 = t.fd[0];
    if (ask<kSmallAnswer>(sim1, "AT").len < 0) return false;
    if (t.count == 2 && ask<kSmallAnswer>(sim1, "AT+SMMSWAP=0").len < 0) return false;
    auto version = ask<kInfoSize>(sim1, "AT+CGMR");
    if (version.len < 0) return false;
    LOGD("%s: get modem version[%d]: %s\n", "modem_init_func", version.len, version.c_str());
    // Each answer is stored as soon as it arrives, so a failure further down still leaves the
    // version and the earlier texts for the screens.
    store_info([&](modem_info& i) { i.version = version.c_str(); });
    const char* const cali_commands[] = {"AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1", "AT+SGMR=1,0,3,3"};
    for (int slot = 0; slot < 3; ++slot) {
        // The third calibration text is asked for only with LTE names, the same condition under
        // which test_cali_info shows it.
        if (slot == 2 && !lte) continue;
        auto cali = ask<kInfoSize>(sim1, cali_commands[slot]);
        if (cali.len < 0) return false;
        // cali_items ends an item at the next "BIT"; without this addition the last item of the
        // answer would have no end and be dropped.
        std::string text = std::string(cali.c_str()) + "BIT";
        if (slot == 0)
            LOGD("%s: get cali info[%d]: %s\n", "modem_init_func", cali.len, text.c_str());
        else if (slot == 1)
            LOGD("%s: get cali info1[%d]: %s\n", "modem_init_func", cali.len, text.c_str());
        else
            LOGD("%s: get cali info2[%d]: %s\n", "modem_init_func", cali.len, text.c_str());
        store_info([&](modem_info& i) { i.cali[slot] = text; });
    }
    for (int sim = 0; sim < t.count; ++sim) {
        // Each IMEI is asked on the channel of its own SIM, unlike the version and calibration
        // data, which all come over the first one.
        auto imei = ask<kImeiSize>(t.fd[sim], "AT+CGSN");
        if (imei.len < 0) return false;
        LOGD("%s: get imei[%d]: %s\n", "modem_init_func", imei.len, imei.c_str());
        store_info([&](modem_info& i) { i.imei[sim] = imei.c_str(); });
    }
    if (!lte) {
        for (int sim = 0; sim < t.count; ++sim) {
            // A failure here is logged but does not make the start-up fail, as all information has
            // been read by now.
            if (ask<kSmallAnswer>(t.fd[sim], "AT+SFUN=2", kSfunTimeout).len < 0)
                LOGE("%s: AT+SFUN=2 open sim card %d failed\n", "modem_init_func", sim);
        }
    }
    return true;
}

// The SIM state of SIM channel `index` from "AT+EUICC?", -1 without an answer.
int read_sim_state(int index) {
    int fd = sim_channel_fd(index);
    if (fd < 0) return -1;
    // The start-up keeps this mutex for its whole sequence, so a query made meanwhile waits here
    // and does not mix its answer with the others.
    std::lock_guard lock(g_at_mutex);
    auto a = ask<kSmallAnswer>(fd, "AT+EUICC?");
    return a.len < 0 ? -1 : euicc_state(a.text.data());
}

std::atomic<bool> g_sim_checking{false};

constexpr int kSimFirstRow = 6;
constexpr int kSimResultRow = 4;

// A label in white and, after it, a word in its colour, on one text row.
void show_label_word(int row, const char* label, const char* word, int colour) {
    ui_set_color(CL_WHITE);
    ui_show_text(row, 0, label);
    ui_set_color(colour);
    // Leaves half a font size between label and word: a label width of 128 and a font size of 32
    // put the word at x = 144.
    int x = get_string_room_size(label) + g_ui.font_size / 2;
    gr_text(x, ui_text_baseline(row), word);
}

void sim_check_thread() {
    const int count = sim_channels().count;
    bool all_pass = true;
    // The flag is looked at between two SIMs, so a query already running is finished first. State
    // 0 is the only pass; the -1 of a missing answer counts as a failure like any other state.
    for (int i = 0; i < count && g_sim_checking; ++i) {
        int state = read_sim_state(i);
        LOGD("%s: get sim%d, state=%d\n", __func__, i + 1, state);
        all_pass = all_pass && state == 0;
        show_label_word(kSimFirstRow + i, i == 0 ? "Test SIM" : "Test SIM2",
                        state == 0 ? "PASS" : "FAIL", state == 0 ? CL_GREEN : CL_RED);
        gr_flip();
    }
    ui_set_color(all_pass ? CL_GREEN : CL_RED);
    ui_show_text(kSimResultRow + 1, 0, all_pass ? "Test Pass!" : "Test Fail!");
    // Supplies the result that the prompt in test_sim_start is waiting for. That thread then waits
    // in join, so the remaining drawing and the final second of display still happen before the
    // test returns.
    ui_push_result_key(all_pass ? RESULT_PASS : RESULT_FAIL);
    ui_clear_rows(kSimResultRow, 1);
    ui_set_color(CL_WHITE);
    ui_show_text(kSimResultRow, 0, "SIM Testing Result:");
    gr_flip();
    sleep_ms(1000);
}

}  // namespace

bool isLteOnly() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("persist.radio.ssda.testmode", value, "0");
    LOGD("%s: isLteOnly: persist.radio.ssda.testmode=%s\n\n", __func__, value);
    // Only the exact value "3" counts; an unset property reads as "0".
    return std::strcmp(value, "3") == 0;
}

modem_info get_modem_info() {
    std::lock_guard lock(g_info_mutex);
    return g_info;
}

std::string get_modem_version() { return get_modem_info().version; }

void modem_init_func() {
    const bool lte = modem_lte_names();
    const int count = modem_sim_count();
    if (count != 1 && count != 2) return;
    sim_channel_table t;
    t.count = count;
    // The channels are opened before g_at_mutex is taken, because the wait has no limit and would
    // otherwise hold up every user of the lock.
    t.fd[0] = open_until_done(modem_channel_name(kSim1Channel));
    if (count == 2) t.fd[1] = open_until_done(modem_channel_name(kSim2Channel));
    std::lock_guard lock(g_at_mutex);
    // Published with the lock already held: a SIM query that finds the channels at once still
    // waits until the start-up commands are through. The descriptors stay open for those later
    // queries.
    set_sim_channels(t);
    const bool ready = read_modem_info(t, lte);
    // Set last, so ready means that the whole sequence succeeded and not just that some data is
    // there.
    if (ready) store_info([](modem_info& i) { i.ready = true; });
    LOGD("%s: mmitest modem information read, ready=%d\n", __func__, ready ? 1 : 0);
}

int test_sim_start() {
    ui_clear_screen();
    ui_set_title("> Test SIM Card");
    ui_set_color(CL_WHITE);
    // With LTE names the test needs the finished start-up. It shows the notice for 1.5 seconds and
    // returns without storing a result, so the case keeps the one it had.
    if (modem_lte_names() && !get_modem_info().ready) {
        ui_show_text(2, 0, "SIM is Opening, Please Wait!");
        gr_flip();
        sleep_ms(1000);
        sleep_ms(500);
        return RESULT_NONE;
    }
    ui_show_text(2, 0, "SIM is Testing...");
    gr_flip();
    // Must be set before the thread starts, or its loop could end before the first SIM.
    g_sim_checking = true;
    std::thread check(sim_check_thread);
    // No labels are passed: the result normally comes from the worker through ui_push_result_key.
    int result = ui_handle_button(nullptr, nullptr, nullptr);
    g_sim_checking = false;
    check.join();
    save_case_result(kSimCase, result);
    sleep_ms(500);
    return result;
}

// The SIM test without screen or worker. It goes on after a failing SIM so that the state of each
// one is logged, and stores its result under the same case as the full test.
int test_sim_pretest() {
    const int count = sim_channels().count;
    int result = RESULT_PASS;
    for (int i = 0; i < count; ++i) {
        int state = read_sim_state(i);
        LOGD("%s: mmitest get sim%d, state=%d\n", __func__, i + 1, state);
        if (state != 0) result = RESULT_FAIL;
    }
    save_case_result(kSimCase, result);
    return result;
}

namespace {

// Brings the protocol stack up on the call test channel and waits for a registration:
// true when registered.
bool tel_register(int fd, bool lte_only) {
    bool stack_up;
    {
        // Held for the whole bring-up, including the three-second pause, so no SIM query falls
        // between these commands. It is released before the registration poll, which can last much
        // longer.
        std::lock_guard lock(g_at_mutex);
        tel_send_at(fd, "AT+SFUN=2", nullptr, 0, 0);
        tel_send_at(fd, "AT+SFUN=5", nullptr, 0, 0);
        sleep_ms(3000);
        tel_send_at(fd, lte_only ? "AT+QXTESTMODEM=21,254" : "AT+QXTESTMODEM=15,10", nullptr, 0, 0);
        // Only this answer decides whether the stack is up; the results of the commands before it
        // are not looked at.
        stack_up = tel_send_at(fd, "AT+SFUN=4", nullptr, 0, kStackTimeout) >= 0;
    }
    if (!stack_up) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStackTimeout);
    for (;;) {
        std::array<char, kSmallAnswer + 1> text{};
        int n = tel_send_at(fd, "AT+CREG?", text.data(), kSmallAnswer, 0);
        if (n >= 0) {
            text[static_cast<size_t>(n)] = '\0';
            if (creg_registered(text.data()) == 1) return true;
        }
        // Gives up when the next two-second pause would pass the deadline: after 97 seconds it
        // still sleeps, after 99 it returns false. The network is asked at least once.
        if (std::chrono::steady_clock::now() + std::chrono::seconds(2) > deadline) return false;
        sleep_ms(2000);
    }
}

}  // namespace

int test_tel_start() {
    const bool lte_only = isLteOnly();
    ui_clear_screen();
    ui_set_title("> Test Tel");
    ui_set_color(CL_GREEN);
    int row = ui_show_text(2, 0, lte_only ? "Call in 10086..." : "Call in 112...");
    row = ui_show_text(row, 0, "Please Pay Attention to the Voice!");
    gr_flip();
    const std::string name = modem_channel_name(kTelChannel);
    LOGD("%s: mmitest tel test %s\n", __func__, name.c_str());
    UniqueFd fd(::open(name.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        LOGE_ERRNO("%s: mmitest open %s failed[%d][%s][%d]\n", __func__, name.c_str());
        save_case_result(kTelCase, RESULT_FAIL);
        return RESULT_FAIL;
    }
    at_reader_forget(fd.get());  // the descriptor number may have carried another channel
    int result;
    if (tel_register(fd.get(), lte_only)) {
        tel_send_at(fd.get(), lte_only ? "ATD10086;" : "ATD112@1,#;", nullptr, 0, 0);
        ui_set_color(CL_GREEN);
        ui_show_text(row + 1, 0, "Be Calling...");
        sleep_ms(200);
        tel_send_at(fd.get(), "AT+SSAM=1", nullptr, 0, 0);
        // "Be Calling..." becomes visible only now, after the dial command and the one following
        // it have been sent.
        gr_flip();
        result = ui_handle_button("PASS", nullptr, "FAIL");
        // The call is hung up whichever button was pressed, before the channel is closed.
        tel_send_at(fd.get(), "ATH", nullptr, 0, 0);
        tel_send_at(fd.get(), "AT", nullptr, 0, 0);
    } else {
        ui_set_color(CL_RED);
        ui_show_text(row + 1, 0, "Open Stack Failed, Please Wait!");
        gr_flip();
        sleep_ms(1000);
        result = RESULT_FAIL;
    }
    // Has to come before the reset: once closed, the number can be given to another file, and data
    // kept for it would be taken for that one's.
    at_reader_forget(fd.get());
    fd.reset();
    save_case_result(kTelCase, result);
    return result;
}
