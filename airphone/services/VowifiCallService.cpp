#include "VowifiCallService.h"

#include <dirent.h>
#include <lemon/mtc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "../core/VowifiLog.h"
#include "VowifiKeys.h"

namespace zelk_vowifi {

VowifiCallService::VowifiCallService(VowifiServerControler* controler)
    : VowifiService(VowifiService::Call),
      mpCtrl(controler),
      mpAudioTask(new AsyncTask(this, &mTaskThread)),
      mpArgs(new VowifiJsonArgs()) {
    (void)mpCtrl;
    // The media framework and the video devices live as long as the call service.
    Zmf_OnIntialize();
    camdrvInit("Ovrit", 0, 0);
    renderInit();
}

VowifiCallService::~VowifiCallService() {
    delete mpAudioTask;
    delete mpArgs;
    Zmf_OnTerminate();
    camdrvTerm();
    renderTerm();
}

int VowifiCallService::mkFullDir(const std::string& path) {
    if (path.empty()) return 0;
    auto step = [&](const std::string& sub, size_t curr, size_t pos) {
        VLOGI("mkFullDir fullPath[%s], subPath[%s] curr[%d] pos[%d]", path.c_str(), sub.c_str(),
              static_cast<int>(curr), static_cast<int>(pos));
        if (DIR* d = ::opendir(sub.c_str())) {
            VLOGI("mkFullDir on subPath[%s] is existing", sub.c_str());
            ::closedir(d);
            return 0;
        }
        const int rc = ::mkdir(sub.c_str(), 0775);
        if (rc != 0)
            VLOGE("mkFullDir on subPath[%s] of the curr[%d] failed, error %s", sub.c_str(),
                  static_cast<int>(curr), std::strerror(errno));
        return rc;
    };
    size_t curr = 0;
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        if (const int rc = step(path.substr(0, pos), curr, pos); rc != 0) return rc;
        curr = pos;
    }
    return step(path, curr, path.size());
}

void VowifiCallService::InitService() {
    VLOGI("VoWifi Service application created and first initializing...");
    Mtc_CliCfgSetImsbrdEnable(1);
    const std::string data = VowifiKeys::kDataDir;
    if (mkFullDir(data) != 0 && errno != EEXIST) return;
    const std::string logDir = data + "/log";
    if (DIR* d = ::opendir(logDir.c_str())) {
        ::closedir(d);
    } else if (::mkdir(logDir.c_str(), 0775) != 0 && errno != EEXIST) {
        VLOGE("VoWifi Service application create LOG PATH failed, error %s", std::strerror(errno));
        return;
    }
    Mtc_CliCfgSetLogDir(logDir.c_str());
    if (Mtc_ModCmcc_Register() != 0) {
        VLOGE("Mtc_ModCmcc_Register fail!");
        return;
    }
    const std::string profiles = data + "/profiles";
    if (Mtc_CliInit(profiles.c_str()) != 0) VLOGE("Mtc CLI initial fail!");
}

void VowifiCallService::DispatchEvent(int eventId, Json::Value& args) {
    (void)args;
    // The call commands are executed once the call service itself is built.
    VLOGW("CallService eventId=%d is not supported, skip it!", eventId);
}

}  // namespace zelk_vowifi
