// The MMI result files: korvanel and pelto each make them at start-up from the same
// "/system/etc/PCBA.conf", and must make the same bytes, since each reads what the other wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../pelto/harness.hpp"
#include "phone/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

struct Conf {
    const char* label;
    std::string text;
};

// Covers `from` up to but not including `to`, so a table can leave a gap for a line of its own:
// lines(0, 5, f) ends with case 4 and lines(6, 64, f) resumes at 6. `enabled` is a plain function
// pointer, so a lambda passed here can't capture.
std::string lines(int from, int to, int (*enabled)(int)) {
    std::string out;
    for (int i = from; i < to; ++i)
        out += std::to_string(i) + "\t" + std::to_string(enabled(i)) + "\tcase " +
               std::to_string(i) + "\n";
    return out;
}

// The first entry writes 1 for multiples of three, 2 for case 8 and 0 for the rest. The last two
// put an odd line exactly where case 5 or case 3 would stand, so programs that disagree on whether
// it uses up a place make different bytes.
const Conf kConfs[] = {
    {"EveryCase",
     lines(0, 64, [](int i) { return i % 3 == 0 ? 1
                                     : i == 8   ? 2
                                                : 0; }) + "key\tPower\t116\n"},
    {"FewerCaseLines", lines(0, 10, [](int) { return 1; }) + "sensor\tLux\tltr_als\n"},
    {"ARefusedLineKeepsItsPlace", lines(0, 5, [](int) { return 1; }) + "99\t1\tout of range\n" +
                                      lines(6, 64, [](int) { return 1; })},
    {"AnOverLongLineKeepsItsPlace", lines(0, 3, [](int) { return 1; }) + "3\t1\t" +
                                        std::string(600, 'x') + "\n" +
                                        lines(4, 64, [](int i) { return i % 2; })},
};

class ResultFilesOfBothPrograms : public ::testing::TestWithParam<Conf> {};

TEST_P(ResultFilesOfBothPrograms, AreByteIdentical) {
    phone::Root root;
    pelto_test::prepare_root(root);
    root.write_file("/system/etc/PCBA.conf", GetParam().text);
    const char* files[] = {"/productinfo/PCBAtest.txt", "/productinfo/wholephonetest.txt"};

    phone::Process korvanel(root, {phone::program("result_probe").string(), "start"});
    ASSERT_EQ(korvanel.wait_exit(), 0);
    std::string made_by_korvanel[2];
    for (int i = 0; i < 2; ++i) {
        auto bytes = root.read_file(files[i]);
        ASSERT_TRUE(bytes) << files[i];
        made_by_korvanel[i] = *bytes;
        // 64 records of 4 bytes, some of them enabled by the configuration.
        ASSERT_EQ(bytes->size(), 256u) << files[i];
        // Byte 2 of each record is tested, at offset 14 for record 3. Two files of zeros would
        // compare equal and prove little.
        bool any_enabled = false;
        for (size_t r = 0; r < 64; ++r) any_enabled |= (*bytes)[r * 4 + 2] != 0;
        EXPECT_TRUE(any_enabled) << files[i];
        // Removed so that pelto has to make its own file; otherwise korvanel's bytes could end up
        // compared with themselves.
        fs::remove(root.host(files[i]));
    }

    phone::Process pelto(root, {phone::program("pelto").string(), "-p", "w"});
    // pelto is not waited on to exit, so this line is the sign that the files can be read.
    ASSERT_TRUE(pelto.wait_line("eng_onetime_setup: set-up done"));
    for (int i = 0; i < 2; ++i) {
        auto bytes = root.read_file(files[i]);
        ASSERT_TRUE(bytes) << files[i];
        EXPECT_EQ(pelto_test::hex(*bytes), pelto_test::hex(made_by_korvanel[i])) << files[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Confs, ResultFilesOfBothPrograms, ::testing::ValuesIn(kConfs),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
