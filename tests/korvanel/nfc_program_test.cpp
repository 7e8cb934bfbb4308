// The NFC test in the real korvanel's test entry: the driver node's controller and the NCI
// HAL module stand-in, scripted; what each was sent and what the test stored.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "phone_app.hpp"
#include "standins.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;

namespace {

// The three firmware numbers come back in the log: the first case expects "F/W version: 2.1.300".
// The cases that make the driver check fail leave the firmware line out or add a line that spoils
// one step.
const std::vector<std::string> kWorking{"nfc", "firmware 2 1 300"};

// An activation notification of the RF interface and protocol.
std::string tag(int interface, int protocol) {
    // Both arguments are pasted behind a literal 0, so they must be single digits: tag(2, 4) gives
    // "tag 61 05 0f 01 02 04 00 00 00 00". The newline at the end lets other script lines come
    // before it, as in the "open reset" case.
    return "tag 61 05 0f 01 0" + std::to_string(interface) + " 0" + std::to_string(protocol) +
           " 00 00 00 00\n";
}

// The record of a driver check that ran to its end. It is compared as a whole, so an extra,
// missing or reordered step fails the test. The checks that fail early expect a shorter record
// which still ends in "close".
const std::string kDriverChecked =
    "open\nmode 2\nwrite 00 01 00 00\nmode 1\nrequest 0x40045302\nrequest 0x40045303\n"
    "write 20 00 01 01\nwrite 20 01 00\nclose\n";

// Kept apart from kPolled because a failing post-init event ends the session between the two.
const std::string kInit =
    "core_initialized 40 01 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 00 03 00\n";
// In both packets the third byte is the length of the rest: 07 is followed by seven bytes, and 1b
// (27) by the count 0d and thirteen pairs. A refused discover map ends the session after the first
// write.
const std::string kPolled =
    "write 21 00 07 02 04 03 02 05 03 03\n"
    "write 21 03 1b 0d 00 01 01 01 02 01 03 01 05 01 80 01 81 01 82 01 "
    "83 01 85 01 06 01 74 01 70 01\n";
// The calls of a complete HAL session. It is built from the two strings above, which must stay
// defined before it, since objects of one source file are initialised in the order of their
// definitions.
const std::string kHalRead =
    "open\nwrite 20 00 01 01\nwrite 20 01 00\n" + kInit + kPolled + "close\ncommon_close\n";

struct NfcCase {
    const char* what;
    std::vector<std::string> driver;  // the node's description; none without lines
    // An empty script differs from none: the fail key case passes "" and still expects a full
    // session, while nullopt expects "get module error" and no calls.
    std::optional<std::string> hal;   // the HAL module's script; no module without one
    bool fail_key;                    // the fail key pressed once the HAL polls
    std::string line;                 // a log line of the test
    std::string outcome;
    std::string driver_record;
    std::string hal_calls;
};

std::ostream& operator<<(std::ostream& os, const NfcCase& c) { return os << c.what; }

class Nfc : public ::testing::TestWithParam<NfcCase> {};

// The node and the module are laid out before the probe starts. The two records are read after the
// result line, when the whole course of the test can be compared.
TEST_P(Nfc, ChecksTheDriverThenReadsATag) {
    const NfcCase& c = GetParam();
    Phone p(240, 320);
    add_nfc(p.root, c.driver, c.hal);
    p.run({phone::program("case_probe").string(), "test_nfc_start", "27"});
    ASSERT_TRUE(p.app->wait_out_line("ready"));
    // The key has to wait for polling, because the case expects the complete polling writes in the
    // HAL record; an earlier press could cut them short.
    if (c.fail_key) {
        ASSERT_TRUE(p.app->wait_line("nfc is polling"));
        ASSERT_TRUE(p.prompt(1));
        p.press(KEY_POWER);
    }
    // A missing log line does not end the test, so the outcome and the records are still compared
    // and show how far the program came.
    EXPECT_TRUE(p.app->wait_line(c.line, 20s)) << c.line;
    auto line = p.app->wait_out_line("result ", 20s);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, c.outcome);
    // A missing file reads as an empty record, which is what the case without a driver node
    // expects.
    EXPECT_EQ(p.root.read_file("/data/misc/nfc/driver").value_or(""), c.driver_record);
    EXPECT_EQ(p.root.read_file("/data/misc/nfc/calls").value_or(""), c.hal_calls);
}

