#include "VowifiLocalConn.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "../core/VowifiLog.h"
#include "VowifiMsgHandler.h"

namespace zelk_vowifi {

VowifiLocalConn::VowifiLocalConn() : mSockName("vowifi_server_adapter_local") {}

VowifiLocalConn::~VowifiLocalConn() {
    {
        std::lock_guard lock(mQueueMux);
        mStopping = true;
        mSendCond.notify_all();
    }
    ShutdownData();
    if (mSendThread.joinable()) mSendThread.join();
    SetDataFd(-1);
    if (mListenFd >= 0) ::close(mListenFd);
}

void VowifiLocalConn::CloseConn() {}

void VowifiLocalConn::SetMsgHandler(VowifiMsgHandler* handler) {
    {
        // The send side assumes one writer: a second thread would write texts twice.
        std::lock_guard lock(mQueueMux);
        if (!mSendThread.joinable()) mSendThread = std::thread([this] { StartSendSrv(this); });
    }
    if (handler != nullptr) mpHandler = handler;
}

void VowifiLocalConn::StartLoop() {
    pollfd pfd{mDataFd.load(), POLLIN, 0};
    // A read that filled all the room most likely left more behind: the next read goes
    // without waiting first (the socket does not block; nothing there is a spurious read).
    bool more = false;
    while (GetConnState() == CONNECTED && mpHandler != nullptr) {
        if (!more) {
            pfd.revents = 0;
            const int ready = ::poll(&pfd, 1, -1);
            if (ready <= 0) continue;
        }
        mpHandler->BufferLock();
        const int room = mpHandler->GetRecvMaxSize();
        ssize_t n;
        do {
            n = ::read(pfd.fd, mpHandler->GetRecvBuffer(), static_cast<size_t>(room));
        } while (n < 0 && errno == EINTR);
        const bool spurious = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        more = n == room;
        mpHandler->RecvDone(n > 0 ? static_cast<int>(n) : 0);
        mpHandler->BufferUnlock();
        if (spurious) continue;
        if (n <= 0) {
            VLOGE("Failed to read from socket, closing it...");
            break;
        }
        while (mpHandler->AppendBuffer()) mpHandler->HandlerMsg();
    }
    CloseConn();
}

bool VowifiLocalConn::PushBuffer(std::string& text) {
    std::lock_guard lock(mQueueMux);
    if (mSendQueue.size() >= kMaxQueued) {
        if (mRefused++ == 0)
            VLOGW(
                "PushBuffer: the send queue is full with %zu texts, new texts are dropped "
                "until the adapter takes some",
                kMaxQueued);
        return false;
    }
    mSendQueue.push_back(text);
    SetSignal();
    return true;
}

bool VowifiLocalConn::PushBuffer(const char* text, unsigned length) {
    if (text == nullptr) {
        VLOGW("PushBuffer buff pointer is NULL!");
        return false;
    }
    std::string copy(text, length);
    return PushBuffer(copy);
}

VowifiLocalConn::WriteResult VowifiLocalConn::WriteText(const std::string& text, size_t& done,
                                                        uint64_t& link) {
    std::lock_guard io(mIoMux);
    done = 0;
    link = mLink.load();
    const int fd = mDataFd.load();
    if (fd < 0) return WriteResult::NotStarted;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            if (left.count() > 0) {
                pollfd pfd{fd, POLLOUT, 0};
                const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
                if (ready > 0 && (pfd.revents & POLLOUT) != 0) continue;
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0 && done == 0) return WriteResult::NotStarted;  // slow adapter
                if (ready == 0) return WriteResult::Stalled;
            } else {
                return done == 0 ? WriteResult::NotStarted : WriteResult::Stalled;
            }
        }
        VLOGE("RIL Response: unexpected error on write errno:%d", n < 0 ? errno : EPIPE);
        return WriteResult::Cut;
    }
    return WriteResult::Whole;
}

