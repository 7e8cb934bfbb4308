// The audio tests of the real korvanel: the audio service's end of the audio test pipe, the
// modem's AT channel for the audio loop, the FM driver's requests, the headset's switch
// node and key device, the voice wake-up DSP and the mixer, each recording what it got.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "devices/node.hpp"
#include "phone_app.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Gives one entry per line and none for a final newline, so a file without any lines yet compares
// equal to an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A sysfs node changes in place, as the driver's does (the program keeps it open).
void set_node(const phone::Root& root, const std::string& path, const std::string& value) {
    // The directories are created on first use, so a test can set a node that its root does not
    // have yet.
    fs::create_directories(root.host(path).parent_path());
    // The temporary stream closes at the end of the statement, which flushes the value before the
    // next step. No newline is added; the caller supplies one if it wants it.
    std::ofstream(root.host(path), std::ios::trunc) << value;
}

// A phone whose board list holds the one audio case, with the W modem of one SIM (every
// command answered "OK") and, when asked, the audio service reading the audio test pipe.
struct AudioPhone {
    // Comes first and is therefore destroyed last, after the modem and the audio process that were
    // started in its root.
    Phone p{240, 320};
    std::unique_ptr<phone::SimulatedModem> modem;
    std::optional<phone::Process> audio;

    // Sets up all that the program will look for before a test opens the board item. With pipe
    // false no reader is started, so nothing creates a record of audio commands.
    AudioPhone(int case_id, bool pipe, const std::vector<std::string>& extra_channels = {}) {
        p.root.set_property("ro.modem.w.count", "1");
        std::vector<std::string> args{"--at-ttys", p.root.host("/dev/stty_w").string()};
        // Each extra channel appears as /dev/name in the phone. What the program writes to it can
        // be read back from /modem/name.rx.
        for (const auto& c : extra_channels) {
            args.push_back("--channel");
            args.push_back(c + "=" + p.root.host("/dev/" + c).string());
        }
        // One rule for the channel stty_w1: whatever ends in a carriage return is answered with OK
        // between line ends. The doubled backslashes keep the escapes as text for the modem to
        // interpret.
        modem = std::make_unique<phone::SimulatedModem>(
            p.root, args,
            std::vector<std::pair<std::string, std::string>>{{"stty_w1", "\\r\t\\r\\nOK\\r\\n\n"}});
        fs::create_directories(p.root.host("/dev/pipe"));
        fs::create_directories(p.root.host("/data/local/media"));
        fs::create_directories(p.root.host("/data/misc/audio"));
        if (pipe) {
            // The reader has to be up before the program opens the pipe, hence the wait for its
            // ready line. Inside a constructor only the non-fatal check can be used.
            audio.emplace(p.root, std::vector<std::string>{phone::program("audio-pipe").string(),
                                                           "/dev/pipe/mmi.audio.ctrl",
                                                           "/data/misc/audio/commands"});
            EXPECT_TRUE(audio->wait_out_line("audio-pipe: ready"));
        }
        // The case under test is the only one on the board list, so the tests open item 0 whatever
        // its id is.
        p.enable_cases({{3, 0}, {case_id, 1}});
    }
    std::vector<std::string> commands() { return lines_of(p.file("/data/misc/audio/commands")); }
    std::string at() { return p.root.read_file("/modem/stty_w1.rx").value_or(""); }
    // The AT commands after the start-up's.
    std::string loop_commands() {
        // Cuts off what the start-up sent, so the expected strings begin with the first loop
        // command. Without one the result is empty.
        std::string rx = at();
        size_t at = rx.find("AT+QXVLOOP");
        return at == std::string::npos ? "" : rx.substr(at);
    }
    // Counts the prompts answered so far. Each answer waits for the next one, so a key is not
    // pressed before the program asks for it.
    size_t prompts = 0;
    void answer(int key) {
        // A fatal check returns from this function only, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(p.prompt(++prompts, 20s));
        p.press(key);
    }
};

struct LoopCase {
    const char* what;
    // The result is the number kept for the case: 1 when it passed and 2 when it failed.
    int case_id, row, key, result;
    std::string commands;
};

// Lets the test library print the case by its name when a check fails.
std::ostream& operator<<(std::ostream& os, const LoopCase& c) { return os << c.what; }

