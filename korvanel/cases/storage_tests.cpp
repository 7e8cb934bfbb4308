// The eMMC test (case 45) and the SD card test (case 14) with its pre-test: the block
// drivers' sysfs files, the SD card's block device, its mount and a write test in the
// external storage.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cases/cases.h"
#include "cases/sysfs.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/ui.h"
#include "util.h"

namespace {

constexpr int kEmmcCase = 45;
constexpr int kSdcardCase = 14;
// Raw flash managed by the kernel's MTD layer. test_emmc_start() looks for it first and turns to
// the eMMC block device only if this directory is absent.
constexpr const char* kMtdDir = "/sys/devices/virtual/mtd/";
constexpr const char* kEmmcBlock = "/sys/block/mmcblk0";
constexpr const char* kEmmcSize = "/sys/block/mmcblk0/size";
constexpr const char* kSdcardDevice = "/dev/block/mmcblk1p1";
// Size of the whole card, while kSdcardDevice is its first partition, so the capacity shown can be
// larger than the mounted file system.
constexpr const char* kSdcardSize = "/sys/block/mmcblk1/size";
constexpr const char* kSdcardMount = "/storage/sdcard0";
constexpr size_t kRwSize = 512;

}  // namespace

int test_emmc_start() {
    ui_clear_screen();
    ui_set_title("> Test EMMC");
    int row = 2;
    int result = RESULT_FAIL;
    char text[96];
    if (path_exists(kMtdDir)) {
        row = show_logged(__func__, row, CL_GREEN, "The State of FLASH: FLASH on the Phone");
        double bytes = 0;
        // Adds up the partitions mtd0 to mtd9. A number that cannot be read is logged and skipped,
        // so gaps or fewer than ten partitions do not end the sum.
        for (int i = 0; i < 10; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "/sys/devices/virtual/mtd/mtd%d/size", i);
            auto size = sysfs_read(path);
            if (!size) {
                LOGE_ERRNO("%s: fd = %d, open fail[%d][%s][%d]\n", __func__, -1);
                continue;
            }
            // MTD sizes are in bytes. Partitions of 4194304 and 8388608 add up to 12582912, shown
            // as 12.00 MB. Base 0 lets strtoull() take decimal or 0x numbers, and it stops at the
            // trailing newline.
            bytes += static_cast<double>(std::strtoull(size->c_str(), nullptr, 0));
        }
        std::snprintf(text, sizeof text, "%s %4.2f MB",
                      "The Capacity of FLASH:", bytes / 1024 / 1024);
        row = show_logged(__func__, row, CL_GREEN, text);
        result = RESULT_PASS;
    } else if (path_exists(kEmmcBlock)) {
        row = show_logged(__func__, row, CL_GREEN, "The State of FLASH: FLASH on the Phone");
        auto size = sysfs_read(kEmmcSize);
        // Here the size decides the result: without a readable, non-empty value `result` keeps its
        // initial RESULT_FAIL.
        if (size && !size->empty()) {
            // The kernel gives this size in 512-byte sectors, so half of it is KiB. 30535680
            // sectors are 15267840 KiB, shown as 14.56 GB.
            double sectors = static_cast<double>(std::strtoull(size->c_str(), nullptr, 0));
            std::snprintf(text, sizeof text, "%s %4.2f GB",
                          "The Capacity of FLASH:", sectors * 0.5 / 1024 / 1024);
            row = show_logged(__func__, row, CL_GREEN, text);
            result = RESULT_PASS;
        } else {
            LOGE_ERRNO("%s: read %s failed[%d][%s][%d]\n", __func__, kEmmcSize);
        }
    } else {
        row = show_logged(__func__, row, CL_RED, "The State of FLASH: No FLASH on the Phone");
    }
    if (result == RESULT_PASS)
        show_logged(__func__, row, CL_GREEN, "Test Pass!");
    else
        show_logged(__func__, row, CL_RED, "Test Fail!");
    gr_flip();
    sleep_ms(1000);
    save_case_result(kEmmcCase, result);
    return result;
}

