// The library's top object: the adapter link's message handler, the owner of the services,
// and the one way out to the adapter.
#pragma once

#include <json/value.h>

#include <string>

#include "VowifiExport.h"
#include "VowifiMsgHandler.h"

namespace zelk_vowifi {

class VowifiConnServer;

class VOWIFI_EXPORT VowifiServerControler : public VowifiMsgHandler {
public:
    VowifiServerControler();
    ~VowifiServerControler() override;

    void Start();
    void Stop();
    void SetConnection(VowifiConnServer* connection);

    void HandlerMsg() override;
    void DispatchEvent(int eventId, Json::Value& args);
    void SosConfig2Adapter(std::string& mcc, std::string& mnc);
    bool SendToAdapter(std::string& text);
    bool SendToAdapter(const char* text, unsigned length);

private:
    // Executes one parsed command object.
    void Route(const Json::Value& command, const std::string& text);

    VowifiConnServer* mpConn = nullptr;
};

}  // namespace zelk_vowifi