class Loopback : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loopback, SendsTheLoopCommandsOnSimOnesChannel) {
    const LoopCase& c = GetParam();
    AudioPhone a(c.case_id, false);
    ASSERT_NO_FATAL_FAILURE(a.p.open_board_item(0));
    ASSERT_NO_FATAL_FAILURE(a.answer(c.key));
    // Leaving the menu comes before the commands are compared, because the command that ends the
    // loop follows the tester's answer.
    EXPECT_EQ(a.p.leave_board_menu(0, c.case_id), c.result);
    EXPECT_EQ(a.loop_commands(), c.commands);
}

// The commands shared by the cases, each ended by a carriage return. The string has no separators
// beyond that, as it is compared with the raw bytes the modem received.
const std::string kLoopStart = "AT+QXVLOOP=0,0,0,0,0,0\rAT+QXVLOOP=1,1,8,2,3,0\r";

// The key decides only the result: the pass and the failure of the main case expect identical
// commands. The assis case differs from them in the last figure of its third command and in the
// second figure of its closing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Loopback,
    ::testing::Values(LoopCase{"main_passes", 9, 0, KEY_VOLUMEDOWN, 1,
                               kLoopStart + "AT+QXVLOOP=4,,,,,,2,1\rAT+QXVLOOP=0,1,8,2,3,0\r"},
                      LoopCase{"main_fails", 9, 0, KEY_POWER, 2,
                               kLoopStart + "AT+QXVLOOP=4,,,,,,2,1\rAT+QXVLOOP=0,1,8,2,3,0\r"},
                      LoopCase{"assis_passes", 10, 0, KEY_VOLUMEDOWN, 1,
                               kLoopStart + "AT+QXVLOOP=4,,,,,,2,2\rAT+QXVLOOP=0,3,8,2,3,0\r"}),
    [](const auto& info) { return std::string(info.param.what); });

// One command, sent as a single line. The comparison is exact, down to the order of the parts and
// the final semicolon.
const std::string kReceiverOn =
    "out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;"
    "filepath=/system/media/engtest_sample.pcm;";

class Receiver : public ::testing::TestWithParam<int> {};

TEST_P(Receiver, PlaysThroughTheAudioPipeUntilTheAnswer) {
    AudioPhone a(12, true);
    ASSERT_NO_FATAL_FAILURE(a.p.open_board_item(0));
    // Playing has to start before any key is pressed, so this waits for the first command and only
    // then answers the prompt.
    ASSERT_TRUE(phone::wait_until([&] { return a.commands().size() == 1; }));
    EXPECT_EQ(a.commands()[0], kReceiverOn);
    ASSERT_NO_FATAL_FAILURE(a.answer(GetParam()));
    EXPECT_EQ(a.p.leave_board_menu(0, 12), GetParam() == KEY_POWER ? 2 : 1);
    // Whichever key was pressed, one command switches the output off again, and there are no
    // others in between.
    EXPECT_EQ(a.commands(), (std::vector<std::string>{kReceiverOn, "out_devices_test=0"}));
}

INSTANTIATE_TEST_SUITE_P(Keys, Receiver, ::testing::Values(KEY_VOLUMEDOWN, KEY_POWER));

TEST(Receiver, WithoutThePipeTheFallBackFileHoldsTheLastCommandAlone) {
    AudioPhone a(12, false);
    // Filled with 300 characters, more than either command has. Any of them left over would show
    // that the file was not emptied before writing.
    a.p.root.write_file("/data/local/media/mmi.audio.ctrl", std::string(300, '#'));
    ASSERT_NO_FATAL_FAILURE(a.p.open_board_item(0));
    ASSERT_TRUE(phone::wait_until(
        [&] { return a.p.file("/data/local/media/mmi.audio.ctrl") == kReceiverOn; }));
    ASSERT_NO_FATAL_FAILURE(a.answer(KEY_VOLUMEDOWN));
    EXPECT_EQ(a.p.leave_board_menu(0, 12), 1);
    // The second command is much shorter than the first, so an exact match also shows that the
    // file was emptied again between the two.
    EXPECT_EQ(a.p.file("/data/local/media/mmi.audio.ctrl"), "out_devices_test=0");
}

// The FM radio with a headset by the switch node.
struct FmCase {
    const char* what;
    std::vector<std::string> driver;  // the description's answer lines
    // 1 for a pass and 2 for a failure. It also selects the log line the test waits for.
    int result;
    // All requests the driver recorded, in order: the request's number and then the bytes handed
    // over.
    std::vector<std::string> requests;
};

