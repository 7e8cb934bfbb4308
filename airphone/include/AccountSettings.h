// Everything the IMS stack must know about the SIM, the account and the operator: the
// identities from the adapter, the values of the operator files for the SIM's MCC and
// MNC, and what follows from both. The controller owns the one instance.
//
//   std::lock_guard hold(*settings);          // a consistent view across several steps
//   if (settings->updateSettings(slot, spn, imei, user, authName, password, realm, impu))
//       failures = settings->applySettings();  // 0: the stack took every value
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VideoLevel.h"
#include "VowifiExport.h"

namespace zelk_vowifi {

class BaseConfiguration;

class VOWIFI_EXPORT AccountSettings {
  public:
    AccountSettings();
    ~AccountSettings();
    AccountSettings(const AccountSettings&) = delete;
    AccountSettings& operator=(const AccountSettings&) = delete;

    // Every operation takes the settings' own lock; a caller that reads several fields
    // holds it across them (it may be taken again on the same thread).
    void lock() { mMux.lock(); }
    void unlock() { mMux.unlock(); }

    bool updateSettings(int slot, std::string& spn, std::string& imei, std::string& user,
                        std::string& authName, std::string& password, std::string& realm,
                        std::string& impu);
    bool initAccountSettings();
    // The sum of the stack's results: 0 when every value was taken.
    int applySettings();
    bool updateAccCellularNetworkInfo();
    void getImpiImpuRealm();
    bool loadSosConfig(std::string& mcc, std::string& mnc, std::vector<bool>& flags,
                       std::vector<int>& values);

    bool isValidCsfbCode(unsigned code);
    int32_t csfbMode2Bitset(const std::string& names) const;
    static void csfbCodeLst2Vector(std::set<unsigned>& codes, const std::string& list);
    static void splitPayloadLst(std::set<std::string>& out, const std::string& text,
                                const std::string& seps);
    static void splitPayloadLst(std::set<std::string>& out, const std::string& text);
    static bool isEnabledCodec(const std::string& name, const std::string* disabled,
                               unsigned count);
    bool isEnabledAudioCodec(const std::string& name) const;
    bool isEnabledVideoCodec(const std::string& name) const;

    // Fallback actions: the bit of each name.
    static constexpr std::pair<const char*, int32_t> kTimeoutActions[] = {
        {"WaitTmrB", 4}, {"NtfUsr", 1}, {"CsfbCall", 0}, {"Dereg", 2}, {"CsSelfManage", 3}};

    std::string mSpn;
    std::set<unsigned> mRetryCodes;
    std::set<unsigned> mRetryExcludes;
    std::string mRetryPattern;
    std::string mImei;
    std::string mUserName;
    std::string mAuthName;  // also the IMPI
    std::string mPassword;
    std::string mRealm;
    std::string mImpu;
    std::string mBsfServer;
    std::string mBsfRealm;
    std::string mXcapHost;
    std::string mXcapAgProxy;
    std::string mXcapRootUri;
    std::string mAccNetInfo;  // the Wi-Fi BSSID without colons
    std::string mConfFactoryUri;
    std::string mUserAgent = "VoWIFI/WFC UA";
    std::string mVoicePriority = "AMR-WB-NO-OCTET-ALIGN,AMR-WB,AMR-NO-OCTET-ALIGN,AMR";
    std::string mCountry;
    std::string mBsfPrefix;
    std::string mXcapPrefix;
    std::string mCellAccNetInfo;
    std::string mLocalRingsSubDir;
    std::string mCodecPayloads;
    std::string mNotPlayRings;
    std::string mForcePlayRings;
    std::string mWaitAcceptTimeoutActions;
    std::string mStaticRealm;
    const std::string mSep = ", ";

    int32_t mSimSlot = 0;
    int32_t mRegSrvType = 2;
    int32_t mAuthType = 2;
    int32_t mAccNetType = 1;
    int32_t mMtu = 1400;
    int32_t mSrtpCryptoType = 0;
    int32_t mUserIdPolicy = 2;
    int32_t mBsfPort = 7080;
    int32_t mXcapAgProxyPort = 80;
    int32_t mXcapPort = 7077;
    int32_t mRegPort = 5060;
    int32_t mLocalPort = 5060;
    int32_t mRegExpires = 600000;
    int32_t mSubsRegExpires = 600000;
    int32_t mPingMaxCount = 0;
    int32_t mPingMinCount = 0;
    int32_t mVideoLevel = 0;
    int32_t mInitProcTimer = 0;
    int32_t mCsfbHome = 0;
    int32_t mCsfbRoaming = 0;
    int32_t mCsfbNosignal = 0;
    int32_t mRingbackTimer = 0;
    int32_t mSipTimer1 = 0;
    int32_t mSipTimer2 = 0;
    int32_t mSipTimer4 = 0;
    int32_t mMinSessionTimer = 600;
    int32_t mSessionExpires = 1800;
    int32_t mWaitAcceptTimer = -1;
    int32_t mRealmType = 0;
    int32_t mCellAccNetType = -1;
    int32_t mCellInfoAge = -1;
    int32_t mManualIp = 0;

    int32_t mUseIpsec = 1;
    int32_t mUseTelUri = 0;
    int32_t mRegNoDigest = 0;
    int32_t mSubsRegEvent = 1;
    int32_t mPrecondition = 1;
    int32_t mAudioRed = 0;
    int32_t mVideoArs = 1;
    int32_t mNack = 1;
    int32_t mTmmbr = 1;
    int32_t mVideoRedFec = 0;
    int32_t mMdm = 0;
    int32_t mRpsi = 0;
    int32_t mSrtpAuthRtp = 0;
    int32_t mSrtpEncryptRtp = 0;
    int32_t mSrtpEncryptRtcp = 0;
    int32_t mSrvccEnable = 1;
    int32_t mByeWithReason = 0;
    int32_t mWaitForB2BUA = 0;
    int32_t mWithCNI = 0;
    int32_t mWithPLCI = 0;
    int32_t mRemoveUserPart = 0;
    int32_t mWithAccessType = 0;
    int32_t mWithLocation = 0;
    int32_t mRequire180 = 0;
    int32_t mRequire100Rel = 0;
    int32_t mSupportVideoCall = 1;
    int32_t mSupportAVPF = 1;
    int32_t mRejectVideoWithDecline = 0;
    int32_t mSupportSRVCC = 1;
    int32_t mResumeWaitForB2BUA = 1;
    int32_t mPrivacyNone = 0;
    int32_t mRetryFor422 = 1;

    std::unique_ptr<VideoQuality> mpDefaultVideo;

    // Codecs never enabled.
    static const std::string kDisabledAudio[5];
    static const std::string kDisabledVideo[3];

  private:
    bool readRegister(std::string& mcc, std::string& mnc);
    bool readCall(std::string& mcc, std::string& mnc);
    bool readUt(std::string& mcc, std::string& mnc);
    bool readOvrSpecific(std::string& mcc, std::string& mnc);

    std::recursive_mutex mMux;
};

}  // namespace zelk_vowifi
