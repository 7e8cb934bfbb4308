// The update daemon started in the phone: command line, configuration, start-up, the
// client socket and the call queue, seen from outside as a client sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "daemon_fixture.hpp"

using namespace updater_test;
using namespace std::chrono_literals;

namespace {

// Its text is 45 bytes long, which PingRoundTripIsByteExact relies on when it writes the length
// header by hand as 0x2D. Changing the id or the value to more digits would break that header.
const std::string kPing = R"({"name":"ping_pong","id":7,"data":{"what":3}})";
const std::filesystem::path kData = DATA_DIR;

// Builds a request and also the exact reply expected for it: the daemon answers a ping with the
// same name, id and value, in compact form and in this key order. Tests therefore compare replies
// as whole strings.
std::string ping(uint32_t id, uint32_t what) {
    return R"({"name":"ping_pong","id":)" + std::to_string(id) + R"(,"data":{"what":)" +
           std::to_string(what) + "}}";
}

}  // namespace

// The exit status is 0 even when the daemon refuses to run, so the log line and the absent socket
// are what tell this outcome from a normal start.
TEST(Startup, WithoutArgumentsLogsUsageAndExitsWithoutSocket) {
    Phone phone;
    auto& d = phone.start({});
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_EQ(d.lines(),
              std::vector<std::string>{"E/updater_daemon: Usage: updater path/to/config.toml"});
    EXPECT_FALSE(std::filesystem::exists(phone.root.host("/dev/socket/updater")));
}

// One change to the default configuration and the log text it must cause. When both `key` and
// `extra` are used, the replacement happens in the key map and the extra text follows all the
// keys.
struct BadConfig {
    const char* label;
    std::string key;  // line replaced (or removed when `value` is empty)
    std::string value;
    std::string extra;   // text appended
    std::string reason;  // the loader's line
};
// Lets the test framework name a case by its label in failure messages instead of dumping the
// bytes of the struct.
void PrintTo(const BadConfig& c, std::ostream* os) { *os << c.label; }

class MalformedConfig : public ::testing::TestWithParam<BadConfig> {};

TEST_P(MalformedConfig, LogsLoadFailureAndExitsWithoutSocket) {
    const auto& c = GetParam();
    Phone phone;
    auto keys = default_config();
    // An empty key leaves the defaults as they are, for the cases that spoil the file through
    // `extra` alone. With a key, an empty value removes the line: "auto_update" with "" gives a
    // file that lacks that key.
    if (!c.key.empty()) {
        if (c.value.empty())
            keys.erase(c.key);
        else
            keys[c.key] = c.value;
    }
    phone.write_config(keys, c.extra);
    auto& d = phone.start();
    EXPECT_EQ(d.wait_exit(), 0);
    const auto lines = d.lines();
    ASSERT_FALSE(lines.empty());
    // The general failure must come last, after the loader's more specific reason, so the position
    // is checked here and the reason is looked for separately.
    EXPECT_EQ(lines.back(),
              "E/updater_daemon: Failed to load config file from /system/etc/updater.toml");
    // The count goes by a part of the line, since some reasons leave out the log prefix and all of
    // them stop before the detail that follows the colon.
    EXPECT_EQ(d.count_lines(c.reason), 1u) << c.reason;
    EXPECT_FALSE(std::filesystem::exists(phone.root.host("/dev/socket/updater")));
}

// RepeatedKey works because the defaults already hold a `verbose` line, so the appended one is the
// second. In InvalidUtf8 the byte C3 opens a two-byte sequence that 28 cannot continue; it stands
// in a comment, which shows that the whole text must be valid, not just its keys and values.
// NulInPath passes the escape on to the TOML parser, so the file itself holds no zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedConfig,
    ::testing::Values(
        BadConfig{"MissingAutoUpdate", "auto_update", "", "",
                  "E/updater::config: Failed to parse configuration: "},
        BadConfig{"IntervalAsString", "update_interval", "\"60\"", "",
                  "Failed to parse configuration: "},
        BadConfig{"NegativeInterval", "update_interval", "-5", "",
                  "Failed to parse configuration: "},
        BadConfig{"ZeroInterval", "update_interval", "0", "", "Failed to parse configuration: "},
        BadConfig{"RepeatedKey", "", "", "verbose = true\n", "Failed to parse configuration: "},
        BadConfig{"BadUrl", "base_url", "\"no url here\"", "",
                  "E/updater::config: Failed to parse base_url: "},
        BadConfig{"NulInPath", "socket_path", "\"/dev/socket/up\\u0000dater\"", "",
                  "Failed to parse configuration: "},
        BadConfig{"InvalidUtf8", "", "", "# caf\xC3\x28\n",
                  "E/updater::config: Failed to read configuration: "}),
    [](const auto& info) { return std::string(info.param.label); });

