/*
 * Holds the settings for supplementary services and for the BSF and XCAP servers behind them. The
 * constructor sets the domain suffixes, and loadXml then reads an operator's values into the
 * fields. The support values of the services can also be packed into one integer and unpacked
 * again; the two methods for this must keep the same bit layout and the same order of services.
 */
#include "UtConfiguration.h"

#include <array>
#include <sstream>

namespace zelk_vowifi {

UtConfiguration::UtConfiguration() {
    mpDefault = std::make_unique<DefaultConfiguration>();
    // Both servers start with the same public domain; loadXml reads a separate suffix for each.
    bsfSuffix = mpDefault->publicDomain;
    xcapSuffix = mpDefault->publicDomain;
}

UtConfiguration::~UtConfiguration() = default;

void UtConfiguration::loadXml(std::string& mcc, std::string& mnc) {
    static const FileNames names{"ut_settings.xml",
                                 "Can not load the correct xml of ut config with empty mcc/mnc",
                                 "failed to open ut_settings xml!"};
    loadOperator(names, mcc, mnc, true, [this](_xmlNode* node) {
        readBool(node, "utSupport", utSupport);
        readInt(node, "utCW", utCW);
        readInt(node, "utCF", utCF);
        readInt(node, "utCB", utCB);
        readInt(node, "utCLIR", utCLIR);
        readInt(node, "utCLIP", utCLIP);
        readInt(node, "utCOLR", utCOLR);
        readInt(node, "utCOLP", utCOLP);
        readInt(node, "bsfServerPort", bsfServerPort);
        readInt(node, "xcapServerPort", xcapServerPort);
        readInt(node, "xcapAggregationPort", xcapAggregationPort);
        readNonEmpty(node, "bsfPrefix", bsfPrefix);
        readNonEmpty(node, "bsfSuffix", bsfSuffix);
        readNonEmpty(node, "bsfStaticUri", bsfStaticUri);
        readNonEmpty(node, "xcapPrefix", xcapPrefix);
        readNonEmpty(node, "xcapSuffix", xcapSuffix);
        readNonEmpty(node, "xcapStaticUri", xcapStaticUri);
        readNonEmpty(node, "xcapRootUri", xcapRootUri);
    });
}

// Bit 0 is utSupport, bit 1 stays clear, and each service takes two bits from bit 2 on. With
// utSupport 1, utCW 3, utCF 1 and the rest 0, the mask is 1 + 12 + 16 = 29.
int UtConfiguration::utCnfSupportEncode() const {
    const std::array<int, 7> values{utCW, utCF, utCB, utCLIR, utCLIP, utCOLR, utCOLP};
    unsigned mask = utSupport != 0 ? 1u : 0u;
    for (size_t i = 0; i < values.size(); ++i) {
        // Only the two lowest bits of a value are kept, so 4 is encoded like 0.
        const unsigned v = static_cast<unsigned>(values[i]);
        if (v & 1u) mask |= 1u << (2 + 2 * i);
        if (v & 2u) mask |= 1u << (3 + 2 * i);
    }
    return static_cast<int>(mask);
}

// Reverses the encoding: 29 gives utSupport 1, utCW (29 >> 2) & 3 = 3 and utCF (29 >> 4) & 3 = 1.
// A mask of 0 leaves all fields as they are, while any other mask overwrites every one of them.
// The result is 1 in both cases.
int UtConfiguration::utCnfSupportDecode(int mask) {
    if (mask == 0) return 1;
    const auto m = static_cast<unsigned>(mask);
    // Pointers let the loop write to the members. Their order must match the array in
    // utCnfSupportEncode, or values would land in the wrong service.
    const std::array<int*, 7> values{&utCW, &utCF, &utCB, &utCLIR, &utCLIP, &utCOLR, &utCOLP};
    utSupport = (m & 1u) != 0 ? 1 : 0;
    for (size_t i = 0; i < values.size(); ++i)
        *values[i] = static_cast<int>((m >> (2 + 2 * i)) & 3u);
    return 1;
}

// The static URIs and xcapAggregationPort are not part of this text.
std::string UtConfiguration::toString() {
    std::ostringstream out;
    out << "SPN=" << mSpn << ", MCCMNC=" << mMcc << mMnc << ", Support=" << utSupport
        << ", CWSupport=" << utCW << ", CFSupport=" << utCF << ", CBSupport=" << utCB
        << ", CLIRSupport=" << utCLIR << ", CLIPSupport=" << utCLIP << ", COLRSupport=" << utCOLR
        << ", COLPSupport=" << utCOLP << ", BSFPrefix=" << bsfPrefix << ", BSFSuffix=" << bsfSuffix
        << ", XCAPPrefix=" << xcapPrefix << ", XCAPSuffix=" << xcapSuffix
        << ", XCAPRootUri=" << xcapRootUri << ", BSFServerPort=" << bsfServerPort
        << ", XCAPServerPort=" << xcapServerPort;
    return out.str();
}

}  // namespace zelk_vowifi
