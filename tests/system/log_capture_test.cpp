// wemb capturing what the other programs log: their log lines reach the main log device
// through the log driver stand-in, and wemb writes them into its log tree in the log reader's
// form (date, time, pid, tid, priority, tag, text).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "shared_phone.hpp"

namespace {

using namespace std::chrono_literals;

using wemb_test::line;

TEST(LogCapture, WembCapturesPeltoAndHasquindLogs) {
    system_test::SharedPhone phone("enable\n" + line({"stream", "main", "on", "0", "5"}) +
                                   line({"misc", "misc", "on", "0", "5"}));
    phone.p.start_log_driver();
    auto wemb = phone.start_wemb();
    ASSERT_TRUE(phone.root.wait_property("wemb.step", "1"));
    phone.p.start_pelto(true);
    phone.p.start_hasquind(true);
    EXPECT_EQ(phone.p.http("/?cmd=property_get&key=wemb.step"), "1");

    const std::string folder = "/data/wemb/" + phone.w.top_folder().value_or("?") + "/android";
    const std::regex pelto(
        R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ D PELTO *: eng_vdiag_wthread: pc )");
    const std::regex hasquind(
        R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ [DI] QUAVENTOR *: .*property_get)");
    std::string main;
    EXPECT_TRUE(phone::wait_until(
        [&] {
            main = phone.w.file_in(folder, "0-main-").value_or("");
            return std::regex_search(main, pelto) && std::regex_search(main, hasquind);
        },
        20s))
        << main;
    EXPECT_TRUE(wemb->running());
}

}  // namespace
