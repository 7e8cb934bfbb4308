// A small host of the IMS stack for the stand-in's tests: opens the stack's libraries by
// name, registers an entry point for every callback kind, and reports on standard output
// what each callback read back from the stack.
#include <dlfcn.h>
#include <ims/airshim.h>
#include <ims/mtc.h>
#include <lemon/ims_control.h>
#include <media/ToneGenerator.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

void destroy_all() {
    Java_com_davuzed_lemon_callback_MtcCallCb_destroyCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcConfCb_destroyCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcCliCb_destroyCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcS2bCb_destroyCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcImCb_destroyCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcSupsCb_destroyCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcGbaCb_destroyCallback(nullptr, nullptr);
}

void on_call(unsigned id, unsigned p1, unsigned, unsigned, unsigned, std::string&, std::string&,
             int, int) {
    char buf[128] = {};
    const char* name = buf;
    const char* uri = buf;
    const int r = Mtc_SessGetPeerId(p1, &name, &uri);
    say("cb 0 thread=" + thread_name() + " id=" + std::to_string(id) +
        " peer=" + std::to_string(r) + ":" + text(uri) + " user=" + text(Mtc_UriGetUserPart(uri)) +
        " video=" + std::to_string(Mtc_SessHasVideo(p1)));
}

void on_conf(unsigned id, unsigned p1, unsigned, unsigned, unsigned, std::string& s1, int, int) {
    say("cb 1 thread=" + thread_name() + " id=" + std::to_string(id) +
        " conf=" + std::to_string(p1) + " uri=" + s1);
}

void on_reg(unsigned id, unsigned, unsigned, bool, bool, std::string& text1, std::string&,
            int value) {
    std::string line = "cb 2 thread=" + thread_name() + " id=" + std::to_string(id);
    if (id == 0) line += " drive=" + std::to_string(Mtc_CliDrive(value));
    if (id == 99) line += " open=" + std::to_string(Mtc_CliOpen(text1.c_str()));
    if (id == 100) {
        destroy_all();
        line += " destroyed";
    }
    say(line);
}

void on_s2b(unsigned id, unsigned session, unsigned, unsigned, std::string&, std::string&,
            std::string&) {
    const int s = static_cast<int>(session);
    char buf[64] = {};
    const char* v6 = buf;
    const int r6 = Mtc_S2bGetVirtualIpv6Addr(s, &v6);
    std::string pcscf;
    for (int i = 0; i < Mtc_S2bGetPcscfIpv4LstCount(s); ++i)
        pcscf += (i > 0 ? "," : "") + text(Mtc_S2bGetPcscfIpv4AddrByIndex(s, i));
    say("cb 3 thread=" + thread_name() + " id=" + std::to_string(id) +
        " ipv4=" + text(Mtc_S2bGetVirtualIpv4Addr(s)) + " ipv6=" + std::to_string(r6) + ":" +
        text(v6) + " pcscf4=" + pcscf);
}

void on_sms(unsigned id, unsigned msgId, unsigned type, unsigned) {
    char a[128] = {}, b[128] = {};
    const char* call = a;
    const char* host = b;
    const int r = Mtc_PMsgGetCallId(msgId, &call, &host);
    say("cb 4 thread=" + thread_name() + " id=" + std::to_string(id) +
        " type=" + std::to_string(type) + " content=" + text(Mtc_ImPMsgGetContent(msgId)) +
        " sender=" + text(Mtc_ImPMsgGetSender(msgId)) +
        " ref=" + std::to_string(Mtc_ImPMsgGetMsgRef(msgId)) +
        " time=" + std::to_string(Mtc_ImPMsgGetDateTime(msgId)) + " callid=" + std::to_string(r) +
        ":" + text(call) + "@" + text(host));
}

void on_media(unsigned id, std::string& json) {
    say("cb 5 thread=" + thread_name() + " id=" + std::to_string(id) + " json=" + json);
}

