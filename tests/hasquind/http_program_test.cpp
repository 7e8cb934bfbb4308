// The real hasquind in the phone sandbox, in its own network, with requests over loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "harness.hpp"

using namespace hq;

namespace {

// Headers that both the 403 and the 200 responses carry, with the date already masked as
// without_date() leaves it.
const std::string kStandard = "Date: *\r\nServer: Vezozed IVUV Ovirod\r\nAccept-Ranges: bytes\r\n";
const std::string kEngHeaders =
    "Access-Control-Allow-Origin: *\r\n"
    "Cache-Control: no-cache, no-store, must-revalidate\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Origin, No-Cache, X-Requested-With, If-Modified-Since, "
    "Pragma, Last-Modified, Cache-Control, Expires, Content-Type, X-E4M-With\r\n";
const std::string kNoCmd = "{\"msg\":\"please input cmd param\"}";

// A refusal has an empty Content-Type, no Content-Length, no body and none of the headers in
// kEngHeaders.
std::string forbidden(const std::string& version) {
    return version + " 403 Forbidden\r\n" + kStandard +
           "Content-Type: \r\nConnection: close\r\n\r\n";
}

// The order of the headers is part of the expectation, since whole responses are compared. The
// length is taken from the body, so a case states only its type and text.
std::string ok(const std::string& version, const std::string& type, const std::string& body) {
    return version + " 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           kEngHeaders + kStandard + "Content-Type: " + type + "\r\nConnection: close\r\n\r\n" +
           body;
}

struct ExchangeCase {
    // Also becomes part of the test's name, so it must be unique in its suite and made of letters
    // and digits.
    const char* label;
    std::string request;
    std::string response;  // Date's value as "*"; empty: none, the connection closes
};
// Makes a failing case show its label instead of a dump of the struct.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.label; }

class Exchanges : public ::testing::TestWithParam<ExchangeCase> {};

// Each case gets a phone of its own, so nothing carries over from one request to the next.
TEST_P(Exchanges, ExactResponse) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    const auto& c = GetParam();
    EXPECT_EQ(without_date(phone.request(c.request)), c.response);
}

// The cases fall into three groups. A request whose agent lacks the token, in whatever case it is
// written, gets a 403, as does an unknown method or a header without a blank after its colon. A
// missing or unsupported version closes the connection without a response. The rest get a 200
// whose type follows the ending of the whole URL, query included: "/?cmd=&f=a.txt" is text/plain,
// and a URL without a dot is JSON. In the last case %2B becomes a plus sign, and the body is the
// modem's raw answer to AT+CGSN.
INSTANTIATE_TEST_SUITE_P(
    Cases, Exchanges,
    ::testing::Values(
        ExchangeCase{"NoUserAgent", get("/?cmd=", ""), forbidden("HTTP/1.1")},
        ExchangeCase{"WrongUserAgentHttp10", get("/?cmd=", "curl/7.88", "HTTP/1.0"),
                     forbidden("HTTP/1.0")},
        ExchangeCase{"TokenInCapitals", get("/", "Mozilla/5.0 VURNA-Eng"),
                     ok("HTTP/1.1", "application/json", kNoCmd)},
        ExchangeCase{"Http10", get("/?cmd=", "vurna", "HTTP/1.0"),
                     ok("HTTP/1.0", "application/json", kNoCmd)},
        ExchangeCase{"PathWithADot", get("/index.html"), ok("HTTP/1.1", "text/html", kNoCmd)},
        ExchangeCase{"DotWithUnknownType", get("/x.pdf"),
                     ok("HTTP/1.1", "text/plain, charset=us-ascii", kNoCmd)},
        ExchangeCase{"TextFile", get("/?cmd=&f=a.txt"), ok("HTTP/1.1", "text/plain", kNoCmd)},
        ExchangeCase{"Http2GetsNothing", get("/?cmd=", "vurna", "HTTP/2.0"), ""},
        ExchangeCase{"VersionMissing", "GET /?cmd=\r\nUser-Agent: vurna\r\n\r\n", ""},
        ExchangeCase{"UnknownMethod", "BREW /?cmd= HTTP/1.1\r\nUser-Agent: vurna\r\n\r\n",
                     forbidden("HTTP/1.1")},
        ExchangeCase{"NoBlankAfterTheColon", "GET / HTTP/1.1\r\nUser-Agent:vurna\r\n\r\n",
                     forbidden("HTTP/1.1")},
        ExchangeCase{"HeaderEndsAtItsColon", "GET / HTTP/1.1\r\nUser-Agent:\r\n\r\n",
                     forbidden("HTTP/1.1")},
        ExchangeCase{"LastLineWithoutCrlf", "GET / HTTP/1.1\r\nUser-Agent: vurna",
                     ok("HTTP/1.1", "application/json", kNoCmd)},
        ExchangeCase{"UnknownCommandGoesToTheModem", get("/?cmd=AT%2BCGSN"),
                     ok("HTTP/1.1", "application/json", "\r\n861234\r\nOK\r\n")}),
    [](const auto& info) { return std::string(info.param.label); });

