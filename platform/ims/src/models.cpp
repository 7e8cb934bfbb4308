// The model rows of liblemon: the small models the stack keeps and the library reads
// back (sessions, conferences, tunnels, messages, rule sets, supported codecs, settings
// read back), and the control commands that set them up.
#include <ims/mtc.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>

#include "core.hpp"

namespace ims::standin {
namespace {

// Marks "no such item" for unsigned results: id getters return it for an index out of range, and
// adding to an unknown list or rule returns it. An answered id equal to it makes the create calls
// store nothing. It is also the initial value of a message's two ports, since 0 could be read as a
// real port number.
constexpr unsigned kNone = 0xFFFFFFFF;
// Host part of the sip URIs that Mtc_UriFormatX builds from bare numbers.
constexpr const char* kDomain = "ims.mnc001.mcc001.3gppnetwork.org";

// One call session. Mtc_SessCall fills peer and video, while offer, focus and the size stay 0
// until the session control command sets them. The ints are handed back to callers as stored.
struct Session {
    std::string peer, name;
    int video = 0, offer = 0, focus = 0;
    unsigned width = 0, height = 0;
};

// What the getters report for one tunnel. An empty string means the tunnel has no such address:
// the IPv6 getters turn that into a failure result, while the IPv4 ones return the empty text.
struct Tunnel {
    std::string ipv4, ipv6, dns4, dns6, last;
    std::vector<std::string> pcscf4, pcscf6, epdg;
};

// One short message as the getters report it. Sending fills in smsc alone; the other fields keep
// these defaults until a message control command sets them.
struct Message {
    unsigned ref = 0, tpmr = 0, cref = 0, count = 0, seq = 0, dport = kNone, oport = kNone;
    int pid = 0, dcs = 0;
    long long time = 0;
    std::string callid, host, gw, content, smsc, sender, tpud, tpdu;
};

// One condition of a rule. Its id is unique across the three rule sets, so the condition calls can
// find it without being told the rule.
struct Cond {
    unsigned id = 0;
    int type = 0;
    std::string value;
};

// One rule with its conditions in the order they were added. A new rule has allow set to 1 and no
// conditions; target and xml are written through the API for the cdiv set alone, though the rule
// command accepts them for any set.
struct Rule {
    unsigned id = 0;
    std::vector<Cond> conds;
    int allow = 1;
    std::string target, xml;
};

// The values index both Models::sets and kSetNames, so the three must keep the same order and
// size.
enum RuleSet { kIcb = 0, kOcb = 1, kCdiv = 2 };
constexpr const char* kSetNames[3] = {"icb", "ocb", "cdiv"};

// The state behind the getters and control commands, guarded by mu. Ids are handed out from the
// next_ counters; most start at 1. Code that accepts an id from outside moves the counter past it,
// so that a later automatic id does not land on an entry already in use.
struct Models {
    std::mutex mu;
    std::map<unsigned, Session> sessions;
    unsigned next_session = 1;
    std::map<unsigned, std::string> confs;  // conference id -> name
    unsigned next_conf = 1;
    // List id to its (name, URI) pairs, in the order they were added.
    std::map<unsigned, std::vector<std::pair<std::string, std::string>>> lists;
    unsigned next_list = 1, next_partp = 1;
    // Template that is copied into each newly created tunnel. Changing it affects tunnels created
    // later, not those already in the map. The initializer follows the field order of Tunnel, so
    // reordering those fields would silently move addresses.
    Tunnel tunnel_start{"10.10.0.2", "", "10.10.0.1", "", "10.20.0.1", {"10.10.0.10"}, {}, {}};
    std::map<int, Tunnel> tunnels;
    int next_tunnel = 1;
    std::map<unsigned, Message> messages;
    unsigned next_message = 1;
    std::array<std::vector<Rule>, 3> sets;
    // One pair of counters serves all three sets, and clearing a set does not reset them, so an id
    // from a cleared rule is not given to a new one.
    unsigned next_rule = 1, next_cond = 1;
    std::vector<std::string> audio{"AMR-WB", "AMR", "PCMU", "PCMA", "G729AB", "G722", "opus"};
    std::vector<std::string> video{"H264", "H263", "VP8", "VP9"};
};

// Gives access to the single shared state, built on first use; C++ makes that initialization
// thread-safe. It does not take the lock, so callers must hold mu while they read or change what
// it returns.
Models& m() {
    static Models* models = new Models;  // never destroyed, like the core state
    return *models;
}

// Looks up without inserting, unlike operator[], so a getter asked about an unknown id does not
// create an entry. The pointer leads into the map and must be used while the lock is still held.
template <class Map, class Key>
auto* find(Map& map, Key key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// The test's answer wins; otherwise `compute` runs under the models' lock.
template <class R, class F>
R model_call(Entry& e, F&& compute) {
    // With an answer present, compute is skipped entirely, so its side effects are skipped too: an
    // answered AddRule returns the given id but adds no rule to the set.
    if (auto a = e.answer<R>()) return e.result(*a);
    R r;
    {
        // The mutex is not recursive. A compute function must therefore not call anything that
        // locks mu again, such as model_call itself or an exported getter; helpers ending in
        // _locked exist for use here.
        std::lock_guard lock(m().mu);
        r = compute();
    }
    return e.result(r);
}

// The int value of the first argument of the last call of `setter`.
int last_int(const char* setter, int fallback, size_t index = 0) {
    // Despite the wording above, index picks the argument, counting from 0. The fallback is
    // returned when there is no recorded call, when the call has too few arguments, or when the
    // argument does not parse as a number.
    auto args = last_args(setter);
    if (!args || args->size() <= index) return fallback;
    return static_cast<int>(parse_number((*args)[index]).value_or(fallback));
}

// Returns null for an index outside the list. With the seven default audio codecs, index 6 gives
// "opus" and index 7 gives null. A huge unsigned index cast to int by the callers turns negative
// and is rejected by the first test.
const char* text_at(const std::vector<std::string>& list, int index) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return intern(list[static_cast<size_t>(index)]);
}

// Searches one set in order and returns null when the id is absent. The pointer leads into a
// vector, so adding a rule to that set or clearing it invalidates the result. The caller holds the
// lock.
Rule* find_rule(int set, unsigned id) {
    for (auto& r : m().sets[set])
        if (r.id == id) return &r;
    return nullptr;
}

// Walks all rules of the set because a condition call carries no rule id. The pointer stops being
// valid once conditions are added to or removed from the owning rule.
Cond* find_cond(int set, unsigned id) {
    for (auto& r : m().sets[set])
        for (auto& c : r.conds)
            if (c.id == id) return &c;
    return nullptr;
}

}  // namespace
}  // namespace ims::standin

