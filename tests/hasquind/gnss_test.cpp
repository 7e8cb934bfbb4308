// The GNSS configuration through the real hasquind: reads, writes, refused keys and a
// write cut short by a file-size limit.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.hpp"

using namespace hq;

namespace {

// The elements cover the lookup cases: two full NAME and VALUE pairs, a VALUE without a NAME, and
// a NAME without a VALUE on an element that is not a PROPERTY. The text is 250 bytes long, which
// the file-size test relies on.
const std::string kConfig =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<!-- GNSS settings -->\n"
    "<GNSS>\n"
    "    <PROPERTY NAME=\"SUPL-MODE\" VALUE=\"msb\" />\n"
    "    <PROPERTY NAME=\"LOG-LEVEL\" VALUE=\"2\" />\n"
    "    <!-- no name -->\n"
    "    <PROPERTY VALUE=\"orphan\" />\n"
    "    <FLAG NAME=\"NO-VALUE\" />\n"
    "</GNSS>\n";

std::string body(Phone& phone, const std::string& url) { return body_of(phone.request(get(url))); }

struct Gnss : ::testing::Test {
    // Phone's constructor already starts hasquind, so the file is written while it comes up.
    // Waiting for it to listen afterwards ensures that no request goes out before the file is
    // there.
    void start(const PhoneOptions& o = {}) {
        phone = std::make_unique<Phone>(o);
        phone->root.write_file("/data/gnss/config/config.xml", kConfig + std::string(pad, ' '));
        ASSERT_TRUE(phone->wait_serving());
    }
    // A missing file reads as "(none)", so a comparison can tell it from an empty one.
    std::string file() const {
        return phone->root.read_file("/data/gnss/config/config.xml").value_or("(none)");
    }
    size_t pad = 0;
    std::unique_ptr<Phone> phone;
};

TEST_F(Gnss, ReadsTheValueOfTheNamedElement) {
    start();
    EXPECT_EQ(body(*phone, "/?cmd=readxml&key=LOG-LEVEL"), "2");
    EXPECT_EQ(body(*phone, "/?cmd=readxml&key=NO-VALUE"), "");
    // "orphan" occurs only as a VALUE, so an empty answer shows that the lookup goes by NAME.
    EXPECT_EQ(body(*phone, "/?cmd=readxml&key=orphan"), "");
    EXPECT_EQ(body(*phone, "/?cmd=readxml&key=MISSING"), "");
}

TEST_F(Gnss, WriteRoundTripsAndKeepsTheRest) {
    start();
    EXPECT_EQ(body(*phone, "/?cmd=writexml&key=SUPL-MODE&value=msa"), "success");
    EXPECT_EQ(body(*phone, "/?cmd=readxml&key=SUPL-MODE"), "msa");
    EXPECT_EQ(body(*phone, "/?cmd=readxml&key=LOG-LEVEL"), "2");
    // %26 keeps the ampersand inside the value; a bare one would start the next URL parameter.
    // Reading back "a&b" also shows that it survives being stored in XML, where a plain ampersand
    // is not allowed.
    EXPECT_EQ(body(*phone, "/?cmd=writexml&key=NO-VALUE&value=a%26b"), "success");
    EXPECT_EQ(body(*phone, "/?cmd=readxml&key=NO-VALUE"), "a&b");
    EXPECT_NE(file().find("<!-- no name -->"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(phone->root.host("/data/gnss/config/config.xml.tmp")));
}

TEST_F(Gnss, UnknownKeyChangesNoByte) {
    start();
    EXPECT_EQ(body(*phone, "/?cmd=writexml&key=MISSING&value=1"), "fail");
    // An empty key must not match the element that has no NAME.
    EXPECT_EQ(body(*phone, "/?cmd=writexml&key=&value=1"), "fail");
    EXPECT_EQ(file(), kConfig);
}

TEST_F(Gnss, WithoutTheFileOrItsNode) {
    start();
    phone->root.write_file("/data/gnss/config/config.xml",
                           "<OTHER><PROPERTY NAME=\"A\" VALUE=\"1\"/></OTHER>");
    // The element with the right NAME exists here, but under OTHER instead of GNSS, so the write
    // has to fail.
    EXPECT_EQ(body(*phone, "/?cmd=writexml&key=A&value=2"), "fail");
    EXPECT_EQ(body(*phone, "/?cmd=readxml&key=A"), "");
    std::filesystem::remove(phone->root.host("/data/gnss/config/config.xml"));
    EXPECT_EQ(body(*phone, "/?cmd=writexml&key=A&value=2"), "fail");
    EXPECT_EQ(body(*phone, "/?cmd=readxml&key=A"), "");
}

// The new file cannot be written whole: the old one stays as it was, nothing half-written.
TEST_F(Gnss, WriteCutShortLeavesTheOldFile) {
    // The limit (512 bytes) holds the old file but not the new one with its long value.
    PhoneOptions o;
    o.file_size_blocks = 1;
    start(o);
    const std::string before = file();
    // The 600-byte value alone exceeds the 512-byte limit, whatever else is written around it.
    EXPECT_EQ(body(*phone, "/?cmd=writexml&key=SUPL-MODE&value=" + std::string(600, 'v')), "fail");
    EXPECT_EQ(file(), before);
    EXPECT_FALSE(std::filesystem::exists(phone->root.host("/data/gnss/config/config.xml.tmp")));
}

}  // namespace