// Lists the incoming barring rules; id 1 also adds an outgoing rule through the stack.
void on_sups(unsigned id, unsigned, unsigned, unsigned, unsigned, std::string&, std::string&, int,
             int) {
    std::string line = "cb 6 thread=" + thread_name() + " id=" + std::to_string(id) + " icb=";
    for (unsigned i = 0; i < Mtc_SupSrvIcbGetRuleSize(); ++i) {
        const unsigned rule = Mtc_SupSrvIcbGetRuleId(i);
        line += (i > 0 ? ";" : "") + std::to_string(rule) + "[";
        for (unsigned c = 0; c < Mtc_SupSrvIcbRuleGetCondSize(rule); ++c) {
            const unsigned cond = Mtc_SupSrvIcbRuleGetCondId(rule, c);
            line += (c > 0 ? "," : "") + std::to_string(Mtc_SupSrvIcbCondGetType(cond)) + ":" +
                    text(Mtc_SupSrvIcbCondGetValue(cond));
        }
        line += "]";
    }
    if (id == 1) {
        const unsigned rule = Mtc_SupSrvOcbAddRule();
        const unsigned cond = Mtc_SupSrvOcbRuleAddCond(rule, 1);
        const int set =
            Mtc_SupSrvOcbCondSetValue(cond, "video") + Mtc_SupSrvOcbActsSetAllow(rule, 0);
        line += " added=" + std::to_string(rule) + "/" + std::to_string(cond) + "/" +
                std::to_string(set);
    }
    say(line);
}

void on_gba(unsigned id, unsigned p1, unsigned, unsigned, std::string& s1, std::string& s2) {
    say("cb 7 thread=" + thread_name() + " id=" + std::to_string(id) +
        " gba=" + std::to_string(Mtc_GbaAuthEnterSecCtx(p1, s1.c_str(), s2.c_str(), "", "")));
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* lib : {"libavatar.so", "libzmf.so", "libmme_jrtc.so", "liblemon.so"}) {
        void* handle = dlopen(lib, 0 | RTLD_NOW);
        say(std::string("dlopen ") + lib +
            (handle != nullptr ? " ok" : std::string(" failed: ") + dlerror()));
    }
    say("Mtc_CliOpen=" + std::to_string(Mtc_CliOpen("probe")));

    VowifiMtcCbRegister(VOWIFI_MTC_CB_CALL, &on_call);
    VowifiMtcCbRegister(VOWIFI_MTC_CB_MEDIA, &on_media);
    Java_com_davuzed_lemon_callback_MtcCallCb_initCallback(nullptr, nullptr);
    VowifiMtcCbRegister(VOWIFI_MTC_CB_CONF, &on_conf);
    Java_com_davuzed_lemon_callback_MtcConfCb_initCallback(nullptr, nullptr);
    VowifiMtcCbRegister(VOWIFI_MTC_CB_REG, &on_reg);
    Java_com_davuzed_lemon_callback_MtcCliCb_initCallback(nullptr, nullptr);
    VowifiMtcCbRegister(VOWIFI_MTC_CB_S2B, &on_s2b);
    Java_com_davuzed_lemon_callback_MtcS2bCb_initCallback(nullptr, nullptr);
    VowifiMtcCbRegister(VOWIFI_MTC_CB_SMS, &on_sms);
    Java_com_davuzed_lemon_callback_MtcImCb_initCallback(nullptr, nullptr);
    VowifiMtcCbRegister(VOWIFI_MTC_CB_SUPS, &on_sups);
    VowifiMtcCbRegister(VOWIFI_MTC_CB_GBA, &on_gba);
    Java_com_davuzed_lemon_callback_MtcSupsCb_initCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcGbaCb_initCallback(nullptr, nullptr);

    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--control") == 0) say("reply: " + ims::control(argv[i + 1]));
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tone") != 0) continue;
        auto* tone = new android::ToneGenerator(AUDIO_STREAM_MUSIC, 100.0f, false);
        tone->startTone(android::ToneGenerator::TONE_DTMF_S, 200);
        tone->stopTone();
        delete tone;
    }
    say("ready");
    for (;;) pause();
}
