/*
 * Turns bus monitor codes into calls of the zelk_bm library and packs the results little-endian
 * into one answer. The offset from CMD_BUS_MONITOR_FIRST picks the action, and channel_count
 * bounds the two per-channel answers so that they fit.
 */
#include "tests/eng_bm.h"

#include <android/log.h>
#include <hodder/bm.h>

#include <vector>

#include "diag/eng_diag_codes.h"
#include "diag/eng_diag_frame.h"
#include "eng_pcclient.h"

namespace {

// The most channels whose counters fit one answer.
constexpr int kMaxChannels = (DIAG_ANSWER_CAP - 12) / 24;

int channel_count() {
    int n = zelk_bm_get_chn_cnt();
    // A negative count would become a huge size in the callers' resize.
    if (n < 0) n = 0;
    if (n > kMaxChannels) {
        ENG_LOG("%s: %d channels, answering the first %d\n", __func__, n, kMaxChannels);
        n = kMaxChannels;
    }
    return n;
}

}  // namespace

void eng_diag_bm(int code, const diag_req& r) {
    std::vector<uint8_t> data;
    switch (code - CMD_BUS_MONITOR_FIRST) {
        case 0:
        case 1: {
            const int rc =
                code == CMD_BUS_MONITOR_FIRST ? zelk_bm_prof_enable() : zelk_bm_prof_disable();
            // The answer byte is 1 for success, the reverse of the library's 0.
            data.push_back(rc == 0 ? 1 : 0);
            break;
        }
        case 2: {
            const int n = channel_count();
            // Four header bytes, the count in the first two and zeros after it, then a 16-byte
            // slot for each name: 3 channels make 52 bytes.
            data.resize(4 + 16 * static_cast<size_t>(n));
            eng_put_le16(data.data(), static_cast<uint16_t>(n));
            for (int i = 0; i < n; ++i)
                zelk_bm_get_chn_name(i, reinterpret_cast<char*>(data.data() + 4 + 16 * i));
            break;
        }
        case 3:
            data.resize(4);
            eng_put_le32(data.data(), zelk_bm_get_time());
            break;
        default: {
            const int n = channel_count();
            // Six 32-bit counters for each channel after a 32-bit count: 3 channels make 76 bytes.
            data.resize(4 + 24 * static_cast<size_t>(n));
            eng_put_le32(data.data(), static_cast<uint32_t>(n));
            uint8_t* p = data.data() + 4;
            for (int i = 0; i < n; ++i) {
                for (const uint32_t v :
                     {zelk_bm_get_rdcnt(i), zelk_bm_get_wrcnt(i), zelk_bm_get_rdlatency(i),
                      zelk_bm_get_wrlatency(i), zelk_bm_get_rdbw(i), zelk_bm_get_wrbw(i)}) {
                    eng_put_le32(p, v);
                    p += 4;
                }
            }
            break;
        }
    }
    eng_diag_data_answer(r, data.data(), data.size());
}