// A zone file of one fixed offset from UTC (seconds east), in the C library's binary form.
std::string zone_file(int32_t offset) {
    std::string z = "TZif";
    // The version byte, zero for the oldest form of the file, and 15 reserved bytes.
    z.append(16, '\0');
    const auto be32 = [&z](uint32_t v) {
        // Highest byte first, as the format requires: 50400 becomes 00 00 C4 E0.
        for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<char>(v >> shift));
    };
    // With no transition times listed, the single type applies to every moment. The 4 counts the
    // characters of "ZZZ" and its closing zero.
    for (const uint32_t count : {0U, 0U, 0U, 0U, 1U, 4U}) be32(count);  // one type, "ZZZ"
    // A negative offset goes out in two's complement: -37800 becomes FF FF 6C 58.
    be32(static_cast<uint32_t>(offset));
    // The length is given because the text starts with zero bytes: no summer time, then index 0 of
    // the abbreviation, then "ZZZ" with its own ending zero.
    z.append("\0\0ZZZ", 6);
    z.push_back('\0');
    return z;
}

// How far the Date header of a response is ahead of UTC now, in seconds.
long date_ahead_of_utc(const std::string& response) {
    const size_t at = response.find("\r\nDate: ");
    // This value lies far from any real zone offset, so a missing or unreadable date fails the
    // comparison in the test.
    if (at == std::string::npos) return -1'000'000;
    std::tm tm{};
    if (strptime(response.c_str() + at + 8, "%a %b %d %H:%M:%S %Y", &tm) == nullptr)
        return -1'000'000;
    // timegm() reads the local time shown in the header as if it were UTC, so the difference is
    // the zone's offset: about 50400 for a zone 14 hours east.
    return static_cast<long>(timegm(&tm) - std::time(nullptr));
}

TEST(DateHeader, ANewZoneFileShowsInTheNextResponse) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    // No zone file: UTC.
    EXPECT_NEAR(date_ahead_of_utc(phone.request(get("/"))), 0, 60);
    // 50400 and -37800 seconds: a large offset on each side of UTC, one of them with a half hour.
    // The server is not restarted in between, so it must pick up the replaced file while running.
    // The 60 seconds allow for the time the exchange takes.
    for (const int32_t offset : {14 * 3600, -10 * 3600 - 1800}) {
        phone.root.write_file("/system/etc/localtime", zone_file(offset));
        EXPECT_NEAR(date_ahead_of_utc(phone.request(get("/"))), offset, 60) << offset;
    }
}

