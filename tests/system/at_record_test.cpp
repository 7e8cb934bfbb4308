// The modem's AT record: every program that sends the modem AT commands is seen in the one
// record of the modem, with the SIM it spoke for, and gets the modem's own answer: korvanel on
// its AT ttys, hasquind through the AT command library, pelto bridging the PC's AT serial link
// and asking the modem itself for a built-in command of the PC's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../korvanel/phone_app.hpp"
#include "shared_phone.hpp"

namespace {

using namespace std::chrono_literals;

TEST(AtRecord, HoldsTheCommandsOfEveryUserWithTheirSim) {
    korvanel_test::Phone k{240, 320};
    system_test::Programs phone(k.root);
    k.root.set_property("ro.modem.w.count", "2");
    // korvanel's start-up asks the modem's version and each SIM's IMEI, then opens each SIM.
    k.start();
    std::vector<std::string> at_start;
    const std::vector<std::string> startup = {"0\tAT+CGMR", "0\tAT+CGSN", "1\tAT+CGSN",
                                              "0\tAT+SFUN=2", "1\tAT+SFUN=2"};
    EXPECT_TRUE(phone::wait_until(
        [&] {
            at_start = phone.modem->at_record();
            return std::all_of(startup.begin(), startup.end(), [&](const std::string& c) {
                return std::find(at_start.begin(), at_start.end(), c) != at_start.end();
            });
        },
        20s))
        << testing::PrintToString(at_start);
    phone.start_hasquind();
    phone.start_pelto();

    // hasquind, for SIM 1 and SIM 2.
    EXPECT_NE(phone.http("/?cmd=AT%2BCGSN").find(system_test::kImei), std::string::npos);
    EXPECT_NE(phone.http("/?cmd=AT%2BCIMI&sim=1").find("OK"), std::string::npos);
    // The PC's AT link through pelto's bridge.
    phone.pc_at.write("AT+CGSN\r");
    const auto answer = phone.pc_at.read_until(
        [](const pelto_test::Bytes& b) { return b.find("OK") != std::string::npos; }, 10s);
    EXPECT_NE(answer.find(system_test::kImei), std::string::npos) << answer;
    // The PC's SIM check in a diagnostic frame: pelto asks the modem through the AT library;
    // an answer that starts with neither 0 nor 1 is no eUICC.
    const pelto_test::Bytes want =
        pelto_test::frame(pelto_test::message(0, 0xD5, 0, "")) +
        pelto_test::frame(pelto_test::message(0, 0x9C, 0, "0\r\nOK\r\n")) +
        pelto_test::frame(pelto_test::message(0, 0x9C, 0, "\r\nOK\r\n"));
    EXPECT_EQ(pelto_test::hex(phone.diag(
                  pelto_test::frame(pelto_test::message(3, 0x68, 0, "AT+SIMCHK\r")), want.size())),
              pelto_test::hex(want));

    std::vector<std::string> record;
    ASSERT_TRUE(phone::wait_until([&] {
        record = phone.modem->at_record();
        return record.size() >= at_start.size() + 4;
    }));
    record.erase(record.begin(), record.begin() + static_cast<long>(at_start.size()));
    EXPECT_EQ(record,
              (std::vector<std::string>{"0\tAT+CGSN", "1\tAT+CIMI", "0\tAT+CGSN", "0\tat_euicc?"}));
}

}  // namespace