// The comparison covers the whole log: a file that cannot be found gives no line from the loader
// itself, unlike a malformed one. The second argument must have no effect.
TEST(Startup, MissingConfigFileLogsOnlyTheLoadFailure) {
    Phone phone;
    auto& d = phone.start({"/system/etc/none.toml", "ignored"});
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_EQ(d.lines(),
              std::vector<std::string>{
                  "E/updater_daemon: Failed to load config file from /system/etc/none.toml"});
}

TEST(Startup, UnknownKeysTablesAndOddCertTypeLoad) {
    Phone phone({kData / "phone"});
    auto keys = default_config();
    keys["cert_type"] = "\"Production\"";
    // The order matters in TOML: `colour` must come before the `[extras]` header to be an unknown
    // top-level key, as anything after the header belongs to that table.
    phone.write_config(keys, "colour = 12\n[extras]\nanything = [1, 2]\n");
    auto& d = phone.start_serving();
    ASSERT_TRUE(phone.ready);
    EXPECT_EQ(
        d.count_lines(
            "E/updater::config: Forced configuration cert_type to 'test' instead of 'Production'."),
        1u);
    // verbose = false still logs at debug after a good load.
    EXPECT_EQ(d.count_lines("D/updater::client_listener: Starting socket listener"), 1u);
    // The socket file must carry mode 0660 exactly, so that owner and group can connect and others
    // cannot.
    struct stat st {};
    ASSERT_EQ(::stat(phone.root.host("/dev/socket/updater").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// Runs the daemon twice on the same phone. The first start copies the factory's package files
// because nothing is installed yet; the second finds an installed set, even a reduced one, and
// must leave it alone.
TEST(Startup, SeedsEmptyInstalledSetOnceAndEmptiesTemporaryDirectory) {
    Phone phone({kData / "phone"});
    phone.write_config(default_config());
    // Writing this file also creates the temporary directory before the daemon runs, so the test
    // can tell emptying the directory from removing it.
    phone.root.write_file("/data/local/tmp/updater/left-over.zip", "old");
    {
        auto& d = phone.start_serving();
        ASSERT_TRUE(phone.ready);
        const std::vector<std::string> expected{
            "I/updater_daemon: Initialized updater with 3 system packages.",
            "I/updater_daemon: Starting updater 1.0.4",
        };
        // A snapshot taken once the listener line has appeared, which is the ninth line. The
        // checks below go by position, so a new log line anywhere in the start-up sequence shifts
        // them.
        auto lines = d.lines();
        ASSERT_GE(lines.size(), 9u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), expected);
        EXPECT_TRUE(lines[2].starts_with("D/updater::utils: f_bsize="));
        EXPECT_TRUE(lines[3].starts_with("I/updater_daemon: Available disk space: "));
        EXPECT_TRUE(lines[3].ends_with(" bytes at /data/local/tmp/updater."));
        EXPECT_EQ(lines[4], "I/updater::update_driver: Installed packages 3");
        EXPECT_EQ(lines[5], "I/updater::update_driver: Available packages 0");
        EXPECT_EQ(
            lines[6],
            "I/updater::update_driver: 3 packages installed, 0 available : Mutex { data: Idle }");
        EXPECT_EQ(lines[7], "I/updater::update_driver: Connectivity: Some(Other)");
        EXPECT_EQ(lines[8], "D/updater::client_listener: Starting socket listener");
        // Seeding keeps both the file names and the contents of the factory's files.
        for (const char* f : {"clock-1.0.0.toml", "root-1.0.0.toml", "radio-2.1.0.toml"})
            EXPECT_EQ(phone.root.read_file(std::string("/data/updater/installed/") + f),
                      phone.root.read_file(std::string("/system/etc/updater/factory/") + f));
        EXPECT_FALSE(
            std::filesystem::exists(phone.root.host("/data/local/tmp/updater/left-over.zip")));
        EXPECT_TRUE(std::filesystem::is_directory(phone.root.host("/data/local/tmp/updater")));
        // The first daemon must be gone before the next start: `Phone::start` creates the new
        // process before it releases the old one, so the two would otherwise overlap on the same
        // socket and state. The reference `d` is not used after this block for the same reason.
        phone.daemon->kill();
    }
    // Taking away one of three packages makes a second seeding visible: the count would return to
    // 3, whereas an untouched set gives 2.
    std::filesystem::remove(phone.root.host("/data/updater/installed/radio-2.1.0.toml"));
    auto& again = phone.start_serving();
    ASSERT_TRUE(phone.ready);
    EXPECT_EQ(again.count_lines("Initialized updater"), 0u);
    EXPECT_EQ(again.count_lines("I/updater::update_driver: Installed packages 2"), 1u);
}

// Without a factory the initialization fails but does not stop the daemon by itself. It ends one
// step later, because the driver finds neither of its state directories, and none have been
// created on the way.
TEST(Startup, MissingFactoryWithoutStateDirectoriesEndsAtTheDriver) {
    Phone phone;
    phone.write_config(default_config());
    auto& d = phone.start();
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_EQ(d.count_lines("E/updater_daemon: Failed to initialize updater: "), 1u);
    EXPECT_FALSE(std::filesystem::exists(phone.root.host("/data/updater")));
    const auto lines = d.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "E/updater::update_driver: Failed to init UpdateDriver. installed=false "
              "available=false (/data/updater)");
    EXPECT_EQ(lines.back(), "E/updater_daemon: Unable to start update driver, shutting down.");
}

// The counterpart of the previous test: the same initialization error is logged, but with both
// directories in place, though empty, the driver starts and the daemon listens.
TEST(Startup, MissingFactoryWithStateDirectoriesStartsNormally) {
    Phone phone;
    phone.write_config(default_config());
    std::filesystem::create_directories(phone.root.host("/data/updater/installed"));
    std::filesystem::create_directories(phone.root.host("/data/updater/available"));
    auto& d = phone.start_serving();
    EXPECT_TRUE(phone.ready);
    EXPECT_EQ(d.count_lines("E/updater_daemon: Failed to initialize updater: "), 1u);
}

// A socket path and whether the daemon can bind it. Where it can, the test first puts an ordinary
// file at that path.
struct SocketCase {
    const char* label;
    std::string path;
    bool opens;
};
void PrintTo(const SocketCase& c, std::ostream* os) { *os << c.label; }
class SocketPath : public ::testing::TestWithParam<SocketCase> {};

TEST_P(SocketPath, StaleFileReplacedAndOverlongPathRefused) {
    const auto& c = GetParam();
    Phone phone({kData / "phone"});
    auto keys = default_config();
    keys["socket_path"] = "\"" + c.path + "\"";
    phone.write_config(keys);
    if (c.opens) phone.root.write_file(c.path, "stale");
    // Uses `start` rather than `start_serving`, because the refused path never leads to a
    // listening daemon.
    auto& d = phone.start();
    if (c.opens) {
        ASSERT_TRUE(d.wait_line("Starting socket listener"));
        struct stat st {};
        // The stale file had the same name, so existence proves nothing here; the file type shows
        // that it was replaced by a socket.
        ASSERT_EQ(::stat(phone.root.host(c.path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // The host's path of a long socket name is too long to connect to from outside.
        if (phone.root.host(c.path).string().size() >= 108) return;
        auto client = phone.connect(c.path);
        ASSERT_TRUE(client->ok());
        ASSERT_TRUE(client->send(kPing));
        EXPECT_EQ(client->receive(), kPing);
    } else {
        EXPECT_EQ(d.wait_exit(), 0);
        EXPECT_EQ(
            d.count_lines("E/updater::client_listener: Unable to bind socket at " + c.path + " : "),
            1u);
    }
}

// A Unix socket address on Linux holds 108 bytes including the final zero. "/data/" is 6
// characters, so 101 more make 107 and just fit, while 102 make 108 and leave no room for the
// zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketPath,
    ::testing::Values(SocketCase{"Stale", "/data/updater.sock", true},
                      SocketCase{"Longest", "/data/" + std::string(101, 's'), true},
                      SocketCase{"TooLong", "/data/" + std::string(102, 's'), false}),
    [](const auto& info) { return std::string(info.param.label); });

// Base for the tests that need a running daemon with the default configuration. Each test gets its
// own phone and daemon, so call ids and log counts start afresh.
class Serving : public ::testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so tests can use `daemon`
    // without a null check.
    void SetUp() override {
        phone.write_config(default_config());
        daemon = &phone.start_serving();
        ASSERT_TRUE(phone.ready);
    }
    Phone phone{{kData / "phone"}};
    // Points at the process owned by `phone`; starting another daemon through `phone` would leave
    // it dangling.
    phone::Process* daemon = nullptr;
};

TEST_F(Serving, PingRoundTripIsByteExact) {
    auto c = phone.connect();
    // The header is the payload length as four bytes, highest first. The string is built with an
    // explicit length of 4, since its leading zero bytes would otherwise end it at once.
    ASSERT_TRUE(c->write_raw(std::string("\x00\x00\x00\x2D", 4) + kPing));
    ASSERT_EQ(c->receive(), kPing);
    EXPECT_EQ(c->raw(), std::string("\x00\x00\x00\x2D", 4) + kPing);
    // The largest 32-bit values must come back digit for digit, neither wrapped to a negative
    // number nor rounded.
    ASSERT_TRUE(c->send(ping(4294967295u, 4294967295u)));
    EXPECT_EQ(c->receive(), ping(4294967295u, 4294967295u));
}

TEST_F(Serving, SplitFramesAndTwoFramesInOneWrite) {
    auto c = phone.connect();
    const std::string one = frame(ping(1, 10));
    // The daemon's "Need" counts the header too. Here the payload is 46 bytes and the frame 50, so
    // the lines awaited below report 4 and then 14 bytes out of 50.
    const std::string need =
        "W/updater::codec: Need " + std::to_string(one.size()) + " bytes, but only have ";
    // Each piece is seen by the daemon before the next one is written.
    ASSERT_TRUE(c->write_raw(one.substr(0, 2)));
    // Completes the length header. From here on the daemon knows the size of the frame, so this is
    // the first point at which a log line is awaited.
    ASSERT_TRUE(c->write_raw(one.substr(2, 2)));
    ASSERT_TRUE(daemon->wait_line(need + "4 available."));
    ASSERT_TRUE(c->write_raw(one.substr(4, 10)));
    ASSERT_TRUE(daemon->wait_line(need + "14 available."));
    ASSERT_TRUE(c->write_raw(one.substr(14)));
    EXPECT_EQ(c->receive(), ping(1, 10));
    // Both frames can arrive in a single read, so the daemon must go on decoding what is left in
    // its buffer after the first one instead of waiting for more input.
    ASSERT_TRUE(c->write_raw(frame(ping(2, 20)) + frame(ping(3, 30))));
    EXPECT_EQ(c->receive(), ping(2, 20));
    EXPECT_EQ(c->receive(), ping(3, 30));
}

struct BadFrame {
    const char* label;
    std::string payload;
};
void PrintTo(const BadFrame& c, std::ostream* os) { *os << c.label; }
// Takes the parameter through `WithParamInterface`, as `TestWithParam` would bring in a second
// `::testing::Test` base beside the one from `Serving`.
class DroppedFrames : public Serving, public ::testing::WithParamInterface<BadFrame> {};

// The bad frame is sent first and the ping after it, so receiving the ping's reply as the first
// message shows both that the bad one got no answer and that framing stayed in step.
TEST_P(DroppedFrames, AreLoggedAndTheConnectionGoesOn) {
    auto c = phone.connect();
    ASSERT_TRUE(c->send(GetParam().payload));
    ASSERT_TRUE(c->send(ping(5, 6)));
    EXPECT_EQ(c->receive(), ping(5, 6));
    EXPECT_TRUE(
        daemon->wait_line("E/updater::client_listener: Failed to deserialize message: Json(\""));
}

// These payloads are well framed but fail as messages. IdTooLarge is 2^32, one more than the
// 4294967295 that the ping round trip accepts, and EmptyPayload is a frame of just the four header
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DroppedFrames,
    ::testing::Values(
        BadFrame{"EmptyPayload", ""},
        BadFrame{"NegativeId", R"({"name":"ping_pong","id":-1,"data":{"what":1}})"},
        BadFrame{"IdTooLarge", R"({"name":"ping_pong","id":4294967296,"data":{"what":1}})"},
        BadFrame{"FractionalId", R"({"name":"ping_pong","id":1.5,"data":{"what":1}})"},
        BadFrame{"NumericName", R"({"name":3,"id":1,"data":{"what":1}})"},
        BadFrame{"RepeatedId", R"({"name":"ping_pong","id":1,"id":2,"data":{"what":1}})"},
        BadFrame{"InvalidUtf8", "{\"name\":\"\xFF\",\"id\":1,\"data\":{}}"}),
    [](const auto& info) { return std::string(info.param.label); });

// The reply is rebuilt from the parsed fields, not copied from the request: the extra keys are
// gone and the keys are back in the daemon's own order.
TEST_F(Serving, KeyOrderAndExtraKeysAccepted) {
    auto c = phone.connect();
    ASSERT_TRUE(c->send(R"({"id":8,"data":{"what":9,"extra":[1]},"name":"ping_pong","x":"y"})"));
    EXPECT_EQ(c->receive(), ping(8, 9));
}

TEST_F(Serving, EndOfInputInsideAFrameLogsBothLines) {
    auto c = phone.connect();
    // Sends the 4 header bytes and 16 of the 45 payload bytes. Closing just the writing side then
    // ends the input while the client can still see the daemon close the connection.
    ASSERT_TRUE(c->write_raw(frame(kPing).substr(0, 20)));
    c->shutdown_write();
    EXPECT_TRUE(c->closed_by_peer());
    // Waiting for the second of the two lines before taking the snapshot makes sure that it holds
    // both, so their being adjacent can be checked.
    ASSERT_TRUE(daemon->wait_line("Error in take_while: ()"));
    auto lines = daemon->lines();
    auto it =
        std::find(lines.begin(), lines.end(),
                  "E/updater::client_listener: Error in filter_map: bytes remaining on stream");
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(*(it + 1), "E/updater::client_listener: Error in take_while: ()");
}

// These messages pass the outer parse and fail later: one by its name, four by their data. None
// may block the call queue, so the valid ping sent last must be the first to be answered.
TEST_F(Serving, UnknownNamesAndUnreadableRecordsGetNoReplyAndTheNextRequestRuns) {
    auto c = phone.connect();
    ASSERT_TRUE(c->send(R"({"name":"reboot","id":1,"data":{}})"));
    ASSERT_TRUE(c->send(R"({"name":"ping_pong","id":2,"data":{"what":-1}})"));
    ASSERT_TRUE(c->send(R"({"name":"ping_pong","id":3,"data":{}})"));
    ASSERT_TRUE(c->send(R"({"name":"ping_pong","id":4,"data":null})"));
    ASSERT_TRUE(c->send(R"({"name":"ping_pong","id":5,"data":{"what":1,"what":1}})"));
    ASSERT_TRUE(c->send(ping(6, 60)));
    EXPECT_EQ(c->receive(), ping(6, 60));
    EXPECT_TRUE(daemon->wait_line("E/updater::client_listener: Unexpected message: reboot"));
    // Polls until the count is reached, because the log output may be seen later than the reply.
    // The four lines belong to ids 2 to 5; the unknown name is logged in a different way.
    EXPECT_TRUE(phone::wait_until(
        [&] { return daemon->count_lines("E/updater::calls: Invalid ping_pong request: ") == 4; }));
}

TEST_F(Serving, RequestsOfAllConnectionsAnsweredInOrderOnTheirOwnConnection) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(phone.connect());
    std::string burst;
    for (uint32_t n = 0; n < 50; ++n) burst += frame(ping(n, n * 10));
    std::vector<std::thread> writers;
    // Each thread holds a reference to an element of `clients`, which stays valid because the
    // vector no longer changes. Writing from several threads lets the bursts reach the daemon
    // mixed with each other.
    for (auto& c : clients) writers.emplace_back([&c, &burst] { c->write_raw(burst); });
    for (auto& w : writers) w.join();
    // All clients sent the same ids, so a reply delivered to the wrong connection shows up as a
    // gap or a repeat in some client's sequence from 0 to 49.
    for (auto& c : clients)
        for (uint32_t n = 0; n < 50; ++n) ASSERT_EQ(c->receive(), ping(n, n * 10));
}

