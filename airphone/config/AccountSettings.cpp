/*
 * Turns one SIM's login data and its operator's configuration files into a flat set of members,
 * then hands those members to the Mtc provisioning calls. updateSettings stores the identity,
 * takes mcc and mnc from the realm, and runs the register, call, Ut and ovrit readers before the
 * realm itself may be rewritten. applySettings pushes the result and has to come after a
 * successful updateSettings. The retry-code sets filled along the way answer isValidCsfbCode
 * later, while loadSosConfig reads its own copies of the configuration. The public entry points
 * share mMux and call one another while holding it, so it must be a mutex that one thread can lock
 * repeatedly.
 */
#include "AccountSettings.h"

#include <lemon/mtc.h>

#include <cstdlib>
#include <optional>

#include "../core/VowifiLog.h"
#include "CallConfiguration.h"
#include "CodeRegExp.h"
#include "OvrProductConfiguration.h"
#include "RegisterConfiguration.h"
#include "UtConfiguration.h"
#include "VowifiUtils.h"

namespace zelk_vowifi {

// Names are compared exactly, including case, so "opus" is switched off by this list but "OPUS"
// would not be.
const std::string AccountSettings::kDisabledAudio[5] = {"PCMU", "PCMA", "G729AB", "G722", "opus"};
const std::string AccountSettings::kDisabledVideo[3] = {"H263", "VP8", "VP9"};

namespace {

// These limits cap how much of a configured list is parsed. An entry that crosses the limit is
// still used, in its shortened form, so lists should stay below it.
constexpr size_t kMaxBitsetText = 63;
constexpr size_t kMaxCodeText = 191;
constexpr size_t kMaxPayloadText = 191;

// The three characters after the first `label` in `realm`; nullopt when the label is
// missing or the realm ends before three characters follow it.
std::optional<std::string> afterLabel(const std::string& realm, const char* label) {
    // The first occurrence counts. In "ims.mnc001.mcc460", the label "mnc" is found at 4, from
    // becomes 7, and the result is "001".
    const size_t at = realm.find(label);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + std::char_traits<char>::length(label);
    // Without this test substr would return fewer than three characters near the end of the realm,
    // or throw if from lay beyond it.
    if (realm.size() < from + 3) return std::nullopt;
    return realm.substr(from, 3);
}

}  // namespace

AccountSettings::AccountSettings()
    : mpDefaultVideo(std::make_unique<VideoQuality>(
          VideoQuality{240, 320, 15, 256000, 372000, 42000, 15, 1})) {}

AccountSettings::~AccountSettings() = default;

// Returns false in two different states. Empty mandatory input is rejected before anything is
// stored, so the former settings survive, whereas a realm without mcc or mnc fails after the new
// identity has been stored. spn and impu may be empty.
bool AccountSettings::updateSettings(int slot, std::string& spn, std::string& imei,
                                     std::string& user, std::string& authName,
                                     std::string& password, std::string& realm, std::string& impu) {
    std::lock_guard hold(mMux);
    if (imei.empty() || user.empty() || authName.empty() || password.empty() || realm.empty()) {
        VLOGW("Can not update AccountSetting with empty input information.");
        return false;
    }
    mSimSlot = slot;
    mSpn = spn;
    mImei = imei;
    mUserName = user;
    mAuthName = authName;
    mPassword = password;
    mRealm = realm;
    mImpu = impu;
    // The readers only insert into these sets, so codes from the previous operator would remain
    // valid if they were not cleared first.
    mRetryCodes.clear();
    mRetryExcludes.clear();
    return initAccountSettings();
}

// Expects mRealm to be the realm as handed to updateSettings, because the operator is found from
// its mcc and mnc labels. getImpiImpuRealm may replace that realm at the end, so a second run
// without updateSettings would parse the replacement, which may have no such labels.
bool AccountSettings::initAccountSettings() {
    std::lock_guard hold(mMux);
    const auto mccText = afterLabel(mRealm, "mcc");
    const auto mncText = afterLabel(mRealm, "mnc");
    if (!mccText || !mncText) {
        VLOGE("Can not get the mcc and mnc from the realm: %s", mRealm.c_str());
        return false;
    }
    std::string mcc = *mccText;
    std::string mnc = *mncText;
    // The order matters: readRegister supplies mRealmType and mStaticRealm for getImpiImpuRealm,
    // and readCall overwrites the mWithLocation that readRegister set, so the call configuration
    // decides it.
    if (!readRegister(mcc, mnc) || !readCall(mcc, mnc) || !readUt(mcc, mnc) ||
        !readOvrSpecific(mcc, mnc))
        return false;
    // Runs last because readCall builds its default conference address from the realm before this
    // rewrite.
    getImpiImpuRealm();
    return true;
}

bool AccountSettings::readRegister(std::string& mcc, std::string& mnc) {
    auto cfg = std::make_unique<RegisterConfiguration>();
    cfg->loadXml(mcc, mnc);
    // Called after loadXml, so whatever an override of this hook changes takes precedence over the
    // values from the file.
    cfg->getCustomizeSettings();
    VLOGD("Get register configuration as:\n%s", cfg->toString().c_str());
    mUserAgent = cfg->userAgent;
    mMtu = cfg->getMtu();
    mRegPort = cfg->regPort;
    mRegExpires = cfg->regExpiresTime;
    mSubsRegExpires = cfg->regSubscribeTime;
    mPingMaxCount = cfg->pingMaxCount;
    mPingMinCount = cfg->pingMinCount;
    mAuthType = cfg->getAuthType();
    mUseIpsec = cfg->useIpsec;
    mSubsRegEvent = cfg->subscribeRegInfo;
    mCountry = cfg->country;
    mPrecondition = cfg->preconditionEnabled;
    mWithCNI = cfg->withCNI;
    mWithPLCI = cfg->withPLCI;
    mWithLocation = cfg->withLocation;
    mRingbackTimer = cfg->ringbackTimer;
    mSipTimer1 = cfg->sipTimer1;
    mSipTimer2 = cfg->sipTimer2;
    mSipTimer4 = cfg->sipTimer4;
    mRemoveUserPart = cfg->removeUserPart;
    mWithAccessType = cfg->withAccessType;
    // Converts the configured realm type into the number that getImpiImpuRealm switches on.
    mRealmType = getRealmType(cfg->realmType);
    mStaticRealm = cfg->staticRealm;
    return true;
}

bool AccountSettings::readCall(std::string& mcc, std::string& mnc) {
    auto cfg = std::make_unique<CallConfiguration>();
    cfg->loadXml(mcc, mnc);
    cfg->getCustomizeSettings();
    VLOGD("Get call configuration as:\n%s", cfg->toString().c_str());
    // A configured address is used as it stands. Otherwise one is built from the current realm, so
    // realm "mnc001.mcc460" gives "sip:mmtel@conf-factory.mnc001.mcc460".
    mConfFactoryUri =
        cfg->confFactoryUri.empty() ? "sip:mmtel@conf-factory." + mRealm : cfg->confFactoryUri;
    VLOGD("Get the conf factory uri: %s", mConfFactoryUri.c_str());
    mUseTelUri = cfg->isTelUri();
    mByeWithReason = cfg->byeWithReason;
    mWaitForB2BUA = cfg->waitForB2BUA;
    mVideoLevel = cfg->videoLevel;
    mMinSessionTimer = cfg->minSessionTime;
    mSessionExpires = cfg->sessionExpiresTime;
    mWaitAcceptTimer = cfg->waitAcceptTimer;
    mLocalRingsSubDir = cfg->localRingsSubDir;
    mCodecPayloads = cfg->voiceCodecPayload;
    mNotPlayRings = cfg->notPlayRings;
    mWaitAcceptTimeoutActions = cfg->waitAcceptTimeoutActions;
    mWithLocation = cfg->withLocation;
    mRequire180 = cfg->required180;
    mRequire100Rel = cfg->required100Rel;
    mSupportVideoCall = cfg->supportVideoCall;
    mSupportAVPF = cfg->supportAVPF;
    mRejectVideoWithDecline = cfg->rejectVideoWithDecline;
    mSupportSRVCC = cfg->supportSRVCC;
    mResumeWaitForB2BUA = cfg->resumeWaitForB2BUA;
    mForcePlayRings = cfg->forcePlayLocalRings;
    mPrivacyNone = cfg->requiredPrivacyNone;
    mRetryFor422 = cfg->retryFor422;
    // Both lists are added to what the sets already hold. readOvrSpecific adds its own codes
    // later, so the final sets are the union of the two configurations.
    csfbCodeLst2Vector(mRetryCodes, cfg->retryCodeList);
    csfbCodeLst2Vector(mRetryExcludes, cfg->retryCodeExclude);
    mRetryPattern = cfg->retryCodeRegexp;
    return true;
}

// Works out the BSF and XCAP hosts. A static address wins outright; otherwise the host is put
// together from prefix, operator labels and suffix.
bool AccountSettings::readUt(std::string& mcc, std::string& mnc) {
    auto cfg = std::make_unique<UtConfiguration>();
    // The prefixes are saved before loadXml because loading may leave them empty. The values
    // present after construction then serve as the fallback further down.
    mBsfPrefix = cfg->bsfPrefix;
    mXcapPrefix = cfg->xcapPrefix;
    cfg->loadXml(mcc, mnc);
    cfg->getCustomizeSettings();
    VLOGD("Get ut configuration as:\n%s", cfg->toString().c_str());
    // For mnc "001" and mcc "460" this is "mnc001.mcc460", which goes between prefix and suffix
    // with a dot on either side.
    const std::string labels = "mnc" + mnc + ".mcc" + mcc;
    if (!cfg->bsfStaticUri.empty()) {
        mBsfServer = cfg->bsfStaticUri;
    } else {
        // Only a non-empty prefix replaces the one saved before loading, so the host name does not
        // begin with a bare dot merely because the file omits the prefix.
        if (!cfg->bsfPrefix.empty()) mBsfPrefix = cfg->bsfPrefix;
        mBsfServer = mBsfPrefix + "." + labels + "." + cfg->bsfSuffix;
    }
    // The realm follows the server in both branches, so a static address also changes the realm.
    mBsfRealm = mBsfServer;
    mBsfPort = cfg->bsfServerPort;
    if (!cfg->xcapStaticUri.empty()) {
        mXcapHost = cfg->xcapStaticUri;
    } else {
        if (!cfg->xcapPrefix.empty()) mXcapPrefix = cfg->xcapPrefix;
        mXcapHost = mXcapPrefix + "." + labels + "." + cfg->xcapSuffix;
    }
    // The aggregation proxy shares the XCAP host and differs only in its port.
    mXcapAgProxy = mXcapHost;
    mXcapRootUri = cfg->xcapRootUri;
    mXcapPort = cfg->xcapServerPort;
    mXcapAgProxyPort = cfg->xcapAggregationPort;
    return true;
}

// Runs after readCall and extends the same retry sets. The voice priority used by applySettings is
// taken from this configuration, not from the call configuration.
bool AccountSettings::readOvrSpecific(std::string& mcc, std::string& mnc) {
    auto cfg = std::make_unique<OvrSpecificConfiguration>();
    cfg->loadXml(mcc, mnc);
    cfg->getCustomizeSettings();
    VLOGD("Get ovrit specific configuration as:\n%s", cfg->toString().c_str());
    mVoicePriority = cfg->voicePriority;
    csfbCodeLst2Vector(mRetryCodes, cfg->retryCodeList);
    csfbCodeLst2Vector(mRetryExcludes, cfg->retryCodeExclude);
    mInitProcTimer = cfg->initProcTimer;
    // The mode names are reduced to bits once here, one set each for home, roaming and no signal.
    mCsfbHome = csfbMode2Bitset(cfg->csfbHome);
    mCsfbRoaming = csfbMode2Bitset(cfg->csfbRoaming);
    mCsfbNosignal = csfbMode2Bitset(cfg->csfbNosignal);
    return true;
}

// Chooses the final realm by type: 1 takes the part of the auth name after "@", 2 does the same
// with the impu, 3 keeps the realm, and 4 uses the configured static realm. Other types also leave
// it unchanged.
void AccountSettings::getImpiImpuRealm() {
    std::lock_guard hold(mMux);
    switch (mRealmType) {
        case 1:
            mRealm = getStringWithSepIndex(mAuthName, "@", 1);
            break;
        case 2:
            mRealm = getStringWithSepIndex(mImpu, "@", 1);
            break;
        case 3:
            break;
        case 4: {
            VLOGD("Get the realm as the static realm: %s", mStaticRealm.c_str());
            // Type 4 without a static realm leaves the realm and both identities as they were.
            if (mStaticRealm.empty()) break;
            // Has to precede the two identity rewrites, which append mRealm. With static realm
            // "new", an auth name "user@old" becomes "user@new".
            mRealm = mStaticRealm;
            const std::string impiUser = getStringWithSepIndex(mAuthName, "@", 0);
            // An identity with no user part is kept, since rebuilding it would leave only "@" and
            // the realm.
            if (!impiUser.empty()) {
                mAuthName = impiUser + "@" + mRealm;
                VLOGD("As realm type is static, generate impi as: %s", mAuthName.c_str());
            }
            const std::string impuUser = getStringWithSepIndex(mImpu, "@", 0);
            if (!impuUser.empty()) {
                mImpu = impuUser + "@" + mRealm;
                VLOGD("As realm type is static, generate impu as: %s", mImpu.c_str());
            }
            break;
        }
        default:
            VLOGD("Do not change the realm on type: %d", mRealmType);
            break;
    }
    VLOGD("Get the realm: %s for the realm type: %d", mRealm.c_str(), mRealmType);
}

// Returns the sum of the Mtc results, so it is 0 when each call returned 0 but a non-zero value
// does not tell which call was responsible. A non-zero result does not stop the sequence, and
// later settings are still sent.
int AccountSettings::applySettings() {
    std::lock_guard hold(mMux);
    VLOGD("Apply the setting for the spn: %s", mSpn.c_str());
    int sum = 0;
    sum += Mtc_ProvDbSetImei(mImei.c_str());
    sum += Mtc_ProvDbSetManualIp(mManualIp);
    // mSimSlot is stored as passed in, and the Mtc call receives it one higher: slot 0 is sent as
    // 1.
    sum += Mtc_CliDbSetSimSlotIndex(mSimSlot + 1);
    sum += Mtc_CliDbSetUserName(mUserName.c_str());
    sum += Mtc_CliDbSetAuthName(mAuthName.c_str());
    sum += Mtc_CliDbSetAuthPass(mPassword.c_str());
    sum += Mtc_CliDbSetAuthRealm(mRealm.c_str());
    // The auth name doubles as the impi, which is why getImpiImpuRealm rewrites mAuthName and
    // leaves mUserName alone.
    sum += Mtc_CliDbSetImpi(mAuthName.c_str());
    sum += Mtc_CliDbSetUserAgent(mUserAgent.c_str());
    sum += Mtc_CliDbSetSipRegRealm(mRealm.c_str());
    sum += Mtc_CliDbSetUseIpsec(mUseIpsec);
    sum += Mtc_CliDbSetUseTelUri(mUseTelUri);
    sum += Mtc_CliDbSetRegSrvType(mRegSrvType);
    sum += Mtc_CliDbSetAuthType(mAuthType);
    sum += Mtc_CliDbSetAccNetType(mAccNetType, -1);
    // One registration port serves TCP, UDP and TLS, and the same holds for the local port below.
    sum += Mtc_CliDbSetSipRegTcpPort(mRegPort);
    sum += Mtc_CliDbSetSipRegUdpPort(mRegPort);
    sum += Mtc_CliDbSetSipRegTlsPort(mRegPort);
    sum += Mtc_CliDbSetSipLclTcpPort(mLocalPort);
    sum += Mtc_CliDbSetSipLclUdpPort(mLocalPort);
    sum += Mtc_CliDbSetSipLclTlsPort(mLocalPort);
    sum += Mtc_CliDbSetRegExpire(mRegExpires);
    sum += Mtc_CliDbSetSubsRegExpire(mSubsRegExpires);
    sum += Mtc_CliDbSetRegNoDigest(mRegNoDigest);
    sum += Mtc_CliDbSetSubsRegEvnt(mSubsRegEvent);
    sum += Mtc_CliDbSetMtuSize(mMtu);
    sum += Mtc_CliDbSetWaitRingTmr(mRingbackTimer);
    sum += Mtc_CliDbSetSipTmr1(mSipTimer1);
    sum += Mtc_CliDbSetSipTmr2(mSipTimer2);
    sum += Mtc_CliDbSetSipTmr4(mSipTimer4);
    sum += Mtc_CallDbSetMinSessTmr(mMinSessionTimer);
    sum += Mtc_CallDbSetSessTmr(mSessionExpires);
    sum += Mtc_CliDbSetRemoveUserPartEnable(mRemoveUserPart);
    sum += Mtc_CliDbSetAccessTypeEnable(mWithAccessType);
    sum += Mtc_CliDbSetVideoRejectDeclineEnable(mRejectVideoWithDecline);
    if (mWaitAcceptTimer > 0) sum += Mtc_CliDbSetWaitAcptTmr(mWaitAcceptTimer);
    if (mInitProcTimer > 0) sum += Mtc_CliDbSetWaitAcptTmr(mInitProcTimer);
    sum += Mtc_CallDbSetPrecontionEnable(mPrecondition);
    sum += Mtc_CallDbSetSRVCCEnable(mSrvccEnable);
    sum += Mtc_CallDbSetSuptByeReason(mByeWithReason);
    sum += Mtc_CallDbSetWaitB2BUA(mWaitForB2BUA);
    sum += Mtc_CliDbSetPhoneContext((mRealm + "@" + mRealm).c_str());
    // Optional texts are sent only when present, so an empty one does not overwrite what the
    // database already holds.
    if (!mImpu.empty()) sum += Mtc_CliDbSetImpu(mImpu.c_str());
    if (!mAccNetInfo.empty()) sum += Mtc_CliDbSetAccNetInfo(mAccNetInfo.c_str());
    if (!mConfFactoryUri.empty()) sum += Mtc_ConfDbSetFactUri(mConfFactoryUri.c_str());
    if (!mCountry.empty()) {
        sum += Mtc_CliDbSetSuptCountry(1);
        sum += Mtc_CliDbSetCountry(mCountry.c_str());
    }
    sum += Mtc_CliDbSetUserIdPolicy(mUserIdPolicy);
    sum += Mtc_CliDbSetBsfServAddr(mBsfServer.c_str());
    // The cast keeps the low 16 bits, so the configured port must lie between 0 and 65535 to
    // arrive unchanged.
    sum += Mtc_CliDbSetBsfServPort(static_cast<unsigned short>(mBsfPort));
    sum += Mtc_CliDbSetBsfRealm(mBsfRealm.c_str());
    sum += Mtc_CliDbSetXcapAgProxyIp(mXcapAgProxy.c_str());
    sum += Mtc_CliDbSetXcapAgProxyPort(mXcapAgProxyPort);
    sum += Mtc_CliDbSetXcapRoot(mXcapRootUri.c_str());
    sum += Mtc_CliDbSetXcapHost(mXcapHost.c_str());
    sum += Mtc_CliDbSetXcapHostPort(static_cast<unsigned short>(mXcapPort));

    // The set removes duplicate media names. This block comes before the forced one, so for a
    // medium named in both lists the forcing call is the last to be made.
    if (!mNotPlayRings.empty()) {
        std::set<std::string> media;
        splitPayloadLst(media, mNotPlayRings);
        for (const auto& m : media) {
            sum += Mtc_CallDbSetPlayLclToneEnable(m.c_str(), 0, 0);
            VLOGD("Media [%s] not need to play", m.c_str());
        }
    }
    if (!mForcePlayRings.empty()) {
        std::set<std::string> media;
        splitPayloadLst(media, mForcePlayRings);
        for (const auto& m : media) {
            sum += Mtc_CallDbSetPlayLclToneEnable(m.c_str(), 1, 1);
            VLOGD("Force play the local Media [%s]", m.c_str());
        }
    }

    // Walks the codecs the library reports and switches each one explicitly on or off, so a codec
    // missing from the disabled list is enabled here.
    const unsigned audioCount = Mtc_CallDbGetSuptAudioCodecCount();
    for (unsigned i = 0; i < audioCount; ++i) {
        const char* codec = Mtc_CallDbGetSuptAudioCodec(i);
        // A null entry has to be skipped before the std::string is built, as constructing one from
        // null is undefined.
        if (codec == nullptr) continue;
        const std::string name(codec);
        sum += Mtc_CallDbSetAudioCodecEnable(codec, isEnabledAudioCodec(name) ? 1 : 0);
    }
    {
        // Position in the list is the priority: "AMR-WB,AMR" sends AMR-WB with 0 and AMR with 1.
        // Only commas separate, so a blank after a comma would become part of the codec name.
        int priority = 0;
        size_t start = 0;
        for (;;) {
            const size_t comma = mVoicePriority.find(',', start);
            const std::string name =
                mVoicePriority.substr(start, comma == std::string::npos ? comma : comma - start);
            sum += Mtc_CallDbSetAudioCodecByPriority(name.c_str(), priority++);
            // Tested after the call so that the last name, which has no comma behind it, is sent
            // too.
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (!mCodecPayloads.empty()) {
        std::set<std::string> entries;
        // Brackets are added to the separators so that an entry written as "[AMR:100]" arrives in
        // the loop as "AMR:100".
        splitPayloadLst(entries, mCodecPayloads, mSep + "[]");
        for (const auto& entry : entries) {
            const size_t colon = entry.find(':');
            if (colon == std::string::npos) {
                VLOGW("special payload config %s is wrong", entry.c_str());
                continue;
            }
            const std::string name = entry.substr(0, colon);
            // Reads the digits after the colon: "AMR:100" has its colon at 3 and yields name "AMR"
            // and payload 100. Text without leading digits yields 0.
            const int payload = std::atoi(entry.c_str() + colon + 1);
            sum += Mtc_CallDbSetCodecPayload(name.c_str(), payload);
            VLOGD("Set the special payload [%s, %d]", name.c_str(), payload);
        }
    }
    const unsigned videoCount = Mtc_CallDbGetSuptVideoCodecCount();
    for (unsigned i = 0; i < videoCount; ++i) {
        const char* codec = Mtc_CallDbGetSuptVideoCodec(i);
        if (codec == nullptr) continue;
        const std::string name(codec);
        sum += Mtc_CallDbSetVideoCodecEnable(codec, isEnabledVideoCodec(name) ? 1 : 0);
    }

    sum += Mtc_CallDbSet100relRequireEnable(mRequire100Rel);
    sum += Mtc_CallDbSetRequire180(mRequire180);
    sum += Mtc_CallDbSet422Retry(mRetryFor422);
    sum += Mtc_CallDbSetAVPFEnable(mSupportAVPF);
    sum += Mtc_CallDbSetAudioRed(mAudioRed);
    sum += Mtc_CallDbSetVideoArs(mVideoArs);
    sum += Mtc_CallDbSetNackEnable(mNack);
    sum += Mtc_CallDbSetTmmbrEnable(mTmmbr);
    sum += Mtc_CallDbSetVideoRedFec(mVideoRedFec);
    sum += Mtc_CallDbSetMdmEnable(mMdm);
    sum += Mtc_CallDbSetRpsiEnable(mRpsi);
    sum += Mtc_CallDbSetSrtpCryptoType(mSrtpCryptoType);
    sum += Mtc_CallDbSetSrtpAuthRtp(mSrtpAuthRtp);
    sum += Mtc_CallDbSetSrtpEncryptRtp(mSrtpEncryptRtp);
    sum += Mtc_CallDbSetSrtpEncryptRtcp(mSrtpEncryptRtcp);

    // The cellular values must be set before Mtc_CliDbApplyAll below. The result is not added to
    // sum, so a failure here does not show in the return value.
    updateAccCellularNetworkInfo();
    sum += Mtc_CliDbApplyAll();
    sum += Mtc_ProfSaveProvision();
    return sum;
}

// Does nothing and reports success when neither CNI nor PLCI is wanted. Otherwise missing or
// negative cell data is logged but still sent on.
bool AccountSettings::updateAccCellularNetworkInfo() {
    std::lock_guard hold(mMux);
    if (mWithCNI == 0 && mWithPLCI == 0) return true;
    if (mCellAccNetInfo.empty() || mCellInfoAge < 0)
        VLOGE("update Cellular networkInfo with invalid value type: %d, age: %d, info: %s",
              mCellAccNetType, mCellInfoAge, mCellAccNetInfo.c_str());
    // Types below 6 are replaced by 9, and the member keeps the new value: 3 becomes 9, while 6
    // and above pass through.
    if (mCellAccNetType < 6) {
        mCellAccNetType = 9;
        VLOGW("switch to Cellular networkInfo access type: %d", mCellAccNetType);
    }
    // Results are combined with OR rather than added, so a positive and a negative code cannot
    // cancel out to 0.
    int failed = 0;
    failed |= Mtc_CliDbSetCellAccNetType(mCellAccNetType);
    failed |= Mtc_CliDbSetCellAccNetInfo(mCellAccNetInfo.c_str());
    failed |= Mtc_CliDbSetCellInfoAge(mCellInfoAge);
    if (mWithPLCI != 0) {
        failed |= Mtc_CliDbSetSuptPLCI(1);
        VLOGD("Enabled PLCI with type: %d, info: %s, age: %d", mCellAccNetType,
              mCellAccNetInfo.c_str(), mCellInfoAge);
    }
    return failed == 0;
}

// Works on local configuration objects, so the operator asked for may differ from the active one
// without touching the members. Callers read flags by position: location, as normal, remove old
// S2b, connected on 202, code 0 listed, and NtfUsr when roaming.
bool AccountSettings::loadSosConfig(std::string& mcc, std::string& mnc, std::vector<bool>& flags,
                                    std::vector<int>& values) {
    std::lock_guard hold(mMux);
    flags.clear();
    CallConfiguration call;
    call.loadXml(mcc, mnc);
    call.getCustomizeSettings();
    VLOGD("Get call configuration as:\n%s", call.toString().c_str());
    OvrSpecificConfiguration ovr;
    ovr.loadXml(mcc, mnc);
    ovr.getCustomizeSettings();
    VLOGD("Get ovrit specific configuration as:\n%s", ovr.toString().c_str());
    UtConfiguration ut;
    ut.loadXml(mcc, mnc);
    ut.getCustomizeSettings();
    VLOGD("Get ut configuration as:\n%s", ut.toString().c_str());

    // Collects the retry codes of both configurations. The exclude lists play no part in this
    // check.
    std::set<unsigned> codes;
    csfbCodeLst2Vector(codes, call.retryCodeList);
    csfbCodeLst2Vector(codes, ovr.retryCodeList);
    flags.push_back(call.sosWithLocation != 0);
    flags.push_back(call.sosAsNormal != 0);
    flags.push_back(call.sosRemoveOldS2b != 0);
    flags.push_back(call.confConnedOn202Accepted != 0);
    // Code 0 is present when a list contains "0", but also when it contains a token without
    // leading digits, because atoi turns that into 0.
    flags.push_back(codes.contains(0));
    // Finds the bit position of "NtfUsr" by name, so the table may be reordered without changing
    // this code.
    int notifyBit = 0;
    for (const auto& [name, bit] : kTimeoutActions)
        if (std::string(name) == "NtfUsr") notifyBit = bit;
    // The shift binds tighter than the mask, so this moves the wanted bit to position 0 and then
    // isolates it.
    flags.push_back((csfbMode2Bitset(ovr.csfbRoaming) >> notifyBit & 1) != 0);
    values.push_back(ut.utCnfSupportEncode());
    return true;
}

// Exclusion comes first, then the explicit list, then the pattern. If 503 is in both sets the
// answer is false, and the pattern is consulted only for codes found in neither.
bool AccountSettings::isValidCsfbCode(unsigned code) {
    std::lock_guard hold(mMux);
    if (mRetryExcludes.contains(code)) return false;
    if (mRetryCodes.contains(code)) return true;
    CodeRegExp pattern(mRetryPattern);
    // The pattern is matched against the decimal text, so code 503 is tested as "503".
    return pattern.isMatched(std::to_string(code));
}

// Unknown names are ignored, repeated names change nothing, and an empty text gives 0. The table's
// numbers are bit positions, as loadSosConfig shifts by them, so names at positions 0 and 2
// together give 5.
int32_t AccountSettings::csfbMode2Bitset(const std::string& names) const {
    int bits = 0;
    for (const auto& token : splitTokens(names.substr(0, kMaxBitsetText), ", "))
        for (const auto& [name, bit] : kTimeoutActions)
            if (token == name) flag_set(&bits, bit);
    return bits;
}

// Adds to codes without clearing it, which lets callers merge several lists: "480, 503" inserts
// 480 and 503.
void AccountSettings::csfbCodeLst2Vector(std::set<unsigned>& codes, const std::string& list) {
    for (const auto& token : splitTokens(list.substr(0, kMaxCodeText), ", "))
        codes.insert(static_cast<unsigned>(std::atoi(token.c_str())));
}

// Collects the pieces in a set, so duplicates vanish and callers see them in sorted order rather
// than in the order written.
void AccountSettings::splitPayloadLst(std::set<std::string>& out, const std::string& text,
                                      const std::string& seps) {
    for (auto& token : splitTokens(text.substr(0, kMaxPayloadText), seps)) out.insert(token);
}

void AccountSettings::splitPayloadLst(std::set<std::string>& out, const std::string& text) {
    splitPayloadLst(out, text, ", ");
}

// An absent or empty disabled list allows everything, even an empty name, because that test comes
// first. With a list present, an empty name is refused.
bool AccountSettings::isEnabledCodec(const std::string& name, const std::string* disabled,
                                     unsigned count) {
    VLOGD("Check the codec(%s) if enabled", name.c_str());
    if (disabled == nullptr || count == 0) {
        VLOGD("the disabled list size is: %zu, ignore the check!", static_cast<size_t>(count));
        return true;
    }
    if (name.empty()) {
        VLOGE("Can not check when the codec is empty");
        return false;
    }
    for (unsigned i = 0; i < count; ++i)
        if (disabled[i] == name) return false;
    return true;
}

bool AccountSettings::isEnabledAudioCodec(const std::string& name) const {
    // The count comes from the array itself, so the list can grow without a second number to
    // maintain.
    return isEnabledCodec(name, kDisabledAudio, std::size(kDisabledAudio));
}

bool AccountSettings::isEnabledVideoCodec(const std::string& name) const {
    return isEnabledCodec(name, kDisabledVideo, std::size(kDisabledVideo));
}

}  // namespace zelk_vowifi
