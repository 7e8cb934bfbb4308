/*
 * Holds the ovrit-specific settings of one operator, layered like the call settings: defaults from
 * the constructor, then the attributes of the matching entry. AccountSettings merges the retry
 * codes with those of the call configuration and turns the three csfb texts into bit sets.
 */
#include "OvrProductConfiguration.h"

#include <sstream>

#include "VowifiUtils.h"

namespace zelk_vowifi {

OvrSpecificConfiguration::OvrSpecificConfiguration() {
    // The defaults object has to exist before defaultCodecs, which would otherwise leave the codec
    // lists unset.
    mpDefault = std::make_unique<DefaultConfiguration>();
    defaultCodecs(voiceCodecs, videoCodecs, voiceCodecText, videoCodecText);
    voicePriority = mpDefault->voicePriority;
}

OvrSpecificConfiguration::~OvrSpecificConfiguration() = default;

void OvrSpecificConfiguration::loadXml(std::string& mcc, std::string& mnc) {
    static const FileNames names{
        "ovrit_specific_settings.xml",
        "Can not load the correct xml of ovrit specific config with empty mcc/mnc",
        "failed to open ovrit_specific_settings xml!"};
    // Passing false searches the mnc attribute as written. Ranges in brackets are not expanded
    // here, so each mnc must be spelled out in this file.
    loadOperator(names, mcc, mnc, false, [this](_xmlNode* node) {
        readCodecs(node, "voiceCodecSupport", voiceCodecs, voiceCodecText);
        readCodecs(node, "videoCodecSupport", videoCodecs, videoCodecText);
        readNonEmpty(node, "voicePriority", voicePriority);
        readText(node, "retryCodeList", retryCodeList);
        readText(node, "retryCodeExclude", retryCodeExclude);
        readText(node, "retryCodeRegexp", retryCodeRegexp);
        // A missing attribute keeps the present number, and AccountSettings forwards the timer
        // only when it is above 0.
        readInt(node, "initProcTimer", initProcTimer);
        // A missing csfb attribute leaves its text empty, which later becomes a bit set of 0,
        // meaning no action is selected.
        readText(node, "csfbHome", csfbHome);
        readText(node, "csfbRoaming", csfbRoaming);
        readText(node, "csfbNosignal", csfbNosignal);
    });
}

std::string OvrSpecificConfiguration::toString() {
    std::ostringstream out;
    out << "SPN=" << mSpn << ", MCCMNC=" << mMcc << mMnc << ", SupportVoiceCodec=["
        << voiceCodecText << "], SupportVideoCodec=[" << videoCodecText << "]"
        << ", VoicePriority=" << voicePriority << ", retryCode=" << retryCodeList
        << ", retryCodeExclude=" << retryCodeExclude << ", retryCodeRegExp=" << retryCodeRegexp
        << ", InitProcTimer=" << initProcTimer << ", CsfbHome=" << csfbHome
        << ", CsfbRoaming=" << csfbRoaming << ", CsfbNosignal=" << csfbNosignal;
    return out.str();
}

}  // namespace zelk_vowifi
