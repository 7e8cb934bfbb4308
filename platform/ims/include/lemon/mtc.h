// The outside IMS stack (liblemon, libzmf) and its callback bridge (libairshim).
#pragma once

#include <string>

// The entry points a receiver registers with VowifiMtcCbRegister, by kind.
enum MtcCbKind {
    MTC_CB_CALL = 0,
    MTC_CB_CONF = 1,
    MTC_CB_CLI = 2,
    MTC_CB_S2B = 3,
    MTC_CB_IM = 4,
    MTC_CB_MEDIA = 5,
    MTC_CB_SUPS = 6,
    MTC_CB_GBA = 7,
};
using MtcCallCbFn = void (*)(unsigned id, unsigned p1, unsigned p2, unsigned p3, unsigned p4, std::string& s1,
                             std::string& s2, int i1, int i2);
using MtcConfCbFn = void (*)(unsigned id, unsigned p1, unsigned p2, unsigned p3, unsigned p4, std::string& s1,
                             int i1, int i2);
using MtcCliCbFn = void (*)(unsigned id, unsigned code1, unsigned code2, bool flag1, bool flag2, std::string& text1,
                            std::string& text2, int value);
using MtcS2bCbFn = void (*)(unsigned id, unsigned session, unsigned code, unsigned value, std::string& text1,
                            std::string& text2, std::string& text3);
using MtcImCbFn = void (*)(unsigned id, unsigned msgId, unsigned type, unsigned stateCode);
using MtcMediaCbFn = void (*)(unsigned id, std::string& json);
using MtcSupsCbFn = MtcCallCbFn;
using MtcGbaCbFn = void (*)(unsigned id, unsigned p1, unsigned p2, unsigned p3, std::string& s1, std::string& s2);

// A stack function that creates something returns its id, or this when none was created.
#define MTC_INVALID_ID 0xFFFFFFFFu

extern "C" {
#define MTC_FN(LIB, RET, NAME, PARAMS, ARGS, DFLT, ACT) RET NAME PARAMS;
#include "mtc_functions.def"
#undef MTC_FN
}
