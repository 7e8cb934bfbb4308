// Receiver of the adapter's byte stream: holds the text not yet executed and cuts complete
// JSON objects out of it by counting braces.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT VowifiMsgHandler {
  public:
    static constexpr int kBufferSize = 640;
    static constexpr int kMaxText = kBufferSize - 1;
    // No text is moved into the message buffer while its free room is this or less.
    static constexpr int kMinRoom = 24;

    VowifiMsgHandler();
    virtual ~VowifiMsgHandler();
    VowifiMsgHandler(const VowifiMsgHandler&) = delete;
    VowifiMsgHandler& operator=(const VowifiMsgHandler&) = delete;

    // Executes every complete object held; called by the read loop after each append.
    virtual void HandlerMsg() = 0;

    char* GetMsgBuffer();
    int GetBuffSize();
    int GetRecvMaxSize();
    char* GetRecvBuffer();
    bool BufferLock();
    bool BufferUnlock();

    // Moves received text into the message buffer; false when nothing was moved.
    bool AppendBuffer();
    // Cuts the next complete object; false when none is complete yet.
    bool GetNextCmd(std::string& out);
    // Drops the text up to the last object cut.
    void ClearBuffer();
    // Forgets everything held: a new adapter starts with empty buffers.
    void ResetBuffers();

    // After a read of `count` bytes at GetRecvBuffer(): keeps the receive buffer's text
    // NUL-terminated behind what was read.
    void RecvDone(int count);

  private:
    char mMsgBuf[kBufferSize];
    char mRecvBuf[kBufferSize];
    int32_t mScanPos = 0;
    int32_t mObjStart = 0;
    int32_t mObjEnd = 0;
    int32_t mMsgLen = 0;
    int32_t mRecvLen = 0;
    std::mutex mBufMux;
};

}  // namespace zelk_vowifi