using namespace ims::standin;

// ---- supported codecs and the video settings read back --------------------------------

extern "C" unsigned Mtc_CallDbGetSuptAudioCodecCount(void) {
    Entry e("Mtc_CallDbGetSuptAudioCodecCount");
    return model_call<unsigned>(e, [] { return static_cast<unsigned>(m().audio.size()); });
}
extern "C" const char* Mtc_CallDbGetSuptAudioCodec(unsigned index) {
    Entry e("Mtc_CallDbGetSuptAudioCodec");
    e.arg(index);
    return model_call<const char*>(e, [&] { return text_at(m().audio, static_cast<int>(index)); });
}
extern "C" unsigned Mtc_CallDbGetSuptVideoCodecCount(void) {
    Entry e("Mtc_CallDbGetSuptVideoCodecCount");
    return model_call<unsigned>(e, [] { return static_cast<unsigned>(m().video.size()); });
}
extern "C" const char* Mtc_CallDbGetSuptVideoCodec(unsigned index) {
    Entry e("Mtc_CallDbGetSuptVideoCodec");
    e.arg(index);
    return model_call<const char*>(e, [&] { return text_at(m().video, static_cast<int>(index)); });
}

extern "C" int Mtc_CallDbGetVideoResolution(unsigned* width, unsigned* height) {
    Entry e("Mtc_CallDbGetVideoResolution");
    // Here a nonzero result means success, the reverse of the session and message getters that
    // return 0. An answered 0 leaves the caller's width and height untouched.
    const auto r = e.answer<int>().value_or(1);
    if (r != 0) {
        // Each output may be null and is then skipped. The values come from arguments 0 and 1 of
        // the last resolution setter call, or 320 by 240 if there was none.
        if (width != nullptr)
            *width = static_cast<unsigned>(last_int("Mtc_CallDbSetVideoResolution", 320, 0));
        if (height != nullptr)
            *height = static_cast<unsigned>(last_int("Mtc_CallDbSetVideoResolution", 240, 1));
    }
    e.out(width).out(height);
    return e.result(r);
}
extern "C" unsigned Mtc_CallDbGetVideoFramerate(void) {
    Entry e("Mtc_CallDbGetVideoFramerate");
    if (auto a = e.answer<unsigned>()) return e.result(*a);
    // Reads back what the program last passed to the setter, with 15 as the default. The value
    // comes from the recorded call and not from Models, so no model lock is needed.
    return e.result(static_cast<unsigned>(last_int("Mtc_CallDbSetVideoFramerate", 15)));
}
extern "C" int Mtc_S2bDbGetUsePcscfIpv4(void) {
    Entry e("Mtc_S2bDbGetUsePcscfIpv4");
    if (auto a = e.answer<int>()) return e.result(*a);
    return e.result(last_int("Mtc_S2bDbSetUsePcscfIpv4", 1));
}
extern "C" int Mtc_SupSrvCwGetActive(void) {
    Entry e("Mtc_SupSrvCwGetActive");
    if (auto a = e.answer<int>()) return e.result(*a);
    return e.result(last_int("Mtc_SupSrvCwSetActive", 0));
}

// ---- sessions and conferences ---------------------------------------------------------

extern "C" unsigned Mtc_SessCall(const char* uri, unsigned cookie, int needAudio, int needVideo,
                                 int ussd, int withLocation, int clirOption) {
    Entry e("Mtc_SessCall");
    e.arg(uri)
        .arg(cookie)
        .arg(needAudio)
        .arg(needVideo)
        .arg(ussd)
        .arg(withLocation)
        .arg(clirOption);
    // An answer replaces the id but does not skip the bookkeeping, unlike in model_call. The
    // session is still stored, so the getters work for an id chosen by the test.
    const auto answered = e.answer<unsigned>();
    std::lock_guard lock(m().mu);
    const unsigned id = answered.value_or(m().next_session);
    // An answer of kNone stands for a failed call and stores nothing; id + 1 would also wrap to 0.
    if (id != kNone) {
        // Keeps the counter above every id stored here. With the counter at 1, an answered 7 moves
        // it to 8, whereas a later answered 3 leaves it at 8.
        m().next_session = std::max(m().next_session, id + 1);
        Session& s = m().sessions[id];
        s.peer = uri != nullptr ? uri : "";
        s.video = needVideo != 0;
        // A session prepared by a control command keeps the name given there; its peer and video
        // flag are overwritten by this call.
        if (s.name.empty()) s.name = "Sess" + std::to_string(id);
    }
    return e.result(id);
}

extern "C" int Mtc_SessGetPeerId(unsigned session, const char** name, const char** uri) {
    Entry e("Mtc_SessGetPeerId");
    e.arg(session);
    // The answer overrides the return value alone. For a known session the outputs are still
    // filled from the model, and for an unknown one they stay as the caller left them, with a
    // default result of 1.
    const auto answered = e.answer<int>();
    int r = 1;
    {
        std::lock_guard lock(m().mu);
        if (const Session* s = find(m().sessions, session)) {
            // The name is always reported as empty text; the peer given to Mtc_SessCall or the
            // session command goes out through uri.
            if (name != nullptr) *name = intern("");
            if (uri != nullptr) *uri = intern(s->peer);
            r = 0;
        }
    }
    e.out(name).out(uri);
    return e.result(answered.value_or(r));
}