// The daemon keeps each connection on one of its workers (one per processor): with three
// times as many connections as processors, so that workers are shared, and with half of
// them replaced by new ones, every request is still answered in order on its own connection.
TEST_F(Serving, ConnectionsBeyondTheWorkersShareThemAndAreAllServed) {
    // `hardware_concurrency` may return 0 when the number is unknown, hence the minimum of 1. With
    // 8 processors this gives 25 connections, so at least one worker must hold more than three.
    const unsigned count = 3 * std::max(1u, std::thread::hardware_concurrency()) + 1;
    std::vector<std::unique_ptr<Client>> clients;
    for (unsigned i = 0; i < count; ++i) clients.push_back(phone.connect());
    // The round is part of the id, 100 to 119 in the first and 200 to 219 in the second, so a late
    // reply from the first round cannot pass for one of the second. All bursts are written before
    // any reply is read, which keeps every connection busy at once.
    auto exchange = [&clients](uint32_t round) {
        for (auto& c : clients) {
            std::string burst;
            for (uint32_t n = 0; n < 20; ++n) burst += frame(ping(round * 100 + n, n));
            ASSERT_TRUE(c->write_raw(burst));
        }
        for (auto& c : clients)
            for (uint32_t n = 0; n < 20; ++n) ASSERT_EQ(c->receive(), ping(round * 100 + n, n));
    };
    exchange(1);
    // Replaces the clients at even positions. The new connection is opened before the assignment
    // closes the old one, so for a moment the daemon holds both.
    for (size_t i = 0; i < clients.size(); i += 2) clients[i] = phone.connect();
    exchange(2);
}

