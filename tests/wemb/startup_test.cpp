// The daemon's start in the phone: where its configuration comes from, the storage it
// chooses, the log tree of the boot with its history, the boot loader log, the storage
// checks and its signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using wemb_test::line;
using wemb_test::Phone;
namespace fs = std::filesystem;

// The base configuration of most tests below: capture enabled, the misc switch on at level 5.
// Tests that need a storage choice append a line with it.
const std::string kMiscOn = "enable\n" + line({"misc", "misc", "on", "0", "5"});

// One build with the configuration files it has. The two flags say which files are written before
// the start, so a case can leave out the one that its build needs.
struct SourceCase {
    const char* label;
    const char* debuggable;
    bool system_file;
    bool user_file;
    const char* expected;  // the working copy, or nullptr when the daemon gives up
};
// Lets gtest print the label of a failing case instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& o, const SourceCase& c) { return o << c.label; }

class ConfigSource : public testing::TestWithParam<SourceCase> {};

// Writes the files of the case, starts the daemon and looks at the working copy. A null
// expectation takes the other path: the daemon must say that it found no configuration and then
// exit with 0, so a missing file is an orderly end and not a crash.
TEST_P(ConfigSource, WorkingCopyComesFromTheBuildsFile) {
    const SourceCase& c = GetParam();
    Phone p;
    p.root.set_property("ro.debuggable", c.debuggable);
    if (c.system_file) p.root.write_file("/system/etc/wemb.conf", "enable\n#system\n");
    if (c.user_file) p.root.write_file("/system/etc/wemb.conf.user", "enable\n#user\n");
    auto wemb = p.start();
    if (c.expected == nullptr) {
        EXPECT_TRUE(wemb->wait_line("parse_config: cannot find config files!"));
        EXPECT_EQ(wemb->wait_exit(), 0);
        return;
    }
    // The daemon makes the copy some time after its start, so the content is polled for instead of
    // read once.
    ASSERT_TRUE(phone::wait_until(
        [&] { return p.root.read_file("/data/local/tmp/wemb/wemb.conf") == c.expected; }));
    EXPECT_TRUE(wemb->running());
}

