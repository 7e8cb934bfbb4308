// Audio calibration: the AT+SADM4AP, AT+QXENHA, AT+CALIBR, AT+PEINFO and AT+PELOOP texts,
// the hexadecimal data that follows a "> " prompt, the audio parameter file and the media
// server's tuning FIFOs.
#include "tests/eng_audio.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <steffa/audio_mode.h>
#include <trillo/nvstruct.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "at/eng_at.h"
#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "eng_util.h"
#include "tests/eng_charge.h"

namespace {

// One mode's record: enhancement data, the mode's name, ARM volume data.
constexpr size_t kRecord = 3360;
constexpr size_t kEnhAt = 0;
constexpr size_t kEnhLen = 560;
constexpr size_t kNameAt = 560;
constexpr size_t kNameLen = 16;
constexpr size_t kVolAt = 576;
constexpr size_t kVolLen = 2784;
// Keeps the sections free of gaps: 560 + 16 = 576, and 576 + 2784 = 3360. A changed length that
// breaks the layout stops the build.
static_assert(kNameAt + kNameLen == kVolAt && kVolAt + kVolLen == kRecord);
constexpr size_t kTuningLen = 376;
constexpr size_t kTextCap = 8192;
// The media server's tuning answer, as hexadecimal after "+PEINFO:", fits the text.
constexpr size_t kInfoCap = (kTextCap - 8) / 2 - 4;
// Covers the size word and the data together, not each of them.
constexpr int kInfoWaitMs = 2000;
constexpr int kReaderWaitMs = 1000;

constexpr const char* kDataPara = "/data/local/media/audio_para";
constexpr const char* kSystemPara = "/system/etc/audio_para";
constexpr const char* kTuningFifo = "/data/local/media/audiopara_tuning";
constexpr const char* kTuningFifo2 = "/data/local/media/audiopara_tuning_2";

constexpr const char* kError = "\r\nERROR\r\n";
constexpr const char* kOk = "\r\nOK\r\n";
constexpr const char* kPrompt = "\r\n> ";

// Binary data that the next data text brings.
enum audio_pending : unsigned {
    // The values are separate bits because several prompts may be answered by one data text.
    PENDING_VOL_MEM = 1,
    PENDING_VOL_FLASH = 2,
    PENDING_ENH_MEM = 4,
    PENDING_ENH_FLASH = 8,
    PENDING_TUNING_FLASH = 16,
};

// Set while a text is recognised and used by eng_diag_audio to choose the handler.
enum audio_cmd {
    AUDIO_DATA,
    AUDIO_SADM4AP,
    AUDIO_QXENHA,
    AUDIO_CALIBR,
    AUDIO_PEINFO,
    AUDIO_PELOOP
};

// Carries a recognised command from is_audio_at_cmd_need_to_handle to eng_diag_audio, so the two
// must run in turn for each text. It also holds the parameter areas, which outlive a single
// command.
struct audio_state {
    // While this is 0 the recognisers refuse any command that names a mode, so the empty areas are
    // not indexed.
    int modes = 0;
    std::vector<uint8_t> total;  // the area in use, one record per mode
    std::vector<uint8_t> image;  // the stored parameters, as the file holds them
    std::array<uint8_t, kTuningLen> tuning{};
    audio_cmd cmd = AUDIO_DATA;
    // Its meaning depends on `cmd`: 7 to 12 for AT+SADM4AP, 0 to 4 for AT+QXENHA, 0 or 1 for
    // AT+CALIBR.
    int op = 0;
    int mode = 0;  // index of the mode
    int kind = 0;  // p of AT+QXENHA: 1 is the tuning area, others the enhancement data
    int equaliser = 0;
    // audio_pending bits, set when a prompt is sent and cleared by the next data text, whether or
    // not that text is accepted.
    unsigned pending = 0;
    // Tells whether the last data text altered a mode's record; tuning data alone leaves it false.
    bool changed = false;
    int loop_enable = 0;
    int route = 0;
};

// Used by the PC-to-modem thread only.
audio_state s_audio;

// The mode must lie between 0 and modes - 1; mode 2, for example, starts at byte 6720.
uint8_t* record_of(std::vector<uint8_t>& area, int mode) {
    return area.data() + static_cast<size_t>(mode) * kRecord;
}

// The stored parameters: the data partition's file when there is one, else the system's.
bool load_image() {
    // binary_data stores to the data partition, so after the first successful store that file is
    // used in place of the system's.
    const char* path = ::access(kDataPara, F_OK) == 0 ? kDataPara : kSystemPara;
    if (stringfile2nvstruct(path, s_audio.image.data(),
                            static_cast<unsigned int>(s_audio.image.size())) != 0) {
        ENG_LOG("%s: load %s failed\n", __func__, path);
        return false;
    }
    return true;
}

// Replaces the whole area in use with the stored parameters, discarding changes that were made in
// memory only. If loading fails, the area in use stays as it was.
void eng_getpara() {
    if (s_audio.total.empty()) return;
    if (load_image()) s_audio.total = s_audio.image;
}

// Writes the high half of each byte first, so 0x4F becomes "4F". The upper-case digits are the
// form decode_data accepts.
void append_hex(std::string* out, const uint8_t* b, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        *out += kDigits[b[i] >> 4];
        *out += kDigits[b[i] & 15];
    }
}

