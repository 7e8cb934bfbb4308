// libairshim, the bridge through which the IMS stack calls the library back. Each receiver
// registers one entry point per kind and then calls its hook's initCallback (<ims/mtc.h>);
// the stack calls the entry point on a thread of its own.
#pragma once

#ifdef __cplusplus
#include <string>

// Kinds of callback, with the entry point's parameters (the letters are how the control
// command "fire" reads its arguments: u unsigned, i int, b bool (true/false/1/0), s text).
enum VowifiMtcCbKind {
    VOWIFI_MTC_CB_CALL = 0,  // uuuuussii: id, p1-p4, s1, s2, i1, i2     (hook MtcCallCb)
    VOWIFI_MTC_CB_CONF = 1,  // uuuuusii:  id, p1-p4, s1, i1, i2         (hook MtcConfCb)
    VOWIFI_MTC_CB_REG =
        2,  // uuubbssi:  id, code1, code2, flag1, flag2, text1, text2, value (MtcCliCb)
    VOWIFI_MTC_CB_S2B = 3,    // uuuusss:   id, session, code, value, text1, text2, text3 (MtcS2bCb)
    VOWIFI_MTC_CB_SMS = 4,    // uuuu:      id, msgId, type, stateCode    (hook MtcImCb)
    VOWIFI_MTC_CB_MEDIA = 5,  // us:        id, json                      (with hook MtcCallCb)
    VOWIFI_MTC_CB_SUPS = 6,   // uuuuussii: id, p1-p4, s1, s2, i1, i2     (hook MtcSupsCb)
    VOWIFI_MTC_CB_GBA = 7,    // uuuuss:    id, p1-p3, s1, s2             (hook MtcGbaCb)
};

typedef void (*VowifiMtcCallCbFn)(unsigned id, unsigned p1, unsigned p2, unsigned p3, unsigned p4,
                                  std::string& s1, std::string& s2, int i1, int i2);
typedef VowifiMtcCallCbFn VowifiMtcSupsCbFn;
typedef void (*VowifiMtcConfCbFn)(unsigned id, unsigned p1, unsigned p2, unsigned p3, unsigned p4,
                                  std::string& s1, int i1, int i2);
typedef void (*VowifiMtcRegCbFn)(unsigned id, unsigned code1, unsigned code2, bool flag1,
                                 bool flag2, std::string& text1, std::string& text2, int value);
typedef void (*VowifiMtcS2bCbFn)(unsigned id, unsigned session, unsigned code, unsigned value,
                                 std::string& text1, std::string& text2, std::string& text3);
typedef void (*VowifiMtcSmsCbFn)(unsigned id, unsigned msgId, unsigned type, unsigned stateCode);
typedef void (*VowifiMtcMediaCbFn)(unsigned id, std::string& json);
typedef void (*VowifiMtcGbaCbFn)(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                 std::string& s1, std::string& s2);
#endif

// The entry point as the bridge stores it; the stack calls it as its kind's type.
typedef void (*VowifiMtcCb)(void);

#ifdef __cplusplus
extern "C" {
#endif

#define IMS_DECL_lemon(ret, name, params)
#define IMS_DECL_zmf(ret, name, params)
#define IMS_DECL_airshim(ret, name, params) ret name params;
#define IMS_FN(lib, impl, ret, name, params, args, dflt) IMS_DECL_##lib(ret, name, params)
#define IMS_HOOK(receiver, kind, kind2)
#include <ims/stack.def>
#undef IMS_FN
#undef IMS_HOOK
#undef IMS_DECL_lemon
#undef IMS_DECL_zmf
#undef IMS_DECL_airshim

#ifdef __cplusplus
}

// Typed forms: VowifiMtcCbRegister(VOWIFI_MTC_CB_REG, &VowifiRegService::HandleCallback).
inline int VowifiMtcCbRegister(int kind, VowifiMtcCallCbFn f) {
    return VowifiMtcCbRegister(kind, reinterpret_cast<void*>(f));
}
inline int VowifiMtcCbRegister(int kind, VowifiMtcConfCbFn f) {
    return VowifiMtcCbRegister(kind, reinterpret_cast<void*>(f));
}
inline int VowifiMtcCbRegister(int kind, VowifiMtcRegCbFn f) {
    return VowifiMtcCbRegister(kind, reinterpret_cast<void*>(f));
}
inline int VowifiMtcCbRegister(int kind, VowifiMtcS2bCbFn f) {
    return VowifiMtcCbRegister(kind, reinterpret_cast<void*>(f));
}
inline int VowifiMtcCbRegister(int kind, VowifiMtcSmsCbFn f) {
    return VowifiMtcCbRegister(kind, reinterpret_cast<void*>(f));
}
inline int VowifiMtcCbRegister(int kind, VowifiMtcMediaCbFn f) {
    return VowifiMtcCbRegister(kind, reinterpret_cast<void*>(f));
}
inline int VowifiMtcCbRegister(int kind, VowifiMtcGbaCbFn f) {
    return VowifiMtcCbRegister(kind, reinterpret_cast<void*>(f));
}
#endif
