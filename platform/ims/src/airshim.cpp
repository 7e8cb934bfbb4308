// libairshim stand-in: registers the receivers' entry points with the stack.
#include "invoke.hpp"
#include "lemon/mtc.h"

#define IMS_DEFINE_airshim(RET, NAME, PARAMS, ARGS, DFLT, ACT) IMS_DEFINE(RET, NAME, PARAMS, ARGS, DFLT, ACT)
#define IMS_DEFINE_lemon(...)
#define IMS_DEFINE_zmf(...)
#define MTC_FN(LIB, RET, NAME, PARAMS, ARGS, DFLT, ACT) IMS_DEFINE_##LIB(RET, NAME, PARAMS, ARGS, DFLT, ACT)
#include "lemon/mtc_functions.def"