// A name may fill all 16 bytes without a terminator, so the length is bounded here.
std::string mode_name(int mode) {
    const auto* name = reinterpret_cast<const char*>(record_of(s_audio.total, mode) + kNameAt);
    return {name, strnlen(name, kNameLen)};
}

// `format` must take exactly one int; a result longer than 47 characters is cut.
std::string printed(const char* format, int value) {
    char b[48];
    std::snprintf(b, sizeof b, format, value);
    return b;
}

// The numbers after "=" of a command, separated by commas.
std::vector<int> numbers_after(std::string_view text, size_t prefix) {
    std::vector<int> out;
    // Without "=" directly after the command the list is empty, which the callers treat as a text
    // they do not handle.
    if (text.size() <= prefix || text[prefix] != '=') return out;
    // The copy gives the tokeniser a terminated string, which a string_view does not promise.
    const std::string rest(text.substr(prefix + 1));
    const char* cursor = rest.c_str();
    int v = 0;
    while (eng_at_tok_nextint(&cursor, &v) == 0) out.push_back(v);
    return out;
}

// Accepts operations 7 to 12. All but 7 need a mode, counted from 0, so "AT+SADM4AP=8,0" names the
// first mode. A refused text leaves `op` and `mode` unchanged.
bool recognise_sadm4ap(std::string_view t) {
    const auto v = numbers_after(t, std::strlen("AT+SADM4AP"));
    if (v.empty() || v[0] < 7 || v[0] > 12) return false;
    if (v[0] >= 8) {
        if (v.size() < 2 || v[1] < 0 || v[1] >= s_audio.modes) return false;
        s_audio.mode = v[1];
    }
    s_audio.op = v[0];
    return true;
}

// Takes kind, operation, mode and equaliser. "AT+QXENHA=0,2,1,5" gives kind 0, operation 2, mode
// index 0 and equaliser 5. Operation 0 needs no mode.
bool recognise_qxenha(std::string_view t) {
    const auto v = numbers_after(t, std::strlen("AT+QXENHA"));
    if (v.size() < 2 || v[1] < 0 || v[1] > 4) return false;
    if (v[1] >= 1) {
        // Modes count from 1 in this command, unlike in AT+SADM4AP, hence the subtraction below.
        if (v.size() < 3 || v[2] < 1 || v[2] > s_audio.modes) return false;
        if (v[1] == 2 && (v.size() < 4 || v[3] < 0 || v[3] > 9)) return false;
        s_audio.mode = v[2] - 1;
        if (v[1] == 2) s_audio.equaliser = v[3];
    }
    s_audio.kind = v[0];
    s_audio.op = v[1];
    return true;
}

// Hexadecimal digits (upper case) in pairs into at most `cap` bytes; false (logged) for
// any other character, an odd count or more data than the target holds.
bool decode_data(std::string_view hex, std::vector<uint8_t>* out, size_t cap) {
    // Two digits make one byte, so a target of 560 bytes takes at most 1120 digits. Shorter data
    // is accepted.
    if (hex.size() % 2 != 0 || hex.size() / 2 > cap) {
        ENG_LOG("%s: %zu hexadecimal digits do not fit a target of %zu bytes\n", __func__,
                hex.size(), cap);
        return false;
    }
    for (const char c : hex) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) {
            ENG_LOG("%s: 0x%02x is no hexadecimal digit\n", __func__, static_cast<uint8_t>(c));
            return false;
        }
    }
    out->resize(hex.size() / 2);
    eng_ascii2hex(std::string(hex).c_str(), out->data(), out->size());
    return true;
}