// Standard output shows each request as received and each response as sent, between
// their markers, with the URL and its command, here sent to the modem, between them.
TEST(Output, RequestAndResponsePrintedBetweenTheirMarkers) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    // The %20 shows both forms in the output: the URL is printed as received, the command decoded.
    // The request names no SIM, and 0 is printed.
    const std::string request = get("/eng.txt?cmd=x%20y");
    const std::string response = phone.request(request);
    ASSERT_FALSE(response.empty());
    // Output may arrive after the response has been read, so the last marker is awaited before the
    // lines are collected.
    ASSERT_TRUE(phone.server->wait_out_line("---Response End---"));
    std::string out;
    for (const std::string& line : phone.server->out_lines()) out += line + "\n";
    // The whole output is compared, so anything else printed fails the test. The end markers start
    // on lines of their own only because the request and this response, the modem's OK, both end
    // in a line break.
    EXPECT_EQ(out, "---Request Begin---\n" + request + "---Request End---\n" +
                       "engrequest url /eng.txt?cmd=x%20y, param=x y\n" + "cmd=x y,sim=0\n" +
                       "---Response Begin---\n" + response + "---Response End---\n");
}

TEST(Commands, UnknownCommandIsSentOnTheRequestsSim) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body_of(phone.request(get("/?cmd=AT%2BCGSN"))), "\r\n861234\r\nOK\r\n");
    // The second SIM's script holds just the OK answer, so this body also tells which channel was
    // used.
    EXPECT_EQ(body_of(phone.request(get("/?cmd=AT%2BCIMI&sim=1"))), "OK\r\n");
    // Each record is the SIM number, a tab and the command, in the order sent.
    EXPECT_EQ(phone.modem->at_record(), (std::vector<std::string>{"0\tAT+CGSN", "1\tAT+CIMI"}));
}

TEST(FirstBoot, LogSwitchesSentOnceAndNeverAgain) {
    PhoneOptions first;
    first.first_boot = true;
    Phone phone(first);
    ASSERT_TRUE(phone.wait_serving());
    // Checked as soon as the server listens, so the flag must have been cleared before that.
    EXPECT_EQ(phone.root.property("persist.sys.isfirstboot"), "false");
    EXPECT_EQ(phone.root.property("persist.sys.cp2log"), "0");
    const std::string level =
        "0\tAT+QXLOGLEVEL=1,0,\"" + std::string(32, 'F') + "\",\"" + std::string(64, 'F') + "\"";
    const std::vector<std::string> switches{"0\tat+armlog=0", "0\tAT+QXCAPLOG=0", "0\tAT+QXDSPOP=0",
                                            level};
    // Compares the full list, so the order counts, and a command repeated or sent on SIM 1 would
    // fail.
    EXPECT_EQ(phone.modem->at_record(), switches);
    // The next start of the same phone sends nothing.
    phone.start_server();
    ASSERT_TRUE(phone.wait_serving());
    // The log belongs to the new process, while the modem and its record live on from the first
    // start. An unchanged record therefore means that the second start added nothing.
    EXPECT_EQ(phone.server->count_lines("is first boot"), 0u);
    EXPECT_EQ(phone.modem->at_record(), switches);
}

TEST(Enable, OffUntilEnabledThenOffAfterTheNextConnection) {
    PhoneOptions disabled;
    disabled.enabled = false;
    Phone phone(disabled);
    // Waiting for this line first makes the refused connection mean "running but switched off" and
    // not "not started yet".
    ASSERT_TRUE(phone.server->wait_line("------------ run ---------"));
    EXPECT_EQ(phone.connect(), -1);
    phone.root.set_property("persist.sys.hasquind.enable", "enable");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(phone.wait_serving(3s));
    // hasquind has to notice the property by itself, without a restart, and be listening within
    // 2.5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_EQ(body_of(phone.request(get("/"))), kNoCmd);
    // Switched off: the connection that is waiting is still served, then the port closes.
    phone.root.set_property("persist.sys.hasquind.enable", "disable");
    EXPECT_EQ(body_of(phone.request(get("/"))), kNoCmd);
    // The port may close a little after the last answer, so the check is repeated. A probe that
    // still gets in is closed at once to keep descriptors from piling up.
    EXPECT_TRUE(phone::wait_until([&] {
        const int fd = phone.connect();
        if (fd >= 0) ::close(fd);
        return fd < 0;
    }));
}

