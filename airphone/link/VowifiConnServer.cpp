/*
 * Accepts one adapter at a time on a local stream socket and steps the link through IDLE,
 * LISTENING and CONNECTED. ReConnect moves it up and blocks until an adapter is there, ReadLoop
 * then serves that adapter until its link ends, and CloseConn moves it down one state per call.
 * Texts to send are only queued here; the base class's send thread writes them.
 */
#include "VowifiConnServer.h"

#include <cutils/sockets.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../core/VowifiLog.h"
#include "VowifiMsgHandler.h"

namespace zelk_vowifi {

VowifiConnServer::VowifiConnServer() = default;

VowifiConnServer::~VowifiConnServer() = default;

void VowifiConnServer::ReConnect() {
    // Held through the whole wait for an adapter, so a second caller blocks here and then finds
    // the state already CONNECTED.
    std::lock_guard lock(mConnectMux);
    switch (GetConnState()) {
        case IDLE:
            InitConnect();
            break;
        case LISTENING:
            AcceptConnect();
            break;
        case CONNECTED:
            break;
    }
}

bool VowifiConnServer::InitConnect() {
    const int fd =
        socket_local_server(mSockName.c_str(), ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
    if (fd < 0) {
        VLOGE("Could not listen socket: %s, error: %s\n", mSockName.c_str(), std::strerror(errno));
        SetConnState(IDLE);
        return false;
    }
    mListenFd = fd;
    SetConnState(LISTENING);
    // Blocks, so true is returned only after an adapter has connected.
    AcceptConnect();
    return true;
}

void VowifiConnServer::AcceptConnect() {
    if (GetConnState() == IDLE) return;
    VLOGD("Waiting on accept a socket connection!");
    while (GetConnState() != CONNECTED) {
        std::ostringstream info;
        LogInfo(info);
        // Log readers match this text: "Infor" stays as spelled.
        VLOGD("Waiting accept connection!\n==========\n  SocketServer Infor:\n%s\n",
              info.str().c_str());
        pollfd pfd{mListenFd, POLLIN, 0};
        if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) {
            VLOGE("Error on accept() errno:%d", errno);
            continue;
        }
        const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            VLOGE("Error on accept() errno:%d", errno);
            continue;
        }
        // The read loop reads again without polling after a full read, and the writer's time limit
        // relies on EAGAIN: a blocking socket could hang either.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
            VLOGE("Error setting O_NONBLOCK errno:%d", errno);
        // Whatever the last adapter left unfinished is not this adapter's text.
        if (mpHandler != nullptr) mpHandler->ResetBuffers();
        // Descriptor first, then state, then wake-up: a send thread woken before CONNECTED is set
        // would go back to sleep with texts still queued.
        SetDataFd(fd);
        SetConnState(CONNECTED);
        LinkUp();
        std::ostringstream done;
        LogInfo(done);
        // Log readers match this text: "Infor" stays as spelled.
        VLOGD("Setup connection is done!\n==========\n  SocketServer Infor:\n%s\n",
              done.str().c_str());
    }
}

void VowifiConnServer::ReadLoop() { StartLoop(); }

// True means the text was queued, not that the adapter got it; a full queue gives false.
bool VowifiConnServer::Send(const char* text, unsigned length) { return PushBuffer(text, length); }

bool VowifiConnServer::Send(std::string& text) { return PushBuffer(text); }

void VowifiConnServer::CloseConn() {
    switch (GetConnState()) {
        case CONNECTED:
            // The listening socket stays open, so the next ReConnect goes straight to accepting.
            SetConnState(LISTENING);
            // Must come before SetDataFd, which waits for the lock a running write holds: the
            // shutdown ends that write early.
            ShutdownData();
            SetDataFd(-1);
            break;
        case LISTENING:
            SetConnState(IDLE);
            if (mListenFd >= 0) {
                ::close(mListenFd);
                mListenFd = -1;
            }
            break;
        case IDLE:
            break;
    }
    std::ostringstream info;
    LogInfo(info);
    // Log readers match this text: "Infor" stays as spelled.
    VLOGD("Close connection is done!\n==========\n  SocketServer Infor:\n%s\n", info.str().c_str());
}

}  // namespace zelk_vowifi