// The result and the stored value have to agree: 1 and 1 for a pass, 2 and 2 for a failure.
const std::string kPass = "result 1 stored 1";
const std::string kFail = "result 2 stored 2";

// The cases go from tags that are read, through failures in the HAL session, to failures of the
// driver check. The names become part of the test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tags, Nfc,
    ::testing::Values(
        NfcCase{"a_type_4_tag", kWorking, tag(2, 4), false, "F/W version: 2.1.300", kPass,
                kDriverChecked, kHalRead},
        NfcCase{"a_type_1_tag", kWorking, tag(1, 1), false, "tag: Type 1 Tag.", kPass,
                kDriverChecked, kHalRead},
        NfcCase{"a_type_2_tag", kWorking, tag(1, 2), false, "tag: Type 2 Tag.", kPass,
                kDriverChecked, kHalRead},
        NfcCase{"a_tag_of_an_unknown_kind_passes", kWorking, tag(3, 5), false, "tag: Unknow tag",
                kPass, kDriverChecked, kHalRead},
        NfcCase{"short_data_is_an_unknown_tag", kWorking, "tag 61 05 01\n", false,
                "tag: Unknow tag", kPass, kDriverChecked, kHalRead},
        NfcCase{"the_fail_key_while_polling", kWorking, "", true, "tag: manual exist", kFail,
                kDriverChecked, kHalRead},
        NfcCase{"a_controller_that_reset_itself_while_opening", kWorking,
                "open reset\n" + tag(2, 4), false, "tag: Type 4 Tag.", kPass, kDriverChecked,
                "open\nwrite 20 01 00\n" + kInit + kPolled + "close\ncommon_close\n"},
        NfcCase{"a_bad_reset_response_while_opening", kWorking,
                "open reset\nanswer 2000 40 00 03 01 10 01\n", false,
                "HAL reported error reset response!", kFail, kDriverChecked,
                "open\nclose\ncommon_close\n"},
        NfcCase{"the_open_fails", kWorking, "open 3\n", false, "check_nfc_hal: open device failed",
                kFail, kDriverChecked, "open\nclose\ncommon_close\n"},
        NfcCase{"a_bad_reset_response", kWorking, "answer 2000 40 00 03 05 10 01\n", false,
                "failed to reset nfc device.", kFail, kDriverChecked,
                "open\nwrite 20 00 01 01\nclose\ncommon_close\n"},
        NfcCase{"the_post_init_event_fails", kWorking, "post_init 1\n", false,
                "notify device timeout", kFail, kDriverChecked,
                "open\nwrite 20 00 01 01\nwrite 20 01 00\n" + kInit + "close\ncommon_close\n"},
        NfcCase{"the_discover_map_is_refused", kWorking, "answer 2100 41 00 01 03\n", false,
                "discover map failed.", kFail, kDriverChecked,
                "open\nwrite 20 00 01 01\nwrite 20 01 00\n" + kInit +
                    "write 21 00 07 02 04 03 02 05 03 03\nclose\ncommon_close\n"},
        NfcCase{"no_hal_module", kWorking, std::nullopt, false, "get module error", kFail,
                kDriverChecked, ""},
        // The driver check fails: the HAL is never loaded.
        NfcCase{"a_controller_without_firmware",
                {"nfc"},
                tag(2, 4),
                false,
                "nfc driver check error",
                kFail,
                "open\nmode 2\nwrite 00 01 00 00\nmode 1\nrequest 0x40045302\n"
                "request 0x40045303\nwrite 20 00 01 01\nclose\n",
                ""},
        NfcCase{"a_refused_mode_fails_whatever_its_error",
                {"nfc", "mode_error 5"},
                tag(2, 4),
                false,
                "check_nfc: failed, error=-5",
                kFail,
                "open\nmode 2 failed\nclose\n",
                ""},
        NfcCase{"bad_bootloader_information",
                {"nfc", "firmware 2 1 300", "bootloader 81 00 0e 00 80 0 0 0 0 0 0 0 0 0 0 0 0 0"},
                tag(2, 4),
                false,
                "bootloader info validation error = 4",
                kFail,
                "open\nmode 2\nwrite 00 01 00 00\nclose\n",
                ""},
        NfcCase{
            "no_driver_node", {}, tag(2, 4), false, "Failed to open device driver", kFail, "", ""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
