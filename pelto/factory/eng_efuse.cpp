// Codes 31 to 36: eFuse values, the UID, the secure-boot hash and public key.
#include <android/log.h>
#include <brannic/efuse.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/eng_dymic.h"
#include "eng_pcclient.h"
#include "eng_util.h"
#include "factory/eng_factory_diag.h"
#include "factory/eng_file.h"

namespace {

// A failed read gives an empty text, so the key searches that follow find nothing and their
// handlers answer failure. Only the first 1024 bytes are kept; a key beyond them counts as absent.
std::string kernel_cmdline() {
    std::string text;
    if (!eng_read_file("/proc/cmdline", &text, 1024)) text.clear();
    return text;
}

// The text after `key` up to a blank (or the end).
bool cmdline_value(const std::string& cmdline, const char* key, std::string* value) {
    const size_t at = cmdline.find(key);
    if (at == std::string::npos) return false;
    const size_t from = at + std::strlen(key);
    const size_t end = cmdline.find_first_of(" \n", from);
    *value = cmdline.substr(from, end == std::string::npos ? std::string::npos : end - from);
    return true;
}

// Reads the eight hex digits at `at`, so "0000001F" gives 31. The end pointer must have passed the
// eighth character, which turns down a word with a foreign character in it. `*v` may be written
// even when the result is false.
bool hex_word(const std::string& text, size_t at, uint32_t* v) {
    if (text.size() < at + 8) return false;
    const std::string word = text.substr(at, 8);
    char* end = nullptr;
    *v = static_cast<uint32_t>(std::strtoul(word.c_str(), &end, 16));
    return end == word.c_str() + 8;
}

void u8_answer(const diag_req& r, bool ok) {
    const uint8_t v = ok ? 1 : 0;
    eng_diag_data_answer(r, &v, 1);
}

}  // namespace

void eng_diag_read_efuse(const diag_req& r) {
    // A request without a full block number gets 0xFFFF, which fits neither range below and so
    // ends in the failure answer.
    const uint16_t block = r.data_len() >= 2 ? eng_get_le16(r.data()) : 0xFFFF;
    uint8_t data[6] = {};
    eng_put_le16(data, block);
    char text[64] = {};
    uint32_t word = 0;
    bool ok = false;
    // Blocks 0 and 1 are the halves of the 16-digit UID, blocks 2 to 6 the five words of the
    // 40-digit hash. Block 4, for example, starts at digit 8 * (4 - 2) = 16.
    if (block <= 1)
        ok = efuse_uid_read(text, sizeof text) >= 16 && hex_word(text, 8u * block, &word);
    else if (block <= 6)
        ok = efuse_hash_read(text, sizeof text) >= 40 && hex_word(text, 8u * (block - 2), &word);
    // The failure answer is three bytes, the block number and a zero; a good one is six, with the
    // word after the number.
    if (!ok) {
        ENG_LOG("%s: read eFuse block %d failed\n", __func__, block);
        eng_diag_data_answer(r, data, 3);
        return;
    }
    eng_put_le32(data + 2, word);
    eng_diag_data_answer(r, data, sizeof data);
}

void eng_diag_read_uid(const diag_req& r) {
    char uid[64] = {};
    // A registered handler for this command takes precedence; the eFuse is read only when there is
    // none.
    if (eng_at_func h = eng_modules_at_handler("AT+GETDYNAMICUID")) {
        char request[] = "AT+GETDYNAMICUID";
        char answer[DIAG_ANSWER_CAP] = {};
        h(request, answer);
        // At most 32 characters go into the zeroed buffer, so the 33 bytes sent below end in a
        // zero.
        std::memcpy(uid, answer, strnlen(answer, 32));
    } else {
        char text[64] = {};
        uint32_t b0 = 0, b1 = 0;
        if (efuse_uid_read(text, sizeof text) >= 16 && hex_word(text, 0, &b0) &&
            hex_word(text, 8, &b1)) {
            // Maps six bits to one character from '0' (0) to 'o' (63); 10 gives ':'.
            auto c = [](uint32_t v, int shift) {
                return static_cast<char>('0' + ((v >> shift) & 0x3F));
            };
            // The field widths are fixed, so the text has 6 + 2 + 3 + 3 = 14 characters. With b1 =
            // 0x4081 the last three fields are each 1 and print as "01001001".
            std::snprintf(uid, sizeof uid, "%c%c%c%c%c%c%02u%03u%03u", c(b0, 18), c(b0, 12),
                          c(b0, 6), c(b0, 0), c(b1, 25), c(b1, 19), (b1 >> 14) & 0x1F,
                          (b1 >> 7) & 0x7F, b1 & 0x7F);
        } else {
            ENG_LOG("%s: read UID failed\n", __func__);
        }
    }
    // After a failed read these are 33 zero bytes.
    eng_diag_data_answer(r, reinterpret_cast<const uint8_t*>(uid), 33);
}

void eng_diag_write_efuse_hash(const diag_req& r) {
    std::string hash;
    if (!cmdline_value(kernel_cmdline(), "securesha1=", &hash) || hash.size() < 40) {
        ENG_LOG("%s,doesn't read the hash value", __func__);
        u8_answer(r, false);
        return;
    }
    // A longer value is cut to its first 40 characters by the length passed here. Only a positive
    // result counts as success.
    u8_answer(r, efuse_hash_write(hash.c_str(), 40, efuse_secure_is_enabled()) > 0);
}

void eng_diag_read_public_key(const diag_req& r) {
    const std::string cmdline = kernel_cmdline();
    std::string path, start, len;
    std::string key;
    if (cmdline_value(cmdline, "primpukpath=", &path) &&
        cmdline_value(cmdline, "primpukstart=", &start) &&
        cmdline_value(cmdline, "primpuklen=", &len)) {
        // Base 0 takes decimal, 0x hex and octal with a leading zero. Text without a number gives
        // 0, and a zero length ends in the failure answer.
        const long from = std::strtol(start.c_str(), nullptr, 0);
        long n = std::strtol(len.c_str(), nullptr, 0);
        if (n > 1024) n = 1024;
        const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.ok() && from >= 0 && n > 0) {
            key.resize(static_cast<size_t>(n));
            // A short read empties the key, so a partial key is not sent.
            const ssize_t got = ::pread(fd.get(), key.data(), key.size(), from);
            key.resize(got == n ? key.size() : 0);
        }
    }
    if (key.empty()) {
        ENG_LOG("%s: read public key failed\n", __func__);
        u8_answer(r, false);
        return;
    }
    eng_diag_data_answer(r, reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

// Zero counts as success here, unlike the hash write, which needs a positive result.
void eng_diag_secure_boot_enable(const diag_req& r) { u8_answer(r, efuse_secure_enable() >= 0); }

void eng_diag_read_secure_boot(const diag_req& r) { u8_answer(r, efuse_secure_is_enabled() != 0); }