extern "C" int Mtc_SessGetVideoLocalSize(unsigned session, unsigned* width, unsigned* height) {
    Entry e("Mtc_SessGetVideoLocalSize");
    e.arg(session);
    // Same scheme as Mtc_SessGetPeerId: 0 for a known session, 1 otherwise, with the answer
    // replacing just the result. The size is 0 by 0 until a session command sets it.
    const auto answered = e.answer<int>();
    int r = 1;
    {
        std::lock_guard lock(m().mu);
        if (const Session* s = find(m().sessions, session)) {
            if (width != nullptr) *width = s->width;
            if (height != nullptr) *height = s->height;
            r = 0;
        }
    }
    e.out(width).out(height);
    return e.result(answered.value_or(r));
}

// Defines one exported getter. The expr argument is expanded inside the lambda, where s points to
// the session and the lock is held; dflt is used for an unknown id. Because #fname names the
// Entry, the name used for answers cannot drift from the exported one.
#define IMS_SESSION_GETTER(R, fname, expr, dflt)            \
    extern "C" R fname(unsigned session) {                  \
        Entry e(#fname);                                    \
        e.arg(session);                                     \
        return model_call<R>(e, [&]() -> R {                \
            const Session* s = find(m().sessions, session); \
            return s != nullptr ? (expr) : (dflt);          \
        });                                                 \
    }
IMS_SESSION_GETTER(const char*, Mtc_SessGetName, intern(s->name), intern(""))
IMS_SESSION_GETTER(int, Mtc_SessHasVideo, s->video, 0)
IMS_SESSION_GETTER(int, Mtc_SessPeerOfferVideo, s->offer, 0)
IMS_SESSION_GETTER(int, Mtc_SessPeerIsFocus, s->focus, 0)

extern "C" unsigned Mtc_ConfCreate(int isVideo) {
    Entry e("Mtc_ConfCreate");
    e.arg(isVideo);
    const auto answered = e.answer<unsigned>();
    std::lock_guard lock(m().mu);
    // As with sessions, an answered id is stored too and the counter moves past it.
    const unsigned id = answered.value_or(m().next_conf);
    if (id != kNone) {
        m().next_conf = std::max(m().next_conf, id + 1);
        // try_emplace leaves the name alone if the id already exists, so creating it twice is
        // harmless to the first entry. The first automatic conference is called "Conf1".
        m().confs.try_emplace(id, "Conf" + std::to_string(id));
    }
    return e.result(id);
}
extern "C" const char* Mtc_ConfGetName(unsigned conf) {
    Entry e("Mtc_ConfGetName");
    e.arg(conf);
    return model_call<const char*>(e, [&] {
        const std::string* name = find(m().confs, conf);
        // An unknown conference gives empty text rather than null.
        return intern(name != nullptr ? *name : std::string());
    });
}
extern "C" unsigned Mtc_PartpLstCreate(int type) {
    Entry e("Mtc_PartpLstCreate");
    e.arg(type);
    return model_call<unsigned>(e, [] {
        const unsigned id = m().next_list++;
        // Indexing creates the empty list. Without this entry, Mtc_PartpLstAddPartp would treat
        // the new id as unknown.
        m().lists[id];
        return id;
    });
}
extern "C" unsigned Mtc_PartpLstAddPartp(unsigned list, const char* name, const char* uri) {
    Entry e("Mtc_PartpLstAddPartp");
    e.arg(list).arg(name).arg(uri);
    // Participant ids come from one counter shared by all lists, so they do not restart at 1 for a
    // second list. An unknown list returns kNone and uses up no id. Null texts are stored as
    // empty.
    return model_call<unsigned>(e, [&] {
        auto* entries = find(m().lists, list);
        if (entries == nullptr) return kNone;
        entries->emplace_back(name != nullptr ? name : "", uri != nullptr ? uri : "");
        return m().next_partp++;
    });
}

// ---- URIs -------------------------------------------------------------------------------

extern "C" const char* Mtc_UriFormatX(const char* number, int ussd, int format) {
    Entry e("Mtc_UriFormatX");
    e.arg(number).arg(ussd).arg(format);
    if (auto a = e.answer<const char*>()) return e.result(*a);
    // The first matching case wins: empty stays empty, and text that contains a colon counts as a
    // finished URI and passes through. A bare "123" becomes "tel:123" with format 0; with any
    // other format it becomes "sip:123@", then kDomain, then ";user=phone". The ussd argument
    // plays no part in the choice.
    std::string n = number != nullptr ? number : "";
    std::string uri;
    if (n.empty())
        uri = "";
    else if (n.find(':') != std::string::npos)
        uri = n;
    else if (format != 0)
        uri = "sip:" + n + "@" + kDomain + ";user=phone";
    else
        uri = "tel:" + n;
    return e.result(intern(uri));
}
extern "C" const char* Mtc_UriFormatTelUri(const char* number) {
    Entry e("Mtc_UriFormatTelUri");
    e.arg(number);
    if (auto a = e.answer<const char*>()) return e.result(*a);
    std::string n = number != nullptr ? number : "";
    // rfind with position 0 tests the start of the text alone, so "tel:123" is not prefixed twice.
    // Empty or null input gives empty text instead of a bare "tel:".
    if (!n.empty() && n.rfind("tel:", 0) != 0) n = "tel:" + n;
    return e.result(intern(n));
}
extern "C" const char* Mtc_UriGetUserPart(const char* uri) {
    Entry e("Mtc_UriGetUserPart");
    e.arg(uri);
    if (auto a = e.answer<const char*>()) return e.result(*a);
    std::string u = uri != nullptr ? uri : "";
    // Strips the wrapping in steps. From "<sip:100@host;user=phone>" the bracket goes first, then
    // "sip:", and the cut at the first of @, ; or > leaves "100".
    if (!u.empty() && u.front() == '<') u.erase(0, 1);
    const size_t colon = u.find(':');
    // A colon counts as the end of the scheme if it comes before the @. In "100@host:5060" it
    // belongs to the port and is left alone. Without an @, find returns npos, which is larger than
    // any position, so "tel:100" still loses its scheme.
    if (colon != std::string::npos && colon < u.find('@')) u.erase(0, colon + 1);
    u = u.substr(0, u.find_first_of("@;>"));
    return e.result(intern(u));
}

// ---- S2b tunnels ------------------------------------------------------------------------

extern "C" int Mtc_S2bStart(const char* localAddr, const char* account, const char* epdgAddr,
                            int withoutInitNotify) {
    Entry e("Mtc_S2bStart");
    e.arg(localAddr).arg(account).arg(epdgAddr).arg(withoutInitNotify);
    // An answered id is stored as well, so the tunnel getters work for it. A negative one stands
    // for a failed start and creates no tunnel.
    const auto answered = e.answer<int>();
    std::lock_guard lock(m().mu);
    const int id = answered.value_or(m().next_tunnel);
    if (id >= 0) {
        m().next_tunnel = std::max(m().next_tunnel, id + 1);
        // The template is copied so that the given ePDG address changes this tunnel alone. A null
        // or empty address keeps the template's own value.
        Tunnel t = m().tunnel_start;
        if (epdgAddr != nullptr && *epdgAddr != '\0') t.last = epdgAddr;
        // If the tunnel already exists, for example because a tunnel command prepared it,
        // try_emplace keeps it unchanged and the copy, including the new last address, is not
        // used.
        m().tunnels.try_emplace(id, std::move(t));
    }
    return e.result(id);
}

// Defines a text getter for a tunnel. Null means the tunnel is unknown; a known tunnel with an
// unset address gives empty text, so callers can tell the two apart. The explicit return type lets
// the lambda mix a text pointer with nullptr.
#define IMS_TUNNEL_TEXT(fname, expr)                             \
    extern "C" const char* fname(int session) {                  \
        Entry e(#fname);                                         \
        e.arg(session);                                          \
        return model_call<const char*>(e, [&]() -> const char* { \
            const Tunnel* t = find(m().tunnels, session);        \
            return t != nullptr ? intern(expr) : nullptr;        \
        });                                                      \
    }
IMS_TUNNEL_TEXT(Mtc_S2bGetLastEpdgIp, t->last)
IMS_TUNNEL_TEXT(Mtc_S2bGetVirtualIpv4Addr, t->ipv4)
IMS_TUNNEL_TEXT(Mtc_S2bGetDnsIpv4Addr, t->dns4)

#define IMS_TUNNEL_COUNT(fname, list)                                   \
    extern "C" int fname(int session) {                                 \
        Entry e(#fname);                                                \
        e.arg(session);                                                 \
        return model_call<int>(e, [&] {                                 \
            const Tunnel* t = find(m().tunnels, session);               \
            return t != nullptr ? static_cast<int>(t->list.size()) : 0; \
        });                                                             \
    }
IMS_TUNNEL_COUNT(Mtc_S2bGetPcscfIpv4LstCount, pcscf4)
IMS_TUNNEL_COUNT(Mtc_S2bGetPcscfIpv6LstCount, pcscf6)
IMS_TUNNEL_COUNT(Mtc_S2bGetEpdgAddrCount, epdg)

#define IMS_TUNNEL_AT(fname, list)                                   \
    extern "C" const char* fname(int session, int index) {           \
        Entry e(#fname);                                             \
        e.arg(session).arg(index);                                   \
        return model_call<const char*>(e, [&]() -> const char* {     \
            const Tunnel* t = find(m().tunnels, session);            \
            return t != nullptr ? text_at(t->list, index) : nullptr; \
        });                                                          \
    }
IMS_TUNNEL_AT(Mtc_S2bGetPcscfIpv4AddrByIndex, pcscf4)
IMS_TUNNEL_AT(Mtc_S2bGetEpdgAddrByIndex, epdg)

namespace {
// An IPv6 text of a tunnel into *address: 0 when set, 1 when there is none.
int tunnel_out(Entry& e, const char** address,
               const std::function<const char*(const Tunnel&)>& pick, int session) {
    // Shared by the IPv6 getters that write through a pointer. The answer replaces just the
    // result; the address is still written when the model has one.
    const auto answered = e.answer<int>();
    int r = 1;
    {
        std::lock_guard lock(m().mu);
        if (const Tunnel* t = find(m().tunnels, session)) {
            // Empty text counts as no address, and so does the null that text_at gives for a bad
            // index. In both cases *address is left untouched and the default result stays 1. The
            // pick function runs under the lock, so it must not lock again.
            if (const char* text = pick(*t); text != nullptr && *text != '\0') {
                if (address != nullptr) *address = text;
                r = 0;
            }
        }
    }
    e.out(address);
    return e.result(answered.value_or(r));
}
}  // namespace

extern "C" int Mtc_S2bGetVirtualIpv6Addr(int session, const char** address) {
    Entry e("Mtc_S2bGetVirtualIpv6Addr");
    e.arg(session);
    return tunnel_out(
        e, address, [](const Tunnel& t) { return intern(t.ipv6); }, session);
}
extern "C" int Mtc_S2bGetDnsIpv6Addr(int session, const char** address) {
    Entry e("Mtc_S2bGetDnsIpv6Addr");
    e.arg(session);
    return tunnel_out(
        e, address, [](const Tunnel& t) { return intern(t.dns6); }, session);
}
extern "C" int Mtc_S2bGetPcscfIpv6AddrByIndex(int session, int index, const char** address) {
    Entry e("Mtc_S2bGetPcscfIpv6AddrByIndex");
    e.arg(session).arg(index);
    // Capturing index by reference is fine because tunnel_out calls the function before it returns
    // and does not keep it.
    return tunnel_out(
        e, address, [&](const Tunnel& t) { return text_at(t.pcscf6, index); }, session);
}

// ---- instant messages -------------------------------------------------------------------

extern "C" unsigned Mtc_ImPMsgSendSms(unsigned cookie, const char* smscUri, const char* receiver,
                                      const char* pdu) {
    Entry e("Mtc_ImPMsgSendSms");
    e.arg(cookie).arg(smscUri).arg(receiver).arg(pdu);
    // As for sessions, an answered id is stored unless it is kNone.
    const auto answered = e.answer<unsigned>();
    std::lock_guard lock(m().mu);
    const unsigned id = answered.value_or(m().next_message);
    if (id != kNone) {
        m().next_message = std::max(m().next_message, id + 1);
        Message& msg = m().messages[id];
        // The other fields of an existing entry survive, so a message prepared by a control
        // command under this id keeps its content. The receiver and the pdu are noted as call
        // arguments but not copied into the model.
        msg.smsc = smscUri != nullptr ? smscUri : "";
    }
    return e.result(id);
}

extern "C" int Mtc_PMsgGetCallId(unsigned msgId, const char** callId, const char** host) {
    Entry e("Mtc_PMsgGetCallId");
    e.arg(msgId);
    // Returns 0 and fills the non-null outputs for a known message, 1 for an unknown one; an
    // answer changes the result but not the outputs.
    const auto answered = e.answer<int>();
    int r = 1;
    {
        std::lock_guard lock(m().mu);
        if (const Message* msg = find(m().messages, msgId)) {
            if (callId != nullptr) *callId = intern(msg->callid);
            if (host != nullptr) *host = intern(msg->host);
            r = 0;
        }
    }
    e.out(callId).out(host);
    return e.result(answered.value_or(r));
}

// The message counterpart of IMS_SESSION_GETTER: expr may use msg, which points to the entry while
// the lock is held. Each use picks its own result for an unknown message: empty text, 0, or kNone
// for the ports.
#define IMS_MESSAGE_GETTER(R, fname, expr, dflt)            \
    extern "C" R fname(unsigned msgId) {                    \
        Entry e(#fname);                                    \
        e.arg(msgId);                                       \
        return model_call<R>(e, [&]() -> R {                \
            const Message* msg = find(m().messages, msgId); \
            return msg != nullptr ? (expr) : (dflt);        \
        });                                                 \
    }
IMS_MESSAGE_GETTER(unsigned, Mtc_ImPMsgGetMsgRef, msg->ref, 0u)
IMS_MESSAGE_GETTER(const char*, Mtc_ImPMsgGetRecvSmsTpdu, intern(msg->tpdu), intern(""))
IMS_MESSAGE_GETTER(const char*, Mtc_PMsgGetIpSmGw, intern(msg->gw), intern(""))
IMS_MESSAGE_GETTER(const char*, Mtc_ImPMsgGetContent, intern(msg->content), intern(""))
IMS_MESSAGE_GETTER(const char*, Mtc_ImPMsgGetSMSC, intern(msg->smsc), intern(""))
IMS_MESSAGE_GETTER(const char*, Mtc_ImPMsgGetSender, intern(msg->sender), intern(""))
IMS_MESSAGE_GETTER(const char*, Mtc_ImPMsgGetTPUserDataPayload, intern(msg->tpud), intern(""))
IMS_MESSAGE_GETTER(int, Mtc_ImPMsgGetTP_PID, msg->pid, 0)
IMS_MESSAGE_GETTER(int, Mtc_ImPMsgGetTP_DCS, msg->dcs, 0)
IMS_MESSAGE_GETTER(unsigned, Mtc_ImPMsgGetTP_MR, msg->tpmr, 0u)
IMS_MESSAGE_GETTER(long long, Mtc_ImPMsgGetDateTime, msg->time, 0LL)
IMS_MESSAGE_GETTER(unsigned, Mtc_ImPMsgGetConcatShortMsgRef, msg->cref, 0u)
IMS_MESSAGE_GETTER(unsigned, Mtc_ImPMsgGetConcatShortMsgCount, msg->count, 0u)
IMS_MESSAGE_GETTER(unsigned, Mtc_ImPMsgGetConcatShortMsgSeq, msg->seq, 0u)
IMS_MESSAGE_GETTER(unsigned, Mtc_ImPMsgGetTPUDDestinationPort, msg->dport, kNone)
IMS_MESSAGE_GETTER(unsigned, Mtc_ImPMsgGetTPUDOriginatorPort, msg->oport, kNone)

// ---- rule sets --------------------------------------------------------------------------

namespace {

// The rule helpers take the exported function's name so that the Entry, and with it any answer,
// belongs to the function the program called rather than to the helper.
unsigned rule_size(const char* name, int set) {
    Entry e(name);
    return model_call<unsigned>(e, [&] { return static_cast<unsigned>(m().sets[set].size()); });
}
unsigned rule_id(const char* name, int set, unsigned index) {
    Entry e(name);
    e.arg(index);
    // Turns a position into an id. Positions shift when a set is cleared and refilled, while the
    // id stays with its rule; past the end the result is kNone.
    return model_call<unsigned>(
        e, [&] { return index < m().sets[set].size() ? m().sets[set][index].id : kNone; });
}
unsigned cond_size(const char* name, int set, unsigned rule) {
    Entry e(name);
    e.arg(rule);
    return model_call<unsigned>(e, [&] {
        const Rule* r = find_rule(set, rule);
        // An unknown rule gives 0, the same as a rule without conditions.
        return r != nullptr ? static_cast<unsigned>(r->conds.size()) : 0u;
    });
}
unsigned cond_id(const char* name, int set, unsigned rule, unsigned index) {
    Entry e(name);
    e.arg(rule).arg(index);
    return model_call<unsigned>(e, [&] {
        const Rule* r = find_rule(set, rule);
        // The null test comes first, so the size is not read through a null rule. An unknown rule
        // and an index past the end both give kNone.
        return r != nullptr && index < r->conds.size() ? r->conds[index].id : kNone;
    });
}
int cond_type(const char* name, int set, unsigned cond) {
    Entry e(name);
    e.arg(cond);
    return model_call<int>(e, [&] {
        const Cond* c = find_cond(set, cond);
        // -1 marks an unknown condition, because 0 can be a stored type.
        return c != nullptr ? c->type : -1;
    });
}
const char* cond_value(const char* name, int set, unsigned cond) {
    Entry e(name);
    e.arg(cond);
    return model_call<const char*>(e, [&] {
        const Cond* c = find_cond(set, cond);
        return intern(c != nullptr ? c->value : std::string());
    });
}
// Needs mu to be held by the caller. It is split from add_rule so that rule_command, which runs
// with the lock already taken, can add a rule without locking twice.
unsigned add_rule_locked(int set) {
    Rule r;
    r.id = m().next_rule++;
    m().sets[set].push_back(r);
    return r.id;
}
unsigned add_rule(const char* name, int set) {
    Entry e(name);
    return model_call<unsigned>(e, [&] { return add_rule_locked(set); });
}
// Needs mu to be held by the caller, like add_rule_locked. The rule is looked up before the
// counter is touched, so an unknown rule returns kNone and uses up no condition id.
unsigned add_cond_locked(int set, unsigned rule, int type, std::string value = {}) {
    Rule* r = find_rule(set, rule);
    if (r == nullptr) return kNone;
    r->conds.push_back(Cond{m().next_cond++, type, std::move(value)});
    return r->conds.back().id;
}
unsigned add_cond(const char* name, int set, unsigned rule, int type) {
    Entry e(name);
    e.arg(rule).arg(type);
    return model_call<unsigned>(e, [&] { return add_cond_locked(set, rule, type); });
}
int remove_cond(const char* name, int set, unsigned rule, unsigned cond) {
    Entry e(name);
    e.arg(rule).arg(cond);
    return model_call<int>(e, [&] {
        Rule* r = find_rule(set, rule);
        // The result is 1 if the rule is unknown or does not own the condition, even when the
        // condition exists under another rule of the set.
        if (r == nullptr) return 1;
        for (auto it = r->conds.begin(); it != r->conds.end(); ++it) {
            if (it->id != cond) continue;
            // Erasing invalidates the iterator, so the function returns at once instead of going
            // on with the loop. That is enough because condition ids are unique.
            r->conds.erase(it);
            return 0;
        }
        return 1;
    });
}
int set_cond_type(const char* name, int set, unsigned cond, int type) {
    Entry e(name);
    e.arg(cond).arg(type);
    // Setters in this group return 0 on success and 1 for an unknown id, in which case nothing is
    // changed.
    return model_call<int>(e, [&] {
        Cond* c = find_cond(set, cond);
        if (c == nullptr) return 1;
        c->type = type;
        return 0;
    });
}
int set_cond_value(const char* name, int set, unsigned cond, const char* value) {
    Entry e(name);
    e.arg(cond).arg(value);
    return model_call<int>(e, [&] {
        Cond* c = find_cond(set, cond);
        if (c == nullptr) return 1;
        // Null clears the value, since a std::string must not be assigned from a null pointer.
        c->value = value != nullptr ? value : "";
        return 0;
    });
}
int set_allow(const char* name, int set, unsigned rule, int allow) {
    Entry e(name);
    e.arg(rule).arg(allow);
    return model_call<int>(e, [&] {
        Rule* r = find_rule(set, rule);
        if (r == nullptr) return 1;
        r->allow = allow;
        return 0;
    });
}
// The field pointer selects which string of the rule to write, so target and xml share one body.
// The search is fixed to the cdiv set; a rule id from another set returns 1.
int set_rule_text(const char* name, unsigned rule, const char* text, std::string Rule::*field) {
    Entry e(name);
    e.arg(rule).arg(text);
    return model_call<int>(e, [&] {
        Rule* r = find_rule(kCdiv, rule);
        if (r == nullptr) return 1;
        r->*field = text != nullptr ? text : "";
        return 0;
    });
}

}  // namespace

// Defines the ten calls that each rule set has in common. P is pasted into the function name and
// also into the string given to the helper: with Icb, both become Mtc_SupSrvIcbGetRuleSize. The
// two spellings on each pair of lines must be kept equal, or answers would be looked up under a
// name that differs from the exported one.
#define IMS_RULE_SET(P, set)                                                          \
    extern "C" unsigned Mtc_SupSrv##P##GetRuleSize(void) {                            \
        return rule_size("Mtc_SupSrv" #P "GetRuleSize", set);                         \
    }                                                                                 \
    extern "C" unsigned Mtc_SupSrv##P##GetRuleId(unsigned index) {                    \
        return rule_id("Mtc_SupSrv" #P "GetRuleId", set, index);                      \
    }                                                                                 \
    extern "C" unsigned Mtc_SupSrv##P##RuleGetCondSize(unsigned rule) {               \
        return cond_size("Mtc_SupSrv" #P "RuleGetCondSize", set, rule);               \
    }                                                                                 \
    extern "C" unsigned Mtc_SupSrv##P##RuleGetCondId(unsigned rule, unsigned index) { \
        return cond_id("Mtc_SupSrv" #P "RuleGetCondId", set, rule, index);            \
    }                                                                                 \
    extern "C" int Mtc_SupSrv##P##CondGetType(unsigned cond) {                        \
        return cond_type("Mtc_SupSrv" #P "CondGetType", set, cond);                   \
    }                                                                                 \
    extern "C" const char* Mtc_SupSrv##P##CondGetValue(unsigned cond) {               \
        return cond_value("Mtc_SupSrv" #P "CondGetValue", set, cond);                 \
    }                                                                                 \
    extern "C" unsigned Mtc_SupSrv##P##AddRule(void) {                                \
        return add_rule("Mtc_SupSrv" #P "AddRule", set);                              \
    }                                                                                 \
    extern "C" unsigned Mtc_SupSrv##P##RuleAddCond(unsigned rule, int type) {         \
        return add_cond("Mtc_SupSrv" #P "RuleAddCond", set, rule, type);              \
    }                                                                                 \
    extern "C" int Mtc_SupSrv##P##RuleRmvCond(unsigned rule, unsigned cond) {         \
        return remove_cond("Mtc_SupSrv" #P "RuleRmvCond", set, rule, cond);           \
    }                                                                                 \
    extern "C" int Mtc_SupSrv##P##CondSetValue(unsigned cond, const char* value) {    \
        return set_cond_value("Mtc_SupSrv" #P "CondSetValue", set, cond, value);      \
    }
IMS_RULE_SET(Icb, kIcb)
IMS_RULE_SET(Ocb, kOcb)
IMS_RULE_SET(Cdiv, kCdiv)

extern "C" int Mtc_SupSrvIcbActsSetAllow(unsigned rule, int allow) {
    return set_allow("Mtc_SupSrvIcbActsSetAllow", kIcb, rule, allow);
}
extern "C" int Mtc_SupSrvOcbActsSetAllow(unsigned rule, int allow) {
    return set_allow("Mtc_SupSrvOcbActsSetAllow", kOcb, rule, allow);
}
extern "C" int Mtc_SupSrvIcbCondSetType(unsigned cond, int type) {
    return set_cond_type("Mtc_SupSrvIcbCondSetType", kIcb, cond, type);
}
extern "C" int Mtc_SupSrvOcbCondSetType(unsigned cond, int type) {
    return set_cond_type("Mtc_SupSrvOcbCondSetType", kOcb, cond, type);
}
extern "C" int Mtc_SupSrvCdivActsSetTargetUri(unsigned rule, const char* uri) {
    return set_rule_text("Mtc_SupSrvCdivActsSetTargetUri", rule, uri, &Rule::target);
}
extern "C" int Mtc_SupSrvCdivSetXmlRuleId(unsigned rule, const char* id) {
    return set_rule_text("Mtc_SupSrvCdivSetXmlRuleId", rule, id, &Rule::xml);
}
extern "C" const char* Mtc_SupSrvCdivActsGetTargetUri(unsigned rule) {
    Entry e("Mtc_SupSrvCdivActsGetTargetUri");
    e.arg(rule);
    return model_call<const char*>(e, [&] {
        const Rule* r = find_rule(kCdiv, rule);
        // An unknown rule and a rule without a target both give empty text.
        return intern(r != nullptr ? r->target : std::string());
    });
}

// ---- control commands -------------------------------------------------------------------

namespace ims::standin {
namespace {

// Splits at commas and keeps empty parts: "a,,b" gives three entries and "a," gives "a" and an
// empty one. Empty text gives an empty list, which lets a control command clear a list.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t comma = text.find(',', start);
        // When no comma is left, comma is npos and the length is larger than the remaining text,
        // so substr takes everything to the end.
        out.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Applies key=value tokens (from index `first`) through `set`, which returns false for an
// unknown key or a bad value.
std::string apply(const std::vector<Token>& t, size_t first,
                  const std::function<bool(const std::string&, const std::string&)>& set) {
    // Settings take effect one by one and the first bad one stops the loop, so those before it
    // stay applied even though the reply is an error.
    for (size_t i = first; i < t.size(); ++i) {
        // Splitting at the first = lets the value contain more of them, as in a URI with
        // parameters.
        const size_t eq = t[i].text.find('=');
        if (eq == std::string::npos) return "error expected key=value: " + t[i].text;
        if (!set(t[i].text.substr(0, eq), t[i].text.substr(eq + 1)))
            return "error bad setting: " + t[i].text;
    }
    return "ok";
}

template <class N>
bool number(const std::string& text, N& out) {
    // On failure out keeps its old value, so a bad setting does not wipe a field.
    auto v = parse_number(text);
    if (!v) return false;
    out = static_cast<N>(*v);
    return true;
}

std::optional<unsigned> id_of(const Token& t) {
    auto v = parse_number(t.text);
    if (!v) return std::nullopt;
    return static_cast<unsigned>(*v);
}

// Returns the position in kSetNames, which equals the RuleSet value, or -1 for an unknown name.
int set_of(const std::string& name) {
    for (int i = 0; i < 3; ++i)
        if (name == kSetNames[i]) return i;
    return -1;
}

std::string session_command(const std::vector<Token>& t) {
    auto id = t.size() > 1 ? id_of(t[1]) : std::nullopt;
    if (!id) return "error session needs an id";
    // Creates the session if it is new, before the settings are read, so an error in a later
    // setting still leaves the session in place. The reference stays valid while apply runs
    // because nothing is erased from the map.
    Session& s = m().sessions[*id];
    m().next_session = std::max(m().next_session, *id + 1);
    if (s.name.empty()) s.name = "Sess" + std::to_string(*id);
    return apply(t, 2, [&](const std::string& k, const std::string& v) {
        // The comma operator assigns and then yields true, which tells apply that the key was
        // accepted.
        if (k == "peer") return s.peer = v, true;
        if (k == "name") return s.name = v, true;
        if (k == "video") return number(v, s.video);
        if (k == "offer") return number(v, s.offer);
        if (k == "focus") return number(v, s.focus);
        if (k == "size") {
            // "640x480" gives width 640 and height 480. The width is stored before the height is
            // parsed, so a bad height still leaves the new width behind.
            const size_t x = v.find('x');
            return x != std::string::npos && number(v.substr(0, x), s.width) &&
                   number(v.substr(x + 1), s.height);
        }
        return false;
    });
}

std::string tunnel_command(const std::vector<Token>& t) {
    if (t.size() < 2) return "error tunnel needs an id or *";
    // With * the settings change the template for later tunnels; with an id they change that
    // tunnel alone.
    Tunnel* tunnel = &m().tunnel_start;
    if (t[1].text != "*") {
        auto id = parse_number(t[1].text);
        if (!id) return "error tunnel needs an id or *";
        // A new tunnel starts as a copy of the template, while an existing one is returned as it
        // is, so repeated commands add up.
        tunnel = &m().tunnels.try_emplace(static_cast<int>(*id), m().tunnel_start).first->second;
        m().next_tunnel = std::max(m().next_tunnel, static_cast<int>(*id) + 1);
    }
    return apply(t, 2, [&](const std::string& k, const std::string& v) {
        if (k == "ipv4") return tunnel->ipv4 = v, true;
        if (k == "ipv6") return tunnel->ipv6 = v, true;
        if (k == "dns4") return tunnel->dns4 = v, true;
        if (k == "dns6") return tunnel->dns6 = v, true;
        if (k == "last") return tunnel->last = v, true;
        // The value replaces the whole list rather than adding to it, so "pcscf4=" empties it.
        if (k == "pcscf4") return tunnel->pcscf4 = split_list(v), true;
        if (k == "pcscf6") return tunnel->pcscf6 = split_list(v), true;
        if (k == "epdg") return tunnel->epdg = split_list(v), true;
        return false;
    });
}

std::string message_command(const std::vector<Token>& t) {
    auto id = t.size() > 1 ? id_of(t[1]) : std::nullopt;
    if (!id) return "error message needs an id";
    // Creates the message if needed and otherwise edits it, so several commands can fill in one
    // message step by step.
    Message& msg = m().messages[*id];
    m().next_message = std::max(m().next_message, *id + 1);
    return apply(t, 2, [&](const std::string& k, const std::string& v) {
        // Maps each key to a member of Message, which lets one loop handle all text fields. A new
        // text field needs a row here, and a new unsigned one a row in the table below.
        const std::pair<const char*, std::string Message::*> texts[] = {
            {"callid", &Message::callid},   {"host", &Message::host}, {"gw", &Message::gw},
            {"content", &Message::content}, {"smsc", &Message::smsc}, {"sender", &Message::sender},
            {"tpud", &Message::tpud},       {"tpdu", &Message::tpdu}};
        for (auto& [key, field] : texts)
            if (k == key) return msg.*field = v, true;
        const std::pair<const char*, unsigned Message::*> numbers[] = {
            {"ref", &Message::ref},     {"tpmr", &Message::tpmr}, {"cref", &Message::cref},
            {"count", &Message::count}, {"seq", &Message::seq},   {"dport", &Message::dport},
            {"oport", &Message::oport}};
        for (auto& [key, field] : numbers)
            if (k == key) return number(v, msg.*field);
        // These fields are not unsigned int, so they do not fit the member pointer type of the
        // table above.
        if (k == "pid") return number(v, msg.pid);
        if (k == "dcs") return number(v, msg.dcs);
        if (k == "time") return number(v, msg.time);
        return false;
    });
}

std::string rule_command(const std::vector<Token>& t) {
    const int set = t.size() > 1 ? set_of(t[1].text) : -1;
    if (set < 0) return "error rule needs icb, ocb or cdiv";
    // The rule is added before its settings are checked. On a later error the reply carries no id,
    // yet the rule stays in the set with whatever was applied so far.
    const unsigned rule = add_rule_locked(set);
    // The reply lists the rule id and then the id of each condition in order. On fresh state, a
    // rule with two conditions replies "ok 1 1 2".
    std::string reply = "ok " + std::to_string(rule);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& word = t[i].text;
        const size_t eq = word.find('=');
        // A word without = becomes a key with an empty value, because substr with npos takes the
        // whole word.
        const std::string key = word.substr(0, eq),
                          value = eq == std::string::npos ? "" : word.substr(eq + 1);
        Rule* r = find_rule(set, rule);
        if (key == "cond") {
            // The type ends at the first colon and the rest is the value: "3:a:b" gives type 3 and
            // value "a:b", while "3" alone gives type 3 with an empty value.
            const size_t colon = value.find(':');
            int type = 0;
            if (!number(value.substr(0, colon), type)) return "error bad condition: " + word;
            reply += " " + std::to_string(add_cond_locked(
                               set, rule, type,
                               colon == std::string::npos ? "" : value.substr(colon + 1)));
        } else if (key == "allow") {
            if (!number(value, r->allow)) return "error bad allow: " + word;
        } else if (key == "target") {
            r->target = value;
        } else if (key == "xml") {
            r->xml = value;
        } else {
            return "error bad rule setting: " + word;
        }
    }
    return reply;
}

// Writes the rules on one line, separated by " | ", with each condition as id:type:value and
// commas between them. A set without rules gives just "ok". The caller holds the lock.
std::string show_rules(int set) {
    std::string out = "ok";
    bool first = true;
    for (const Rule& r : m().sets[set]) {
        out += first ? " " : " | ";
        first = false;
        out += "rule=" + std::to_string(r.id) + " allow=" + std::to_string(r.allow) +
               " target=" + render(r.target.c_str()) + " xml=" + render(r.xml.c_str()) + " conds=";
        for (size_t i = 0; i < r.conds.size(); ++i) {
            if (i > 0) out += ",";
            out += std::to_string(r.conds[i].id) + ":" + std::to_string(r.conds[i].type) + ":" +
                   render(r.conds[i].value.c_str());
        }
    }
    return out;
}

}  // namespace

// Runs a control command on the models and returns its reply; nullopt means the verb is not one of
// these, as opposed to an error in a known one. The token list must not be empty, since the verb
// is read from its front.
std::optional<std::string> model_command(const std::vector<Token>& t) {
    const std::string& verb = t.front().text;
    // Held for the whole command, so other threads see its settings together and not half applied.
    // The handlers rely on this and must not lock again.
    std::lock_guard lock(m().mu);
    if (verb == "session") return session_command(t);
    if (verb == "tunnel") return tunnel_command(t);
    if (verb == "message") return message_command(t);
    if (verb == "rule") return rule_command(t);
    // Both verbs need a valid set, so it is checked once for the two. Clearing requires exactly
    // three words, whereas show ignores extra ones.
    if (verb == "rules" || verb == "show") {
        const int set = t.size() > 1 ? set_of(t[1].text) : -1;
        if (set < 0) return "error " + verb + " needs icb, ocb or cdiv";
        if (verb == "show") return show_rules(set);
        if (t.size() != 3 || t[2].text != "clear") return std::string("error rules SET clear");
        m().sets[set].clear();
        return std::string("ok");
    }
    // Replaces the whole codec list, which changes both the count and the index order that the
    // codec getters report.
    if (verb == "codecs") {
        if (t.size() != 3 || (t[1].text != "audio" && t[1].text != "video"))
            return std::string("error codecs audio|video A,B,...");
        (t[1].text == "audio" ? m().audio : m().video) = split_list(t[2].text);
        return std::string("ok");
    }
    return std::nullopt;
}

}  // namespace ims::standin