// About a megabyte of replies to a client that reads only after sending all its requests:
// the socket fills, and what it cannot take yet is written, in order, once it drains.
TEST_F(Serving, RepliesBeyondWhatTheSocketHoldsArriveWholeAndInOrder) {
    auto c = phone.connect();
    constexpr uint32_t kCount = 20000;
    std::string burst;
    // The value falls as the id rises and always has ten digits, so each reply is distinct and
    // about 60 bytes long with its header; 20000 of them make roughly 1.2 million bytes.
    for (uint32_t n = 0; n < kCount; ++n) burst += frame(ping(n, 4000000000u - n));
    ASSERT_TRUE(c->write_raw(burst));
    for (uint32_t n = 0; n < kCount; ++n) ASSERT_EQ(c->receive(), ping(n, 4000000000u - n));
    // Once the backlog has drained, the connection must be back to normal request and reply.
    ASSERT_TRUE(c->send(ping(7, 7)));
    EXPECT_EQ(c->receive(), ping(7, 7));
}

// The daemon turns this request into a question of its own to the same client and answers the
// original once the client has replied. Its own ids count down from 4294967294, so the second
// question below carries 4294967293.
TEST_F(Serving, TestVerifyZipRoundTripAndARepeatedAnswerIsUnexpected) {
    auto c = phone.connect();
    ASSERT_TRUE(c->send(R"({"name":"test_verify_zip","id":3,"data":{"path":"/data/a.zip"}})"));
    EXPECT_EQ(
        c->receive(),
        R"({"name":"verify_zip","id":4294967294,"data":{"cert":"test","path":"/data/a.zip"}})");
    // A request sent meanwhile waits for the call.
    ASSERT_TRUE(c->send(ping(9, 9)));
    // The answer is matched by its id, as the name "whatever" shows. A failure whose error is null
    // is reported to the requester as INVALID_SIGNATURE.
    ASSERT_TRUE(c->send(
        R"({"name":"whatever","id":4294967294,"data":{"path":"/data/a.zip","success":false,"error":null}})"));
    EXPECT_EQ(
        c->receive(),
        R"({"name":"test_verify_zip","id":3,"data":{"error":"INVALID_SIGNATURE","path":"/data/a.zip","success":false}})");
    // The ping was sent before the answer but is served after it, since calls run one at a time in
    // the order of the queue.
    EXPECT_EQ(c->receive(), ping(9, 9));
    // The question with this id is already settled, so the message is no longer taken as an answer
    // and is treated as an ordinary request with an unknown name.
    ASSERT_TRUE(c->send(
        R"({"name":"verify_zip","id":4294967294,"data":{"path":"/data/a.zip","success":true}})"));
    EXPECT_TRUE(daemon->wait_line("E/updater::client_listener: Unexpected message: verify_zip"));

    ASSERT_TRUE(c->send(R"({"name":"test_verify_zip","id":5,"data":{"path":"/data/b.zip"}})"));
    EXPECT_EQ(
        c->receive(),
        R"({"name":"verify_zip","id":4294967293,"data":{"cert":"test","path":"/data/b.zip"}})");
    // With success true the reply carries no "error" key at all, not a null one.
    ASSERT_TRUE(
        c->send(R"({"name":"x","id":4294967293,"data":{"path":"/data/b.zip","success":true}})"));
    EXPECT_EQ(c->receive(),
              R"({"name":"test_verify_zip","id":5,"data":{"path":"/data/b.zip","success":true}})");
}

