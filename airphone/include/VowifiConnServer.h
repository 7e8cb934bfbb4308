// The library's side of the adapter link: listens on "vowifi_server_adapter_local" in the
// reserved socket namespace and serves one adapter at a time.
#pragma once

#include <mutex>
#include <string>

#include "VowifiExport.h"
#include "VowifiLocalConn.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT VowifiConnServer : public VowifiLocalConn {
  public:
    VowifiConnServer();
    ~VowifiConnServer() override;

    void ReConnect();
    bool InitConnect();
    void AcceptConnect();
    void ReadLoop();
    bool Send(const char* text, unsigned length);
    bool Send(std::string& text);
    void CloseConn() override;

  private:
    std::mutex mConnectMux;
};

}  // namespace zelk_vowifi