std::ostream& operator<<(std::ostream& os, const FmCase& c) { return os << c.what; }

// The device is an empty file with a description beside it. The lines in answers tell the
// simulated driver what to return, and a request without a line there, such as a missing seek,
// fails.
void add_fm(AudioPhone& a, const std::vector<std::string>& answers) {
    a.p.root.write_file("/dev/fm", "");
    std::vector<std::string> lines{"fm"};
    lines.insert(lines.end(), answers.begin(), answers.end());
    phone::write_device_description(a.p.root.host("/dev/fm"), lines);
}

class FmTest : public ::testing::TestWithParam<FmCase> {};

TEST_P(FmTest, PassesOnAStrengthUpTo105) {
    const FmCase& c = GetParam();
    AudioPhone a(18, false);
    add_fm(a, c.driver);
    // The headset starts unplugged, and the node exists before the program opens it.
    set_node(a.p.root, "/sys/class/switch/h2w/state", "0\n");
    ASSERT_NO_FATAL_FAILURE(a.p.open_board_item(0));
    ASSERT_TRUE(a.p.prompt(1));
    // No pass before the headset is in: the key is not taken, and the result is the radio's.
    a.p.press(KEY_VOLUMEDOWN);
    // No request file at all: the radio has not even been powered up while the headset is out.
    EXPECT_FALSE(a.p.root.read_file("/data/misc/fm/requests").has_value());
    set_node(a.p.root, "/sys/class/switch/h2w/state", "1\n");
    // The program answers its own prompt from the measured strength, so no key is sent here. The
    // log names the key it chose, one for a pass and another for a failure.
    ASSERT_TRUE(
        a.p.app->wait_line(c.result == 1 ? "mmitest keyVD solved" : "mmitest keyP solved", 20s));
    EXPECT_EQ(a.p.leave_board_menu(0, 18), c.result);
    EXPECT_EQ(lines_of(a.p.file("/data/misc/fm/requests")), c.requests);
}

// The bytes are in memory order, low byte first. In the tuning requests below f903 is 0x03f9, the
// 1017 that the seek returned, and be03 is 0x03be for 958.
const std::string kUp = "c004f500 000101006b030000";
const std::string kSeek = "c004f503 0001010001046b03";
const std::string kDown = "c004f501 0000000000000000";

// The pair 105 and 106 pins the limit. An unreadable strength fails after the same requests. A
// failed seek skips tuning and measuring but still powers down, whereas a refused power-up ends
// the sequence with that one request.
INSTANTIATE_TEST_SUITE_P(
    Strengths, FmTest,
    ::testing::Values(
        FmCase{"strength_105_passes",
               {"seek 1017", "rssi 105"},
               1,
               {kUp, kSeek, "c004f502 00010100f9030000", "c004f507 0000000000000000", kDown}},
        FmCase{"strength_106_fails",
               {"seek 1017", "rssi 106"},
               2,
               {kUp, kSeek, "c004f502 00010100f9030000", "c004f507 0000000000000000", kDown}},
        FmCase{"no_strength_fails",
               {"seek 958", "rssi fail"},
               2,
               {kUp, kSeek, "c004f502 00010100be030000", "c004f507 0000000000000000", kDown}},
        FmCase{"a_failed_seek_never_tunes", {"rssi 50"}, 2, {kUp, kSeek, kDown}},
        FmCase{"power_up_refused", {"powerup fail", "seek 1017", "rssi 50"}, 2, {kUp}}),
    [](const auto& info) { return std::string(info.param.what); });

// The headset by its switch node and its key device: three key changes pass.
TEST(Headset, ThreeKeyChangesOnAHeadsetWithMicrophonePass) {
    AudioPhone a(13, false);
    // The key device is there before the board item is opened, so the program can find it when the
    // case starts.
    phone::InputDevice headset(a.p.root.dir(), "event1");
    headset.describe("headset-keyboard");
    set_node(a.p.root, "/sys/class/switch/h2w/state", "1");
    ASSERT_NO_FATAL_FAILURE(a.p.open_board_item(0));
    // The log line shows that the headset was taken as one with a microphone. The test without a
    // microphone expects indevice:1 in the same place.
    ASSERT_TRUE(a.p.app->wait_line("mmitest:outdevice:4,indevice:4", 20s));
    ASSERT_TRUE(a.p.prompt(1));
    // Press, release and press make the three changes. The report after each closes the event
    // packet, so they arrive as three separate events.
    for (int value : {1, 0, 1}) {
        ASSERT_TRUE(headset.send(EV_KEY, 226, value));
        ASSERT_TRUE(headset.send(EV_SYN, SYN_REPORT, 0));
    }
    // The test sends no volume or power key: the third change on the headset ends the case by
    // itself.
    EXPECT_EQ(a.p.leave_board_menu(0, 13), 1);
    EXPECT_EQ(a.loop_commands(),
              "AT+QXVLOOP=1,2,8,2,3,0\rAT+QXVLOOP=4,,,,,,4,4\rAT+QXVLOOP=0,2,8,2,3,0\r");
}