struct PortCase {
    const char* label;
    std::string arg;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.label; }

class RefusedPorts : public ::testing::TestWithParam<PortCase> {};

// The server must end by itself with exit code 1, and the error must be logged exactly once.
TEST_P(RefusedPorts, LoggedAndNothingServed) {
    PhoneOptions o;
    o.port = GetParam().arg;
    Phone phone(o);
    EXPECT_EQ(phone.server->wait_exit(), 1);
    EXPECT_EQ(phone.server->count_lines("------setPort error---------"), 1u);
}

// 65536 is one more than a port number can hold and would turn into 0 if cut to 16 bits; 1023 is
// the last of the well-known ports.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedPorts,
                         ::testing::Values(PortCase{"BelowRange", "1023"},
                                           PortCase{"AboveRange", "65536"},
                                           PortCase{"NotANumber", "http"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Port, ArgumentChoosesThePort) {
    PhoneOptions o;
    o.port = "2080";
    Phone phone(o);
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body_of(phone.request(get("/"), 2080)), kNoCmd);
    // The default port must stay closed, which shows that the argument replaces it and does not
    // add a second one.
    EXPECT_EQ(phone.connect(1380), -1);
}

// Every child has exited and been reaped.
bool all_reaped(phone::Process& server) {
    const pid_t pid = server.program_pid();
    // A missing process also has no children, so the pid is checked first. An exited child stays
    // in the list until it is reaped, so an empty list covers both conditions.
    return pid > 0 && children_of(pid).empty() && !any_zombie(pid);
}

TEST(Load, ConcurrentClientsAllAnsweredAndEveryChildReaped) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    // Atomic because all eight client threads count into it.
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                if (body_of(phone.request(get("/"))) == kNoCmd) ++answered;
        });
    for (auto& c : clients) c.join();
    // 8 threads with 250 requests each; a single lost or wrong answer lowers the sum.
    EXPECT_EQ(answered, 2000);
    // A child may still be ending when its client already has the answer, hence the repeated
    // check.
    EXPECT_TRUE(phone::wait_until([&] { return all_reaped(*phone.server); }));
}

TEST(Load, OverLongAndEndlessRequestsAreDroppedAndServingGoesOn) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    // 100 KB at once: more than a request may hold.
    const std::string huge = "GET /?cmd=" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
    // Without a User-Agent this request would earn a 403 if it were handled normally, so an empty
    // response shows that it was dropped before that.
    EXPECT_EQ(phone.request(huge), "");
    // A client that never stops sending is cut off.
    const int endless = phone.connect();
    ASSERT_GE(endless, 0);
    const std::string chunk(4096, 'b');
    const auto end = std::chrono::steady_clock::now() + 10s;
    bool cut = false;
    while (!cut && std::chrono::steady_clock::now() < end)
        cut = ::send(endless, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0;
    ::close(endless);
    EXPECT_TRUE(cut);
    EXPECT_EQ(body_of(phone.request(get("/"))), kNoCmd);
}

TEST(Load, IdleConnectionsTimeOutAndServingGoesOn) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    std::vector<int> idle;
    for (int i = 0; i < 500; ++i) {
        const int fd = phone.connect();
        ASSERT_GE(fd, 0);
        // The connections stay open and silent until the end of the test, so each one occupies the
        // server until its own timeout.
        idle.push_back(fd);
    }
    // Sent behind 500 silent connections, so it gets 20 seconds instead of the usual 10.
    EXPECT_EQ(body_of(exchange(phone.connect(), get("/"), 20s)), kNoCmd);
    // The idle ones were dropped by the server, not by us.
    EXPECT_TRUE(phone::wait_until([&] { return all_reaped(*phone.server); }, 20s));
    char byte;
    for (int fd : idle) {
        // Zero means the server closed the connection and a negative result that there is nothing
        // to read; a positive one would mean that an idle client was sent data.
        EXPECT_LE(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
        ::close(fd);
    }
}

}  // namespace
