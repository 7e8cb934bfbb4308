/*
 * Opens a time-stamped log file on external storage and cuts the modem's calibration stream into
 * flag-delimited frames, relaying to the PC those not of three log types. The cali_log object
 * carries the descriptor and the partly collected frame between calls, so a frame may arrive in
 * pieces of any size. One object must therefore serve one stream, with its bytes passed in order.
 */
#include "diag/eng_cali_log.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/eng_diag_frame.h"
#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"

int create_log_dir(cali_log* log) {
    const char* root = std::getenv("SECONDARY_STORAGE");
    if (root == nullptr) root = std::getenv("EXTERNAL_STORAGE");
    if (root == nullptr) {
        ENG_LOG("%s:Can't find the external storage environment", __func__);
        return -1;
    }
    char dir[ENG_DEV_PATH_LEN * 2];
    std::snprintf(dir, sizeof dir, "%s/armlog", root);
    if (::mkdir(dir, 0777) != 0 && errno != EEXIST) {
        ENG_LOG("%s: mkdir %s failed: %s\n", __func__, dir, std::strerror(errno));
        return -1;
    }
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char path[ENG_DEV_PATH_LEN * 3];
    // tm_year counts from 1900, so the year 2031 is 131, and 131 % 100 gives the 31 printed after
    // the fixed 20.
    std::snprintf(path, sizeof path, "%s/cp0_20%02d-%02d-%02d-%02d-%02d-%02d.log", dir,
                  tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    log->fd.reset(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!log->fd.ok()) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, path, std::strerror(errno));
        return -1;
    }
    return 0;
}

void eng_filter_calibration_log_diag(cali_log* log, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = data[i];
        if (log->frame_len == 0) {
            if (b == DIAG_FLAG) log->frame[log->frame_len++] = b;
            continue;
        }
        if (b != DIAG_FLAG) {
            // One slot stays free for the closing flag; bytes beyond that are dropped.
            if (log->frame_len < CALI_FRAME_BUF - 1) log->frame[log->frame_len++] = b;
            continue;
        }
        if (log->frame_len == 1) continue;  // a run of flags: the frame starts at the last one
        log->frame[log->frame_len++] = b;
        // Decode a copy of the first bytes to learn the type; the frame goes out as it came.
        uint8_t head[2 * DIAG_HEAD_LEN];
        const size_t inner = log->frame_len - 2;
        const size_t take = inner < sizeof head ? inner : sizeof head;
        std::memcpy(head, log->frame.data() + 1, take);
        // An escaped byte takes two, so raw bytes of twice the header length are enough to decode
        // a full header. The decoder returns how many bytes it removed: ten raw bytes with two
        // removed leave eight.
        const int plain =
            static_cast<int>(take) - eng_diag_decode7d7e(head, static_cast<int>(take));
        bool skip = false;
        // A frame too short for a header has no type to test and is relayed.
        if (plain >= static_cast<int>(DIAG_HEAD_LEN)) {
            const uint8_t type = head[6];
            skip = type == 0x98 || type == 0x9D || type == 0xF8;
        }
        if (!skip) eng_pc_relay_modem_stream(log->frame.data(), static_cast<int>(log->frame_len));
        log->frame_len = 0;
    }
}
