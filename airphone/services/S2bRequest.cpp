/*
 * Builds the ePDG and NAI names of a request by filling the carrier's templates with the
 * subscriber's identity and network codes. init stores the identity, loadConfig then derives mMcc
 * and mMnc, loads the configuration and picks the APN of mType, and the getters format from that
 * state. While mValid is 0 or no configuration is loaded, the getters return an empty string.
 */
#include "S2bRequest.h"

#include <cstdio>

#include "../core/VowifiLog.h"
#include "VowifiUtils.h"

namespace zelk_vowifi {

// Each %s takes the next value in order, a %s without a value leaves nothing, and %% gives one
// percent sign. "a%s.b%s%%" with the single value "1" becomes "a1.b%".
std::string fillTemplate(const std::string& tmpl, const std::vector<std::string>& values) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 's') {
            if (next < values.size()) out += values[next];
            ++next;
            ++i;
        } else if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

void plmnTexts(int plmn, std::string& mcc, std::string& mnc) {
    char digits[16];
    // Padding to six digits keeps leading zeros, without which the split would shift: 1010 becomes
    // "001010" and so "001" and "010", while 310260 gives "310" and "260".
    std::snprintf(digits, sizeof digits, "%06d", getFullPlmn(plmn));
    const std::string text(digits);
    mcc = text.substr(0, 3);
    mnc = text.substr(3, 3);
}

bool S2bRequest::init(int type, int state, int subId, int hplmn, int handover,
                      const std::string& imsi, const std::string& account,
                      const std::string& localAddr) {
    if (imsi.empty() || account.empty()) {
        mValid = 0;
        return false;
    }
    mType = type;
    mState = state;
    mSubId = subId;
    mHplmn = hplmn;
    mHandover = handover;
    mImsi = imsi;
    mAccount = account;
    mLocalAddr = localAddr;
    return true;
}

bool S2bRequest::loadConfig() {
    if (mValid == 0) return false;
    mpConfig = std::make_unique<SecurityConfiguration>();
    const int full = getFullPlmn(mHplmn);
    plmnTexts(mHplmn, mMcc, mMnc);
    // This PLMN takes its settings from the built-in SIM_TEST_3 values and default APNs, so no XML
    // is read.
    if (mHplmn == 101) {
        mpConfig->updateBySimType(SecurityConfiguration::SIM_TEST_3);
        mpConfig->setDefaultApns();
        mApn = mpConfig->getApn(mType);
        mValid = 1;
        VLOGD("S2bRequest loadConfig for test SIM, full hplmn: %d, apn type: %d, name: %s!", full,
              mType, mApn.name.c_str());
        return true;
    }
    mpConfig->loadXml(mMcc, mMnc);
    VLOGD("Get security configuration as:\n%s", mpConfig->toString().c_str());
    const APNDetail* apn = mpConfig->getApn(mType);
    if (apn != nullptr) {
        mApn = apn;
    } else {
        // Without a match the APN is reset, so that one from an earlier load does not linger.
        mApn = APNDetail();
    }
    VLOGD("S2bRequest loadConfig done, full hplmn: %d, apn type: %d, name: %s!", full, mType,
          mApn.name.c_str());
    mValid = 1;
    return true;
}

namespace {

// The template of a format type filled with the identity and the PLMN's texts.
std::string formatFor(int type, const std::string& tmpl, const std::string& imsi,
                      const std::string& mac, const std::string& mcc, const std::string& mnc) {
    // The MNC goes in before the MCC, so a template must name them in that order: for 310260, type
    // 1 turns "mnc%s.mcc%s" into "mnc260.mcc310". An unknown type gives an empty string.
    switch (type) {
        case 0:
            return tmpl;
        case 1:
            return fillTemplate(tmpl, {mnc, mcc});
        case 2:
            return fillTemplate(tmpl, {imsi, mnc, mcc});
        case 3:
            return fillTemplate(tmpl, {imsi, mac, mnc, mcc});
        default:
            return {};
    }
}

}  // namespace

std::string S2bRequest::formatUri(int type, const std::string& tmpl) const {
    return formatFor(type, tmpl, mImsi, mMac, mMcc, mMnc);
}

std::string S2bRequest::formatUri(int type, const std::string& tmpl, int plmn) const {
    std::string mcc, mnc;
    // Local texts leave the home network's mMcc and mMnc untouched for getEpdg and getNai.
    plmnTexts(plmn, mcc, mnc);
    return formatFor(type, tmpl, mImsi, mMac, mcc, mnc);
}

std::string S2bRequest::getEpdg() const {
    if (mValid == 0 || !mpConfig || mpConfig->mEpdgTemplate.empty()) return {};
    return formatUri(mpConfig->mEpdgFormatType, mpConfig->mEpdgTemplate);
}

std::string S2bRequest::getNai() const {
    if (mValid == 0 || !mpConfig || mpConfig->mNaiTemplate.empty()) return {};
    return formatUri(mpConfig->mNaiFormatType, mpConfig->mNaiTemplate);
}

std::string S2bRequest::getVisitEpdg(int plmn) const {
    if (mValid == 0 || !mpConfig || mpConfig->mEpdgTemplate.empty()) return {};
    return formatUri(mpConfig->mEpdgFormatType, mpConfig->mEpdgTemplate, plmn);
}

}  // namespace zelk_vowifi