TEST_F(Serving, AnswersOnlyFromTheAskedConnectionAndAClosedAskerDoesNotStall) {
    auto asked = phone.connect();
    auto other = phone.connect();
    ASSERT_TRUE(asked->send(R"({"name":"test_verify_zip","id":1,"data":{"path":"/data/a.zip"}})"));
    // Receiving the question makes sure that the call is waiting before the other client tries to
    // answer it; otherwise its message could arrive too early.
    ASSERT_TRUE(asked->receive());
    ASSERT_TRUE(other->send(
        R"({"name":"verify_zip","id":4294967294,"data":{"path":"/data/a.zip","success":true}})"));
    // Waiting for this line fixes the order: the foreign answer has been turned away before the
    // ping is queued, so the ping's reply must come from the closing of the asked connection.
    ASSERT_TRUE(daemon->wait_line("Dropped answer verify_zip#4294967294"));
    ASSERT_TRUE(other->send(ping(2, 2)));  // queued behind the waiting call
    asked.reset();                         // the asked client goes away without answering
    EXPECT_EQ(other->receive(), ping(2, 2));
}

// A frame is buffered up to 16 MiB of payload; a longer one ends its connection as soon
// as its length arrives, and the other connections go on.
struct FrameLimitCase {
    std::string label;
    uint32_t length;
    bool served;
};
void PrintTo(const FrameLimitCase& c, std::ostream* os) { *os << c.label; }
class FrameLimit : public Serving, public ::testing::WithParamInterface<FrameLimitCase> {};

