#include "ATProcesser.h"

#include <cutils/properties.h>

#include <cstdio>
#include <cstdlib>

#include "Log.h"
#include "UrlParam.h"
#include "quessa.h"

namespace {

// The modem's answer as the handlers keep it: at most 1023 characters.
std::string atAnswer(int sim, const std::string& command) {
    std::string answer = sendCmd(sim, command.c_str());
    if (answer.size() > 1023) answer.resize(1023);
    return answer;
}

}  // namespace

std::string jsonMessage(const std::string& text) { return "{\"msg\":\"" + text + "\"}"; }

ATProcesser::ATProcesser(const std::string& url) : m_cmd(getUrlParam(url, "cmd")), url_(url) {
    phasecheckPath = getProperty("ro.product.partitionpath") + "miscdata";
    QLOGI("ATProcesser : phasecheck Path:%s\n", phasecheckPath.c_str());
}

ATProcesser::~ATProcesser() = default;

std::string ATProcesser::process() {
    QLOGI("ATProcesser m_cmd = %s", m_cmd.c_str());
    if (m_cmd == "showbinfile") {
        const std::string dir = getProperty("ro.product.partitionpath");
        QLOGI("binfilepath buf= %s", dir.c_str());
        const std::string path = dir + "miscdata";
        QLOGI("binfilepath = %s", path.c_str());
        return showBinFile(path);
    }
    if (m_cmd.empty()) return jsonMessage("please input cmd param");
    QLOGI("process can not known");
    return sendATCommand();
}

std::string ATProcesser::sendATCommand() {
    const int sim = std::atoi(getUrlParam(url_, "sim").c_str());
    std::printf("cmd=%s,sim=%d\n", m_cmd.c_str(), sim);
    QLOGI("cmd= %s", m_cmd.c_str());
    QLOGI("request= %s", m_cmd.c_str());
    const std::string answer = atAnswer(sim, m_cmd);
    QLOGI("atrsp= %s", answer.c_str());
    QLOGI("response.content= %s", answer.c_str());
    if (m_cmd.find("AT+QXDSP=65535,0,0,4096") != std::string::npos &&
        answer.find("OK") != std::string::npos) {
        QLOGI(" open pcm_log ok");
        setProperty("persist.sys.zelk.pcmlog", "running");
    } else if (m_cmd.find("AT+QXDSP=65535,0,0,0") != std::string::npos &&
               answer.find("OK") != std::string::npos) {
        QLOGI(" close pcm_log ok");
        setProperty("persist.sys.zelk.pcmlog", "stopped");
    }
    return answer;
}

std::string ATProcesser::getProperty(const std::string& key) {
    char value[256] = {};
    property_get(key.c_str(), value, "");
    QLOGI("PROPERTY DEBUG property_get key = %s, value = %s.", key.c_str(), value);
    return value;
}

std::string ATProcesser::setProperty(const std::string& key, const std::string& value) {
    property_set(key.c_str(), value.c_str());
    return "1";
}

void set_log_level(int level) {
    std::string cmd = level == 3 ? "AT+QXLOGLEVEL=1,3," : "AT+QXLOGLEVEL=1,0,";
    cmd += "\"" + std::string(32, 'F') + "\",\"" + std::string(64, 'F') + "\"";
    const std::string answer = atAnswer(0, cmd);
    QLOGI("set_log_level atrsp= %s", answer.c_str());
}

void set_arm_log(int on) {
    const std::string answer = atAnswer(0, on ? "at+armlog=1\r" : "at+armlog=0\r");
    QLOGI("atrsp= %s", answer.c_str());
    property_set("persist.sys.cp2log", on ? "1" : "0");
    atAnswer(0, on ? "AT+QXCAPLOG=1\r" : "AT+QXCAPLOG=0\r");
    atAnswer(0, on ? "AT+QXDSPOP=2\r" : "AT+QXDSPOP=0\r");
}
