/*
 * Holds one operator's call settings, read from call_settings.xml on top of built-in defaults. The
 * constructor sets the defaults first, then loadXml lets the matching operator entry override them
 * through the read helpers of the base class, and toString prints a selection for the log. If no
 * entry matches, the defaults remain in force.
 */
#include "CallConfiguration.h"

#include <sstream>

#include "VowifiUtils.h"

namespace zelk_vowifi {

CallConfiguration::CallConfiguration() {
    // Must come first, as defaultCodecs and the lines after it read from this object.
    mpDefault = std::make_unique<DefaultConfiguration>();
    defaultCodecs(voiceCodecs, videoCodecs, voiceCodecText, videoCodecText);
    videoLevel = mpDefault->videoLevel;
    voicePriority = mpDefault->voicePriority;
    uriFormatType = mpDefault->uriFormat;
    byeWithReason = mpDefault->byeWithReason;
}

CallConfiguration::~CallConfiguration() = default;

void CallConfiguration::loadXml(std::string& mcc, std::string& mnc) {
    static const FileNames names{"call_settings.xml",
                                 "Can not load the correct xml of call config with empty mcc/mnc",
                                 "failed to open call_settings xml!"};
    // Passing true expands the mnc attribute before it is searched. An mnc attribute without an
    // opening brace therefore expands to nothing and its entry cannot match. The callback runs
    // inside this call, so capturing this is enough.
    loadOperator(names, mcc, mnc, true, [this](_xmlNode* node) {
        // Read as plain text, so an entry without this attribute leaves it empty, and
        // AccountSettings then builds the address from the realm.
        readText(node, "confFactoryUri", confFactoryUri);
        readBool(node, "byeWithReason", byeWithReason);
        readBool(node, "confConnedOn202Accepted", confConnedOn202Accepted);
        readBool(node, "waitForB2BUA", waitForB2BUA);
        readBool(node, "sosWithLocation", sosWithLocation);
        readBool(node, "sosAsNormal", sosAsNormal);
        readBool(node, "sosRemoveOldS2b", sosRemoveOldS2b);
        // Updates the codec list and its printable text together, so toString shows the list in
        // use.
        readCodecs(node, "voiceCodecSupport", voiceCodecs, voiceCodecText);
        readCodecs(node, "videoCodecSupport", videoCodecs, videoCodecText);
        readInt(node, "videoLevel", videoLevel);
        readInt(node, "minSessionTime", minSessionTime);
        readInt(node, "sessionExpiresTime", sessionExpiresTime);
        readInt(node, "waitAcceptTimer", waitAcceptTimer);
        // This field and uriFormatType were given defaults in the constructor, so they use the
        // variant that keeps the old value when the attribute is missing.
        readNonEmpty(node, "voicePriority", voicePriority);
        readNonEmpty(node, "uriFormatType", uriFormatType);
        // A matching entry without a retry list leaves the text empty, which adds no codes when
        // AccountSettings splits it.
        readText(node, "retryCodeList", retryCodeList);
        readText(node, "retryCodeExclude", retryCodeExclude);
        readText(node, "retryCodeRegexp", retryCodeRegexp);
        readText(node, "localRingsSubDir", localRingsSubDir);
        readText(node, "voiceCodecPayload", voiceCodecPayload);
        readText(node, "notPlayRings", notPlayRings);
        readText(node, "forcePlayLocalRings", forcePlayLocalRings);
        readText(node, "waitAcceptTimeoutActions", waitAcceptTimeoutActions);
        readBool(node, "withLocation", withLocation);
        readBool(node, "required180", required180);
        readBool(node, "required100Rel", required100Rel);
        readBool(node, "supportVideoCall", supportVideoCall);
        readBool(node, "supportAVPF", supportAVPF);
        readBool(node, "rejectVideoWithDecline", rejectVideoWithDecline);
        readBool(node, "supportSRVCC", supportSRVCC);
        readBool(node, "resumeWaitForB2BUA", resumeWaitForB2BUA);
        readBool(node, "requiredPrivacyNone", requiredPrivacyNone);
        readBool(node, "retryFor422", retryFor422);
    });
}

// The operator fields at the front are those stored by loadOperator on a match, with mcc and mnc
// printed without a gap: 460 and 001 appear as 460001. Switches are printed as numbers.
std::string CallConfiguration::toString() {
    std::ostringstream out;
    out << "SPN=" << mSpn << ", MCCMNC=" << mMcc << mMnc << ", ConfFactoryUri=" << confFactoryUri
        << ", SupportVoiceCodec=[" << voiceCodecText << "], SupportVideoCodec=[" << videoCodecText
        << "], VideoLevel=" << videoLevel << ", VoicePriority=" << voicePriority
        << ", UriType=" << uriFormatType << ", ByeWithReason=" << byeWithReason
        << ", waitForB2BUA=" << waitForB2BUA << ", retryCode=" << retryCodeList
        << ", retryCodeExclude=" << retryCodeExclude << ", retryCodeRegExp=" << retryCodeRegexp
        << ", withLocation=" << withLocation << ", sessionExpiresTime=" << sessionExpiresTime
        << ", minSessionTime=" << minSessionTime << ", supportAVPF=" << supportAVPF
        << ", requiredPrivacyNone=" << requiredPrivacyNone << ", required100Rel=" << required100Rel;
    return out.str();
}

}  // namespace zelk_vowifi
