// The Bluetooth qualification bridge: the PC AT serial of the connectivity instance and
// the qualification library, opened by name at run time.
#include <android/log.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vinnet/bqb.h>

#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "at/eng_at_bridge.h"
#include "eng_pcclient.h"
#include "eng_util.h"

namespace {

constexpr const char* kLibrary = "libvinnet.so";
// The buffer is one byte longer than this, so a full read still leaves room for the terminator.
constexpr size_t kRead = 2048;

// Only the bridge thread uses the descriptor once it runs.
struct wcn_bridge {
    const bt_bqb_interface* bqb = nullptr;
    std::string pc_path;
    unique_fd pc;
};
wcn_bridge s_wcn;

// Opens the PC serial again and hands the descriptor to the library.
bool bqb_configure_fd() {
    // The old descriptor is closed before the path is opened again. If the open fails, s_wcn.pc
    // stays invalid, and the bridge thread takes that as its cue to retry.
    s_wcn.pc.reset();
    unique_fd fd(::open(s_wcn.pc_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) {
        ENG_LOG("cannot open vendor serial\n");
        return false;
    }
    eng_at_set_line(fd.get());
    s_wcn.pc = std::move(fd);
    s_wcn.bqb->set_pc_fd(s_wcn.pc.get());
    return true;
}

// Loops without end: with no descriptor it retries the open once a second, otherwise it blocks in
// poll until the PC sends something. End of file and read errors other than EINTR reopen the
// serial.
void eng_readwcnpcat_thread() {
    std::vector<char> buf(kRead + 1);
    for (;;) {
        if (!s_wcn.pc.ok()) {
            sleep_ms(1000);
            bqb_configure_fd();
            continue;
        }
        pollfd p{s_wcn.pc.get(), POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno != EINTR) sleep_ms(1000);
            continue;
        }
        const ssize_t n = ::read(s_wcn.pc.get(), buf.data(), kRead);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            ENG_LOG("%s: read from pc: %s\n", __func__,
                    n == 0 ? "end of file" : std::strerror(errno));
            sleep_ms(1000);
            bqb_configure_fd();
            continue;
        }
        buf[static_cast<size_t>(n)] = '\0';
        const int len = static_cast<int>(n);
        // A non-zero result from pc_data ends the work on this chunk. Otherwise the same bytes go
        // to send_data, provided bqb_mode reports 1.
        if (s_wcn.bqb->pc_data(s_wcn.pc.get(), buf.data(), len) != 0) continue;
        if (s_wcn.bqb->bqb_mode() == 1) s_wcn.bqb->send_data(buf.data(), len);
    }
}

}  // namespace

int eng_wcnat_pcmodem(eng_dev_info* dev) {
    void* lib = dlopen(kLibrary, RTLD_NOW);
    if (lib == nullptr) {
        ENG_LOG("%s unable to open %s: %s", __func__, kLibrary, dlerror());
        return -1;
    }
    auto* bqb = static_cast<const bt_bqb_interface*>(dlsym(lib, BT_BQB_INTERFACE_SYMBOL));
    if (bqb == nullptr) {
        ENG_LOG("%s unable to find symbol %s in %s: %s", __func__, BT_BQB_INTERFACE_SYMBOL,
                kLibrary, dlerror());
        return -1;
    }
    // These fields are filled before the thread starts, because it reads them without a lock. The
    // library stays open, since bqb points into it.
    s_wcn.bqb = bqb;
    s_wcn.pc_path = dev->host_int.dev_at;
    bqb->init();
    // A failed open here is not fatal, as the thread tries again after a second.
    bqb_configure_fd();
    try {
        std::thread(eng_readwcnpcat_thread).detach();
    } catch (const std::system_error&) {
        ENG_LOG("%s: read wcn pcat thread start error\n", __func__);
        return -1;
    }
    ENG_LOG("%s: pc %s <-> %s\n", __func__, dev->host_int.dev_at, kLibrary);
    return 0;
}
