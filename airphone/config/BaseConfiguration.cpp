/*
 * Finds the entry for one operator in an XML settings file and copies its attributes into the
 * fields of a derived configuration. loadOperator opens the file, selects the first operator
 * element matching mcc and mnc, and passes that node to a callback, which fills fields through the
 * read helpers. Most helpers treat a field's present value as its default, so defaults must be in
 * place before loading. Without a match the callback does not run and the fields stay as they
 * were.
 */
#include "BaseConfiguration.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "../core/VowifiLog.h"
#include "VowifiKeys.h"
#include "VowifiUtils.h"

namespace zelk_vowifi {

namespace {

// Lets unique_ptr release the whole document tree on every return path of loadOperator.
struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
// xmlGetProp returns a copy that the caller owns and must release with xmlFree, not with delete.
struct XmlTextFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// The type is checked first so that text and comment nodes between the elements are passed over.
bool named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// atoi's reading (leading blanks, a sign, digits; 0 without digits), kept within int.
int atoiClamped(const std::string& text) {
    // On overflow strtol stops at the limits of long, so the comparison below also holds for
    // numbers too large for long. "12abc" gives 12, and "3000000000" ends up as INT_MAX.
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

}  // namespace

BaseConfiguration::BaseConfiguration() = default;

BaseConfiguration::~BaseConfiguration() = default;

void BaseConfiguration::loadXml(std::string& mcc, std::string& mnc, std::string& spn) {
    (void)mcc;
    (void)mnc;
    (void)spn;
}

void BaseConfiguration::getCustomizeSettings() {}

void BaseConfiguration::updateCustomizeSetting(std::string& name, _xmlNode* node) {
    (void)name;
    (void)node;
}

// Returns an empty string for a null node, a missing attribute and an empty attribute alike.
// Callers cannot tell these apart, so all three lead to the default.
std::string BaseConfiguration::getAttrValue(_xmlNode* node, const char* name) {
    if (node == nullptr) {
        // "attribut" is the log text as readers of the log know it; keep it.
        VLOGE("failed to read attribut: %s with empty xmlNode pointer!", name);
        return {};
    }
    std::unique_ptr<xmlChar, XmlTextFree> value(
        xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
    return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

// The default applies only to empty text. A value that is not a number, such as "abc", gives 0
// instead.
int BaseConfiguration::getAttrIntValue(_xmlNode* node, const char* name, int dflt) {
    const std::string text = getAttrValue(node, name);
    return text.empty() ? dflt : atoiClamped(text);
}

int BaseConfiguration::getAttrZBOOLValue(_xmlNode* node, const char* name, int dflt) {
    const std::string text = getAttrValue(node, name);
    if (text.empty()) return dflt;
    // Only the exact text "true" counts as set. Other non-empty text, such as "TRUE" or "1", gives
    // 0 and not the default.
    return text == "true" ? 1 : 0;
}

std::string BaseConfiguration::getAttrStrValue(_xmlNode* node, const char* name,
                                               const std::string& dflt) {
    std::string text = getAttrValue(node, name);
    return text.empty() ? dflt : text;
}

std::string BaseConfiguration::getMncValue(_xmlNode* node, const char* name) {
    std::string list = parserMnc(getAttrValue(node, name));
    VLOGD("getMncValue: %s!", list.c_str());
    return list;
}

// Expands digit ranges in an mnc pattern into a plain list that can be searched. "{00[0-2],11}" is
// cut into "{00[0-2]," and "11}": the first yields "{000,001,002,", the second is copied, and the
// result is "{000,001,002,11}".
std::string BaseConfiguration::parserMnc(const std::string& pattern) {
    static const std::string kSeps = ", ";
    std::string out;
    size_t pos = pattern.find('{');
    // Without an opening brace the pattern is malformed: it expands to nothing.
    if (pos == std::string::npos) return out;
    while (pos < pattern.size()) {
        if (pattern[pos] == '}') {
            out += '}';
            break;
        }
        const size_t sep = pattern.find_first_of(kSeps, pos);
        // The separator stays attached to its token, so tokens copied unchanged keep their commas
        // in the output.
        const size_t end = sep == std::string::npos ? pattern.size() : sep + 1;
        const std::string token = pattern.substr(pos, end - pos);
        if (token.empty()) break;
        if (token.find('-') == std::string::npos) {
            out += token;
        } else {
            // State for a single token: the digits before the bracket, the two bounds, and whether
            // each bound was actually seen.
            std::string prefix;
            char low = 0;
            char high = 0;
            bool haveLow = false;
            bool haveHigh = false;
            for (size_t i = 0; i < token.size(); ++i) {
                const char c = token[i];
                if (c >= '0' && c <= '9') {
                    prefix += c;
                } else if (c == '[' || c == '-') {
                    // A bound is the next character; a token ending here has none.
                    if (i + 1 >= token.size() || kSeps.find(token[i + 1]) != std::string::npos)
                        continue;
                    (c == '[' ? low : high) = token[++i];
                    (c == '[' ? haveLow : haveHigh) = true;
                } else if (c == '{' || c == '}') {
                    out += c;
                } else if (c == ']') {
                    // Both bounds are required. The int counter lets the loop end even when the
                    // upper bound is 255, where a char would wrap, and a reversed range adds
                    // nothing.
                    if (haveLow && haveHigh)
                        for (int ch = static_cast<unsigned char>(low);
                             ch <= static_cast<unsigned char>(high); ++ch) {
                            out += prefix;
                            out += static_cast<char>(ch);
                            out += ',';
                        }
                }
            }
        }
        pos = end;
    }
    return out;
}

bool BaseConfiguration::loadOperator(const FileNames& names, const std::string& mcc,
                                     const std::string& mnc, bool expandMnc,
                                     const std::function<void(_xmlNode*)>& read) {
    // An empty mnc has to be refused because the search below finds an empty string in any list,
    // so the first entry with the right mcc would match.
    if (mcc.empty() || mnc.empty()) {
        VLOGE("%s", names.emptyLog);
        return false;
    }
    const std::string path = std::string(VowifiKeys::kConfigDir) + "/conf/" + names.file;
    // Blank text nodes are dropped and errors recovered from; nothing is fetched from the
    // network. The parser's global state is left alone: the host process may use it too.
    std::unique_ptr<xmlDoc, XmlDocFree> doc(xmlReadFile(
        path.c_str(), "UTF-8", XML_PARSE_RECOVER | XML_PARSE_NOBLANKS | XML_PARSE_NONET));
    if (!doc) {
        VLOGE("%s", names.openLog);
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // A document without a root element skips the loop and counts as no match.
    for (xmlNode* node = root != nullptr ? root->children : nullptr; node != nullptr;
         node = node->next) {
        if (!named(node, "operator")) continue;
        if (getAttrValue(node, "mcc") != mcc) continue;
        const std::string list = expandMnc ? getMncValue(node, "mnc") : getAttrValue(node, "mnc");
        // This is a substring search over the whole list, so mnc must be written with as many
        // digits as the entries. AccountSettings passes three characters.
        if (list.find(mnc) == std::string::npos) continue;
        VLOGD("Find the matched operator as mcc: %s, mnc: %s", mcc.c_str(), mnc.c_str());
        // The identity is stored only once an entry matches, so after a failed search these
        // members still hold their earlier values.
        mMcc = mcc;
        mMnc = mnc;
        mSpn = getAttrValue(node, "spn");
        // The node belongs to doc, which is freed on return, so the callback must copy what it
        // needs and not keep the pointer.
        read(node);
        return true;
    }
    return false;
}

void BaseConfiguration::readInt(_xmlNode* node, const char* name, int& value) {
    // The present value is passed as the default, so a missing attribute leaves the field
    // unchanged.
    value = getAttrIntValue(node, name, value);
}

void BaseConfiguration::readBool(_xmlNode* node, const char* name, int& value) {
    value = getAttrZBOOLValue(node, name, value);
}

void BaseConfiguration::readText(_xmlNode* node, const char* name, std::string& value) {
    // Unlike readNonEmpty, this clears the field when the attribute is missing, so a default set
    // earlier is lost.
    value = getAttrValue(node, name);
}

void BaseConfiguration::readNonEmpty(_xmlNode* node, const char* name, std::string& value) {
    value = getAttrStrValue(node, name, value);
}

void BaseConfiguration::readCodecs(_xmlNode* node, const char* name, std::vector<std::string>& list,
                                   std::string& joined) {
    const std::string text = getAttrValue(node, name);
    std::vector<std::string> narrowed;
    // The current list is passed in along with the text and is replaced only when
    // getListFromString returns true. joined is rebuilt either way, so text and list stay in step.
    if (!text.empty() && getListFromString(text, list, narrowed)) list = narrowed;
    joined = getStringFromList(list, ", ");
}

void BaseConfiguration::defaultCodecs(std::vector<std::string>& voice,
                                      std::vector<std::string>& video, std::string& voiceText,
                                      std::string& videoText) const {
    // Constructors must create mpDefault before calling this. Without it the four outputs are left
    // untouched.
    if (mpDefault == nullptr) return;
    voice = mpDefault->voiceCodecs;
    video = mpDefault->videoCodecs;
    voiceText = getStringFromList(voice, mSep);
    videoText = getStringFromList(video, mSep);
}

}  // namespace zelk_vowifi
