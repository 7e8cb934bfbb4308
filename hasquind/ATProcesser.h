// The engineering command of one request: `cmd` and its parameters from the URL, and the
// answer text that becomes the response body.
//
//   std::string body = ATProcesser(url).process();
#pragma once

#include <cstdint>
#include <string>

class ATProcesser {
  public:
    explicit ATProcesser(const std::string& url);
    virtual ~ATProcesser();
    ATProcesser(const ATProcesser&) = delete;
    ATProcesser& operator=(const ATProcesser&) = delete;

    std::string process();

    std::string sendATCommand();
    std::string getProperty(const std::string& key);
    std::string setProperty(const std::string& key, const std::string& value);

    // The phase-check record (its bytes as text).
    uint32_t readMagic();
    bool checkMagic(const std::string& record);
    bool isStationTest(int station, const std::string& record);
    bool isStationPass(int station, const std::string& record);
    std::string getSn1(const std::string& record);
    std::string getSn2(const std::string& record);
    std::string getTestsAndResult(const std::string& record);
    std::string showBinFile(const std::string& path);

  private:
    std::string getSn(const std::string& record, bool second);

    int sockfd_ = -1;
    std::string m_cmd;
    std::string url_;
    std::string tcpdumpStatus_;
    std::string hcidumpStatus_;
    std::string pcmlogStatus_;
    std::string phasecheckPath;
};

// The modem's log level (3, or off for any other level) and the ARM log switches (on 1,
// off 0), sent on SIM 0.
void set_log_level(int level);
void set_arm_log(int on);

// The JSON message {"msg":"TEXT"}.
std::string jsonMessage(const std::string& text);