// Applies one data text to the targets whose prompts are pending: first the area in use, then the
// stored image for flash targets, then the file, and last the media server.
std::string binary_data(std::string_view hex) {
    const unsigned pending = s_audio.pending;
    // Cleared before the data is checked, so a refused text ends the transfer and a new command
    // has to ask for the prompt again.
    s_audio.pending = 0;
    // Every pending target takes the data: it must fit the smallest.
    size_t cap = kVolLen;
    if (pending & (PENDING_ENH_MEM | PENDING_ENH_FLASH)) cap = std::min(cap, kEnhLen);
    // With volume and tuning data both pending the limit is 376 bytes, or 752 digits.
    if (pending & PENDING_TUNING_FLASH) cap = std::min(cap, kTuningLen);
    std::vector<uint8_t> data;
    if (!decode_data(hex, &data, cap)) return kError;
    // Reloading the image keeps memory-only changes in other sections out of the file, since just
    // the section copied below is replaced. When nothing can be loaded, the area in use serves as
    // the base, so a store still covers all modes.
    if (!load_image()) s_audio.image = s_audio.total;
    uint8_t* record = record_of(s_audio.total, s_audio.mode);
    uint8_t* stored = record_of(s_audio.image, s_audio.mode);
    uint32_t flags = 0;
    bool flash = false;
    s_audio.changed = false;
    if (pending & PENDING_VOL_MEM) {
        // Data shorter than the section replaces its beginning and leaves the rest as it was.
        std::memcpy(record + kVolAt, data.data(), data.size());
        flags |= AUDIO_NOTIFY_RECORD;
        s_audio.changed = true;
    }
    if (pending & PENDING_VOL_FLASH) {
        std::memcpy(record + kVolAt, data.data(), data.size());
        // The full section is copied, not just the new bytes, so with short data earlier
        // memory-only changes to the rest of this section are stored as well.
        std::memcpy(stored + kVolAt, record + kVolAt, kVolLen);
        flags |= AUDIO_NOTIFY_FLASH;
        flash = s_audio.changed = true;
    }
    if (pending & PENDING_ENH_MEM) {
        std::memcpy(record + kEnhAt, data.data(), data.size());
        flags |= AUDIO_NOTIFY_RECORD;
        s_audio.changed = true;
    }
    if (pending & PENDING_ENH_FLASH) {
        std::memcpy(record + kEnhAt, data.data(), data.size());
        std::memcpy(stored + kEnhAt, record + kEnhAt, kEnhLen);
        flags |= AUDIO_NOTIFY_FLASH;
        flash = s_audio.changed = true;
    }
    if (pending & PENDING_TUNING_FLASH) {
        std::memcpy(s_audio.tuning.data(), data.data(), data.size());
        flags |= AUDIO_NOTIFY_RECORD;
        flash = true;
    }
    // A failed store returns before the media server is notified, while the area in use already
    // holds the new bytes.
    if (flash && nvstruct2stringfile(kDataPara, s_audio.image.data(),
                                     static_cast<unsigned int>(s_audio.image.size())) != 0) {
        ENG_LOG("%s: store %s failed\n", __func__, kDataPara);
        return kError;
    }
    if (s_audio.changed) flags |= AUDIO_NOTIFY_CHANGED;
    // A failed notification is only logged: the data is already in place, so the answer remains
    // OK.
    if (eng_notify_mediaserver_updatapara(flags, s_audio.mode, record) < 0)
        ENG_LOG("%s: the media server was not told of flags 0x%x\n", __func__, flags);
    if (s_audio.changed &&
        parse_vb_effect_params(s_audio.total.data(),
                               static_cast<unsigned int>(s_audio.total.size())) != 0)
        ENG_LOG("%s: parse_vb_effect_params failed\n", __func__);
    return kOk;
}

