// Supplementary services over Ut (group "mtcUtGrp"): call barring, call forwarding, call
// waiting and CLIR through the IMS stack's XCAP client, the addresses that client uses,
// and the GBA authentication exchange between the stack and the adapter. Loads and
// uploads complete later, through the stack's callbacks, as one-line events.
//
//   {"groupId":"mtcUtGrp","eventId":1}                  the adapter asks for forwarding
//   Mtc_SupSrvLoadCdiv() = 0                            the stack loads the rule set
//   callback 6(20, ...)                                 the stack has it
//   {"eventId":353,"eventName":"ut_query_call_forward_ok","args":{"ut_cf_rules":[...]}}
#pragma once

#include <json/value.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "VowifiExport.h"
#include "VowifiJsonArgs.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;
class VowifiCBHelper;

class VOWIFI_EXPORT VowifiUtService : public VowifiService {
  public:
    explicit VowifiUtService(VowifiServerControler* controler);
    ~VowifiUtService() override;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    void DispatchEvent(int eventId, Json::Value& args);
    static void HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3, unsigned p4,
                               std::string& s1, std::string& s2, int i1, int i2);
    static void HandleGbaCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                  std::string& s1, std::string& s2);

    // Commands: each gives 1 when the stack accepted it, else 0 (reported as a failure).
    int queryCallBarring(int type);
    int queryCallForward();
    int queryCallWaiting();
    int updateCallBarring(int type, int enable, std::vector<std::string>& numbers,
                          int serviceClass);
    int updateCallForward(int action, int condition, std::string& number, int serviceClass,
                          int timeSeconds);
    int updateCallWaiting(int enabled);
    int queryCLIR();
    int updateCLIR(int clirMode);
    int queryCLIP();
    int updateCLIP(int enabled);
    int queryCOLR();
    int updateCOLR(int enabled);
    int queryCOLP();
    int updateCOLP(int enabled);
    int updateIPAddr(std::string& localIp, std::string& dnsIp);
    // The SIM's base64 answer to a GBA challenge, entered into the stack.
    int gbaAuthChallenge(int cookie, std::string& response);

    // Rule lists of the loaded sets (null without rules).
    Json::Value getICBRules();
    Json::Value getOCBRules();
    Json::Value getCFRules();

    // Rule changes: 1 success, 0 failure.
    int updateCBRule(VowifiCBHelper* helper, int rule, int enable, int type,
                     std::vector<int>& deactivationIds);
    int addCBNewRule(VowifiCBHelper* helper, int enable, int type, int serviceClass);
    int updateCFRule(int action, int condition, std::string& number, unsigned rule,
                     std::vector<int>& deactivationIds);
    int addCFNewRule(int action, int condition, std::string& number, int serviceClass);

    // Value maps between the adapter's and the stack's numbers.
    static std::string getCFXmlRuleId(int condition, int serviceClass);
    static bool conditionMatchedCF(int ruleCondition, int requestedCondition);
    static int getCBDirection(int type);
    static int getCBConditionType(int stackType);
    static int getCBMtcConditionType(int direction, int type);
    static int getCFConditionType(int stackType);
    std::string getPeerNumber(unsigned call);

    void NotifyEventResult(int eventId, int result);
    void NotifyAuthRequest(int cookie, std::string& nonceData);
    // Sends `event` on one line.
    void notify(Json::Value& event);
    void MtcGbaCbAuthInd(unsigned cookie, std::string& nonce);

    int lastResult();

    static VowifiUtService* mpInst_;

  private:
    void handleCallback(unsigned id, unsigned p1);
    Json::Value getCBRules(int direction, const char* name);
    // The one-line event `eventId` with `args` ("args" left out when `withArgs` is false).
    void notifyCallback(int eventId, const char* name, Json::Value args, bool withArgs = true);
    void setLastResult(int result);

    VowifiServerControler* mpCtrl;
    VowifiJsonArgs* mpArgs;
    int32_t mLastResult = 0;
    // The collector and the last result, used by the read loop and the stack's threads.
    std::mutex mMux;
};

}  // namespace zelk_vowifi
