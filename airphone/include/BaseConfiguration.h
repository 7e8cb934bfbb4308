// Base of the per-operator configuration classes. Each reads one XML file under
// "/etc/com.dravinelto.vowifi/conf/", takes the first "operator" element whose "mcc"
// equals the SIM's MCC and whose "mnc" list holds the SIM's MNC, and keeps the values of
// its attributes; an absent attribute keeps the built-in default.
//
//   RegisterConfiguration reg;
//   reg.loadXml(mcc, mnc);
//   reg.getCustomizeSettings();
//   VLOGD("%s", reg.toString().c_str());
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DefaultConfiguration.h"
#include "VowifiExport.h"

struct _xmlNode;

namespace zelk_vowifi {

class VOWIFI_EXPORT BaseConfiguration {
  public:
    BaseConfiguration();
    virtual ~BaseConfiguration();
    BaseConfiguration(const BaseConfiguration&) = delete;
    BaseConfiguration& operator=(const BaseConfiguration&) = delete;

    virtual void loadXml(std::string& mcc, std::string& mnc) = 0;
    // Never called; no class gives it a body.
    virtual void loadXml(std::string& mcc, std::string& mnc, std::string& spn);
    virtual void getCustomizeSettings();
    // Never called; no class gives it a body.
    virtual void updateCustomizeSetting(std::string& name, _xmlNode* node);
    virtual std::string toString() = 0;

    // The attribute's text; empty when absent.
    static std::string getAttrValue(_xmlNode* node, const char* name);
    static int getAttrIntValue(_xmlNode* node, const char* name, int dflt);
    // 1 for exactly "true", 0 for any other non-empty text, `dflt` when empty or absent.
    static int getAttrZBOOLValue(_xmlNode* node, const char* name, int dflt);
    static std::string getAttrStrValue(_xmlNode* node, const char* name, const std::string& dflt);
    static std::string getMncValue(_xmlNode* node, const char* name);
    // {01, 02} stays as it is; {40[0-3], 854} becomes {400,401,402,403, 854}.
    static std::string parserMnc(const std::string& pattern);

    std::string mMcc;
    std::string mMnc;
    std::string mSpn;
    const std::string mSep = ", ";

  protected:
    // The names a class's log lines give its file.
    struct FileNames {
        const char* file;      // "call_settings.xml"
        const char* emptyLog;  // logged for an empty MCC or MNC
        const char* openLog;   // logged when the file cannot be read
    };
    // Reads `names.file` and hands the first operator element that matches the SIM to
    // `read`, after storing the MCC, MNC and SPN; `expandMnc` false compares the raw "mnc".
    // False when nothing matched.
    bool loadOperator(const FileNames& names, const std::string& mcc, const std::string& mnc,
                      bool expandMnc, const std::function<void(_xmlNode*)>& read);

    // Attribute readers that keep the current value when the attribute is absent.
    static void readInt(_xmlNode* node, const char* name, int& value);
    static void readBool(_xmlNode* node, const char* name, int& value);
    static void readText(_xmlNode* node, const char* name, std::string& value);
    static void readNonEmpty(_xmlNode* node, const char* name, std::string& value);
    // A codec list attribute narrows `list` to the names it gives; `joined` is rebuilt.
    static void readCodecs(_xmlNode* node, const char* name, std::vector<std::string>& list,
                           std::string& joined);

    // The built-in codec lists of the defaults record, and their texts.
    void defaultCodecs(std::vector<std::string>& voice, std::vector<std::string>& video,
                       std::string& voiceText, std::string& videoText) const;

    std::unique_ptr<DefaultConfiguration> mpDefault;
};

}  // namespace zelk_vowifi
