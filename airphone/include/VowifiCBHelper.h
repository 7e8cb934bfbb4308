// One call barring rule set of the IMS stack, incoming or outgoing, behind one set of
// operations, so that the barring code runs the same steps on either.
#pragma once

#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT VowifiCBHelper {
  public:
    static constexpr int kIncoming = 1;
    static constexpr int kOutgoing = 2;
    static constexpr unsigned kNoId = 0xFFFFFFFFu;

    explicit VowifiCBHelper(int direction) : mDirection(direction) {}
    int getDirection() const { return mDirection; }

    // Readers give 0 (or an empty text) for a direction that is neither set.
    unsigned getCBRuleSize();
    unsigned getCBRuleId(int index);
    unsigned getCBConditionSize(int rule);
    unsigned getCBConditionId(int rule, int index);
    int getCBConditionType(int cond);
    std::string getCBConditionValue(int cond);
    // Creators give the new id, kNoId when none was created.
    unsigned addCBRule();
    unsigned addCBCondition(int rule);
    unsigned addCBDeactivatedCondition(int rule);
    // Changes give 0 on success, 1 on failure.
    int removeCBDeactivatedCondition(int rule, int cond);
    int setCBAllow(int rule, int allow);
    int setCBConditionType(int cond, int type);
    int setCBConditionValue(int cond, std::string& value);

  private:
    int mDirection;
};

}  // namespace zelk_vowifi