TEST_P(FrameLimit, ALongerFrameClosesItsConnectionOnly) {
    const uint32_t n = GetParam().length;
    // Opened before the oversized frame is sent, so the last check covers a connection that
    // existed when its neighbour was closed.
    auto other = phone.connect();
    auto c = phone.connect();
    // Splits the length into four bytes, highest first: 16777216 becomes 01 00 00 00 and 16777217
    // becomes 01 00 00 01. The braces list single characters, so zero bytes are kept.
    std::string header{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
    ASSERT_TRUE(c->write_raw(header));
    if (GetParam().served) {
        // The ping padded with blanks to the whole length.
        std::string payload = ping(1, 1);
        // Blanks after a JSON value are allowed, so the padded text still parses as the same ping
        // while filling the frame to its limit.
        payload.resize(n, ' ');
        ASSERT_TRUE(c->write_raw(payload));
        EXPECT_EQ(c->receive(60s), ping(1, 1));
    } else {
        // No payload byte has been sent, so the refusal must rest on the header alone.
        EXPECT_TRUE(c->closed_by_peer());
        EXPECT_TRUE(daemon->wait_line("E/updater::client_listener: Refusing a frame of " +
                                      std::to_string(n) + " bytes (at most 16777216)"));
    }
    ASSERT_TRUE(other->send(ping(2, 2)));
    EXPECT_EQ(other->receive(), ping(2, 2));
}

INSTANTIATE_TEST_SUITE_P(Lengths, FrameLimit,
                         ::testing::Values(FrameLimitCase{"Exactly16MiB", 16777216u, true},
                                           FrameLimitCase{"OneByteMore", 16777217u, false},
                                           FrameLimitCase{"Largest", 0xFFFFFFFFu, false}),
                         [](const auto& info) { return info.param.label; });

// Out of descriptors, accepting fails for a while; once descriptors are free again the
// waiting and the new clients are served.
TEST(Accepting, GoesOnAfterRunningOutOfDescriptors) {
    Phone phone({kData / "phone"});
    phone.write_config(default_config());
    // The shell lowers its own descriptor limit and then `exec` puts the daemon in its place, so
    // the limit is inherited and `d` is the daemon itself, not a shell around it.
    phone::Process d(phone.root, {"/bin/sh", "-c",
                                  "ulimit -n 40 && exec " + phone::program("updater").string() +
                                      " " + kConfigPath});
    ASSERT_TRUE(d.wait_line("Starting socket listener"));
    // A first call, so that the sanitizers' type checks of the error path are made while
    // descriptors are free (they need one themselves).
    auto first = phone.connect();
    ASSERT_TRUE(first->send(ping(1, 1)));
    ASSERT_EQ(first->receive(), ping(1, 1));
    std::vector<std::unique_ptr<Client>> many;
    // Sixty connections exceed the limit of 40. A Unix socket lets a client connect while it still
    // waits to be accepted, so the surplus ones stay in the kernel's queue and make accepting
    // fail.
    for (int i = 0; i < 60; ++i) many.push_back(phone.connect());
    ASSERT_TRUE(d.wait_line("E/updater::client_listener: Error in for_each: "));
    // Closing the clients lets the daemon release their descriptors. The connection made next is
    // served only if the accept loop has outlived its errors.
    many.clear();
    auto c = phone.connect();
    ASSERT_TRUE(c->send(ping(3, 3)));
    EXPECT_EQ(c->receive(), ping(3, 3));
}

// The state directories are made as mkdir with mode 0777 makes them: the daemon's
// file-creation mask applies.
TEST(Startup, StateDirectoriesFollowTheFileCreationMask) {
    Phone phone({kData / "phone"});
    phone.write_config(default_config());
    // The mask 027 takes write from the group and everything from others: 0777 becomes 0750. The
    // shell sets it before `exec`, so the daemon inherits it.
    phone::Process d(phone.root, {"/bin/sh", "-c",
                                  "umask 027 && exec " + phone::program("updater").string() + " " +
                                      kConfigPath});
    ASSERT_TRUE(d.wait_line("Starting socket listener"));
    for (const char* dir :
         {"/data/updater", "/data/updater/installed", "/data/updater/available"}) {
        struct stat st {};
        ASSERT_EQ(::stat(phone.root.host(dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0750u) << dir;
    }
}

// A reply of 64 KiB or more (the package list of many installed packages) carries its
// exact length in the 4-byte header.
TEST(LargeReplies, AReplyOfMoreThan64KiBHasItsExactLength) {
    Phone phone;
    phone.write_config(default_config());
    // This phone has no factory files, so the driver needs both state directories beforehand; the
    // installed one comes from writing the package files below.
    std::filesystem::create_directories(phone.root.host("/data/updater/available"));
    for (int i = 0; i < 4000; ++i) {
        const std::string name = "package" + std::to_string(i);
        phone.root.write_file(
            "/data/updater/installed/" + name + "-1.0.0.toml",
            "name = \"" + name + "\"\nversion = \"1.0.0\"\ndownload_size = 1\ndisk_size = 1\n");
    }
    phone.start_serving();
    ASSERT_TRUE(phone.ready);
    auto c = phone.connect();
    ASSERT_TRUE(c->send(R"({"name":"package_list","id":1,"data":{}})"));
    const auto reply = c->receive(60s);
    ASSERT_TRUE(reply);
    ASSERT_GT(reply->size(), 65536u);
    // Closes the last package, the list, the data object and the message, so the reply was not cut
    // short.
    EXPECT_TRUE(reply->ends_with("]]}}"));
    // Compares the header received with one computed from the payload. Beyond 65535 the length
    // needs more than the two low bytes, so a 16-bit length would differ here.
    EXPECT_EQ(c->raw().substr(0, 4), frame(*reply).substr(0, 4));
    EXPECT_EQ(c->raw().size(), reply->size() + 4);
    size_t listed = 0;
    // The opening bracket is part of the search so that just list entries count; the message name
    // "package_list" has no bracket before it. Advancing by one position steps past the match
    // already counted.
    for (size_t at = 0; (at = reply->find("[\"package", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, 4000u);
}
