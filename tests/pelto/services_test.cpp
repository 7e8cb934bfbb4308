// The services behind diagnostic commands through the real pelto: the autotest bridge with
// a test autotest client, the modem time sync with test notifiers, the bus monitor, and the
// FM radio test over the FM driver stand-in and the audio test pipe.
#include <cutils/sockets.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

using namespace phone;
using namespace pelto_test;
namespace fs = std::filesystem;

namespace {

// Runs `fn` on a thread inside pelto's own network and returns its result: sockets made
// there stay in that network.
int in_net(Process& pelto, const std::function<int()>& fn) {
    // Stays -1 when the network cannot be joined, so the callers' ASSERT_GE on the descriptor also
    // covers that failure.
    int fd = -1;
    // A network namespace belongs to a thread on Linux, so the switch happens on a throwaway
    // thread and the test's own thread stays where it was. Joining in the same statement keeps fd
    // and fn alive for as long as the thread uses them.
    std::thread([&] {
        if (pelto.join_net()) fd = fn();
    }).join();
    return fd;
}

// Abstract socket names are looked up per network namespace, so the connect has to run inside
// pelto's. The descriptor can then be used from the test's own thread.
int connect_abstract(Process& pelto, const char* name) {
    return in_net(pelto, [name] {
        return socket_local_client(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    });
}

// The counterpart for names where the test is the server and pelto the client. The caller accepts
// the connection and closes both descriptors.
int listen_abstract(Process& pelto, const char* name) {
    return in_net(pelto, [name] {
        return socket_local_server(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    });
}

// Collects up to n bytes. A result shorter than n stands for a timeout, the end of the stream or
// an error alike, so callers compare the size or the content.
Bytes read_some(int fd, size_t n, int ms = 10000) {
    Bytes out;
    // Fixed once, so a sender that trickles bytes cannot stretch the total wait beyond ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Must come before poll, for which a negative timeout means waiting without limit.
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        // Capped at what is still wanted, so bytes past n stay in the socket for the next call.
        const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// Expects a single write to take the whole buffer. The ASSERT leaves just this helper, so after a
// failure the calling test carries on, already marked as failed.
void send_all(int fd, const Bytes& b) {
    ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

// One whole frame from the PC channel, decoded.
Bytes read_message(const Pty& pc, phone::Duration deadline = phone::Duration(10000)) {
    // The size check matters because a lone opening flag is both first and last byte, and a pair
    // of flags holds no message. Flags inside a message travel escaped, so a later 0x7E is the
    // closing one.
    const Bytes raw = pc.read_until(
        [](const Bytes& b) { return b.size() > 2 && b.front() == 0x7E && b.back() == 0x7E; },
        deadline);
    Bytes msg;
    // Drops the outer flags and undoes the escapes: 7E 7D 5E 7E gives the single byte 5E ^ 20 =
    // 7E. The bound i + 2 keeps an escape right before the end from swallowing the closing flag.
    for (size_t i = 1; i + 1 < raw.size(); ++i)
        msg += raw[i] == 0x7D && i + 2 < raw.size() ? static_cast<char>(raw[++i] ^ 0x20) : raw[i];
    return msg;
}

// Needs at + 4 <= b.size(). Starts from the highest byte: 10 27 00 00 gives 0x2710 = 10000. The
// cast to uint8_t stops a negative char from spreading its sign over the upper bits.
uint32_t le32_at(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// Whole seconds, with the fraction cut off, or 0 when the file cannot be read. Comparisons with it
// therefore need at least a second of slack.
long host_uptime() {
    double up = 0;
    std::ifstream("/proc/uptime") >> up;
    return static_cast<long>(up);
}

// The autotest mode of the boot: the diagnostic channel is "/dev/vser".
struct AutotestPhone {
    AutotestPhone()
        : phone(
              true,
              [this](const Root& root) {
                  root.set_cmdline("androidboot.mode=normal autotest=1 console=ttyS1");
                  // Opening "/dev/vser" under the root reaches the pseudo-terminal whose other
                  // side the test holds.
                  fs::create_symlink(vser.path(), root.host("/dev/vser"));
              },
              isolated()) {}
    // The test's sockets use fixed abstract names. A network of its own keeps them apart from the
    // same names elsewhere on the host, and in_net is the way into it.
    static Options isolated() {
        Options o;
        o.isolated_net = true;
        return o;
    }
    // A client that greets with `greeting`; the descriptor.
    int client(const char* greeting) {
        // On failure the negative value goes back to the caller without a greeting being sent.
        const int fd = connect_abstract(*phone.pelto, "eng_autotst_sck");
        if (fd >= 0) send_all(fd, greeting);
        return fd;
    }
    void pc_write(const Bytes& b) const {
        vser.write(b);
        wait_until([&] { return vser.drained(); });
    }
    // Must be declared before phone: members are built in this order, and the set-up function
    // given to phone uses the path of vser.
    Pty vser;
    PeltoPhone phone;
};

// One pelto goes through the whole life of the bridge, so the steps depend on their order. Message
// ids rise from 7 to 12, which ties an answer to its request: a late or surplus answer shows up as
// a wrong id in the next comparison.
TEST(Autotest, FramesPassBothWaysThroughTheOneClient) {
    AutotestPhone a;
    ASSERT_TRUE(a.phone.ready);
    // The autotest service is started and the USB gadget set for the mode.
    EXPECT_TRUE(a.phone.root.wait_property("init.svc.autotest", "running"));
    EXPECT_TRUE(a.phone.root.wait_property("sys.usb.config", "vser"));
    ASSERT_TRUE(a.phone.pelto->wait_line("eng_pcclient: start eng_timesync_thread"));

    // No client yet: subtype 1 and no data.
    a.pc_write(frame(message(7, 0x38, 3, "abc")));
    // In the answer the subtype field carries the outcome instead of the subtype asked for: 1 with
    // no data for a failure, 0 with the client's data for a success.
    EXPECT_EQ(hex(read_message(a.vser)), hex(message(7, 0x38, 1, "")));

    // A peer that does not greet as the client is closed.
    const int stranger = a.client("Hello");
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(a.phone.pelto->wait_line("invalid connect!"));
    // The empty result is the end of the stream, which the wait for the log line has already made
    // due.
    EXPECT_EQ(read_some(stranger, 1, 2000), "");
    ::close(stranger);

    const int c = a.client("ImAutotest");
    ASSERT_GE(c, 0);
    ASSERT_TRUE(a.phone.pelto->wait_line("ok, welcome autotest client."));
    // The message as decoded, with its closing flag; the answer frame carries the client's
    // bytes (escaped on the way to the PC).
    const Bytes data("q\x7E\x7Dz", 4);
    a.pc_write(frame(message(8, 0x38, 5, data)));
    // The client gets 0x7E and 0x7D unescaped, so the closing flag alone does not mark the end for
    // it: the same value can occur in the data.
    const Bytes want = message(8, 0x38, 5, data) + "\x7E";
    EXPECT_EQ(hex(read_some(c, want.size())), hex(want));
    const Bytes result("ok\x7E!", 4);
    // Towards pelto the client sends a little-endian 32-bit length and then that many raw bytes,
    // here 04 00 00 00 and the four bytes of result.
    send_all(c, le32(static_cast<uint32_t>(result.size())) + result);
    EXPECT_EQ(hex(read_message(a.vser)), hex(message(8, 0x38, 0, result)));

    // Subtypes past 23 get no answer and do not reach the client.
    a.pc_write(frame(message(9, 0x38, 24, "x")));
    EXPECT_TRUE(a.phone.pelto->wait_line("no handler for CMD_USER_AUTOTEST sub_type = 24"));

    // An answer longer than the buffer is read whole and refused; the next one is in step.
    a.pc_write(frame(message(10, 0x38, 6, "big")));
    // 12 bytes are the 8-byte header, "big" and the closing flag. Taking them off the socket keeps
    // them out of the next read.
    EXPECT_EQ(read_some(c, 12).size(), 12u);
    send_all(c, le32(5000) + Bytes(5000, 'b'));
    EXPECT_EQ(hex(read_message(a.vser)), hex(message(10, 0x38, 1, "")));
    EXPECT_TRUE(a.phone.pelto->wait_line("buffer to small, dst = 2048, need = 5000"));
    // Shows that the refused 5000 bytes were really consumed. Had some been left unread, "bbbb"
    // would be taken as the next length and this exchange would fail.
    a.pc_write(frame(message(11, 0x38, 6, "next")));
    EXPECT_EQ(read_some(c, 13).size(), 13u);
    send_all(c, le32(2) + "ok");
    EXPECT_EQ(hex(read_message(a.vser)), hex(message(11, 0x38, 0, "ok")));

    // A second client takes over; the first is closed.
    const int second = a.client("ImAutotest, again");
    ASSERT_GE(second, 0);
    // Counted because the first client has already left one such line in the log.
    ASSERT_TRUE(wait_until([&] { return a.phone.pelto->count_lines("welcome autotest") == 2; }));
    EXPECT_EQ(read_some(c, 1, 2000), "");
    a.pc_write(frame(message(12, 0x38, 2, "")));
    EXPECT_EQ(hex(read_some(second, 9)), hex(message(12, 0x38, 2, "") + "\x7E"));
    // A length of zero is a valid answer: outcome 0 without data, unlike the outcome 1 of a
    // failure.
    send_all(second, le32(0));
    EXPECT_EQ(hex(read_message(a.vser)), hex(message(12, 0x38, 0, "")));
    ::close(c);
    ::close(second);
}

// The test plays both servers that pelto connects to. A reset message on the first arms one
// notice, and the next time pair on the second sends it. A pair is also kept for later requests
// with code 0x05 and subtype 17.
TEST(TimeSync, NotificationsGiveTheNoticesAndTheTimePair) {
    Options o;
    o.isolated_net = true;
    PeltoPhone phone(true, {}, o);
    ASSERT_TRUE(phone.ready);
    // Before any time pair: status 1.
    phone.pc_write(frame(message(9, 0x05, 17, "")));
    EXPECT_EQ(hex(read_message(phone.pc_diag)), hex(message(9, 0x05, 17, le16(1) + le16(0))));

    // The two names come into being after pelto is ready, so the accepts below block until pelto
    // connects at some later point.
    const int modemd_l = listen_abstract(*phone.pelto, "korvud");
    const int tamsel_l = listen_abstract(*phone.pelto, "cp_time_sync_server");
    ASSERT_GE(modemd_l, 0);
    ASSERT_GE(tamsel_l, 0);
    const int modemd = ::accept(modemd_l, nullptr, nullptr);
    const int tamsel = ::accept(tamsel_l, nullptr, nullptr);
    ASSERT_GE(modemd, 0);
    ASSERT_GE(tamsel, 0);

    send_all(modemd, "Modem Reset");
    EXPECT_EQ(hex(read_message(phone.pc_diag)), hex(message(0, 0x33, 0xFF, "\x01\x02")));
    // A pair is a millisecond count and the uptime in seconds at which it held. With an uptime of
    // 50 the count expected now is (50 - 10) * 1000 + 1000 = 41000.
    send_all(tamsel, le32(1000) + le32(10));
    // Both clocks are sampled before the notice is read. The margins of two seconds below absorb
    // the time until pelto computes its values and the cut-off fraction of the uptime.
    const long up = host_uptime();
    const std::time_t now = std::time(nullptr);
    const Bytes notice = read_message(phone.pc_diag);
    ASSERT_EQ(notice.size(), 24u);
    // Built with twelve zero bytes so that the length in the header is right. The first 12 bytes,
    // header, status and data length, can then be compared exactly, while the time values get a
    // tolerance. The notice carries id 0 since no request caused it.
    const Bytes head = message(0, 0x05, 17, le16(0) + le16(12) + Bytes(12, '\0')).substr(0, 12);
    EXPECT_EQ(hex(notice.substr(0, 12)), hex(head));
    // The sandbox runs in UTC: no offset.
    EXPECT_LE(std::labs(static_cast<long>(le32_at(notice, 12)) - now), 2);
    EXPECT_LT(le32_at(notice, 16), 1000000u);
    EXPECT_LE(std::labs(static_cast<long>(le32_at(notice, 20)) - ((up - 10) * 1000 + 1000)), 2000);

    // Asserts arm nothing: the next pair changes only the code 62 answer.
    send_all(modemd, "P-ARM Modem Assert, Modem Reset");
    ASSERT_TRUE(phone.pelto->wait_line("notify_buf=P-ARM Modem Assert"));
    send_all(tamsel, le32(5000) + le32(20));
    // The request must not overtake the new pair, or the answer would still be computed from the
    // old one. The first pair logged this line too, hence the count of 2.
    ASSERT_TRUE(wait_until(
        [&] { return phone.pelto->count_lines("receive time sync data from tamsel") == 2; }));
    phone.pc_write(frame(message(9, 0x05, 17, "")));
    const long up2 = host_uptime();
    const Bytes answer = read_message(phone.pc_diag);
    ASSERT_EQ(answer.size(), 24u);
    EXPECT_EQ(hex(answer.substr(0, 12)),
              hex(message(9, 0x05, 17, le16(0) + le16(12) + Bytes(12, '\0')).substr(0, 12)));
    // The old pair would give up2 * 1000 - 9000 and the new one gives up2 * 1000 - 15000. They lie
    // 6000 apart, so a tolerance of 2000 still tells them apart.
    EXPECT_LE(std::labs(static_cast<long>(le32_at(answer, 20)) - ((up2 - 20) * 1000 + 5000)), 2000);

    // A record of another size is not a time pair.
    send_all(tamsel, "short");
    EXPECT_TRUE(phone.pelto->wait_line("read 5 bytes, can't read time info"));
    for (int fd : {modemd, tamsel, modemd_l, tamsel_l}) ::close(fd);
}

struct BusCase {
    const char* label;
    uint8_t subtype;
    std::vector<std::pair<std::string, std::string>> files;  // /data/misc/hodder/NAME
    Bytes data;                                              // the answer's data
};
void PrintTo(const BusCase& c, std::ostream* os) { *os << c.label; }
class BusMonitor : public ::testing::TestWithParam<BusCase> {};

// Pads to the fixed field width: "DDR" gets 13 zero bytes. The name must not exceed 16 characters,
// as the unsigned subtraction would wrap.
Bytes name16(const std::string& n) { return n + Bytes(16 - n.size(), '\0'); }
Bytes counters(std::initializer_list<uint32_t> v) {
    Bytes b;
    for (const uint32_t x : v) b += le32(x);
    return b;
}

TEST_P(BusMonitor, ExactAnswer) {
    const BusCase& c = GetParam();
    // The files are written by the set-up function, before any request is sent, so the first
    // answer already reflects them.
    PeltoPhone phone(true, [&](const Root& root) {
        for (const auto& [name, content] : c.files)
            root.write_file("/data/misc/hodder/" + name, content);
    });
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(21, 0xFD, c.subtype, "")));
    EXPECT_EQ(hex(read_message(phone.pc_diag)), hex(message(21, 0xFD, c.subtype, c.data)));
}

// One line for a channel, its name and six counters. ChannelNames and Counters use the same text
// and expect different parts of it.
const std::pair<std::string, std::string> kChannels{"channels",
                                                    "DDR 1 2 3 4 5 6\nGPU 7 8 9 10 11 12\n"};

// The one-byte answers are 1 for success and 0 for failure. Two channels make 4 + 2 * 16 = 36
// bytes of names or 4 + 2 * 6 * 4 = 52 bytes of counters. A zero byte is written Bytes(1, '\0')
// because the literal "\0" would convert to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Codes, BusMonitor,
    ::testing::Values(
        BusCase{"Enable", 0, {}, "\x01"},
        BusCase{"EnableFails", 0, {{"enable", "-1"}}, Bytes(1, '\0')},
        BusCase{"Disable", 1, {}, "\x01"},
        BusCase{"ChannelNames", 2, {kChannels}, le16(2) + le16(0) + name16("DDR") + name16("GPU")},
        BusCase{"NoChannels", 2, {}, le16(0) + le16(0)},
        BusCase{"Time", 3, {{"time", "123456"}}, le32(123456)},
        BusCase{"Counters",
                4,
                {kChannels},
                le32(2) + counters({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BusMonitorBounds, ChannelCountIsBoundedToTheAnswer) {
    PeltoPhone phone(
        true, [](const Root& root) { root.write_file("/data/misc/hodder/count", "100000"); });
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(21, 0xFD, 4, "")));
    const Bytes answer = read_message(phone.pc_diag);
    // 8 bytes of header, 4 of count and 24 for the six counters of a channel: 12 + 8160 = 8172.
    // One more channel would make 8196, past the 8192 bytes that the largest register answer in
    // FmBounds fills exactly.
    ASSERT_EQ(answer.size(), 12u + 24u * 340u);
    // The count in the answer is the reduced one, so a reader that trusts it stays within the
    // data.
    EXPECT_EQ(le32_at(answer, 8), 340u);
    EXPECT_TRUE(phone.pelto->wait_line("100000 channels, answering the first 340"));
}

// The FM driver "/dev/fm" answering from `driver` and the audio service on its test pipe.
struct FmPhone {
    explicit FmPhone(const std::vector<std::string>& driver)
        : phone(true, [&](const Root& root) {
              // An empty script means a phone without the device: neither "/dev/fm" nor its script
              // file is created.
              if (!driver.empty()) {
                  root.write_file("/dev/fm", "");
                  std::string lines;
                  for (const auto& l : driver) lines += l + "\n";
                  root.write_file("/dev/.fm", lines);
              }
              fs::create_directories(root.host("/dev/pipe"));
              fs::create_directories(root.host("/data/misc/audio"));
          }) {
        // Started in the body because it needs the root that phone has set up, including the two
        // directories made above for its arguments.
        audio.emplace(phone.root, std::vector<std::string>{phone::program("audio-pipe").string(),
                                                           "/dev/pipe/mmi.audio.ctrl",
                                                           "/data/misc/audio/commands"});
        // Both processes have to be up before a test sends commands, so a test checks this flag
        // and not the one in phone.
        ready = phone.ready && audio->wait_out_line("audio-pipe: ready").has_value();
    }
    // A file that does not exist yet gives an empty list, just like an empty file, so the records
    // can be compared before the first entry.
    static std::vector<std::string> lines(const std::optional<std::string>& text) {
        std::vector<std::string> out;
        std::istringstream in(text.value_or(""));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // Reads the whole record from the start of the run, so callers compare against everything so
    // far or against a size noted earlier.
    std::vector<std::string> requests() const {
        return lines(phone.root.read_file("/data/misc/fm/requests"));
    }
    std::vector<std::string> commands() const {
        return lines(phone.root.read_file("/data/misc/audio/commands"));
    }
    // Sends one code 9 request and returns its answer.
    Bytes ask(uint8_t subtype, const Bytes& data) {
        // Raised before use, so the first request has id 1, and seq still holds the id of the
        // latest request when expect builds its comparison.
        phone.pc_write(frame(message(++seq, 0x41, subtype, data)));
        return read_message(phone.pc_diag);
    }
    // Sends one code 9 request and checks its answer: the request's header and `data`.
    void expect(uint8_t subtype, const Bytes& data, const Bytes& answer) {
        const Bytes got = ask(subtype, data);
        EXPECT_EQ(hex(got), hex(message(seq, 0x41, subtype, answer)));
    }

    PeltoPhone phone;
    // Declared after phone and so destroyed first, while the root it runs in still exists.
    std::optional<Process> audio;
    bool ready = false;
    uint32_t seq = 0;
};

// The two lists name what this step adds, not the whole record. Steps run in order on one phone
// and build on the state the earlier ones left.
struct FmStep {
    const char* label;
    uint8_t subtype;
    Bytes data;
    Bytes answer;                       // the answer's data
    std::vector<std::string> requests;  // the driver requests it makes
    std::vector<std::string> commands;  // the audio pipe commands it sends
};

// The driver's status registers: bits 16, 17 and 18 of 176; 192 gives 512 - 0x10a; 188's
// low half 0x2345; 200's low bits 2. The strength is 300 and a seek finds 101.2 MHz.
const std::vector<std::string> kFmDriver{"fm",         "seek 1012",    "rssi 300", "reg b0 70000",
                                         "reg c0 10a", "reg bc 12345", "reg c8 6"};
// A register request is a zero byte, the address and the value as little-endian 32-bit numbers,
// and a last byte of 1 for a read or 0 for a write. So 00 b0000000 00000000 01 reads register 0xb0
// = 176.
const std::vector<std::string> kStatusReads{
    "c004f50c 00b00000000000000001", "c004f50c 00c00000000000000001",
    "c004f50c 00bc0000000000000001", "c004f50c 00c80000000000000001", "c004f507 0000000000000000"};

// Takes its own copy of the list, so the shared status reads can be appended without touching the
// caller's.
std::vector<std::string> then_status(std::vector<std::string> first) {
    first.insert(first.end(), kStatusReads.begin(), kStatusReads.end());
    return first;
}

// The values follow from kFmDriver: the three set bits of 0x70000 give the three ones, 512 - 0x10a
// is 246, 0x12345 is cut to 0x2345, and the low two bits of 6 give 2. The frequency alone varies
// between the steps.
Bytes status_block(uint32_t khz) {
    return Bytes("\x01\x01", 2) + le16(300) + le32(khz) + le32(512 - 0x10a) + le32(0x2345) +
           le32(1) + le32(2);
}

TEST(Fm, EachSubtypeMakesItsRequestsAndAnswers) {
    FmPhone fm(kFmDriver);
    ASSERT_TRUE(fm.ready);
    const Bytes ok(1, '\0');
    // The driver counts in units of 100 kHz: 6b03 is 0x036b = 875, or 87.5 MHz, and 108000 kHz
    // becomes 1080 = 0x0438. A seek starts one unit beyond the given frequency, from 100000 kHz at
    // 1001 (e903) upwards or 999 (e703) downwards, and the result 1012 (f403) is then tuned. The
    // direction is inverted on the way: 0 in the request becomes 1 for the driver. Register
    // answers clear the low byte of the first word, and addresses advance by 4.
    const std::vector<FmStep> steps{
        {"On",
         0,
         "\x01",
         ok,
         {"c004f500 000101006b030000", "c004f502 000101006b030000"},
         {"test_stream_route=8", "handleFm=1", "connect=16777216;FM_Volume=7"}},
        {"Volume", 1, "\x05", ok, {}, {"FM_Volume=5"}},
        {"Mute", 2, "", ok, {}, {"FM_Volume=0"}},
        {"TuneTop",
         3,
         le32(108000),
         status_block(108000),
         then_status({"c004f502 0001010038040000"}),
         {}},
        {"SeekUp",
         4,
         le32(100000) + Bytes(1, '\0'),
         status_block(101200),
         then_status({"c004f503 000101000100e903", "c004f502 00010100f4030000"}),
         {}},
        {"SeekDown",
         4,
         le32(100000) + "\x01",
         status_block(101200),
         then_status({"c004f503 000101000000e703", "c004f502 00010100f4030000"}),
         {}},
        {"ReadRegisters",
         5,
         le32(0x11223344) + le32(0xb0) + le32(3),
         le32(0x11223300) + le32(0xb0) + le32(3) + le32(0x70000) + le32(0) + le32(0),
         {"c004f50c 00b00000000000000001", "c004f50c 00b40000000000000001",
          "c004f50c 00b80000000000000001"},
         {}},
        {"WriteRegisters",
         6,
         le32(0xab) + le32(0x100) + le32(2) + le32(0xdeadbeef) + le32(1),
         le32(0) + le32(0x100) + le32(2),
         {"c004f50c 0000010000efbeadde00",
          "c004f50c 000401000001000000"
          "00"},
         {}},
        {"Off", 0, Bytes(1, '\0'), ok, {"c004f501 0000000000000000"}, {"handleFm=0"}},
        {"Unknown", 7, "", "", {}, {}},
    };
    std::vector<std::string> requests, commands;
    for (const FmStep& s : steps) {
        SCOPED_TRACE(s.label);
        fm.expect(s.subtype, s.data, s.answer);
        // The records are never cleared between steps, so the expected lists grow along with them.
        requests.insert(requests.end(), s.requests.begin(), s.requests.end());
        commands.insert(commands.end(), s.commands.begin(), s.commands.end());
        // Compared without waiting: the requests have to be on record by the time the answer
        // arrives.
        EXPECT_EQ(fm.requests(), requests);
        // Commands are recorded by a separate process and may lag behind the answer. Waiting for
        // the count and then comparing in full also catches a surplus command already recorded.
        EXPECT_TRUE(wait_until([&] { return fm.commands().size() >= commands.size(); }));
        EXPECT_EQ(fm.commands(), commands);
    }
}

struct FmFailCase {
    const char* label;
    std::vector<std::string> driver;  // empty: no "/dev/fm"
    std::vector<std::string> requests;
};
void PrintTo(const FmFailCase& c, std::ostream* os) { *os << c.label; }
class FmOnFails : public ::testing::TestWithParam<FmFailCase> {};

TEST_P(FmOnFails, AnswersStatusOneAndStaysOff) {
    FmPhone fm(GetParam().driver);
    ASSERT_TRUE(fm.ready);
    fm.expect(0, "\x01", "\x01");
    // A failed power-up must not be followed by the tune request that the On step makes.
    EXPECT_EQ(fm.requests(), GetParam().requests);
    // Nothing reached the audio service: a later command is the first it records.
    fm.expect(1, "\x03", Bytes(1, '\0'));
    EXPECT_TRUE(wait_until([&] { return !fm.commands().empty(); }));
    EXPECT_EQ(fm.commands(), std::vector<std::string>{"FM_Volume=3"});
}

// PowerUpFails expects the one request c004f500 and no c004f502 after it. NoDevice has an empty
// script, hence no device file and no requests.
INSTANTIATE_TEST_SUITE_P(Cases, FmOnFails,
                         ::testing::Values(FmFailCase{"PowerUpFails",
                                                      {"fm", "powerup fail"},
                                                      {"c004f500 000101006b030000"}},
                                           FmFailCase{"NoDevice", {}, {}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FmBounds, RegisterCountsAreBounded) {
    FmPhone fm(kFmDriver);
    ASSERT_TRUE(fm.ready);
    // 9 bytes are the 8-byte header and one status byte. The size alone is checked here, since the
    // answer to switching on is covered by the Fm test.
    ASSERT_EQ(fm.ask(0, "\x01").size(), 9u);
    // Switching on has already made requests, so the checks below count from here.
    const size_t before = fm.requests().size();
    // A write of 5 registers carrying one value writes that one.
    fm.expect(6, le32(0) + le32(0x40) + le32(5) + le32(7), le32(0) + le32(0x40) + le32(1));
    EXPECT_EQ(fm.requests().size(), before + 1);
    // The payload reads 00, address 40000000, value 07000000 and 00 for a write.
    EXPECT_EQ(fm.requests().back(),
              "c004f50c 0040000000070000"
              "0000");
    // A read of more registers than an answer holds reads as many as it holds.
    const Bytes answer = fm.ask(5, le32(0) + le32(0) + le32(100000));
    // 8 bytes of header and three 32-bit words come before the values: 20 + 4 * 2043 = 8192.
    ASSERT_EQ(answer.size(), 20u + 4u * 2043u);
    // Offset 16 is the third word after the header, the count, which reports the registers
    // actually read.
    EXPECT_EQ(le32_at(answer, 16), 2043u);
    // One driver request for each register read, on top of the single write above.
    EXPECT_EQ(fm.requests().size(), before + 1 + 2043);
    EXPECT_TRUE(fm.phone.pelto->wait_line("100000 registers asked, 2043 done"));
}

}  // namespace
