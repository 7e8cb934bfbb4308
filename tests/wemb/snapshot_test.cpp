// Snapshots in the phone: periodic items on their intervals, start-up items, the misc
// switch and level, and the snapshots of a watched folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using wemb_test::Control;
using wemb_test::line;
using wemb_test::Phone;
using wemb_test::Record;

// The seconds of the day of every periodic banner in a snapshot file.
std::vector<int> banner_times(const std::string& text) {
    std::vector<int> out;
    const std::regex re(R"(============  \d\d-\d\d-\d\d (\d\d):(\d\d):(\d\d)  =+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back(std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]));
    return out;
}

std::string misc(const Phone& p) {
    return "/data/wemb/" + p.top_folder().value_or("none") + "/misc";
}

TEST(PeriodicSnapshots, RecordedOnTheirIntervalsWithinASecond) {
    Phone p("enable\n" + line({"misc", "misc", "on", "0", "3"}) +
            line({"snap", "fast", "cmd", "2", "2", "echo fast"}) +
            line({"snap", "slow", "cmd", "3", "5", "echo slow"}) +
            line({"snap", "above", "cmd", "4", "1", "echo above"}));
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    ASSERT_TRUE(phone::wait_until(
        [&] {
            auto f = p.file_in(misc(p), "0-fast-");
            return f && banner_times(*f).size() >= 15;
        },
        60s));
    const auto fast = banner_times(*p.file_in(misc(p), "0-fast-"));
    const auto slow = banner_times(*p.file_in(misc(p), "0-slow-"));
    ASSERT_GE(slow.size(), 5u);
    // Both count from the thread's start: the first records one interval after it.
    const int start = fast[0] - 2;
    for (size_t k = 0; k < fast.size(); ++k)
        EXPECT_NEAR(fast[k], start + 2 * static_cast<int>(k + 1), 1) << "fast record " << k;
    for (size_t k = 0; k < slow.size(); ++k)
        EXPECT_NEAR(slow[k], start + 5 * static_cast<int>(k + 1), 1) << "slow record " << k;
    // Above the misc level: never periodic, but part of a capture of all items.
    EXPECT_FALSE(p.file_name_in(misc(p), "0-above-"));
    Control control(p.root);
    ASSERT_EQ(control.request(2), (std::vector<Record>{{12, "OK"}}));
    EXPECT_TRUE(phone::wait_until([&] {
        for (auto& name : p.list(misc(p)))
            if (name.starts_with("snapshot_") &&
                p.root.read_file(misc(p) + "/" + name)->find("above\n") != std::string::npos)
                return true;
        return false;
    }));
}

TEST(StartupSnapshots, LevelSevenRunsOnlyForANewTopFolder) {
    Phone p("enable\n" + line({"misc", "misc", "on", "0", "9"}) +
            line({"snap", "boot", "cmd", "7", "0", "echo booted"}) +
            line({"snap", "props", "cmd", "3", "0", "echo props"}));
    {
        auto wemb = p.start();
        ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
        ASSERT_TRUE(phone::wait_until([&] {
            auto all = p.file_in(misc(p), "snapshot_");
            return all && all->ends_with("props\n");
        }));
        EXPECT_TRUE(p.root.read_file(misc(p) + "/boot.log")->ends_with("=\nbooted\n"));
        auto all = p.file_in(misc(p), "snapshot_");
        EXPECT_EQ(all->find("booted"), std::string::npos);
    }
    // A restart in the same boot: the start-up item does not run again.
    auto wemb = p.start();
    ASSERT_TRUE(wemb->wait_line("wemb use internal storage"));
    Control control(p.root);
    control.request(10);
    // Its capture of all items (into this second's file) shows the restart went past them.
    ASSERT_TRUE(phone::wait_until([&] {
        size_t n = 0;
        for (auto& name : p.list(misc(p))) {
            if (!name.starts_with("snapshot_")) continue;
            const std::string t = *p.root.read_file(misc(p) + "/" + name);
            for (size_t at = t.find("props\n"); at != std::string::npos;
                 at = t.find("props\n", at + 1))
                ++n;
        }
        return n == 2;
    }));
    const std::string boot = *p.root.read_file(misc(p) + "/boot.log");
    EXPECT_EQ(boot.find("booted"), boot.rfind("booted"));
}

TEST(MiscSwitch, OffStopsEverySnapshot) {
    Phone p("enable\n" + line({"misc", "misc", "off", "0", "9"}) +
            line({"snap", "boot", "cmd", "7", "0", "echo booted"}) +
            line({"snap", "tick", "cmd", "1", "1", "echo tick"}) +
            line({"notify", "anr", "1", "/data/anr"}));
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    Control control(p.root);
    EXPECT_EQ(control.request(2), (std::vector<Record>{{12, "OK"}}));
    EXPECT_EQ(control.request(1, "tick"), (std::vector<Record>{{12, "tick"}}));
    p.root.write_file("/data/anr/traces.txt", "trace");
    // Well past the item's interval: nothing was taken by any path.
    EXPECT_FALSE(phone::wait_until([&] { return !p.list(misc(p)).empty(); }, 4s));
    // The stream thread runs; the snapshot and notify threads ended at once.
    EXPECT_NE(control.report().find("): 1 0 0 0 0 0\n"), std::string::npos);
}

TEST(NotifySnapshots, ChangedFileWithSnapsLogAndKernelOnceIn20Seconds) {
    Phone p("enable\n" + line({"misc", "misc", "on", "0", "5"}) +
            line({"snap", "props", "cmd", "3", "0", "echo props"}) +
            line({"notify", "anr", "2", "/data/anr"}));
    // The folder is there already, readable by all, as on the phone.
    std::filesystem::create_directories(p.root.host("/data/anr"));
    std::filesystem::permissions(p.root.host("/data/anr"), std::filesystem::perms(0775));
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    ASSERT_TRUE(phone::wait_until(
        [&] { return Control(p.root).report().find("): 1 0 1 0 0 0\n") != std::string::npos; }));
    // Written in place, as a crashing app's traces are.
    std::ofstream(p.root.host("/data/anr/traces.txt")) << "first trace\n";
    const std::string dir = misc(p) + "/anr";
    ASSERT_TRUE(phone::wait_until(
        [&] {
            auto t = p.file_in(dir, "snapshot_");
            return t && t->find("Kernel log") != std::string::npos;
        },
        15s));
    // A second change within 20 seconds makes no second snapshot.
    std::ofstream(p.root.host("/data/anr/traces.txt")) << "second trace\n";
    EXPECT_FALSE(phone::wait_until([&] { return p.list(dir).size() > 1; }, 5s));
    const std::string text = *p.file_in(dir, "snapshot_");
    EXPECT_TRUE(std::regex_match(
        text, std::regex("first trace\n\n============ props  [-\\d: ]+  =+\nprops\n"
                         "--------- beginning of main\n\n============ Kernel log  =+\n")))
        << text;
    EXPECT_EQ(p.tool_calls("dmesg").size(), 1u);
}

}  // namespace
