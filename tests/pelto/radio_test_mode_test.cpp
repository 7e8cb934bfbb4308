// The radio test mode through the real pelto: Wi-Fi sub-commands in AT frames give the
// exact calls of the Wi-Fi test tool and the answers parsed from its result file;
// Bluetooth and GPS sub-commands reach their test libraries. The Bluetooth qualification
// bridge of the connectivity instance passes bytes both ways.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.hpp"

using namespace phone;
using namespace pelto_test;
namespace fs = std::filesystem;

namespace {

// One command and its reply. The text has no CR, which the test adds, and the answer is just the
// middle frame's text, since at_answer puts the acknowledgement and the final OK around it. An
// empty answer still stands for a frame, one without data.
struct Step {
    Bytes text;
    Bytes answer;
};

// One run of pelto from start to end: what is prepared beforehand, what is sent, and what the tool
// logs must hold afterwards.
struct RadioCase {
    const char* label;
    const char* chip;                         // "ro.wcn.hardware.product"
    // Each key becomes a file name in that folder. The part after the dot is the tool's
    // sub-command, so output.get_rate belongs to the call "wlan0 get_rate".
    std::map<std::string, std::string> tool;  // /data/misc/sorvek/NAME: outputs, statuses
    // The steps share one pelto process, so each depends on those before it. After TXMODE,0, for
    // example, the next TX,1,0,0 is refused.
    std::vector<Step> steps;
    // This is the complete log in order, so it also proves what was not called. Sending TX,1,1,100
    // twice must leave a single set_tx_count and tx_start, and a refused command must leave no
    // line at all.
    std::string calls;         // the Wi-Fi test tool's argument vectors
    // Left empty, it demands that no module tool ran.
    std::string modules = "";  // the driver module tools' calls
};
void PrintTo(const RadioCase& c, std::ostream* os) { *os << c.label; }

class RadioTestMode : public ::testing::TestWithParam<RadioCase> {};

// The result sits between "ret: " and ":end". Status 0 lets the start succeed; the case
// EutStartFails puts 3 in its place and expects an error, with the mode still reported as 0.
const std::pair<const std::string, std::string> kStarts{"output.start", "ret: status 0:end\n"};
const std::pair<const std::string, std::string> kStops{"output.stop", "ret: status 0:end\n"};

// Prepares the phone, plays the steps one after another against the PC channel, and compares the
// two logs at the end. The expected frames carry sequence number 0 although the requests carry 4.
TEST_P(RadioTestMode, ToolCallsAndAnswers) {
    const RadioCase& c = GetParam();
    // PeltoPhone runs this function before it starts the modem and pelto, so the tools, the chip
    // name and the canned outputs are in place when pelto comes up.
    PeltoPhone phone(true, [&](const Root& root) {
        fs::create_symlink(program("sorvek"), root.host("/system/bin/sorvek"));
        for (const char* tool : {"rmmod", "insmod"})
            fs::create_symlink(program("phone-tool"), root.host("/system/bin") / tool);
        root.set_property("ro.wcn.hardware.product", c.chip);
        fs::create_directories(root.host("/data/misc/sorvek"));
        for (const auto& [name, content] : c.tool)
            root.write_file("/data/misc/sorvek/" + name, content);
    });
    // Stops here if pelto is not up, as each step would otherwise wait out its read deadline.
    ASSERT_TRUE(phone.ready);
    for (const Step& s : c.steps) {
        // Adds the command to any failure message, since the steps of a case share the same check.
        SCOPED_TRACE(s.text);
        phone.pc_write(frame(message(4, 0x68, 0, s.text + "\r")));
        const Bytes pc = at_answer(s.answer);
        // Reading asks for exactly the expected size, so a short reply fails after the deadline.
        // Surplus bytes fail this step if they are already queued, or else show up at the front of
        // the next step's reply.
        EXPECT_EQ(phone.pc_diag.read(pc.size()), pc);
    }
    // A log that was not created counts as empty, which is what the cases without any tool call
    // expect.
    EXPECT_EQ(phone.root.read_file("/data/misc/sorvek/calls.log").value_or(""), c.calls);
    EXPECT_EQ(phone.root.read_file("/data/misc/tools.log").value_or(""), c.modules);
}

// Switches the test mode on. It opens the cases that need the mode, because other settings and
// queries are refused before it, as EverythingButEutNeedsEutMode shows.
const char* kOn = "AT+QXWIFITEST=EUT,1";
// Switching on reloads the driver, removal first. The pair is expected even when the start then
// fails, and just once when the mode is switched on twice. Switching off adds one more rmmod,
// which TransmitReceiveAndStop appends.
const char* kModules = "rmmod zelkwl_ng.ko\ninsmod /lib/modules/zelkwl_ng.ko\n";
const Bytes kWifiOk = "+QXWIFITEST:OK";
// The same text answers a value out of range, a command in the wrong mode and a failing tool, so
// the call log is what tells these apart: a failing getter appears there, a refused value does
// not.
const Bytes kWifiErr = "+QXWIFITEST:ERR=error";

// The chip name decides the calls. On quellin3 the start is followed by "set_channel 1 1", on the
// other chips by "set_channel 1". A channel name turns into two numbers: 36-5190MHz(n/ac40H) gives
// 36 38 and 161-5775MHz(ac80L) gives 161 155, while the plain number 6 is passed alone. Rates go
// out as a code on quellin, 65 for MCS-7, but as a table row on quellin3, 50 for VHT_MCS9_2SS.
// Limits are tested from both sides: power level 2127 passes and 2128 is refused.
INSTANTIATE_TEST_SUITE_P(
    Wifi, RadioTestMode,
    ::testing::Values(
        RadioCase{
            "ChannelAfterEutOnNamedChip",
            "quellin3",
            {kStarts, {"output.get_channel", "x\nret: primary_channel:1,center_channel:1:end\n"}},
            {{kOn, kWifiOk}, {"AT+QXWIFITEST=CH?", "+QXWIFITEST:CH=1-2412MHz(bgn)"}},
            "wlan0 start\nwlan0 set_channel 1 1\nwlan0 get_channel\n",
            kModules},
        RadioCase{
            "ChannelUnknownToTheTable",
            "quellin3",
            {kStarts, {"output.get_channel", "ret: primary_channel:2,center_channel:9:end\n"}},
            {{kOn, kWifiOk}, {"AT+QXWIFITEST=CH?", "+QXWIFITEST:CH=null"}},
            "wlan0 start\nwlan0 set_channel 1 1\nwlan0 get_channel\n",
            kModules},
        RadioCase{"ChannelByNameOrNumber",
                  "quellin3",
                  {kStarts},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=CH,36-5190MHz(n/ac40H)", kWifiOk},
                   {"AT+QXWIFITEST=CH,161-5775MHz(ac80L)", kWifiOk},
                   {"AT+QXWIFITEST=CH,6", kWifiOk},
                   {"AT+QXWIFITEST=CH,15", kWifiErr},
                   {"AT+QXWIFITEST=CH,36-5190MHz", kWifiErr}},
                  "wlan0 start\nwlan0 set_channel 1 1\nwlan0 set_channel 36 38\n"
                  "wlan0 set_channel 161 155\nwlan0 set_channel 6\n",
                  kModules},
        RadioCase{"ChannelNumberOnOtherChips",
                  "kw7730",
                  {kStarts},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=CH?", "+QXWIFITEST:CH=1"},
                   {"AT+QXWIFITEST=CH,11", kWifiOk},
                   {"AT+QXWIFITEST=CH?", "+QXWIFITEST:CH=11"}},
                  "wlan0 start\nwlan0 set_channel 1\nwlan0 set_channel 11\n",
                  kModules},
        RadioCase{"RateByItsCode",
                  "quellin",
                  {kStarts, {"output.get_rate", "ret: 65:end\n"}},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=RATE,MCS-7", kWifiOk},
                   {"AT+QXWIFITEST=RATE?", "+QXWIFITEST:RATE=MCS-7"},
                   {"AT+QXWIFITEST=RATE,VHT_MCS0_1SS", kWifiErr}},
                  "wlan0 start\nwlan0 set_channel 1\nwlan0 set_rate 65\nwlan0 get_rate\n",
                  kModules},
        RadioCase{"RateByItsRowOnNamedChip",
                  "quellin3",
                  {kStarts, {"output.get_rate", "ret: 99:end\n"}},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=RATE,VHT_MCS9_2SS", kWifiOk},
                   {"AT+QXWIFITEST=RATE?", "+QXWIFITEST:RATE=null"}},
                  "wlan0 start\nwlan0 set_channel 1 1\nwlan0 set_rate 50\nwlan0 get_rate\n",
                  kModules},
        RadioCase{"EverythingButEutNeedsEutMode",
                  "quellin3",
                  {},
                  {{"AT+QXWIFITEST=CH?", kWifiErr},
                   {"AT+QXWIFITEST=RATE,MCS-7", kWifiErr},
                   {"AT+QXWIFITEST=TX?", kWifiErr},
                   {"AT+QXWIFITEST=EUT?", "+QXWIFITEST:EUT=0"}},
                  ""},
        RadioCase{"EutStartFails",
                  "quellin3",
                  {{"output.start", "ret: status 3:end\n"}},
                  {{kOn, kWifiErr}, {"AT+QXWIFITEST=EUT?", "+QXWIFITEST:EUT=0"}},
                  "wlan0 start\n",
                  kModules},
        RadioCase{"EutOnTwiceStartsOnce",
                  "quellin3",
                  {kStarts},
                  {{kOn, kWifiOk}, {kOn, kWifiOk}, {"AT+QXWIFITEST=EUT?", "+QXWIFITEST:EUT=1"}},
                  "wlan0 start\nwlan0 set_channel 1 1\n",
                  kModules},
        RadioCase{"TransmitCountMustBePositiveInModeOne",
                  "quellin3",
                  {kStarts},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=TX,1,1,0", kWifiErr},
                   {"AT+QXWIFITEST=TX?", "+QXWIFITEST:TX=0"}},
                  "wlan0 start\nwlan0 set_channel 1 1\n",
                  kModules},
        RadioCase{"TransmitReceiveAndStop",
                  "quellin3",
                  {kStarts, kStops},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=TX,1,1,100", kWifiOk},
                   {"AT+QXWIFITEST=TX,1,1,100", kWifiOk},
                   {"AT+QXWIFITEST=TX?", "+QXWIFITEST:TX=1"},
                   {"AT+QXWIFITEST=RX,1", kWifiErr},
                   {"AT+QXWIFITEST=EUT,0", kWifiOk},
                   {"AT+QXWIFITEST=EUT?", "+QXWIFITEST:EUT=0"}},
                  "wlan0 start\nwlan0 set_channel 1 1\nwlan0 set_tx_count 100\nwlan0 tx_start\n"
                  "wlan0 tx_stop\nwlan0 stop\n",
                  std::string(kModules) + "rmmod zelkwl_ng.ko\n"},
        RadioCase{"ReceiveThenPacketCount",
                  "quellin3",
                  {kStarts,
                   {"output.get_rx_ok",
                    "ret: reg value: rx_end_count=10 rx_err_end_count=2 fcs_fail_count=1 :end\n"}},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=RX,1", kWifiOk},
                   {"AT+QXWIFITEST=TX,1,0,0", kWifiErr},
                   {"AT+QXWIFITEST=RXPACKCOUNT?", "+QXWIFITEST:RXPACKCOUNT=10,2,1"},
                   {"AT+QXWIFITEST=RX?", "+QXWIFITEST:RX=1"},
                   {"AT+QXWIFITEST=RX,0", kWifiOk}},
                  "wlan0 start\nwlan0 set_channel 1 1\nwlan0 rx_start\nwlan0 get_rx_ok\n"
                  "wlan0 rx_stop\n",
                  kModules},
        RadioCase{"SineWaveRefusesTransmit",
                  "quellin3",
                  {kStarts, {"output.get_tx_mode", "ret: 0:end\n"}},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=TXMODE,0", kWifiOk},
                   {"AT+QXWIFITEST=TX,1,0,0", kWifiErr},
                   {"AT+QXWIFITEST=TXMODE?", "+QXWIFITEST:TXMODE=0"},
                   {"AT+QXWIFITEST=TXMODE,2", kWifiOk},
                   {"AT+QXWIFITEST=TXMODE,4", kWifiErr}},
                  "wlan0 start\nwlan0 set_channel 1 1\nwlan0 sin_wave\nwlan0 get_tx_mode\n"
                  "wlan0 set_tx_mode 2\n",
                  kModules},
        RadioCase{"PowerLevels",
                  "quellin3",
                  {kStarts, {"output.get_tx_power", "ret: level_a:12,level_b:14:end\n"}},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=TXPWRLV?", "+QXWIFITEST:TXPWRLV=12,14"},
                   {"AT+QXWIFITEST=TXPWRLV,2127", kWifiOk},
                   {"AT+QXWIFITEST=TXPWRLV,2128", kWifiErr},
                   {"AT+QXWIFITEST=TXGAININDEX,7", kWifiOk},
                   {"AT+QXWIFITEST=TXGAININDEX?", "+QXWIFITEST:TXGAININDEX=7"}},
                  "wlan0 start\nwlan0 set_channel 1 1\nwlan0 get_tx_power\n"
                  "wlan0 set_tx_power 2127\nwlan0 set_tx_power 7\n",
                  kModules},
        RadioCase{"SettingsByChipKind",
                  "quellin3",
                  {kStarts, {"output.get_cbw", "ret: 2:end\n"}},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=BAND,1", kWifiErr},
                   {"AT+QXWIFITEST=BW,2", kWifiOk},
                   {"AT+QXWIFITEST=BW?", "+QXWIFITEST:BW=2"},
                   {"AT+QXWIFITEST=BW,4", kWifiErr},
                   {"AT+QXWIFITEST=PKTLEN,65535", kWifiOk},
                   {"AT+QXWIFITEST=GUARDINTERVAL,255", kWifiOk},
                   {"AT+QXWIFITEST=ANT,1", kWifiErr},
                   {"AT+QXWIFITEST=ANT,2", kWifiOk},
                   {"AT+QXWIFITEST=LNA,1", kWifiOk},
                   {"AT+QXWIFITEST=DECODEMODE,1", kWifiOk}},
                  "wlan0 start\nwlan0 set_channel 1 1\nwlan0 set_cbw 2\nwlan0 get_cbw\n"
                  "wlan0 set_pkt_len 65535\nwlan0 set_gi 255\nwlan0 set_chain 2\nwlan0 lna_on\n"
                  "wlan0 set_fec 1\n",
                  kModules},
        RadioCase{"SettingsOnOtherChips",
                  "quellin2",
                  {kStarts},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=BAND,1", kWifiOk},
                   {"AT+QXWIFITEST=BW,2", kWifiOk},
                   {"AT+QXWIFITEST=PKTLEN,1500", kWifiOk},
                   {"AT+QXWIFITEST=GUARDINTERVAL,1", kWifiOk}},
                  "wlan0 start\nwlan0 set_channel 1\nwlan0 set_band 1\nwlan0 set_bandwidth 2\n"
                  "wlan0 set_pkt_length 1500\nwlan0 set_guard_interval 1\n",
                  kModules},
        RadioCase{"GetterFailing",
                  "quellin3",
                  {kStarts, {"status.get_rssi", "1"}, {"output.get_rssi", "ret: -40:end\n"}},
                  {{kOn, kWifiOk}, {"AT+QXWIFITEST=RSSI?", kWifiErr}},
                  "wlan0 start\nwlan0 set_channel 1 1\nwlan0 get_rssi\n",
                  kModules},
        RadioCase{"MacFilter",
                  "quellin3",
                  {kStarts,
                   {"output.get_macfilter", "ret: 1:end\n"},
                   {"output.get_mac", "ret: 00:11:22:33:44:55:end\n"}},
                  {{kOn, kWifiOk},
                   {"AT+QXWIFITEST=MACFILTER,1,\"00:11:22:33:44:55\"", kWifiOk},
                   {"AT+QXWIFITEST=MACFILTER?", "+QXWIFITEST:MACFILTER=1,\"00:11:22:33:44:55\""},
                   {"AT+QXWIFITEST=MACFILTER,1", kWifiErr},
                   {"AT+QXWIFITEST=MACFILTER,0", kWifiOk}},
                  "wlan0 start\nwlan0 set_channel 1 1\nwlan0 set_macfilter 1\n"
                  "wlan0 set_mac 00:11:22:33:44:55\nwlan0 get_macfilter\nwlan0 get_mac\n"
                  "wlan0 set_macfilter 0\n",
                  kModules},
        RadioCase{"WithoutActionOrUnknown",
                  "quellin3",
                  {},
                  {{"AT+QXWIFITEST=MODE", ""},
                   {"AT+QXWIFITEST=CLRRXPACKCOUNT", ""},
                   {"AT+QXWIFITEST=SEARCH", "can not match the at command"},
                   {"AT+QXWIFITEST=PRN,3", "can not match the at command"},
                   {"AT+QXWIFITEST=NOSUCH?", "can not match the at command"}},
                  ""}),
    [](const auto& info) { return std::string(info.param.label); });

