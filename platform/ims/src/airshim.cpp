// libairshim: the callback bridge between the IMS stack and the library.
#include <ims/airshim.h>

#include "core.hpp"

extern "C" int VowifiMtcCbRegister(int kind, void* function_pointer) {
    const auto function = reinterpret_cast<VowifiMtcCb>(function_pointer);
    ims::standin::Entry e("VowifiMtcCbRegister");
    e.arg(kind).arg(function);
    if (auto r = e.answer<int>()) return e.result(*r);
    if (kind < 0 || kind > 7) return e.result(1);
    ims::standin::set_entry_point(kind, function);
    return e.result(0);
}
