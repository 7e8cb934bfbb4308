// libzmf: the media framework with its camera driver and renderer, expanded from
// <ims/stack.def>.
#include <ims/zmf.h>

#include <atomic>

#include "core.hpp"

using ims::standin::Call;

#define IMS_DEF_zmf_plain(ret, name, params, args, dflt) \
    extern "C" ret name params { return Call<ret>{#name, dflt} args; }
#define IMS_DEF_zmf_model(ret, name, params, args, dflt)
#define IMS_DEF_lemon_plain(ret, name, params, args, dflt)
#define IMS_DEF_lemon_model(ret, name, params, args, dflt)
#define IMS_DEF_airshim_plain(ret, name, params, args, dflt)
#define IMS_DEF_airshim_model(ret, name, params, args, dflt)
#define IMS_FN(lib, impl, ret, name, params, args, dflt) \
    IMS_DEF_##lib##_##impl(ret, name, params, args, dflt)
// The hooks get their bodies in plain.cpp. This empty macro also serves the second pass below,
// which is why only IMS_FN is undefined before it.
#define IMS_HOOK(receiver, kind, kind2)
#include <ims/stack.def>

// This model row gets its body by hand, because its default result changes from call to call.
extern "C" unsigned camdrvOpen(const char* camera, int facing, int rotation, int mirror, int width,
                               int height, int frameRate) {
    static std::atomic<unsigned> next_handle{1};
    ims::standin::Entry e("camdrvOpen");
    e.arg(camera).arg(facing).arg(rotation).arg(mirror).arg(width).arg(height).arg(frameRate);
    // An answer held by the entry comes first and uses up no handle.
    if (auto r = e.answer<unsigned>()) return e.result(*r);
    // The counter is shared by all threads, and the atomic post-increment gives 1, then 2, so that
    // two calls at once get different handles.
    return e.result(next_handle++);
}

#undef IMS_FN
#define IMS_ADDR_zmf(name) reinterpret_cast<const void*>(&name),
#define IMS_ADDR_lemon(name)
#define IMS_ADDR_airshim(name)
#define IMS_FN(lib, impl, ret, name, params, args, dflt) IMS_ADDR_##lib(name)
extern "C" IMS_EXPORT const void* const ims_zmf_functions[] = {
#include <ims/stack.def>
    nullptr};