// The write test in the external storage: 0 when 512 bytes written read back the same.
int sdcard_rw() {
    // The secondary storage is preferred, and the external one is used only if that variable is
    // not set at all. A variable set to an empty string is still taken.
    const char* dir = std::getenv("SECONDARY_STORAGE");
    if (dir == nullptr) dir = std::getenv("EXTERNAL_STORAGE");
    if (dir == nullptr) {
        LOGE_ERRNO("%s: mmitest Can't find the external storage environment[%d][%s][%d]\n",
                   __func__);
        return -1;
    }
    std::string file = std::string(dir) + "/test.txt";
    LOGD("%s: mmitest the sdcard_testfile : %s\n", __func__, file.c_str());
    // Opened without O_TRUNC and not removed afterwards, so later runs overwrite the first 512
    // bytes of the same file.
    UniqueFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
        LOGE_ERRNO("%s: open %s failed[%d][%s][%d]\n", __func__, file.c_str());
        return -1;
    }
    // `in` starts as zeros, so it cannot equal the pattern unless the read really filled it. The
    // pattern is 0 to 255 twice.
    std::array<unsigned char, kRwSize> out{}, in{};
    for (size_t i = 0; i < kRwSize; ++i) out[i] = static_cast<unsigned char>(i % 256);
    if (write(fd.get(), out.data(), kRwSize) != static_cast<ssize_t>(kRwSize)) {
        LOGE_ERRNO("%s: write data failed[%d][%s][%d]\n", __func__);
        return -1;
    }
    // The write left the file offset at 512; without going back, the read would begin behind the
    // data just written.
    lseek(fd.get(), 0, SEEK_SET);
    ssize_t n = read(fd.get(), in.data(), kRwSize);
    if (n != static_cast<ssize_t>(kRwSize)) {
        LOGE_ERRNO("%s: read %d byte data[%d][%s][%d]\n", __func__, static_cast<int>(n));
        return -1;
    }
    if (in != out) {
        LOGE_ERRNO("%s: read data failed[%d][%s][%d]\n", __func__);
        return -1;
    }
    return 0;
}

int test_sdcard_start() {
    ui_clear_screen();
    ui_set_title("> Test Sdcard");
    int row = show_logged(__func__, 2, CL_WHITE, "Start Testing SD:");
    int result = RESULT_FAIL;
    // Opening the partition's device node serves as the check that a card is present. The
    // descriptor stays open through the mount and the write test.
    UniqueFd device(open(kSdcardDevice, O_RDWR | O_CLOEXEC));
    if (!device) {
        show_logged(__func__, row, CL_RED, "SD Open Failed!");
    } else {
        row = show_logged(__func__, row, CL_GREEN, "SD Open Success!");
        // A failed mount is only logged and the test goes on, for example when the card is already
        // mounted there. The later steps decide the result.
        if (mount(kSdcardDevice, kSdcardMount, "vfat", 0, nullptr) != 0)
            LOGE_ERRNO("%s: %s mount failed[%d][%s][%d]\n", __func__, kSdcardDevice);
        auto size = sysfs_read(kSdcardSize);
        unsigned long sectors = size ? std::strtoul(size->c_str(), nullptr, 0) : 0;
        // A length of -1 marks a file that could not be read and 0 an empty one; both end in the
        // capacity error below.
        LOGD("%s: %s value = %lu, read_len = %d\n", __func__, kSdcardSize, sectors,
             size ? static_cast<int>(size->size()) : -1);
        if (!size || size->empty()) {
            show_logged(__func__, row, CL_RED, "Failed to Get SD Capacity!");
        } else {
            char text[64];
            // 2048 sectors of 512 bytes make one MiB, and the division drops the remainder:
            // 31116288 sectors are shown as 15193 MB.
            std::snprintf(text, sizeof text, "SD Capacity: %ld MB",
                          static_cast<long>(sectors / 2048));
            row = show_logged(__func__, row, CL_GREEN, text);
            // Passing takes all three steps: the device opened, the size was read and the write
            // test returned 0. Every other path keeps RESULT_FAIL.
            if (sdcard_rw() == 0) {
                row = show_logged(__func__, row, CL_GREEN, "SD RW Testing Good!");
                show_logged(__func__, row, CL_GREEN, "Test Pass!");
                result = RESULT_PASS;
            } else {
                row = show_logged(__func__, row, CL_RED, "SD RW Failed!");
                show_logged(__func__, row, CL_RED, "Test Fail!");
            }
        }
    }
    gr_flip();
    sleep_ms(1000);
    // Closed explicitly before the result is stored, rather than at the end of the function after
    // the last pause.
    device.reset();
    save_case_result(kSdcardCase, result);
    sleep_ms(500);
    return result;
}

int test_sdcard_pretest() {
    // Two blanks before the mount point, as the line has always been sent.
    if (std::system("mount -t vfat /dev/block/mmcblk1p1  /sdcard") != 0)
        LOGD("%s: the SD card was not mounted on /sdcard\n", __func__);
    // The pre-test passes if the device node opens, whatever the mount command returned. It draws
    // nothing and stores its result under the same case number as the full test.
    UniqueFd device(open(kSdcardDevice, O_RDWR | O_CLOEXEC));
    int result = device ? RESULT_PASS : RESULT_FAIL;
    save_case_result(kSdcardCase, result);
    return result;
}
