// Code 14: files moved between the PC tool and the phone, in blocks of 8192 bytes. Only
// files below the factory data folder and the engineering log folders are reachable.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "eng_util.h"
#include "factory/eng_factory_diag.h"

namespace {

constexpr size_t kOpAt = 4;  // offsets within the request data
constexpr size_t kNameLen = 260;
// The request data holds the operation at 4, the name at 8, the "more" flag at 268, the length at
// 272 and the file's bytes from 276.
constexpr size_t kContinueAt = 8 + kNameLen;
constexpr size_t kLengthAt = kContinueAt + 4;
constexpr size_t kBytesAt = kLengthAt + 4;
constexpr size_t kBlock = 8192;

// The folders the PC tool reads and writes files in.
constexpr const char* kAllowedDirs[] = {"/productinfo/", "/data/local/englog/", "/data/local/tmp/"};

// The write offset of each file being written in several blocks.
std::map<std::string, off_t> s_write_offsets;

// The real path of `name` when it is a file inside one of the allowed folders.
bool allowed_path(const std::string& name, std::string* real) {
    char buf[PATH_MAX];
    // Links and ".." are resolved before the folder check, so "/productinfo/../system/x" is judged
    // as "/system/x". A path that does not exist fails here, which is why a transfer cannot create
    // a new file.
    if (::realpath(name.c_str(), buf) == nullptr) return false;
    const std::string path = buf;
    for (const char* dir : kAllowedDirs)
        if (path.compare(0, std::strlen(dir), dir) == 0) {
            *real = path;
            return true;
        }
    ENG_LOG("%s: %s is outside the transfer folders, refused\n", __func__, name.c_str());
    return false;
}

// A message with the request's header and `data`, framed, sent as the text of a text answer.
void framed_in_text(const diag_req& r, const std::vector<uint8_t>& data) {
    // Builds a complete inner message first and frames it, then hands the frame to the text
    // answer, so the reply carries one message inside another.
    std::vector<uint8_t> msg(DIAG_HEAD_LEN + data.size());
    diag_msg_head h = r.head;
    // The length copied from the request no longer fits; it must count the header and the new
    // data.
    h.len = static_cast<uint16_t>(msg.size());
    eng_diag_head_put(msg.data(), h);
    std::memcpy(msg.data() + DIAG_HEAD_LEN, data.data(), data.size());
    // The buffer is sized by the frame's capacity, while `n` is the length really built and sent.
    std::vector<uint8_t> f(static_cast<size_t>(eng_diag_frame_cap(static_cast<int>(msg.size()))));
    const int n = eng_diag_build_frame(f.data(), msg.data(), static_cast<int>(msg.size()));
    eng_diag_text_answer(r, r.head.subtype, reinterpret_cast<const char*>(f.data()), n);
}

// Answers {u16 status; u16 4; u32 size}, where 4 is the length of the size field. A 300-byte file
// gives 0, 4, 300; an empty, refused or missing one gives 1, 4, 0.
void send_size(const diag_req& r, const std::string& name) {
    std::vector<uint8_t> data(8, 0);
    std::string path;
    struct stat st;
    const bool ok = allowed_path(name, &path) && ::stat(path.c_str(), &st) == 0 &&
                    S_ISREG(st.st_mode) && st.st_size > 0;
    eng_put_le16(data.data(), ok ? 0 : 1);
    eng_put_le16(data.data() + 2, 4);
    eng_put_le32(data.data() + 4, ok ? static_cast<uint32_t>(st.st_size) : 0);
    framed_in_text(r, data);
}

// One block frame: {u16 status; u16 8 + n; u32 more; u32 n; the n bytes}.
void send_block(const diag_req& r, uint16_t status, bool more, const uint8_t* bytes, size_t n) {
    std::vector<uint8_t> data(12 + n);
    eng_put_le16(data.data(), status);
    // Counts the two u32 fields and the bytes: at most 8 + 8192 = 8200, well within 16 bits.
    eng_put_le16(data.data() + 2, static_cast<uint16_t>(8 + n));
    eng_put_le32(data.data() + 4, more ? 1 : 0);
    eng_put_le32(data.data() + 8, static_cast<uint32_t>(n));
    if (n > 0) std::memcpy(data.data() + 12, bytes, n);
    eng_diag_data_answer(r, data.data(), data.size());
}

void send_file(const diag_req& r, const std::string& name) {
    std::string path;
    struct stat st;
    unique_fd fd;
    if (allowed_path(name, &path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Refused, missing, irregular and empty files all end here with one failed block and the
    // closing answer. `st` is looked at only once the file is open, because before that it may not
    // be filled.
    if (!fd.ok() || st.st_size <= 0) {
        if (fd.ok())
            ENG_LOG("%s: get file size error(read): file_size: %d\n", __func__,
                    static_cast<int>(st.st_size));
        else
            ENG_LOG("%s: file open fail\n", __func__);
        send_block(r, 1, false, nullptr, 0);
        eng_diag_text_answer(r, r.head.subtype, nullptr, 0);
        return;
    }
    std::vector<uint8_t> block(kBlock);
    off_t left = st.st_size;
    // The size taken at the start decides the number of blocks. A file of 20000 bytes goes out as
    // 8192, 8192 and 3616 bytes, with the "more" flag at 1, 1 and 0.
    while (left > 0) {
        const size_t want = left < static_cast<off_t>(kBlock) ? static_cast<size_t>(left) : kBlock;
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd.get(), block.data() + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // Lowered before the block is sent, so that `left > 0` tells whether another one follows.
        left -= static_cast<off_t>(want);
        // The file ended early or a read failed. The bytes that did arrive go out with status 1
        // and no "more", and the transfer stops.
        if (got < want) {
            send_block(r, 1, false, block.data(), got);
            break;
        }
        send_block(r, 0, left > 0, block.data(), got);
    }
    // An empty text answer closes the transfer, also after a failed block.
    eng_diag_text_answer(r, r.head.subtype, nullptr, 0);
}

void receive_file(const diag_req& r, const std::string& name, uint32_t more, uint32_t length) {
    uint16_t status = 1;
    std::string path;
    // Cannot go below zero: the dispatcher has already turned away requests shorter than kBytesAt.
    const size_t carried = static_cast<size_t>(r.data_len()) - kBytesAt;
    // The length comes from the request, so it is held against the bytes really carried; otherwise
    // the write would read past the request.
    if (length > carried) {
        ENG_LOG("%s: %u bytes to write but %zu in the frame\n", __func__, length, carried);
    } else if (allowed_path(name, &path)) {
        // Each block opens the file anew, so truncating here would drop the blocks written before.
        const unique_fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        // A first block finds no entry and starts at 0. The key is the resolved path, so different
        // names for one file share an offset. The reference stays valid until the entry is erased
        // below.
        off_t& offset = s_write_offsets[path];
        size_t done = 0;
        if (fd.ok()) {
            while (done < length) {
                const ssize_t w = ::pwrite(fd.get(), r.data() + kBytesAt + done, length - done,
                                           offset + static_cast<off_t>(done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
            // Status 0 needs the whole block written and synced.
            if (done == length && ::fsync(fd.get()) == 0) status = 0;
        } else {
            ENG_LOG("%s: file open fail\n", __func__);
        }
        // Blocks of 8192, 8192 and 100 bytes land at 0, 8192 and 16384. The last one erases the
        // entry, so the next transfer of this file starts at 0 again.
        if (more != 0)
            offset += static_cast<off_t>(done);
        else
            s_write_offsets.erase(path);
    }
    std::vector<uint8_t> data(4, 0);
    eng_put_le16(data.data(), status);
    framed_in_text(r, data);
}

}  // namespace

void eng_diag_file_transfer(const diag_req& r) {
    // The full fixed part is required for all operations, even those that ignore the flag and the
    // length, which keeps the reads below within the request.
    if (r.data_len() < static_cast<int>(kBytesAt)) {
        ENG_LOG("%s: request of %d bytes is too short\n", __func__, r.data_len());
        eng_diag_text_answer(r, r.head.subtype, nullptr, 0);
        return;
    }
    const uint32_t op = eng_get_le32(r.data() + kOpAt);
    const auto* raw = reinterpret_cast<const char*>(r.data() + 8);
    // The name needs no terminator in the request: at most 259 of its 260 bytes are taken.
    const std::string name(raw, strnlen(raw, kNameLen - 1));
    const uint32_t more = eng_get_le32(r.data() + kContinueAt);
    const uint32_t length = eng_get_le32(r.data() + kLengthAt);
    switch (op) {
        case 0:
            send_size(r, name);
            break;
        case 1:
            send_file(r, name);
            break;
        case 2:
            receive_file(r, name, more, length);
            break;
        default:
            ENG_LOG("%s: Error operation!\n", __func__);
            eng_diag_text_answer(r, r.head.subtype, nullptr, 0);
            break;
    }
}