// One sub-command that a test library must receive, with the folder in which that library keeps
// its files.
struct LibraryCase {
    const char* label;
    Bytes text;
    const char* dir;  // the test library's folder under /data/misc
    // The recorded text lacks the CR that the test sends after the command, and the line ends in a
    // newline.
    Bytes record;     // its calls.log line
};
void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.label; }
class RadioLibraries : public ::testing::TestWithParam<LibraryCase> {};

// The library's reply is canned and the same in all cases, so the reply alone shows that some
// library answered; the log in the case's own folder shows which one. The reply's trailing newline
// must be gone by the time it reaches the PC.
TEST_P(RadioLibraries, SubCommandReachesItsLibrary) {
    const LibraryCase& c = GetParam();
    PeltoPhone phone(true, [&](const Root& root) {
        root.write_file(std::string("/data/misc/") + c.dir + "/answer", "+LIB:ANSWER=7\n");
    });
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(4, 0x68, 0, c.text + "\r")));
    const Bytes pc = at_answer("+LIB:ANSWER=7");
    EXPECT_EQ(phone.pc_diag.read(pc.size()), pc);
    // The optional itself is compared here, so a missing log fails the test instead of passing for
    // an empty one.
    EXPECT_EQ(phone.root.read_file(std::string("/data/misc/") + c.dir + "/calls.log"), c.record);
}