// The headset by the configured jack and key devices' events (no switch node): the
// configuration names both, and the key device is there.
std::unique_ptr<phone::InputDevice> headset_by_events(AudioPhone& a) {
    // Appends to the configuration by writing the old contents and the new lines together. This
    // has to be done before the board item is opened.
    a.p.root.write_file("/system/etc/PCBA.conf", a.p.file("/system/etc/PCBA.conf") +
                                                     "sensor\tHde\tzelkphone-Jack\n"
                                                     "sensor\tHdk\theadset-keyboard\n");
    // Handed to the caller because the device has to exist for as long as the test runs. Dropping
    // the pointer would end it early.
    auto keys = std::make_unique<phone::InputDevice>(a.p.root.dir(), "event1");
    keys->describe("headset-keyboard");
    return keys;
}

TEST(Headset, ByEventsAHeadsetWithoutMicrophoneUsesTheSpeakerLoop) {
    AudioPhone a(13, false);
    auto keys = headset_by_events(a);
    // The jack gets a number of its own, next to the key device on event1. The program tells them
    // apart by the names in the configuration.
    phone::InputDevice jack(a.p.root.dir(), "event2");
    jack.describe("zelkphone-Jack");
    ASSERT_NO_FATAL_FAILURE(a.p.open_board_item(0));
    ASSERT_TRUE(a.p.app->wait_line("HED_DEV_NAME = zelkphone-Jack", 20s));
    ASSERT_TRUE(a.p.prompt(1));
    // "Please Reinsert the Headset!": both devices are open.
    ASSERT_TRUE(a.p.wait_screen(
        [&](const Screen& s) { return s.count_near(0, a.p.title(), a.p.w, a.p.h, kRed) > 40; }));
    // Headphones in and, with switch 4, no microphone. Both go out under one report, so the
    // program sees the complete state and not a headset of unknown kind in between.
    ASSERT_TRUE(jack.send(EV_SW, SW_HEADPHONE_INSERT, 1));
    ASSERT_TRUE(jack.send(EV_SW, 4, 0));
    ASSERT_TRUE(jack.send(EV_SYN, SYN_REPORT, 0));
    ASSERT_TRUE(a.p.app->wait_line("mmitest:outdevice:4,indevice:1", 20s));
    for (int value : {1, 0, 1}) {
        ASSERT_TRUE(keys->send(EV_KEY, 226, value));
        ASSERT_TRUE(keys->send(EV_SYN, SYN_REPORT, 0));
    }
    EXPECT_EQ(a.p.leave_board_menu(0, 13), 1);
    // Compared with the headset that has a microphone, 1 takes the place of 2 in the first and
    // last command, and the middle one ends in 4,1 and not 4,4.
    EXPECT_EQ(a.loop_commands(),
              "AT+QXVLOOP=1,1,8,2,3,0\rAT+QXVLOOP=4,,,,,,4,1\rAT+QXVLOOP=0,1,8,2,3,0\r");
}

TEST(Headset, AMissingJackDeviceFails) {
    AudioPhone a(13, false);
    // Configures both names but creates the key device alone, so the jack cannot be found.
    auto keys = headset_by_events(a);
    ASSERT_NO_FATAL_FAILURE(a.p.open_board_item(0));
    // The failure comes without any key from the tester, and the log shows the program choosing
    // the failing answer itself.
    ASSERT_TRUE(a.p.app->wait_line("mmitest keyP solved", 20s));
    EXPECT_EQ(a.p.leave_board_menu(0, 13), 2);
}

