#include "diag/eng_diag.h"

#include <android/log.h>

#include <cstring>
#include <vector>

#include "diag/eng_diag_frame.h"
#include "diag/eng_vdiag.h"
#include "eng_pcclient.h"

int send_to_cp = 0;

namespace {

// Type 0x5E: the IMEI and address items, checked by their CRC.
int is_rm_cali_nv_need_to_handle(uint8_t subtype, const uint8_t* data, int data_len) {
    if (data_len < 2) return -1;
    const uint16_t recv_crc = eng_get_le16(data + data_len - 2);
    const uint16_t crc = crc16(0, data, static_cast<size_t>(data_len - 2));
    if (recv_crc != crc) {
        ENG_LOG("%s: CRC Error! recv_crc: %d, crc16: %d\n", __func__, recv_crc, crc);
        return -1;
    }
    const int mask = subtype & 0x7F;
    if (mask == 0) return -1;
    if (!(mask & 0x44) && !(g_ap_cali_flag && (mask & 0x33))) return -1;
    if ((mask & 0x3B) && !(g_ap_cali_flag && !(mask & 0x08))) send_to_cp = 1;
    return 1;
}

}  // namespace

int eng_diag_map(const uint8_t* msg, int length) {
    if (length < static_cast<int>(DIAG_HEAD_LEN)) return -1;
    const uint8_t type = msg[6];
    const uint8_t sub = msg[7];
    const uint8_t* data = msg + DIAG_HEAD_LEN;
    const int data_len = length - static_cast<int>(DIAG_HEAD_LEN);
    switch (type) {
        case 0x00: return sub == 2 ? 0 : -1;
        case 0x05:
            switch (sub) {
                case 4:
                    g_modem_assert_debug = 1;
                    return -1;
                case 17: return 62;
                case 32: return 31;
                case 50: return 32;
                case 33: return 33;
                case 34: return 35;
                case 35: return 34;
                case 36: return 36;
                default: return -1;
            }
        case 0x0C: return sub == 8 ? 4 : -1;
        case 0x0D:
            if (sub == 7) return 2;
            if (sub >= 2 && sub <= 4) return 10;
            if (sub == 26) return 12;
            return -1;
        case 0x11:
            if (sub == 2) return 13;
            if (sub == 14) return 23;
            return -1;
        case 0x1E: return 5;
        case 0x36:
            if (sub == 14) return 21;
            if (sub == 15) return 22;
            if (sub == 16) return 20;
            return -1;
        case 0x38: return sub == 28 ? 28 : 25;
        case 0x3A: return 24;
        case 0x41: return 9;
        case 0x5E: return is_rm_cali_nv_need_to_handle(sub, data, data_len);
        case 0x5F: return 11;
        case 0x62: {
            if (data_len < 2) return 6;
            switch (eng_get_le16(data)) {
                case 3: return 14;
                case 4: return 15;
                case 5: return 16;
                case 7: return 19;
                case 14: return 43;
                case 15: return 44;
                case 16: return 29;
                case 17: return 30;
                case 18: return 37;
                case 19: return 60;
                case 20: return 61;
                case 25: return 17;
                case 35: return 18;
                case 29: return 63;
                case 34: return 64;
                default: return 6;
            }
        }
        case 0x68: return -1;
        case 0xFD: return sub <= 4 ? 38 + sub : -1;
        default: return -1;
    }
}

int eng_diag_parse(uint8_t* frame, int* length) {
    int len = *length;
    if (len < 2) return -1;
    // Between the delimiters: the closing flag stays where it is after decoding.
    const int inner = len - 2;
    const int removed = eng_diag_decode7d7e(frame + 1, inner);
    frame[1 + inner - removed] = DIAG_FLAG;
    len -= removed;
    *length = len;
    return eng_diag_map(frame + 1, len - 2);
}

namespace {

// A text answer with the request's own header.
void eng_diag_text_answer(const uint8_t* req, const uint8_t* text, int n) {
    std::vector<uint8_t> msg(DIAG_HEAD_LEN + static_cast<size_t>(n));
    diag_msg_head h = eng_diag_head_get(req);
    h.len = static_cast<uint16_t>(msg.size());
    eng_diag_head_put(msg.data(), h);
    if (n > 0) std::memcpy(msg.data() + DIAG_HEAD_LEN, text, static_cast<size_t>(n));
    eng_diag_send_msg(msg.data(), static_cast<int>(msg.size()));
}

void eng_diag_user_handle(int code, const uint8_t* frame, int length) {
    (void)length;
    ENG_LOG("%s: no handler for code %d, empty answer\n", __func__, code);
    eng_diag_text_answer(frame + 1, nullptr, 0);
}

}  // namespace

int eng_diag(uint8_t* frame, int length) {
    send_to_cp = 0;
    const int code = eng_diag_parse(frame, &length);
    if (code == -1) return 0;
    eng_diag_user_handle(code, frame, length);
    if (send_to_cp) {
        ENG_LOG("%s: This command need to send to CP\n", __func__);
        send_to_cp = 0;
        return 0;
    }
    return 1;
}
