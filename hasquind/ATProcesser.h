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
    std::string readFile(const std::string& path);
    std::string getProperty(const std::string& key);
    std::string setProperty(const std::string& key, const std::string& value);
    // `mode` "r": the output is the answer; "w": the command's input is closed at once.
    std::string execShell(const std::string& command, const char* mode);
    std::string handleSocket(const std::string& name, const std::string& command);
    std::string stopMemtester();
    std::string stopFlashtest();
    std::string killProcess(const std::string& line);
    // `testers`: the memory and flash testers may run too ("shell" and "shellr").
    bool isPermittedtoExec(const std::string& command, bool testers);

    // The phase-check record (its bytes as text).
    uint32_t readMagic();
    bool checkMagic(const std::string& record);
    bool isStationTest(int station, const std::string& record);
    bool isStationPass(int station, const std::string& record);
    std::string getSn1(const std::string& record);
    std::string getSn2(const std::string& record);
    std::string getTestsAndResult(const std::string& record);
    std::string showBinFile(const std::string& path);
    // Sets (value not 0) or clears the station's bit: type 0 "not tested", type 1 result.
    std::string writephasecheck(const std::string& type, const std::string& station,
                                const std::string& value);

    // The GNSS configuration: the VALUE of the element whose NAME is the key.
    std::string writeXML(const std::string& key, const std::string& value);
    std::string readXML(const std::string& key);

  private:
    std::string getSn(const std::string& record, bool second);
    std::string stopTester(const char* name);
    std::string writePhaseCheck(const struct PhaseCheckLayout& layout, const std::string& type,
                                const std::string& station, const std::string& value);
    std::string runCommand(const std::string& command, const char* mode, bool once);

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
