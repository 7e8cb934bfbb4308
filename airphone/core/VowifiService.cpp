/*
 * Gives a service its audio and timeout hooks, which only log a warning here, and the body that
 * runs audio tasks. RunAsyncTask takes the handler from the task and calls that handler's start or
 * stop hook. Separately, getNonceData turns a server nonce into SIM challenge data, with
 * simAuthData doing the packing.
 */
#include "VowifiService.h"

#include "AsyncTask.h"
#include "VowifiBase64.h"
#include "VowifiLog.h"

namespace zelk_vowifi {

std::mutex VowifiService::mSyncMux_;

VowifiService::VowifiService(enumSrvId id) : mSrvId(id) {}

VowifiService::~VowifiService() = default;

void VowifiService::NotifyTimeout(int timerId, int evntId) {
    VLOGW("NotifyTimeout is calling a base class version, timerId: %d, evntId: %d", timerId,
          evntId);
}

void VowifiService::startAudioStream() {
    VLOGW("startAudioStream is calling a base class version, please implement it");
}

void VowifiService::stopAudioStream() {
    VLOGW("stopAudioStream is calling a base class version, please implement it");
}

void* VowifiService::RunAsyncTask(void* task) {
    auto* t = static_cast<AsyncTask*>(task);
    // One mutex serves all services and is held through the hook, so audio starts and stops never
    // overlap, even between different handlers.
    std::lock_guard lock(mSyncMux_);
    switch (t->GetTaskId()) {
        case AsyncTask::START_AUDIO:
            t->GetHandler()->startAudioStream();
            break;
        case AsyncTask::STOP_AUDIO:
            t->GetHandler()->stopAudioStream();
            break;
        default:
            VLOGW("RunAsyncTask ID %d is not supported, skip it!", t->GetTaskId());
            break;
    }
    return nullptr;
}

std::string VowifiService::getNonceData(std::string& nonce) {
    VLOGD("Get data from nonce: %s", nonce.c_str());
    if (nonce.empty()) {
        VLOGE("Can not get data from the nonce as it is null.");
        return {};
    }
    const std::string raw = base64_decode(nonce);
    if (raw.size() < 32) {
        // No room for RAND and AUTN: nothing the SIM could be asked.
        VLOGE("Can not get data from the nonce as it holds only %zu bytes.", raw.size());
        return {};
    }
    // Bytes 0-15 are RAND and 16-31 AUTN; anything after byte 31 is ignored.
    return simAuthData(raw.substr(0, 16), raw.substr(16, 16));
}

// Packs 34 bytes, 16 | RAND | 16 | AUTN, then encodes them. The length bytes are fixed, so both
// arguments must hold 16 bytes.
std::string VowifiService::simAuthData(const std::string& rand, const std::string& autn) {
    std::string data;
    data += static_cast<char>(16);
    data.append(rand, 0, 16);
    data += static_cast<char>(16);
    data.append(autn, 0, 16);
    return base64_encode(data.data(), static_cast<unsigned>(data.size()));
}

}  // namespace zelk_vowifi