// Relies on recognise_sadm4ap having checked the operation and the mode.
std::string sadm4ap() {
    const int mode = s_audio.mode;
    switch (s_audio.op) {
        case 7:
            return printed("+SADM4AP: %d", s_audio.modes);
        case 8:
            return printed("+SADM4AP: %d,", mode) + "\"" + mode_name(mode) + "\"";
        // Refreshes just this mode's volume section from the stored parameters, then answers like
        // operation 9. Enhancement data and other modes keep their values in memory.
        case 12:
            if (!load_image()) return kError;
            std::memcpy(record_of(s_audio.total, mode) + kVolAt,
                        record_of(s_audio.image, mode) + kVolAt, kVolLen);
            [[fallthrough]];
        case 9: {
            std::string text = "+SADM4AP: 0,\"" + mode_name(mode) + "\",";
            // The 2784 bytes become 5568 digits, which stay below kTextCap together with the
            // prefix.
            append_hex(&text, record_of(s_audio.total, mode) + kVolAt, kVolLen);
            return text;
        }
        case 10:
            // Adds to whatever is already pending. The data later goes to the mode that
            // s_audio.mode names when it arrives, so a command for another mode in between
            // redirects it.
            s_audio.pending |= PENDING_VOL_MEM;
            return kPrompt;
        case 11:
            s_audio.pending |= PENDING_VOL_FLASH;
            return kPrompt;
        default:
            return kError;
    }
}

// Kind 1 works on the tuning buffer, which is shared by all modes; other kinds work on the
// enhancement section of the chosen mode.
std::string qxenha() {
    const int mode = s_audio.mode;
    if (s_audio.kind == 1) {
        switch (s_audio.op) {
            case 0:
                return "+QXENHA: 1";
            case 1:
            // Operations 1 and 3 are the same here, because load_image fills the mode records and
            // not the tuning buffer.
            case 3: {
                std::string text = printed("+QXENHA: %d,", mode);
                append_hex(&text, s_audio.tuning.data(), kTuningLen);
                return text;
            }
            // Operations 2 and 4 arrive here, the only ones left after the check in
            // recognise_qxenha.
            default:
                s_audio.pending |= PENDING_TUNING_FLASH;
                return kPrompt;
        }
    }
    switch (s_audio.op) {
        case 0:
            return printed("+QXENHA: %d", s_audio.modes);
        // Operation 3 takes this mode's enhancement section from the stored parameters and then
        // prints it like operation 1.
        case 3:
            if (!load_image()) return kError;
            std::memcpy(record_of(s_audio.total, mode) + kEnhAt,
                        record_of(s_audio.image, mode) + kEnhAt, kEnhLen);
            [[fallthrough]];
        case 1: {
            std::string text = printed("+QXENHA: %d,", mode);
            append_hex(&text, record_of(s_audio.total, mode) + kEnhAt, kEnhLen);
            return text;
        }
        case 2:
            s_audio.pending |= PENDING_ENH_MEM;
            return kPrompt;
        // Operation 4: the data goes to the stored parameters as well as to memory.
        default:
            s_audio.pending |= PENDING_ENH_FLASH;
            return kPrompt;
    }
}

// Sends a frame without data first, then switches calibration on for 1 or off for 0. Another
// number, or a switch that does not return 1, gives the error text.
std::string calibr() {
    eng_diag_send_head({0, 0, 0xD5, 0}, nullptr, 0);
    if (s_audio.op == 1 && enable_calibration() == 1) return "\r\nenable_calibration   \r\n";
    if (s_audio.op == 0 && disable_calibration() == 1) return "\r\ndisable_calibration   \r\n";
    return kError;
}

