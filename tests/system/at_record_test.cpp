// The modem's AT record: every program that sends the modem AT commands is seen in the one
// record of the modem, with the SIM it spoke for, and gets the modem's own answer: hasquind
// through the AT command library, pelto bridging the PC's AT serial link.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shared_phone.hpp"

namespace {

using namespace std::chrono_literals;

TEST(AtRecord, HoldsTheCommandsOfEveryUserWithTheirSim) {
    system_test::SharedPhone phone;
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

    std::vector<std::string> record;
    ASSERT_TRUE(phone::wait_until([&] {
        record = phone.modem->at_record();
        return record.size() >= 3;
    }));
    EXPECT_EQ(record, (std::vector<std::string>{"0\tAT+CGSN", "1\tAT+CIMI", "0\tAT+CGSN"}));
}

}  // namespace
