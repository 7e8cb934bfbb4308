// liblemon, the IMS client stack: client and registration, settings databases, sessions,
// conferences, URIs, S2b tunnels, instant messages, supplementary services, GBA, and the
// callback hooks. The functions are the rows of <ims/stack.def>.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define IMS_DECL_lemon(ret, name, params) ret name params;
#define IMS_DECL_zmf(ret, name, params)
#define IMS_DECL_airshim(ret, name, params)
#define IMS_FN(lib, impl, ret, name, params, args, dflt) IMS_DECL_##lib(ret, name, params)
#define IMS_HOOK(receiver, kind, kind2)                                                    \
    void Java_com_davuzed_lemon_callback_##receiver##_initCallback(void* env, void* thiz); \
    void Java_com_davuzed_lemon_callback_##receiver##_destroyCallback(void* env, void* thiz);
#include <ims/stack.def>
#undef IMS_FN
#undef IMS_HOOK
#undef IMS_DECL_lemon
#undef IMS_DECL_zmf
#undef IMS_DECL_airshim

#ifdef __cplusplus
}
#endif
