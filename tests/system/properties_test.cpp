// Properties set by one program and acted on by another, through the phone's property store:
// hasquind's whitelisted "setprop" switches wemb's handling of a modem assert to waiting for
// the modem's reset, and hasquind reads back the log folder step wemb keeps.
#include <gtest/gtest.h>

#include <string>

#include "shared_phone.hpp"

namespace {

using wemb_test::line;

class PropertiesAcross : public ::testing::TestWithParam<bool> {};

TEST_P(PropertiesAcross, HasquindSetsTheModemResetWembActsOnIt) {
    const bool reset = GetParam();
    system_test::SharedPhone phone("enable\n" + line({"stream", "cp0", "on", "0", "5"}) +
                                   line({"misc", "misc", "on", "0", "5"}));
    phone.root.set_property("persist.modem.w.enable", "1");
    phone.start_hasquind();
    if (reset) {
        EXPECT_EQ(phone.http("/?cmd=shell&shellcommand=setprop%20persist.sys.zelk.modemreset%201"),
                  "");
        ASSERT_TRUE(phone.root.wait_property("persist.sys.zelk.modemreset", "1"));
    }
    auto wemb = phone.start_wemb();
    ASSERT_TRUE(phone.root.wait_property("wemb.step", "1"));
    // What wemb set, read through hasquind.
    EXPECT_EQ(phone.http("/?cmd=property_get&key=wemb.step"), "1");
    ASSERT_TRUE(wemb->wait_line("modem-control: korvud client connected"));
    phone.w.notify("korvud", "W Modem Assert");
    if (reset) {
        EXPECT_TRUE(wemb->wait_line("Modem cp0 Reset!"));
        EXPECT_TRUE(wemb->wait_line("handle_socket_modem: waiting for Modem Alive."));
        EXPECT_EQ(wemb->count_lines("Assert!"), 0u);
    } else {
        EXPECT_TRUE(wemb->wait_line("Modem cp0 Assert!"));
        EXPECT_EQ(wemb->count_lines("Reset!"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Set, PropertiesAcross, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ResetSet" : "NotSet"; });

}  // namespace
