#include "VowifiLocalConn.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <utility>
#include <vector>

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
    bool wake = false;
    {
        std::lock_guard lock(mQueueMux);
        if (mSendQueue.size() >= kMaxQueued) {
            if (mRefused++ == 0)
                VLOGW(
                    "PushBuffer: the send queue is full with %zu texts, new texts are dropped "
                    "until the adapter takes some",
                    kMaxQueued);
            return false;
        }
        // The copy goes into the room of a text already written when there is one: the
        // pushing threads and the send thread then do not meet in the allocator, which a
        // text allocated by one and freed by the other makes them do.
        if (mSpare.empty()) {
            mSendQueue.push_back(text);
        } else {
            mSendQueue.push_back(std::move(mSpare.back()));
            mSpare.pop_back();
            mSendQueue.back().assign(text);
        }
        mPushed.fetch_add(1, std::memory_order_relaxed);
        // The send thread waits only on an empty queue (or for an adapter, which wakes it
        // itself): only the first text after it went to sleep needs to wake it, and the
        // texts pushed while it wakes up go out in the same batch.
        wake = mSendQueue.size() == 1 && mWaiters >= 1;
    }
    // Signalled once the lock is released, so that the woken thread does not block on it
    // straight away.
    if (wake) mSendCond.notify_one();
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

VowifiLocalConn::WriteResult VowifiLocalConn::WriteTexts(std::vector<iovec>& parts, size_t& done,
                                                         uint64_t& link) {
    std::lock_guard io(mIoMux);
    done = 0;
    link = mLink.load();
    const int fd = mDataFd.load();
    if (fd < 0) return WriteResult::NotStarted;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
    size_t first = 0;  // the first part not yet written whole
    while (first < parts.size()) {
        msghdr msg{};
        msg.msg_iov = parts.data() + first;
        msg.msg_iovlen = std::min<size_t>(parts.size() - first, IOV_MAX);
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            for (auto left = static_cast<size_t>(n); left > 0;) {
                iovec& part = parts[first];
                if (left < part.iov_len) {
                    part.iov_base = static_cast<char*>(part.iov_base) + left;
                    part.iov_len -= left;
                    break;
                }
                left -= part.iov_len;
                ++first;
            }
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
    std::unique_lock lock(mQueueMux);
    const bool drained = SendQueued(lock);
    lock.unlock();
    mWritten.clear();
    return drained;
}

bool VowifiLocalConn::SendQueued(std::unique_lock<BriefMutex>& lock) {
    for (;;) {
        if (mSendQueue.empty() || mBrokenLink == mLink.load() || mStopping) return true;
        // The first texts of the queue go out in one write, straight from the queue: only
        // this thread takes texts off it and pushes leave the texts already there where
        // they are, so they stay first and in place while the lock is released.
        mBatch.clear();
        mBatchEnds.clear();
        size_t bytes = 0;
        for (auto& t : mSendQueue) {
            if (!mBatchEnds.empty() &&
                (bytes + t.size() > kBatchBytes || mBatchEnds.size() >= kMaxQueued))
                break;
            if (!t.empty()) mBatch.push_back({t.data(), t.size()});
            bytes += t.size();
            mBatchEnds.push_back(bytes);
        }
        lock.unlock();
        mWritten.clear();
        size_t done = 0;
        uint64_t link = 0;
        const WriteResult r = WriteTexts(mBatch, done, link);
        lock.lock();
        size_t whole = 0;
        while (whole < mBatchEnds.size() && mBatchEnds[whole] <= done) ++whole;
        const auto end = mSendQueue.begin() + static_cast<std::ptrdiff_t>(whole);
        for (auto it = mSendQueue.begin(); it != end; ++it) {
            // Kept as room for the next texts; large ones and any beyond the queue's size
            // are freed.
            if (it->capacity() <= kSpareBytes && mSpare.size() < kMaxQueued)
                mSpare.push_back(std::move(*it));
            else
                mWritten.push_back(std::move(*it));
        }
        mSendQueue.erase(mSendQueue.begin(), end);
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
            if (done == 0 || (whole > 0 && mBatchEnds[whole - 1] == done)) return false;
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

void VowifiLocalConn::BriefMutex::lock() {
    for (int i = 0; i < kSpins; ++i) {
        if (mMux.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield");
#endif
    }
    mMux.lock();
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
        if (!SendQueued(lock)) continue;
        lock.unlock();
        mWritten.clear();
        AwaitMore();
        lock.lock();
    }
}

void VowifiLocalConn::AwaitMore() {
    // A caller that pushes text after text (the stack reporting a busy call) pushes the
    // next within microseconds: looking out for it a short while costs less than sleeping
    // and being woken for every text.
    const uint64_t seen = mPushed.load(std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kLingerUs);
    while (mPushed.load(std::memory_order_relaxed) == seen &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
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
