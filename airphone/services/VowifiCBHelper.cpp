/*
 * Forwards rule and condition operations to the stack's incoming or outgoing supplementary service
 * functions, chosen by mDirection at each call. Rules and conditions are addressed by ids: a
 * caller gets a size, turns each index into an id, and passes that id to the other operations.
 * With an unknown direction the numeric reads give 0, the add operations kNoId, and the operations
 * that remove or set something 1.
 */
#include "VowifiCBHelper.h"

#include <lemon/mtc.h>

namespace zelk_vowifi {

namespace {

constexpr int kMediaCondition = 1;
constexpr int kDeactivatedCondition = 3;

// The stack takes unsigned ids, so a negative int turns into a very large one instead of being
// refused here.
unsigned u(int v) { return static_cast<unsigned>(v); }

}  // namespace

// Each operation picks the incoming or the outgoing function; any other direction leaves
// the stack alone and gives `other`.
#define VOWIFI_CB_PICK(icb, ocb, other) \
    switch (mDirection) {               \
        case kIncoming:                 \
            return icb;                 \
        case kOutgoing:                 \
            return ocb;                 \
        default:                        \
            return other;               \
    }

unsigned VowifiCBHelper::getCBRuleSize() {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbGetRuleSize(), Mtc_SupSrvOcbGetRuleSize(), 0u)
}

unsigned VowifiCBHelper::getCBRuleId(int index) {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbGetRuleId(u(index)), Mtc_SupSrvOcbGetRuleId(u(index)), 0u)
}

unsigned VowifiCBHelper::getCBConditionSize(int rule) {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbRuleGetCondSize(u(rule)), Mtc_SupSrvOcbRuleGetCondSize(u(rule)), 0u)
}

unsigned VowifiCBHelper::getCBConditionId(int rule, int index) {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbRuleGetCondId(u(rule), u(index)),
                   Mtc_SupSrvOcbRuleGetCondId(u(rule), u(index)), 0u)
}

int VowifiCBHelper::getCBConditionType(int cond){
    VOWIFI_CB_PICK(Mtc_SupSrvIcbCondGetType(u(cond)), Mtc_SupSrvOcbCondGetType(u(cond)), 0)}

std::string VowifiCBHelper::getCBConditionValue(int cond) {
    const char* value = nullptr;
    if (mDirection == kIncoming) value = Mtc_SupSrvIcbCondGetValue(u(cond));
    if (mDirection == kOutgoing) value = Mtc_SupSrvOcbCondGetValue(u(cond));
    // The stack's pointer can be null, also when neither direction matched, and building a
    // std::string from null is undefined; hence the empty string.
    return value != nullptr ? std::string(value) : std::string();
}

unsigned VowifiCBHelper::addCBRule() {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbAddRule(), Mtc_SupSrvOcbAddRule(), kNoId)
}

// The new condition starts with kMediaCondition as its type; setCBConditionType and
// setCBConditionValue can then change it through the returned id.
unsigned VowifiCBHelper::addCBCondition(int rule) {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbRuleAddCond(u(rule), kMediaCondition),
                   Mtc_SupSrvOcbRuleAddCond(u(rule), kMediaCondition), kNoId)
}

unsigned VowifiCBHelper::addCBDeactivatedCondition(int rule) {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbRuleAddCond(u(rule), kDeactivatedCondition),
                   Mtc_SupSrvOcbRuleAddCond(u(rule), kDeactivatedCondition), kNoId)
}

// Removes whatever condition the id names; its type is not checked here.
int VowifiCBHelper::removeCBDeactivatedCondition(int rule, int cond) {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbRuleRmvCond(u(rule), u(cond)),
                   Mtc_SupSrvOcbRuleRmvCond(u(rule), u(cond)), 1)
}

int VowifiCBHelper::setCBAllow(int rule, int allow) {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbActsSetAllow(u(rule), allow),
                   Mtc_SupSrvOcbActsSetAllow(u(rule), allow), 1)
}

int VowifiCBHelper::setCBConditionType(int cond, int type) {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbCondSetType(u(cond), type), Mtc_SupSrvOcbCondSetType(u(cond), type),
                   1)
}

int VowifiCBHelper::setCBConditionValue(int cond, std::string& value) {
    VOWIFI_CB_PICK(Mtc_SupSrvIcbCondSetValue(u(cond), value.c_str()),
                   Mtc_SupSrvOcbCondSetValue(u(cond), value.c_str()), 1)
}

#undef VOWIFI_CB_PICK

}  // namespace zelk_vowifi