// Reads n bytes from a FIFO opened without blocking, waiting at most until the deadline.
bool read_fifo(int fd, void* buf, size_t n, std::chrono::steady_clock::time_point deadline) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        // The remaining time is computed anew in each pass, so data arriving in small pieces
        // cannot extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t r = ::read(fd, p, n);
        // The descriptor does not block, so a read may still find nothing after poll; it then
        // waits again within the same deadline.
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the writing side has closed before all n bytes came.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Expects a blocking descriptor: a full FIFO would otherwise give EAGAIN, which counts as a
// failure here.
bool write_fifo(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The media server's tuning data: its size as decimal text in 4 bytes, then the data.
int read_tuning_info(std::string* info) {
    // Opening without blocking returns even when nobody has the FIFO open for writing; read_fifo
    // does the waiting.
    const unique_fd fd(::open(kTuningFifo2, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, kTuningFifo2, std::strerror(errno));
        return -1;
    }
    // One deadline serves both reads: if the size takes 1500 ms, 500 ms remain for the data.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInfoWaitMs);
    uint8_t word[4];
    if (!read_fifo(fd.get(), word, sizeof word, deadline)) {
        ENG_LOG("%s: no size from %s\n", __func__, kTuningFifo2);
        return -1;
    }
    const uint32_t size = eng_get_le32(word);
    // At the limit of 4088 the answer fills the text exactly: (4 + 4088) * 2 digits plus 8
    // characters are 8192. The limit also keeps the size within four decimal digits.
    if (size > kInfoCap) {
        ENG_LOG("%s: %u bytes of tuning data exceed %zu\n", __func__, size, kInfoCap);
        return -1;
    }
    char text[16] = {};
    std::snprintf(text, sizeof text, "%u", size);
    // Takes exactly four characters, padded with zero bytes: 376 becomes "376" and one zero byte.
    std::string got(text, 4);
    got.resize(4 + size);
    if (!read_fifo(fd.get(), got.data() + 4, size, deadline)) {
        ENG_LOG("%s: %s ended before %u bytes\n", __func__, kTuningFifo2, size);
        return -1;
    }
    // Handed over only once complete, so a failure leaves the caller's string alone. A null `info`
    // still drains the data from the FIFO.
    if (info != nullptr) *info = std::move(got);
    return static_cast<int>(size);
}

}  // namespace

// Has to run before audio commands are handled. Returns false only when the areas cannot be
// allocated; having no modes counts as success.
bool eng_audio_init() {
    const int modes = adev_get_audiomodenum4eng();
    if (modes <= 0) {
        // No modes is no reason to stop the relay: the audio area stays empty.
        // The area belongs to the PC-to-modem thread, which logs it under its own name.
        ENG_LOG("eng_vdiag_wthread: %d audio modes, the audio parameter area stays empty\n", modes);
        return true;
    }
    try {
        s_audio.total.assign(static_cast<size_t>(modes) * kRecord, 0);
        s_audio.image.assign(s_audio.total.size(), 0);
    } catch (const std::bad_alloc&) {
        ENG_LOG("eng_vdiag_wthread malloc audio_total memory error\n");
        // One of the areas may already have been allocated, so both are emptied to keep their
        // sizes equal.
        s_audio.total.clear();
        s_audio.image.clear();
        return false;
    }
    // Set only after both areas exist, because the recognisers accept mode numbers up to this
    // count.
    s_audio.modes = modes;
    // If no stored parameters can be loaded, the area keeps its zeros and start-up continues.
    eng_getpara();
    return true;
}

// Decides whether a text belongs here and notes its command and numbers in s_audio. After true,
// eng_diag_audio carries it out; after false it should not be called, since `cmd` may already have
// changed.
bool is_audio_at_cmd_need_to_handle(const char* text, size_t n) {
    const std::string_view t(text, n);
    // Data counts only while a prompt is open. It cannot be mistaken for a command, because "T" is
    // no hexadecimal digit and so no valid data starts with "AT".
    if (s_audio.pending != 0 && !t.starts_with("AT") && !t.empty() &&
        (std::isdigit(static_cast<unsigned char>(t[0])) ||
         std::isupper(static_cast<unsigned char>(t[0])))) {
        s_audio.cmd = AUDIO_DATA;
        return true;
    }
    if (t.starts_with("AT+SADM4AP")) {
        s_audio.cmd = AUDIO_SADM4AP;
        return recognise_sadm4ap(t);
    }
    if (t.starts_with("AT+QXENHA")) {
        s_audio.cmd = AUDIO_QXENHA;
        return recognise_qxenha(t);
    }
    if (t.starts_with("AT+CALIBR")) {
        const auto v = numbers_after(t, std::strlen("AT+CALIBR"));
        if (v.empty()) return false;
        s_audio.cmd = AUDIO_CALIBR;
        s_audio.op = v[0];
        return true;
    }
    if (t.starts_with("AT+PEINFO")) {
        s_audio.cmd = AUDIO_PEINFO;
        return true;
    }
    if (t.starts_with("AT+PELOOP")) {
        const auto v = numbers_after(t, std::strlen("AT+PELOOP"));
        // Both the enable value and the route are needed; further numbers are ignored.
        if (v.size() < 2) return false;
        s_audio.cmd = AUDIO_PELOOP;
        s_audio.loop_enable = v[0];
        s_audio.route = v[1];
        return true;
    }
    return false;
}

