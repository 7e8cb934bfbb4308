/*
 * Collects received text in mRecvBuf and cuts complete {...} commands out of mMsgBuf. A receiver
 * asks GetRecvMaxSize, writes at GetRecvBuffer and calls RecvDone; AppendBuffer then moves the
 * text over, GetNextCmd yields one command per call, and ClearBuffer drops what was consumed.
 * GetRecvMaxSize has to come before GetRecvBuffer, because it refreshes the mRecvLen that the
 * write position is built from.
 */
#include "VowifiMsgHandler.h"

#include <algorithm>
#include <cstring>

namespace zelk_vowifi {

VowifiMsgHandler::VowifiMsgHandler() {
    std::memset(mMsgBuf, 0, sizeof mMsgBuf);
    std::memset(mRecvBuf, 0, sizeof mRecvBuf);
}

VowifiMsgHandler::~VowifiMsgHandler() = default;

char* VowifiMsgHandler::GetMsgBuffer() { return mMsgBuf + mMsgLen; }

int VowifiMsgHandler::GetBuffSize() { return kMaxText - mMsgLen; }

int VowifiMsgHandler::GetRecvMaxSize() {
    mRecvLen = static_cast<int32_t>(strnlen(mRecvBuf, kMaxText));
    return kMaxText - mRecvLen;
}

char* VowifiMsgHandler::GetRecvBuffer() { return mRecvBuf + mRecvLen; }

bool VowifiMsgHandler::BufferLock() {
    mBufMux.lock();
    return true;
}

bool VowifiMsgHandler::BufferUnlock() {
    mBufMux.unlock();
    return true;
}

void VowifiMsgHandler::RecvDone(int count) {
    const int end = std::clamp(mRecvLen + std::max(count, 0), 0, kMaxText);
    // A NUL byte ends the usable text; nothing older may show through behind it.
    std::memset(mRecvBuf + end, 0, static_cast<size_t>(kBufferSize - end));
}

bool VowifiMsgHandler::AppendBuffer() {
    std::lock_guard lock(mBufMux);
    const int room = kMaxText - mMsgLen;
    const int received = static_cast<int>(strnlen(mRecvBuf, kMaxText));
    // Refuses when kMinRoom or less is free; otherwise text that does not fit stays at the front
    // of mRecvBuf for the next call.
    if (room <= kMinRoom || received == 0) return false;
    const int k = std::min(received, room);
    std::memcpy(mMsgBuf + mMsgLen, mRecvBuf, static_cast<size_t>(k));
    mMsgLen += k;
    mMsgBuf[mMsgLen] = '\0';
    const int rest = received - k;
    std::memmove(mRecvBuf, mRecvBuf + k, static_cast<size_t>(rest));
    std::memset(mRecvBuf + rest, 0, static_cast<size_t>(k));
    mRecvLen = rest;
    return true;
}

bool VowifiMsgHandler::GetNextCmd(std::string& out) {
    const int len = static_cast<int>(strnlen(mMsgBuf, kMaxText));
    int i = mScanPos;
    while (i < len && mMsgBuf[i] != '{') ++i;
    if (i >= len) return false;
    const int start = i;
    int depth = 1;
    for (++i; i < len; ++i) {
        if (mMsgBuf[i] == '{') {
            ++depth;
        } else if (mMsgBuf[i] == '}' && --depth == 0) {
            mObjStart = start;
            mObjEnd = i;
            // mScanPos rests on the closing brace, so the next search starts behind this object.
            // With {"a":{}}{ the first call takes indexes 0 to 7; the second returns false with
            // mScanPos still 7, which keeps the open object for later text.
            mScanPos = i;
            out.assign(mMsgBuf + start, static_cast<size_t>(i - start) + 1);
            return true;
        }
    }
    return false;
}

void VowifiMsgHandler::ClearBuffer() {
    std::lock_guard lock(mBufMux);
    // A closing brace sits at index 1 or later, so 0 means no command was taken and the text has
    // to stay.
    if (mScanPos > 0) {
        const int len = static_cast<int>(strnlen(mMsgBuf, kMaxText));
        const int rest = std::max(len - (mScanPos + 1), 0);
        std::memmove(mMsgBuf, mMsgBuf + mScanPos + 1, static_cast<size_t>(rest));
        std::memset(mMsgBuf + rest, 0, static_cast<size_t>(kBufferSize - rest));
        mMsgLen = rest;
    }
    mScanPos = 0;
    mObjStart = 0;
    mObjEnd = 0;
}

void VowifiMsgHandler::ResetBuffers() {
    std::lock_guard lock(mBufMux);
    std::memset(mMsgBuf, 0, sizeof mMsgBuf);
    std::memset(mRecvBuf, 0, sizeof mRecvBuf);
    mScanPos = mObjStart = mObjEnd = mMsgLen = mRecvLen = 0;
}

}  // namespace zelk_vowifi
