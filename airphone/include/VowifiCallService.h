// Calls and conferences (group "mtcCallGrp"); its initialisation starts the IMS client.
#pragma once

#include <json/value.h>

#include <string>

#include "AsyncTask.h"
#include "VowifiExport.h"
#include "VowifiJsonArgs.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;

class VOWIFI_EXPORT VowifiCallService : public VowifiService {
  public:
    explicit VowifiCallService(VowifiServerControler* controler);
    ~VowifiCallService() override;

    // Prepares the stack's directories and starts the stack's client.
    void InitService();
    void DispatchEvent(int eventId, Json::Value& args);
    // Whether emergency calls carry the location (the operator's call settings).
    void setSosWithLocation(bool withLocation) { mSosWithLocation = withLocation; }

    // Creates `path` and every missing parent; 0 on success, else the failing mkdir's result.
    static int mkFullDir(const std::string& path);

  private:
    VowifiServerControler* mpCtrl;
    AsyncTask* mpAudioTask = nullptr;
    VowifiJsonArgs* mpArgs = nullptr;
    bool mSosWithLocation = true;
};

}  // namespace zelk_vowifi
