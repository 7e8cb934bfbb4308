// The HTTP layer's pure parts: query parameters, URL decoding, content types and the
// request parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "HTTPServer.h"
#include "LocalTime.h"
#include "UrlParam.h"

namespace {

struct ParamCase {
    const char* label;
    std::string url;
    std::string name;
    std::string value;
};
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.label; }

class UrlParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(UrlParams, DecodedValueOfTheFirstMatch) {
    const auto& c = GetParam();
    EXPECT_EQ(getUrlParam(c.url, c.name), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParams,
    ::testing::Values(ParamCase{"EscapePlusAndFragment", "/a?x=1&cmd=A%2bB+C#frag", "cmd", "A+B C"},
                      ParamCase{"LeadingAmpersandHidesTheRest", "/a?&cmd=1", "cmd", ""},
                      ParamCase{"FirstOfTwo", "/?cmd=a&cmd=b", "cmd", "a"},
                      ParamCase{"NoQueryMark", "cmd=x&sim=1", "sim", "1"},
                      ParamCase{"KeyIsNotDecoded", "/?c%6Dd=x", "cmd", ""},
                      ParamCase{"PrefixOfAKeyIsNoMatch", "/?cmdx=1&cm=2", "cm", "2"},
                      ParamCase{"PairWithoutValue", "/?cmd&sim=2", "cmd", ""},
                      ParamCase{"EmptyKeySkipped", "/?=1&cmd=z", "cmd", "z"},
                      ParamCase{"UpperCaseEscape", "/?file=%2Fdata%2Fa.txt", "file", "/data/a.txt"},
                      ParamCase{"PercentWithoutDigits", "/?v=100%+%4", "v", "100% %4"},
                      ParamCase{"Nul", "/?v=a%00b", "v", std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.label); });

struct TypeCase {
    const char* label;
    std::string url;
    std::string type;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.label; }

class ContentTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypes, FromTheLastDotOfTheWholeUrl) {
    EXPECT_EQ(HTTPServer::getContentType(GetParam().url), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentTypes,
    ::testing::Values(
        TypeCase{"ReadfileOfTxt", "/?cmd=readfile&file=/data/a.txt", "text/plain"},
        TypeCase{"UnknownInARow", "/x.pdf", "text/plain, charset=us-ascii"},
        TypeCase{"NoDot", "/?cmd=AT", "application/json"},
        TypeCase{"NoRowForTheLetter", "/a.mp3", "application/json"},
        TypeCase{"EmptyExtension", "/a.", "application/json"},
        TypeCase{"CaseSensitive", "/a.HTML", "application/json"},
        TypeCase{"Html", "/i.html", "text/html"}, TypeCase{"Htm", "/i.htm", "text/html"},
        TypeCase{"Bmp", "/a.bmp", "image/bmp"},
        TypeCase{"Bin", "/a.bin", "application/octet-stream"},
        TypeCase{"Csh", "/a.csh", "application/csh"}, TypeCase{"Css", "/a.css", "text/css"},
        TypeCase{"Doc", "/a.doc", "application/msword"},
        TypeCase{"Dtd", "/a.dtd", "application/xml-dtd"},
        TypeCase{"Exe", "/a.exe", "application/octet-stream"},
        TypeCase{"Gif", "/a.gif", "image/gif"}, TypeCase{"Ico", "/a.ico", "image/x-icon"},
        TypeCase{"Jpeg", "/a.jpeg", "image/jpeg"}, TypeCase{"Jpg", "/a.jpg", "image/jpeg"},
        TypeCase{"Latex", "/a.latex", "application/x-latex"},
        TypeCase{"Png", "/a.png", "image/png"},
        TypeCase{"Pgm", "/a.pgm", "image/x-portable-graymap"},
        TypeCase{"Rtf", "/a.rtf", "text/rtf"}, TypeCase{"Svg", "/a.svg", "image/svg+xml"},
        TypeCase{"Sh", "/a.sh", "application/x-sh"}, TypeCase{"Tar", "/a.tar", "application/x-tar"},
        TypeCase{"Tex", "/a.tex", "application/x-tex"}, TypeCase{"Tif", "/a.tif", "image/tiff"},
        TypeCase{"Tiff", "/a.tiff", "image/tiff"}, TypeCase{"Xml", "/a.xml", "application/xml"},
        TypeCase{"DotInTheQuery", "/?cmd=x&v=1.5", "application/json"},
        TypeCase{"LongerThanTheRowsName", "/a.txtx", "text/plain, charset=us-ascii"}),
    [](const auto& info) { return std::string(info.param.label); });

HTTPRequest parsed(const std::string& raw) {
    HTTPRequest r;
    r.raw() = raw;
    EXPECT_EQ(r.parse(), 0);
    return r;
}

TEST(RequestParser, RequestLineHeadersInOrderWithDuplicatesAndBody) {
    const auto r = parsed("POST /p?a=1 HTTP/1.0\r\nA: 1\r\nB: two words\r\nA: 3\r\n\r\nbody\r\n");
    EXPECT_EQ(r.getMethod(), HTTPRequest::kPost);
    EXPECT_EQ(r.getURL(), "/p?a=1");
    EXPECT_EQ(r.getVersion(), HTTPRequest::kVersion10);
    using H = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(r.headers(), (H{{"A", "1"}, {"B", "two words"}, {"A", "3"}}));
    EXPECT_EQ(r.getHeader("A"), "1");
    EXPECT_EQ(r.getHeader("a"), "");
    EXPECT_EQ(r.body(), "body\r\n");
}

TEST(RequestParser, HeaderLinesNeverReadPastTheirEnd) {
    using H = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(parsed("GET / HTTP/1.1\r\nA:\r\nB:x\r\nC\r\n\r\n").headers(),
              (H{{"A", ""}, {"B", ""}, {"C", ""}}));
    EXPECT_EQ(parsed("GET / HTTP/1.1\r\nA:bc\r\n\r\n").getHeader("A"), "c");
    // A request cut short: its last line is a header, the body is empty.
    const auto cut = parsed("GET / HTTP/1.1\r\nUser-Agent: vurna");
    EXPECT_EQ(cut.headers(), (H{{"User-Agent", "vurna"}}));
    EXPECT_EQ(cut.body(), "");
    EXPECT_TRUE(parsed("GET / HTTP/1.1\r\n\r\n").headers().empty());
    EXPECT_TRUE(parsed("GET / HTTP/1.1\r\n").headers().empty());
}

TEST(RequestParser, MethodsAndVersions) {
    EXPECT_EQ(parsed("GET / HTTP/1.1\r\n\r\n").getMethod(), HTTPRequest::kGet);
    EXPECT_EQ(parsed("PUT / HTTP/1.1\r\n\r\n").getMethod(), HTTPRequest::kPut);
    EXPECT_EQ(parsed("OPTIONS / HTTP/1.1\r\n\r\n").getMethod(), 3);
    const auto other = parsed("BREW /pot HTTP/1.1\r\nUser-Agent: vurna\r\n\r\n");
    EXPECT_EQ(other.getMethod(), HTTPRequest::kMethodOther);
    EXPECT_EQ(other.getURL(), "");
    EXPECT_TRUE(other.headers().empty());
    const auto v2 = parsed("GET / HTTP/2.0\r\nUser-Agent: vurna\r\n\r\n");
    EXPECT_EQ(v2.getVersion(), HTTPRequest::kVersionOther);
    EXPECT_TRUE(v2.headers().empty());
    EXPECT_EQ(parsed("GET /nothing-more").getVersion(), HTTPRequest::kVersionOther);
}

TEST(Response, SerialisedInOrderAndRefusedForAnOtherVersion) {
    HTTPResponse r;
    r.setVersion(0);
    r.setStatus(505);
    r.setReason();
    r.addHeader("X", "1");
    r.addHeader("A", "");
    r.setBody("b");
    ASSERT_EQ(r.serialize(), 0);
    EXPECT_EQ(r.text(), "HTTP/1.0 505 HTTP Version Not Supported\r\nX: 1\r\nA: \r\n\r\nb");
    r.setStatus(299);
    r.setReason();
    r.setVersion(1);
    ASSERT_EQ(r.serialize(), 0);
    EXPECT_EQ(r.text().substr(0, 15), "HTTP/1.1 299 \r\n");
    r.setVersion(2);
    EXPECT_EQ(r.serialize(), -1);
}

// Sets TZ for the life of the object.
class Zone {
  public:
    explicit Zone(const char* zone) {
        if (const char* saved = std::getenv("TZ")) saved_ = saved;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~Zone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

std::string ctime_of(time_t t) {
    char text[32] = {};
    if (::ctime_r(&t, text) == nullptr) return "ctime_r failed";
    text[24] = '\0';
    return text;
}

// 1970-01-01, 2000-02-29, 2024-02-29 12:00, 2026-12-31 23:59:59, 2027-01-01, 2026-03-01,
// 2024-03-10 07:00 (summer time begins in New York), 2099-12-31 23:59:59 and 2026-12-05
// 09:05:09, all UTC; in zones on both sides of UTC, one 45 minutes off the hour and one
// with summer time.
const time_t kTimes[] = {0,          951782400,  1709208000, 1798761599, 1798761600,
                         1772323200, 1710054000, 4102444799, 1796461509};
const char* const kZones[] = {"UTC0", "<+1345>-13:45", "EST5EDT,M3.2.0,M11.1.0"};

// The Date header's text against the C library's ctime, by the C library's zone code and
// by the offset the server keeps.
TEST(DateText, AsTheCLibrarysCtimeWithoutItsNewline) {
    for (const char* zone : kZones) {
        const Zone z(zone);
        for (const time_t t : kTimes) {
            EXPECT_EQ(ctimeText(t), ctime_of(t)) << zone << " " << t;
            LocalTime local;
            local.update(t);
            EXPECT_TRUE(local.holds(t)) << zone << " " << t;
            EXPECT_EQ(local.text(t), ctime_of(t)) << zone << " " << t;
            EXPECT_EQ(local.text(t + 86399), ctime_of(t + 86399)) << zone << " " << t;
        }
    }
}

// The kept offset ends at the zone's next change, to the second; past it the C library's
// zone code answers, so the text is right on both sides.
TEST(DateText, KeptOffsetEndsAtTheZonesNextChange) {
    const Zone z("EST5EDT,M3.2.0,M11.1.0");
    constexpr time_t kSummerBegins = 1710054000;  // 2024-03-10 07:00 UTC
    LocalTime local;
    local.update(kSummerBegins - 5 * 86400 - 17);
    EXPECT_EQ(local.until(), kSummerBegins);
    for (time_t t = kSummerBegins - 7200; t < kSummerBegins + 7200; t += 599)
        EXPECT_EQ(local.text(t), ctime_of(t)) << t;
    // Without a change in the week ahead the offset holds for that week.
    const Zone fixed("<+1345>-13:45");
    local.update(kSummerBegins);
    EXPECT_EQ(local.until(), kSummerBegins + 7 * 86400);
}
}  // namespace

#include "ATProcesser.h"
#include "ShellWhitelist.h"

namespace {

// Every entry runs as the whole command, through "shell" and "shellw" alike.
TEST(Whitelist, EveryEntryIsPermittedAsTheWholeCommand) {
    ATProcesser p("/?cmd=shell");
    for (const std::string_view entry : kShellWhitelist) {
        EXPECT_TRUE(p.isPermittedtoExec(std::string(entry), true)) << entry;
        EXPECT_TRUE(p.isPermittedtoExec(std::string(entry), false)) << entry;
    }
}

struct PermitCase {
    const char* label;
    std::string command;
    bool testers;
    bool permitted;
};
void PrintTo(const PermitCase& c, std::ostream* os) { *os << c.label; }

class Permission : public ::testing::TestWithParam<PermitCase> {};

TEST_P(Permission, EntryFirstThenPlainWords) {
    ATProcesser p("/?cmd=shell");
    EXPECT_EQ(p.isPermittedtoExec(GetParam().command, GetParam().testers), GetParam().permitted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Permission,
    ::testing::Values(PermitCase{"ValueAfterEntry", "setprop persist.sys.zelk.modemreset 1", false,
                                 true},
                      PermitCase{"PathWords", "getprop ro.build.id", false, true},
                      PermitCase{"EntryWithPipeAndWord", "ps | grep tadrow x", false, true},
                      PermitCase{"BareProperty", "persist.sys.pelto", false, true},
                      PermitCase{"BarePropertyWithWord", "persist.sys.pelto 1", false, false},
                      PermitCase{"BarePathWithWord", "/data/gnss/supl/supl.xml x", false, false},
                      PermitCase{"Tilde", "getprop ~", false, false},
                      PermitCase{"Star", "getprop *", false, false},
                      PermitCase{"Quote", "getprop 'x'", false, false},
                      PermitCase{"Tab", "getprop\tx", false, false},
                      PermitCase{"CarriageReturn", "getprop x\r", false, false},
                      PermitCase{"MemtesterForShell", "memtester 100M 1", true, true},
                      PermitCase{"MemtesterForShellw", "memtester 100M 1", false, false},
                      PermitCase{"StopFlashtest", "stopflashtest", true, true},
                      PermitCase{"TesterInsideAWord", "xmemtester", true, false},
                      PermitCase{"Empty", "", true, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
