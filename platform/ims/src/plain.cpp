// The plain rows of liblemon and its callback hooks, expanded from <ims/stack.def>.
#include <ims/mtc.h>

#include "core.hpp"

using ims::standin::Call;
using ims::standin::Entry;

// Both params and args carry their own parentheses, so a row (int, f, (int a), (a), 0) becomes
// extern "C" int f(int a) { return Call<int>{"f", 0}(a); }. The name is turned into a string for
// the call and dflt goes with it.
#define IMS_DEF_lemon_plain(ret, name, params, args, dflt) \
    extern "C" ret name params { return Call<ret>{#name, dflt} args; }
// Rows of this kind expand to nothing here. Each pair of library and kind in the table still needs
// its own macro, even an empty one, since an undefined name would stay in the text and not
// compile.
#define IMS_DEF_lemon_model(ret, name, params, args, dflt)
#define IMS_DEF_zmf_plain(ret, name, params, args, dflt)
#define IMS_DEF_zmf_model(ret, name, params, args, dflt)
#define IMS_DEF_airshim_plain(ret, name, params, args, dflt)
#define IMS_DEF_airshim_model(ret, name, params, args, dflt)
// Pastes lib and impl as they are spelled in the row: lemon and plain select IMS_DEF_lemon_plain.
#define IMS_FN(lib, impl, ret, name, params, args, dflt) \
    IMS_DEF_##lib##_##impl(ret, name, params, args, dflt)
// Both functions finish their Entry before they switch the two kinds, on in initCallback and off
// in destroyCallback.
#define IMS_HOOK(receiver, kind, kind2)                                                        \
    extern "C" void Java_com_davuzed_lemon_callback_##receiver##_initCallback(void* env,       \
                                                                              void* thiz) {    \
        Entry("Java_com_davuzed_lemon_callback_" #receiver "_initCallback")                    \
            .arg(env)                                                                          \
            .arg(thiz)                                                                         \
            .done();                                                                           \
        ims::standin::activate_kinds(kind, kind2, true);                                       \
    }                                                                                          \
    extern "C" void Java_com_davuzed_lemon_callback_##receiver##_destroyCallback(void* env,    \
                                                                                 void* thiz) { \
        Entry("Java_com_davuzed_lemon_callback_" #receiver "_destroyCallback")                 \
            .arg(env)                                                                          \
            .arg(thiz)                                                                         \
            .done();                                                                           \
        ims::standin::activate_kinds(kind, kind2, false);                                      \
    }
#include <ims/stack.def>

// Every row has a body: a model row without one leaves this table unresolved (the
// library links with --no-undefined).
#undef IMS_FN
#undef IMS_HOOK
// The comma belongs to the macro, so rows of the other libraries add neither an element nor a
// stray comma.
#define IMS_ADDR_lemon(name) reinterpret_cast<const void*>(&name),
#define IMS_ADDR_zmf(name)
#define IMS_ADDR_airshim(name)
// This second pass ignores impl, so plain and model rows are both listed.
#define IMS_FN(lib, impl, ret, name, params, args, dflt) IMS_ADDR_##lib(name)
#define IMS_HOOK(receiver, kind, kind2)
// The closing nullptr lets a reader walk the table without a count.
extern "C" IMS_EXPORT const void* const ims_lemon_functions[] = {
#include <ims/stack.def>
    nullptr};