// The sound trigger: the DSP is a channel of the simulated modem (its writes recorded, a
// wake-up byte sent through its FIFO).
struct TriggerPhone : AudioPhone {
    // Asks for the audio pipe and adds the DSP as an extra channel. The base is complete before
    // this body runs, so p can be used here.
    TriggerPhone() : AudioPhone(46, true, {"rt5512"}) {
        fs::create_directories(p.root.host("/system/etc/korvanel"));
        // The controls the simulated mixer card offers. Only the second is expected to be touched.
        p.root.write_file("/data/misc/mixer/card0", "speaker volume\nmicbias2 power\n");
    }
    // Everything written to the DSP so far, without separators, so control characters and firmware
    // form one string.
    std::string dsp() { return p.root.read_file("/modem/rt5512.rx").value_or(""); }
};

TEST(SoundTrigger, AWakeUpPassesAndEverythingIsSwitchedOffAgain) {
    TriggerPhone t;
    t.p.root.write_file("/system/etc/korvanel/SMicTD1.dat", "FIRMWARE\x01\x02");
    ASSERT_NO_FATAL_FAILURE(t.p.open_board_item(0));
    ASSERT_NO_FATAL_FAILURE(t.answer(107));  // the virtual next-page key: "Start"
    // Waits until 0, the firmware and 1 have gone out, so the wake-up byte is not sent to a DSP
    // that is not listening yet. The literal is split because \x02 followed by 1 would be read as
    // one longer escape.
    ASSERT_TRUE(phone::wait_until([&] {
        return t.dsp() ==
               "0FIRMWARE\x01\x02"
               "1";
    }));
    ASSERT_TRUE(t.p.prompt(2));
    {
        // Closing the stream at the end of the block flushes the byte. Left open, it could stay in
        // the buffer while the test waits.
        std::ofstream fifo(t.p.root.host("/modem/rt5512.tx"), std::ios::binary);
        fifo.put('\x01');
    }
    ASSERT_TRUE(t.p.app->wait_line("soundtrigger:wake up happened", 20s));
    EXPECT_EQ(t.p.leave_board_menu(0, 46), 1);
    // Read after the case has ended: one more 0 follows the 1, so the DSP is switched off again.
    EXPECT_EQ(t.dsp(),
              "0FIRMWARE\x01\x02"
              "10");
    // The microphone supply is switched on and off within one opening of the card, and the speaker
    // volume is left alone.
    EXPECT_EQ(lines_of(t.p.file("/data/misc/mixer/record")),
              (std::vector<std::string>{"open 0", "get micbias2 power", "set micbias2 power 0 1",
                                        "set micbias2 power 0 0", "close 0"}));
    // The sound runs only as long as the case: one command starts it and one ends it.
    EXPECT_EQ(t.commands(),
              (std::vector<std::string>{"out_devices_test=1;test_stream_route=0x1;samplerate=48000;"
                                        "channels=2;filepath=/system/etc/korvanel/sleep.pcm;",
                                        "out_devices_test=0"}));
}

TEST(SoundTrigger, AnAnswerBeforeAnyWakeUpEndsTheListener) {
    TriggerPhone t;
    t.p.root.write_file("/system/etc/korvanel/SMicTD1.dat", "FW");
    ASSERT_NO_FATAL_FAILURE(t.p.open_board_item(0));
    ASSERT_NO_FATAL_FAILURE(t.answer(107));
    ASSERT_NO_FATAL_FAILURE(t.answer(KEY_POWER));  // the listener waits on a silent DSP
    EXPECT_EQ(t.p.leave_board_menu(0, 46), 2);
    // Without a wake-up the DSP still gets its closing 0, so ending early leaves it in the same
    // state as a pass.
    EXPECT_EQ(t.dsp(), "0FW10");
}

TEST(SoundTrigger, WithoutFirmwareItFailsAtOnce) {
    TriggerPhone t;
    ASSERT_NO_FATAL_FAILURE(t.p.open_board_item(0));
    // Two zeros with nothing between them: with no firmware file there is nothing to load and the
    // 1 that starts listening is not sent.
    ASSERT_TRUE(phone::wait_until([&] { return t.dsp() == "00"; }));
    EXPECT_EQ(t.p.leave_board_menu(0, 46), 2);
    // The case gives up before any sound is started and before it waits for a key, so neither an
    // audio command nor the log line of that wait may appear.
    EXPECT_TRUE(t.commands().empty());
    EXPECT_EQ(t.p.app->count_lines("mmitest waite key"), 0u);
}

}  // namespace
