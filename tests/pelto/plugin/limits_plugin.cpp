// A plug-in that goes to the limits: it fills all 32 entries it is given but reports 40,
// and its handler answers with as many bytes as the request asks for (u16 at data 4).
#include <cstring>

#include "diag/eng_modules.h"

namespace {

// 0x7E, the request's header with the message length, 'z' bytes, 0x7E: `rlen` in all.
int diag_sized(char* frame, int length, char* answer, int) {
    if (length < 15) return 0;
    const int rlen =
        static_cast<unsigned char>(frame[13]) | (static_cast<unsigned char>(frame[14]) << 8);
    if (rlen < 10 || rlen > 8000) return 0;
    const int msg_len = rlen - 2;
    answer[0] = 0x7E;
    std::memcpy(answer + 1, frame + 1, 8);
    answer[5] = static_cast<char>(msg_len & 0xFF);
    answer[6] = static_cast<char>(msg_len >> 8);
    std::memset(answer + 9, 'z', static_cast<size_t>(msg_len - 8));
    answer[rlen - 1] = 0x7E;
    return rlen;
}

}  // namespace

extern "C" void register_this_module_ext(struct eng_module_entry* e, int* count) {
    for (int i = 0; i < ENG_MODULE_EXT_MAX; ++i) {
        e[i].type = 0x5D;
        e[i].subtype = static_cast<uint8_t>(i);
        e[i].data_cmd = 0xA000u + static_cast<uint32_t>(i);
        e[i].eng_diag_func = diag_sized;
    }
    *count = ENG_MODULE_EXT_MAX + 8;
}
