// The IMS stack as one header: liblemon, libzmf and libairshim (<ims/mtc.h>, <ims/zmf.h>,
// <ims/airshim.h>, all made from the one table <ims/stack.def>), with short names for the
// callback kinds and entry point types.
#pragma once

#include <ims/airshim.h>
#include <ims/mtc.h>
#include <ims/zmf.h>

enum MtcCbKind {
    MTC_CB_CALL = VOWIFI_MTC_CB_CALL,
    MTC_CB_CONF = VOWIFI_MTC_CB_CONF,
    MTC_CB_CLI = VOWIFI_MTC_CB_REG,
    MTC_CB_S2B = VOWIFI_MTC_CB_S2B,
    MTC_CB_IM = VOWIFI_MTC_CB_SMS,
    MTC_CB_MEDIA = VOWIFI_MTC_CB_MEDIA,
    MTC_CB_SUPS = VOWIFI_MTC_CB_SUPS,
    MTC_CB_GBA = VOWIFI_MTC_CB_GBA,
};
using MtcCallCbFn = VowifiMtcCallCbFn;
using MtcConfCbFn = VowifiMtcConfCbFn;
using MtcCliCbFn = VowifiMtcRegCbFn;
using MtcS2bCbFn = VowifiMtcS2bCbFn;
using MtcImCbFn = VowifiMtcSmsCbFn;
using MtcMediaCbFn = VowifiMtcMediaCbFn;
using MtcSupsCbFn = VowifiMtcSupsCbFn;
using MtcGbaCbFn = VowifiMtcGbaCbFn;

// A stack function that creates something returns its id, or this when none was created.
#define MTC_INVALID_ID 0xFFFFFFFFu