// Both Bluetooth commands go to the same folder and differ in the number before the text, 0 for
// AT+QXBTTEST and 3 for AT+QXBLETEST. The GPS record has no number.
INSTANTIATE_TEST_SUITE_P(Modules, RadioLibraries,
                         ::testing::Values(LibraryCase{"Bluetooth", "AT+QXBTTEST=EUT,1", "pawsey",
                                                       "0 AT+QXBTTEST=EUT,1\n"},
                                           LibraryCase{"BluetoothLe", "AT+QXBLETEST=TX,1", "pawsey",
                                                       "3 AT+QXBLETEST=TX,1\n"},
                                           LibraryCase{"Gps", "AT+QXGPSTEST=EUT?", "vessen",
                                                       "AT+QXGPSTEST=EUT?\n"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The connectivity instance with the qualification library in the phone's library folder.
struct WcnPhone {
    // Starts pelto without the simulated modem. The constructor does not wait for any output,
    // because the line to wait for depends on whether the library is present; each test waits for
    // its own.
    explicit WcnPhone(bool with_library = true) {
        // Has to come first: it marks USB as DISCONNECTED, and the state written below must
        // replace that.
        prepare_root(root);
        root.set_cmdline("console=ttyS1");
        root.write_file("/sys/class/android_usb/android0/state", "CONFIGURED\n");
        root.set_property("ro.modem.wcn.diag", "/dev/slog_wcn");
        if (with_library) fs::copy_file(VINNET_PATH, root.host("/system/lib/libvinnet.so"));
        Options options;
        // The library is looked up by its bare name, and the dynamic loader takes its search path
        // from the environment the process starts with, so the path is set here.
        options.env = {"LD_LIBRARY_PATH=/system/lib"};
        pelto = std::make_unique<Process>(
            root,
            std::vector<std::string>{program("pelto").string(), "-p", "wcn", "-d", pc_diag.path(),
                                     "-l", pc_log.path(), "-a", pc_at.path()},
            options);
    }
    // Gives an empty string until the library has logged something, so a test can poll it.
    std::string calls() const { return root.read_file("/data/misc/vinnet/calls.log").value_or(""); }
    // Members are destroyed in reverse order, so the process goes first, while its terminals and
    // its root still exist.
    Root root;
    Pty pc_diag, pc_log, pc_at;
    std::unique_ptr<Process> pelto;
};

// Sends the same four bytes with the mode off and then on, with the switching command between
// them. The library's log, the controller's file and the PC line together show where the bytes
// went each time.
TEST(QualificationBridge, BytesGoBothWaysWhileTheModeIsOn) {
    WcnPhone phone;
    // Bytes are sent only after the bridge reports its PC side; before that nothing might be there
    // to echo them.
    ASSERT_TRUE(phone.pelto->wait_line("eng_wcnat_pcmodem: pc"));
    // The length is given because the last byte is a NUL, which would end a string built from the
    // literal alone.
    const Bytes hci("\x01\x03\x0C\x00", 4);
    const Bytes reply("\x04\x0E\x04\x01\x03\x0C\x00", 7);
    phone.root.write_file("/data/misc/vinnet/controller.reply", reply);
    // The mode is off: the library sees the bytes, the controller gets nothing. The line
    // echoes what the PC sends.
    phone.pc_at.write(hci);
    EXPECT_EQ(hex(phone.pc_at.read(hci.size())), hex(hci));
    // The echo can arrive before the library has logged the bytes, so the test waits for the line
    // and then compares the whole log.
    ASSERT_TRUE(wait_until([&] { return phone.calls().find("pc_data 4") != std::string::npos; }));
    // No send_data line may appear while the mode is off.
    EXPECT_EQ(phone.calls(), "init\nset_pc_fd\npc_data 4\n");
    // The library consumes its own command and answers the PC itself.
    phone.pc_at.write("AT+BQBMODE=1\r");
    // The 13 bytes of the command come back as echo, CR included, followed by the library's own
    // answer. The same 13 appears in the log as pc_data.
    const Bytes echo_and_ok = "AT+BQBMODE=1\r\r\nOK\r\n";
    EXPECT_EQ(phone.pc_at.read(echo_and_ok.size()), echo_and_ok);
    // Now the bytes reach the controller, and its answer reaches the PC.
    phone.pc_at.write(hci);
    // 4 bytes of echo and 7 of reply, 11 in all, with the echo first.
    const Bytes got = phone.pc_at.read(hci.size() + reply.size());
    EXPECT_EQ(hex(got), hex(hci + reply));
    // Holds 4 bytes and not 8, so the batch sent before the mode was on was dropped and not kept
    // for later.
    EXPECT_EQ(phone.root.read_file("/data/misc/vinnet/controller.rx"), hci);
    // All three writes reach the library, as 4, 13 and 4 bytes, but just the last is passed on.
    // The command itself does not go to the controller.
    EXPECT_EQ(phone.calls(), "init\nset_pc_fd\npc_data 4\npc_data 13\npc_data 4\nsend_data 4\n");
}

// Without the library pelto must report the failed load and leave the PC line without a bridge.
TEST(QualificationBridge, MissingLibraryStartsNoBridge) {
    WcnPhone phone(false);
    // Waiting for this line comes first. Counting straight after the start would find no bridge
    // line simply because pelto had not got that far.
    EXPECT_TRUE(phone.pelto->wait_line("eng_wcnat_pcmodem unable to open libvinnet.so"));
    EXPECT_EQ(phone.pelto->count_lines("eng_wcnat_pcmodem: pc"), 0u);
}

}  // namespace
