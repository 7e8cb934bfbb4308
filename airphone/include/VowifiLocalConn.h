// One endpoint of the adapter link: the descriptors, the state, the read loop, and the
// queue of outgoing texts with the thread that writes them.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VowifiMsgHandler;

class VOWIFI_EXPORT VowifiLocalConn {
  public:
    enum ConnState_T : int32_t { IDLE = 0, LISTENING = 1, CONNECTED = 3 };

    // Texts kept for the adapter while it is away or slow; beyond this, pushes are refused
    // (logged once, and the count refused logged once the adapter takes texts again).
    static constexpr size_t kMaxQueued = 1024;
    // How long a text that is partly written may wait for the adapter to read.
    static constexpr int kWriteWaitMs = 30000;
    // Queued texts written together in one go, at most this many bytes (or one text).
    static constexpr size_t kBatchBytes = 64 * 1024;
    // How long the send thread, having written all it had, looks out for the next text
    // before it sleeps until woken.
    static constexpr int kLingerUs = 50;
    // Written texts up to this size keep their room for the next texts pushed.
    static constexpr size_t kSpareBytes = 4096;

    VowifiLocalConn();
    virtual ~VowifiLocalConn();
    VowifiLocalConn(const VowifiLocalConn&) = delete;
    VowifiLocalConn& operator=(const VowifiLocalConn&) = delete;

    virtual void CloseConn();

    // Starts the send thread on the first call only; every call may set the handler.
    void SetMsgHandler(VowifiMsgHandler* handler);
    void StartLoop();

    bool PushBuffer(std::string& text);
    bool PushBuffer(const char* text, unsigned length);

    bool SendAll();
    void Run();
    static void* StartSendSrv(void* self);
    void SetSignal();

    void SetConnState(ConnState_T state);
    ConnState_T GetConnState();
    bool IsConnected();
    static const char* GetStateText(ConnState_T state);
    void LogInfo(std::ostringstream& out);

  protected:
    // Whole: all written; NotStarted: nothing written; Stalled: the adapter stopped reading
    // for longer than the bound; Cut: the write failed.
    enum class WriteResult { Whole, NotStarted, Stalled, Cut };
    // Writes the texts of `parts` one after the other, whole, or reports how many bytes
    // went out in `done` (`parts` is used up); `link` tells which adapter they went to.
    WriteResult WriteTexts(std::vector<iovec>& parts, size_t& done, uint64_t& link);
    // Makes `fd` the adapter's descriptor, or closes the current one (fd -1).
    void SetDataFd(int fd);
    // Wakes a write that waits on the adapter and ends the link for both sides.
    void ShutdownData();
    // The same from the send thread, which never closes the descriptor itself, for the
    // adapter `link` only.
    void BreakLink(uint64_t link);
    // A new adapter is connected: its queue is written from the start.
    void LinkUp();
    // Returns once a text was pushed or after the linger time.
    void AwaitMore();

    std::string mSockName;
    std::atomic<ConnState_T> mState{IDLE};
    int mListenFd = -1;
    std::atomic<int> mDataFd{-1};
    VowifiMsgHandler* mpHandler = nullptr;

  private:
    std::thread mSendThread;
    // A mutex held only for moments by the pushing threads and the send thread: a thread
    // that finds it taken tries again a little before it sleeps on it, which is what
    // meeting there mostly cost.
    class BriefMutex {
      public:
        void lock();
        bool try_lock() { return mMux.try_lock(); }
        void unlock() { mMux.unlock(); }

      private:
        static constexpr int kSpins = 100;
        std::mutex mMux;
    };

    // SendAll with the queue lock held: released while writing, held again on return.
    bool SendQueued(std::unique_lock<BriefMutex>& lock);

    std::condition_variable_any mSendCond;
    BriefMutex mQueueMux;  // the queue, the waiter count and the flags below
    std::deque<std::string> mSendQueue;
    std::vector<std::string> mSpare;  // written texts whose room the next ones take
    int32_t mWaiters = 0;
    uint64_t mBrokenLink = 0;          // the adapter whose stream is unusable until it closes
    size_t mRefused = 0;               // texts refused since the queue became full
    std::atomic<uint64_t> mPushed{0};  // texts queued so far
    bool mStopping = false;
    // The send thread's own: the parts of the batch it writes and where each text ends.
    std::vector<iovec> mBatch;
    std::vector<size_t> mBatchEnds;
    std::vector<std::string> mWritten;  // written texts, freed once the lock is released
    std::mutex mIoMux;                  // the data descriptor: writes and closing never overlap
    std::atomic<uint64_t> mLink{0};     // counts the adapters connected so far
};

}  // namespace zelk_vowifi