void eng_diag_audio(const diag_req& r) {
    // The last byte of the frame's data is left out of the text, and an empty frame gives an empty
    // text.
    const std::string_view at(reinterpret_cast<const char*>(r.data()),
                              static_cast<size_t>(r.data_len() > 0 ? r.data_len() - 1 : 0));
    // Preset so that a failed AT+PEINFO request answers with the error text.
    std::string text = kError;
    switch (s_audio.cmd) {
        case AUDIO_DATA:
            text = binary_data(at);
            break;
        case AUDIO_SADM4AP:
            text = sadm4ap();
            break;
        case AUDIO_QXENHA:
            text = qxenha();
            break;
        case AUDIO_CALIBR:
            text = calibr();
            break;
        case AUDIO_PEINFO: {
            std::string info;
            if (eng_notify_mediaserver_updatapara(AUDIO_NOTIFY_INFO, 0, nullptr, &info) >= 0) {
                text = "+PEINFO:";
                append_hex(&text, reinterpret_cast<const uint8_t*>(info.data()), info.size());
            }
            break;
        }
        case AUDIO_PELOOP:
            text = eng_notify_mediaserver_updatapara(AUDIO_NOTIFY_LOOP, 0, nullptr) >= 0
                       ? kOk
                       : "+PELOOP:";
            break;
    }
    if (text.size() > kTextCap) text.resize(kTextCap);
    eng_diag_send_head({0, 0, 0x9C, 0}, text.data(), text.size());
}

// Sends the flags as 4 bytes, followed for AUDIO_NOTIFY_RECORD by the mode and the record, 3368
// bytes in all. Returns a byte count, or -1 on failure: the message's size, the size of the tuning
// data for AUDIO_NOTIFY_INFO, or 8 for AUDIO_NOTIFY_LOOP.
int eng_notify_mediaserver_updatapara(uint32_t flags, int mode, const uint8_t* record,
                                      std::string* info) {
    // The media server opens its end again after each notification, so a reader may be
    // missing for a moment; without one for kReaderWaitMs the open fails instead of holding
    // the dispatcher.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReaderWaitMs);
    unique_fd fd(::open(kTuningFifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    // ENXIO is what a non-blocking open for writing gives when there is no reader. Other errors,
    // such as a missing FIFO, end the loop at once.
    while (!fd.ok() && errno == ENXIO && std::chrono::steady_clock::now() < deadline) {
        ::usleep(5000);
        fd.reset(::open(kTuningFifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    // Switches back to blocking writes, so that a message larger than the free space in the FIFO
    // waits in write_fifo instead of failing.
    if (!fd.ok() || ::fcntl(fd.get(), F_SETFL, 0) != 0) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, kTuningFifo, std::strerror(errno));
        return -1;
    }
    std::vector<uint8_t> msg(4);
    eng_put_le32(msg.data(), flags);
    // Without a record the message stays at 4 bytes, even if the flag is set.
    if ((flags & AUDIO_NOTIFY_RECORD) && record != nullptr) {
        msg.resize(8 + kRecord);
        eng_put_le32(msg.data() + 4, static_cast<uint32_t>(mode));
        std::memcpy(msg.data() + 8, record, kRecord);
    }
    if (!write_fifo(fd.get(), msg.data(), msg.size())) {
        ENG_LOG("%s: write %s failed: %s\n", __func__, kTuningFifo, std::strerror(errno));
        return -1;
    }
    int count = static_cast<int>(msg.size());
    if (flags & AUDIO_NOTIFY_INFO) {
        // The request has to be written before its answer is awaited on the second FIFO.
        count = read_tuning_info(info);
        if (count < 0) return count;
    }
    if (flags & AUDIO_NOTIFY_LOOP) {
        // The loop settings follow the flags as a second write on the same FIFO, enable value
        // first and route second.
        uint8_t loop[8];
        eng_put_le32(loop, static_cast<uint32_t>(s_audio.loop_enable));
        eng_put_le32(loop + 4, static_cast<uint32_t>(s_audio.route));
        if (!write_fifo(fd.get(), loop, sizeof loop)) return -1;
        count = sizeof loop;
    }
    return count;
}