bool VowifiLocalConn::SendAll() {
    if (!IsConnected()) return false;
    for (;;) {
        // The first texts of the queue go out in one write; only this thread takes texts
        // off the queue, so they stay first while the lock is released.
        std::string batch;
        std::vector<size_t> ends;
        {
            std::lock_guard lock(mQueueMux);
            if (mSendQueue.empty() || mBrokenLink == mLink.load() || mStopping) return true;
            for (const auto& t : mSendQueue) {
                if (!ends.empty() && batch.size() + t.size() > kBatchBytes) break;
                batch += t;
                ends.push_back(batch.size());
            }
        }
        size_t done = 0;
        uint64_t link = 0;
        const WriteResult r = WriteText(batch, done, link);
        std::lock_guard lock(mQueueMux);
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= done) ++whole;
        mSendQueue.erase(mSendQueue.begin(),
                         mSendQueue.begin() + static_cast<std::ptrdiff_t>(whole));
        if (mRefused > 0 && mSendQueue.size() < kMaxQueued) {
            VLOGW(
                "PushBuffer: the send queue takes texts again, %zu texts were dropped while it "
                "was full",
                mRefused);
            mRefused = 0;
        }
        if (r == WriteResult::Whole) continue;
        // Nothing of the batch went out: the adapter is slow or away, its stream still whole.
        if (r == WriteResult::NotStarted) return false;
        if (r == WriteResult::Stalled) {
            // The adapter stopped reading: harmless between two texts, fatal inside one.
            if (done == 0 || (whole > 0 && ends[whole - 1] == done)) return false;
            VLOGE("RIL Response: unexpected error on write errno:%d", EAGAIN);
        }
        {
            // The adapter's framing is broken: end this link; the text stays first in the
            // queue and goes whole to the next adapter.
            mBrokenLink = link;
            BreakLink(link);
        }
        return false;
    }
}

void VowifiLocalConn::Run() {
    std::unique_lock lock(mQueueMux);
    while (!mStopping) {
        if (mSendQueue.empty() || mBrokenLink == mLink.load() || !IsConnected()) {
            ++mWaiters;
            mSendCond.wait(lock);
            --mWaiters;
            continue;
        }
        lock.unlock();
        SendAll();
        lock.lock();
    }
}

void* VowifiLocalConn::StartSendSrv(void* self) {
    static_cast<VowifiLocalConn*>(self)->Run();
    return nullptr;
}

void VowifiLocalConn::SetSignal() {
    if (mWaiters >= 1) mSendCond.notify_one();
}

void VowifiLocalConn::SetDataFd(int fd) {
    std::lock_guard io(mIoMux);
    const int old = mDataFd.exchange(fd);
    if (old >= 0) ::close(old);
    if (fd >= 0) ++mLink;
}

void VowifiLocalConn::ShutdownData() {
    // Called only by the thread that closes the descriptor, so it is still open here.
    const int fd = mDataFd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void VowifiLocalConn::BreakLink(uint64_t link) {
    std::lock_guard io(mIoMux);
    const int fd = mDataFd.load();
    // Only the adapter whose stream broke: its successor may already be connected.
    if (fd >= 0 && mLink.load() == link) ::shutdown(fd, SHUT_RDWR);
}

void VowifiLocalConn::LinkUp() {
    std::lock_guard lock(mQueueMux);
    SetSignal();
}

void VowifiLocalConn::SetConnState(ConnState_T state) { mState.store(state); }

VowifiLocalConn::ConnState_T VowifiLocalConn::GetConnState() { return mState.load(); }

bool VowifiLocalConn::IsConnected() { return GetConnState() == CONNECTED; }

const char* VowifiLocalConn::GetStateText(ConnState_T state) {
    switch (state) {
        case IDLE:
            return "IDLE";
        case LISTENING:
            return "LISTENING";
        case CONNECTED:
            return "CONNECTED";
    }
    return "Unknown";
}

void VowifiLocalConn::LogInfo(std::ostringstream& out) {
    out << "socket  name  :" << mSockName << "\n";
    out << "connect state :" << GetStateText(GetConnState()) << "\n";
    out << "listen  fd    :" << mListenFd << "\n";
    out << "sendrcv fd    :" << mDataFd.load() << "\n";
}

}  // namespace zelk_vowifi
