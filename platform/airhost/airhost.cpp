// The phone's host process of libairphone: loads the library, starts its controller,
// connects the adapter link and runs ReConnect/ReadLoop on its own thread, as the host
// does on the phone.
//
//   airhost [--lib PATH] [--sessions N] [--send-socket NAME] [--handler-calls N]
//
// --sessions N: after N adapter connections have ended, stop the controller and exit.
// --send-socket NAME: a reserved local socket of the host; every line written to it is
//   handed to the connection's Send, as the host's other parts do with their own texts.
// --handler-calls N: call SetMsgHandler N times (default 1), as a careless host might.
#include <cutils/sockets.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "VowifiConnServer.h"
#include "VowifiServerControler.h"

using zelk_vowifi::VowifiConnServer;
using zelk_vowifi::VowifiLocalConn;
using zelk_vowifi::VowifiMsgHandler;
using zelk_vowifi::VowifiServerControler;

namespace {

// The library's exported members, found by their symbol names.
struct Library {
    void* handle = nullptr;
    void (*ctrlCtor)(VowifiServerControler*) = nullptr;
    void (*ctrlStart)(VowifiServerControler*) = nullptr;
    void (*ctrlStop)(VowifiServerControler*) = nullptr;
    void (*ctrlSetConnection)(VowifiServerControler*, VowifiConnServer*) = nullptr;
    void (*connCtor)(VowifiConnServer*) = nullptr;
    void (*connSetMsgHandler)(VowifiLocalConn*, VowifiMsgHandler*) = nullptr;
    void (*connReConnect)(VowifiConnServer*) = nullptr;
    void (*connReadLoop)(VowifiConnServer*) = nullptr;
    bool (*connSend)(VowifiConnServer*, const char*, unsigned) = nullptr;
    VowifiLocalConn::ConnState_T (*connState)(VowifiLocalConn*) = nullptr;
};

template <typename F>
bool find(void* handle, const char* symbol, F& out) {
    void* p = ::dlsym(handle, symbol);
    if (p == nullptr) {
        std::fprintf(stderr, "airhost: the library has no %s\n", symbol);
        return false;
    }
    out = reinterpret_cast<F>(p);
    return true;
}

bool load(const std::string& path, Library& lib) {
    lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (lib.handle == nullptr) {
        std::fprintf(stderr, "airhost: cannot load %s: %s\n", path.c_str(), ::dlerror());
        return false;
    }
    void* h = lib.handle;
    return find(h, "_ZN11zelk_vowifi21VowifiServerControlerC1Ev", lib.ctrlCtor) &&
           find(h, "_ZN11zelk_vowifi21VowifiServerControler5StartEv", lib.ctrlStart) &&
           find(h, "_ZN11zelk_vowifi21VowifiServerControler4StopEv", lib.ctrlStop) &&
           find(h, "_ZN11zelk_vowifi21VowifiServerControler13SetConnectionEPNS_16VowifiConnServerE",
                lib.ctrlSetConnection) &&
           find(h, "_ZN11zelk_vowifi16VowifiConnServerC1Ev", lib.connCtor) &&
           find(h, "_ZN11zelk_vowifi15VowifiLocalConn13SetMsgHandlerEPNS_16VowifiMsgHandlerE",
                lib.connSetMsgHandler) &&
           find(h, "_ZN11zelk_vowifi16VowifiConnServer9ReConnectEv", lib.connReConnect) &&
           find(h, "_ZN11zelk_vowifi16VowifiConnServer8ReadLoopEv", lib.connReadLoop) &&
           find(h, "_ZN11zelk_vowifi16VowifiConnServer4SendEPKcj", lib.connSend) &&
           find(h, "_ZN11zelk_vowifi15VowifiLocalConn12GetConnStateEv", lib.connState);
}

std::string default_library() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "lib" / "libairphone.so").string();
}

// Hands every line written to the host's own socket to the connection.
class Injector {
  public:
    Injector(const std::string& name, const Library& lib, VowifiConnServer* conn)
        : lib_(lib), conn_(conn) {
        fd_ = socket_local_server(name.c_str(), ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
        if (fd_ < 0) {
            std::fprintf(stderr, "airhost: cannot serve %s\n", name.c_str());
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~Injector() {
        stop_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, -1) <= 0 || stop_) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string pending;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(c, buf, sizeof buf)) > 0) {
                pending.append(buf, static_cast<size_t>(n));
                size_t pos;
                while ((pos = pending.find('\n')) != std::string::npos) {
                    lib_.connSend(conn_, pending.data(), static_cast<unsigned>(pos));
                    pending.erase(0, pos + 1);
                    ++handed_;
                }
            }
            ::close(c);
            std::printf("airhost: handed %ld\n", handed_);
            std::fflush(stdout);
        }
    }

    const Library& lib_;
    VowifiConnServer* conn_;
    int fd_ = -1;
    long handed_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string path = default_library();
    long sessions = 0;
    std::string send_socket;
    long handler_calls = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lib" && i + 1 < argc)
            path = argv[++i];
        else if (a == "--sessions" && i + 1 < argc)
            sessions = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--send-socket" && i + 1 < argc)
            send_socket = argv[++i];
        else if (a == "--handler-calls" && i + 1 < argc)
            handler_calls = std::strtol(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr,
                         "usage: airhost [--lib PATH] [--sessions N] [--send-socket NAME] "
                         "[--handler-calls N]\n");
            return 2;
        }
    }
    Library lib;
    if (!load(path, lib)) return 1;

    auto* ctrl = static_cast<VowifiServerControler*>(::operator new(sizeof(VowifiServerControler)));
    lib.ctrlCtor(ctrl);
    lib.ctrlStart(ctrl);
    auto* conn = static_cast<VowifiConnServer*>(::operator new(sizeof(VowifiConnServer)));
    lib.connCtor(conn);
    for (long i = 0; i < handler_calls; ++i) lib.connSetMsgHandler(conn, ctrl);
    lib.ctrlSetConnection(ctrl, conn);
    {
        std::unique_ptr<Injector> injector;
        if (!send_socket.empty()) injector = std::make_unique<Injector>(send_socket, lib, conn);
        std::printf("airhost: started\n");
        std::fflush(stdout);

        for (long done = 0; sessions == 0 || done < sessions;) {
            lib.connReConnect(conn);
            if (lib.connState(conn) == VowifiLocalConn::IDLE) {
                // The listening socket could not be made; try again a little later.
                std::this_thread::sleep_for(std::chrono::seconds(1));
                continue;
            }
            lib.connReadLoop(conn);
            ++done;
        }
    }
    lib.ctrlStop(ctrl);
    delete conn;  // virtual destructors: the library's own code frees them
    delete ctrl;
    std::printf("airhost: stopped\n");
    std::fflush(stdout);
    ::dlclose(lib.handle);
    return 0;
}