// A debuggable build takes wemb.conf and a user build takes wemb.conf.user. The last two cases
// hold just the other build's file and expect the daemon to give up, which shows that there is no
// fallback from one file to the other.
INSTANTIATE_TEST_SUITE_P(
    Builds, ConfigSource,
    testing::Values(SourceCase{"debuggable", "1", true, true, "enable\n#system\n"},
                    SourceCase{"user", "0", true, true, "enable\n#user\n"},
                    SourceCase{"user_without_its_file", "0", true, false, nullptr},
                    SourceCase{"none", "1", false, true, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// The two files disagree on purpose: the system file says enable and has no wembsaveall line, the
// working copy says disable and sets wembsaveall. The 1 in the module's parameter file therefore
// points to the working copy as the one that was read.
TEST(ConfigSource, WorkingCopyWinsOverTheSystemFile) {
    Phone p(kMiscOn);
    p.root.write_file("/data/local/tmp/wemb/wemb.conf",
                      "disable\n" + line({"var", "wembsaveall", "on"}));
    fs::create_directories(p.root.host("/sys/module/zelk_wdt_sys/parameters"));
    auto wemb = p.start();
    ASSERT_TRUE(phone::wait_until(
        [&] { return p.root.read_file("/sys/module/zelk_wdt_sys/parameters/enabled") == "1\n"; }));
    // The system file must come through unchanged; the working copy is not written back over it.
    EXPECT_EQ(p.root.read_file("/system/etc/wemb.conf"), kMiscOn);
}

class LogTree : public testing::Test {
  protected:
    LogTree() : p(kMiscOn) {}
    // Leaves one current tree and a full history of four. Each log file holds the path of its own
    // folder as text, so after the folders are renamed a file's content still tells where it came
    // from.
    void make_history() {
        for (const char* d : {"/data/wemb/2026-12-25-10-00-00/kernel",
                              "/data/wemb/last_log/00-2026-12-24-10-00-00/kernel",
                              "/data/wemb/last_log/01-2026-12-23-10-00-00/kernel",
                              "/data/wemb/last_log/02-2026-12-22-10-00-00/kernel",
                              "/data/wemb/last_log/03-2026-12-21-10-00-00/kernel"})
            p.root.write_file(std::string(d) + "/0-kernel-10-00-00.log", d);
    }
    Phone p;
};

// The current tree becomes entry 00 and the older entries move up by one: 00-2026-12-24 turns into
// 01-2026-12-24, and so on. The entry that was 03, of 2026-12-21, drops out, so the history stays
// at four.
TEST_F(LogTree, FirstStartOfABootMovesTheOldTreeIntoHistory) {
    make_history();
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    EXPECT_EQ(p.list("/data/wemb/last_log"),
              (std::vector<std::string>{"00-2026-12-25-10-00-00", "01-2026-12-24-10-00-00",
                                        "02-2026-12-23-10-00-00", "03-2026-12-22-10-00-00"}));
    EXPECT_EQ(p.root.read_file("/data/wemb/last_log/00-2026-12-25-10-00-00/kernel/"
                               "0-kernel-10-00-00.log"),
              "/data/wemb/2026-12-25-10-00-00/kernel");
    // The file under 03 still names folder 02 in its text, which shows that the folder was moved
    // with its content and not made anew.
    EXPECT_EQ(p.root.read_file("/data/wemb/last_log/03-2026-12-22-10-00-00/kernel/"
                               "0-kernel-10-00-00.log"),
              "/data/wemb/last_log/02-2026-12-22-10-00-00/kernel");
    auto top = p.top_folder();
    ASSERT_TRUE(top);
    EXPECT_NE(*top, "2026-12-25-10-00-00");
    // 19 is the length of a folder name such as 2026-12-25-10-00-00, so the new tree follows the
    // same pattern with a time of its own.
    EXPECT_EQ(top->size(), 19u);
}

// Both properties are set before the start, which tells the daemon that it has already run in this
// boot. It then goes on in the existing tree and leaves the history alone, in contrast to the test
// above with the same folders.
TEST_F(LogTree, RestartInTheSameBootKeepsTreeAndHistory) {
    make_history();
    p.root.set_property("wemb.step", "1");
    p.root.set_property("wemb.reload", "1");
    auto wemb = p.start();
    ASSERT_TRUE(wemb->wait_line("wemb use internal storage"));
    ASSERT_TRUE(p.root.wait_property("wemb.reload", "0"));
    wemb->signal(SIGTERM);
    EXPECT_EQ(wemb->wait_exit(), 0);
    EXPECT_EQ(p.top_folder(), "2026-12-25-10-00-00");
    EXPECT_EQ(p.list("/data/wemb/last_log").size(), 4u);
    // The line shows the values found at the start, so it says reload = 1 although the property is
    // back at 0 by now.
    EXPECT_TRUE(wemb->wait_line("wemb.step = 1, wemb.reload = 1"));
}

// The kernel command line gives the log's place as 0x10000,0x10000. In a memory file of 0x20000
// bytes that is the upper half, so uboot.log must equal the text from byte 0x10000 to the end.
TEST_F(LogTree, BootLoaderLogIsCopiedFromMemory) {
    std::string mem(0x20000, '\0');
    for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<char>(i / 256 + i);
    p.root.write_file("/dev/mem", mem);
    p.root.set_cmdline("console=ttyS1 boot_ram_log=0x10000,0x10000 androidboot.hardware=phone");
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    auto top = p.top_folder();
    ASSERT_TRUE(top);
    EXPECT_EQ(p.root.read_file("/data/wemb/" + *top + "/misc/uboot.log"), mem.substr(0x10000));
}

// With logpath external, step 2 instead of 1 marks the start on the card. The old tree on the card
// goes into the card's own history under last_log, and the files of the system's dropbox folder
// end up as an archive in the new tree.
TEST(ExternalStorage, MountedCardTakesTheLogsWithTheDropbox) {
    Phone p(kMiscOn + line({"var", "logpath", "external"}));
    p.mount_card_on_restart();
    p.root.write_file("/storage/sdcard0/wemb/2026-12-25-10-00-00/misc/x.log", "old");
    p.root.write_file("/data/system/dropbox/event.txt", "dropped");
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "2", 20s));
    EXPECT_TRUE(wemb->wait_line("wemb use external storage"));
    EXPECT_EQ(p.list("/storage/sdcard0/wemb/last_log"),
              std::vector<std::string>{"00-2026-12-25-10-00-00"});
    auto top = p.top_folder("/storage/sdcard0/wemb");
    ASSERT_TRUE(top);
    EXPECT_TRUE(fs::file_size(p.root.host("/storage/sdcard0/wemb/" + *top + "/dropbox.tgz")) > 0);
}

// The card is a tmpfs mounted at its path before the daemon starts. Step is set to 1 beforehand,
// so the 2 waited for must come from the daemon itself.
TEST(ExternalStorage, CardInTheMountTableIsUsed) {
    Phone p(kMiscOn + line({"var", "logpath", "external"}));
    p.root.set_property("wemb.step", "1");
    p.root.set_property("wemb.reload", "1");
    phone::Options o;
    o.tmpfs.push_back({"/storage/sdcard0", 64 << 20});
    auto wemb = p.start({}, o);
    ASSERT_TRUE(p.root.wait_property("wemb.step", "2", 20s));
    EXPECT_TRUE(wemb->wait_line("wemb use external storage"));
}

// The daemon begins on internal storage although external is configured, since no card is there
// yet. When the card's service turns to running, it exits with 0 and leaves wemb.reload at 1, the
// mark by which the next start knows that it is a restart in the same boot.
TEST(ExternalStorage, CardThatAppearsLaterRestartsTheDaemon) {
    Phone p(kMiscOn + line({"var", "logpath", "external"}));
    p.root.set_property("persist.storage.type", "1");
    p.root.set_property("wemb.step", "1");
    auto wemb = p.start();
    ASSERT_TRUE(wemb->wait_line("wemb use internal storage"));
    p.root.set_property("init.svc.fuse_sdcard0", "running");
    EXPECT_TRUE(wemb->wait_line("reload: wemb reload.", 25s));
    EXPECT_EQ(wemb->wait_exit(), 0);
    EXPECT_EQ(p.root.property("wemb.reload"), "1");
}

// The environment and the storage property that the daemon starts with, and the message expected.
// A null storage_type leaves the property as the phone has it.
struct EnvCase {
    const char* label;
    std::vector<std::string> env;
    const char* storage_type;
    const char* message;
};
std::ostream& operator<<(std::ostream& o, const EnvCase& c) { return o << c.label; }

class StorageEnvironment : public testing::TestWithParam<EnvCase> {};

TEST_P(StorageEnvironment, MissingVariableEndsTheStart) {
    const EnvCase& c = GetParam();
    Phone p(kMiscOn);
    if (c.storage_type != nullptr) p.root.set_property("persist.storage.type", c.storage_type);
    // Started without the harness, which sets EXTERNAL_STORAGE.
    phone::Options o;
    o.env = c.env;
    phone::Process wemb(p.root, {phone::program("wemb")}, o);
    EXPECT_TRUE(wemb.wait_line(c.message));
    EXPECT_EQ(wemb.wait_exit(), 0);
}

// The type can come from the variable or, without it, from the property. Type 5 fails even with a
// secondary path given, type 2 fails without one, and the property case expects the same wording
// as the variable, which names SECOND_STORAGE_TYPE.
INSTANTIATE_TEST_SUITE_P(
    Variables, StorageEnvironment,
    testing::Values(
        EnvCase{"type_out_of_range",
                {"SECOND_STORAGE_TYPE=5", "SECONDARY_STORAGE=/storage/sdcard1"},
                nullptr,
                "SECOND_STORAGE_TYPE is 5, but can't find the external storage environment"},
        EnvCase{"type_two_without_secondary",
                {"SECOND_STORAGE_TYPE=2"},
                nullptr,
                "SECOND_STORAGE_TYPE is 2, but can't find"},
        EnvCase{
            "property_default_neither", {}, nullptr, "Can't find the external storage environment"},
        EnvCase{
            "property_two_without_secondary", {}, "2", "SECOND_STORAGE_TYPE is 2, but can't find"}),
    [](const auto& info) { return std::string(info.param.label); });

struct SizeCase {
    const char* label;
    long long free_kb;
    const char* message;
};
std::ostream& operator<<(std::ostream& o, const SizeCase& c) { return o << c.label; }

class InternalSize : public testing::TestWithParam<SizeCase> {};

TEST_P(InternalSize, FollowsTheFreeSpaceAtStart) {
    Phone p(kMiscOn);
    p.set_free_kb(GetParam().free_kb);
    auto wemb = p.start();
    EXPECT_TRUE(wemb->wait_line(GetParam().message));
}

// The sizes fit (free KB - 5120) / 15, cut toward zero: (105120 - 5120) / 15 gives 6666, 65543 /
// 15 gives 4369, and (4000 - 5120) / 15 gives -74. The last case expects the line that disables
// the daemon in place of a size.
INSTANTIATE_TEST_SUITE_P(
    Formula, InternalSize,
    testing::Values(
        SizeCase{"hundred_mb", 105120, "set internal log size 6666KB"},
        SizeCase{"odd_remainders", 5120 + 64 * 1024 + 7, "set internal log size 4369KB"},
        SizeCase{"below_the_reserve", 4000, "set internal log size -74KB"},
        SizeCase{"nearly_full", 8, "internal available space 8M is not enough, disable wemb"}),
    [](const auto& info) { return std::string(info.param.label); });

// Takes the free space from 4 GB down to 30 MB and up again to 200 MB while the daemon runs. The
// waits of 12 seconds leave it time to notice a change by itself.
TEST(LowSpace, CaptureStopsWithOneNoticeAndResumesWithoutDeleting) {
    Phone p(kMiscOn);
    p.root.write_file("/data/wemb/last_log/00-2026-12-20-10-00-00/misc/keep.log", "keep");
    p.set_free_kb(4 << 20);
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    p.set_free_kb(30 * 1024);
    ASSERT_TRUE(wemb->wait_line("internal available 30M is not enough, disable wemb", 12s));
    ASSERT_TRUE(phone::wait_until([&] { return p.tool_calls("am").size() == 1; }));
    // The service call carries the free space in MB, 30 for 30 * 1024 KB, with its arguments
    // recorded tab-separated.
    EXPECT_EQ(p.tool_calls("am")[0],
              "startservice\t-a\twembui.intent.action.LOW_VOLUME\t--ei\tfreespace\t30");
    p.set_free_kb(200 * 1024);
    ASSERT_TRUE(wemb->wait_line("internal available 200M is enough, enable wemb", 12s));
    // Still one call: resuming is logged but sends no second notice.
    EXPECT_EQ(p.tool_calls("am").size(), 1u);
    // The start of the boot has renumbered the entry from 00 to 01. Finding its file there shows
    // that old logs were not deleted to win space.
    EXPECT_EQ(p.root.read_file("/data/wemb/last_log/01-2026-12-20-10-00-00/misc/keep.log"), "keep");
}

struct SignalCase {
    const char* label;
    int sig;
    std::optional<int> status;  // nullopt: keeps running
    const char* message;
};
std::ostream& operator<<(std::ostream& o, const SignalCase& c) { return o << c.label; }

class Signals : public testing::TestWithParam<SignalCase> {};

// A null message skips the check of the output, and a missing status turns the last check round:
// the daemon must still be running after 1.5 seconds.
TEST_P(Signals, EndOrIgnoreAsTheirKindSays) {
    const SignalCase& c = GetParam();
    Phone p(kMiscOn);
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    wemb->signal(c.sig);
    if (c.message != nullptr) {
        EXPECT_TRUE(wemb->wait_line(c.message));
    }
    if (c.status) {
        EXPECT_EQ(wemb->wait_exit(), c.status);
    } else {
        EXPECT_FALSE(wemb->wait_exit(1500ms));
    }
}

// Crash signals are expected as 128 plus the signal's number, so a segmentation fault gives 128 +
// 11 = 139, whereas SIGTERM and SIGHUP end with a plain 0. The word "lgnore" is matched as the
// daemon prints it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Signals,
    testing::Values(SignalCase{"term", SIGTERM, 0, "get a signal 15, exit(0)."},
                    SignalCase{"hangup", SIGHUP, 0, "get a signal 1, exit(0)."},
                    SignalCase{"segv_is_a_crash", SIGSEGV, 128 + SIGSEGV, nullptr},
                    SignalCase{"abort_is_a_crash", SIGABRT, 128 + SIGABRT, nullptr},
                    SignalCase{"pipe_ignored", SIGPIPE, std::nullopt, "get a signal 13, lgnore."},
                    SignalCase{"alarm_ignored", SIGALRM, std::nullopt, "get a signal 14, lgnore."}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
