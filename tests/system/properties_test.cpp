// Properties set by one program and acted on by another, through the phone's property store:
// hasquind's whitelisted "setprop" switches wemb's handling of a modem assert to waiting for
// the modem's reset, hasquind reads back the log folder step wemb keeps, and pelto's AT+PROP
// from the PC and hasquind's property commands each read what the other set.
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
    phone.p.start_hasquind();
    if (reset) {
        EXPECT_EQ(
            phone.p.http("/?cmd=shell&shellcommand=setprop%20persist.sys.zelk.modemreset%201"), "");
        ASSERT_TRUE(phone.root.wait_property("persist.sys.zelk.modemreset", "1"));
    }
    auto wemb = phone.start_wemb();
    ASSERT_TRUE(phone.root.wait_property("wemb.step", "1"));
    // What wemb set, read through hasquind.
    EXPECT_EQ(phone.p.http("/?cmd=property_get&key=wemb.step"), "1");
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

// An AT command in a diagnostic frame to pelto; its answer text.
std::string pelto_at(const system_test::Programs& p, const std::string& command,
                     const std::string& answer) {
    const pelto_test::Bytes d5 = pelto_test::frame(pelto_test::message(0, 0xD5, 0, ""));
    const pelto_test::Bytes ok = pelto_test::frame(pelto_test::message(0, 0x9C, 0, "\r\nOK\r\n"));
    const pelto_test::Bytes want =
        d5 + pelto_test::frame(pelto_test::message(0, 0x9C, 0, answer)) + ok;
    const auto got =
        p.diag(pelto_test::frame(pelto_test::message(3, 0x68, 0, command + "\r")), want.size());
    return got == want ? answer : pelto_test::hex(got);
}

TEST(PropertiesBetween, PeltoAndHasquindReadWhatTheOtherSet) {
    phone::Root root;
    system_test::Programs p(root);
    p.start_pelto();
    p.start_hasquind();
    const std::string set = "\r\n[persist.sys.factory.step][pcba]\r\n";
    EXPECT_EQ(pelto_at(p, "AT+PROP=1,[persist.sys.factory.step][pcba]", set), set);
    EXPECT_EQ(p.http("/?cmd=property_get&key=persist.sys.factory.step"), "pcba");
    p.http("/?cmd=property_set&key=persist.sys.factory.step&value=whole");
    ASSERT_TRUE(root.wait_property("persist.sys.factory.step", "whole"));
    EXPECT_EQ(pelto_at(p, "AT+PROP=0,[persist.sys.factory.step]", "\r\n[whole]\r\n"),
              "\r\n[whole]\r\n");
}

INSTANTIATE_TEST_SUITE_P(Set, PropertiesAcross, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ResetSet" : "NotSet"; });

}  // namespace
