// Codes 17 and 18: the tx data file, 16 bytes (tx data) or 48 bytes (extended tx data).
#include <android/log.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "eng_pcclient.h"
#include "factory/eng_factory_diag.h"
#include "factory/eng_file.h"

namespace {

constexpr const char* kTxDataFile = "/productinfo/txdata.txt";
constexpr size_t kTxHead = 12;  // u16 selector, u16 length, u32 operation, u32 status

// Serves both codes, which differ in selector and payload size. Operation 1 reads the file and 0
// replaces it; status 0 in the answer means success and 1 failure.
void txdata(const diag_req& r, uint16_t selector, size_t payload, const char* func) {
    std::vector<uint8_t> data(kTxHead + payload, 0);
    eng_put_le16(data.data(), selector);
    // The length counts what follows it: operation, status and payload, so 24 for 16 bytes and 56
    // for 48.
    eng_put_le16(data.data() + 2, static_cast<uint16_t>(8 + payload));
    const bool whole = r.data_len() >= static_cast<int>(kTxHead + payload);
    // A frame too short to hold an operation gets a value that matches neither branch.
    const uint32_t op = r.data_len() >= 8 ? eng_get_le32(r.data() + 4) : 0xFFFFFFFF;
    uint32_t status = 1;
    if (op == 1) {
        eng_put_le32(data.data() + 4, op);
        std::string content;
        // A missing file or one of another size leaves the payload zero and the status 1.
        if (::access(kTxDataFile, F_OK) == 0 && eng_read_file(kTxDataFile, &content, payload) &&
            content.size() == payload) {
            std::memcpy(data.data() + kTxHead, content.data(), payload);
            status = 0;
        }
    } else if (op == 0 && whole) {
        // Echoes the request's operation, status and payload; the status is overwritten below with
        // the real result.
        std::memcpy(data.data() + 4, r.data() + 4, 8 + payload);
        if (eng_replace_file(kTxDataFile, r.data() + kTxHead, payload, 0666))
            status = 0;
        else if (payload == 48)
            ENG_LOG("%s: rcount is not matched!", func);
    } else {
        ENG_LOG("%s: tsx_data cmd not read and write !!!\n", func);
        eng_diag_data_answer(r, data.data(), data.size());
        return;
    }
    eng_put_le32(data.data() + 8, status);
    eng_diag_data_answer(r, data.data(), data.size());
}

}  // namespace

void eng_diag_txdata(const diag_req& r) { txdata(r, 25, 16, __func__); }
void eng_diag_txdata_ext(const diag_req& r) { txdata(r, 35, 48, __func__); }
