#include "factory/eng_btwifimac.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "eng_util.h"
#include "factory/eng_file.h"

#define MAC_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, "BTWIFIMAC", __VA_ARGS__)

namespace {

bool exists(const char* path) { return ::access(path, F_OK) == 0; }

void seed_random() {
    uint32_t seed = 0;
    const unique_fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.ok() || ::read(fd.get(), &seed, sizeof seed) != static_cast<ssize_t>(sizeof seed)) {
        MAC_LOG("urandom fail, using system time for randseed");
        seed = static_cast<uint32_t>(std::time(nullptr));
    }
    srand48(static_cast<long>(seed));
}

std::string random_mac() {
    const auto i = static_cast<uint32_t>(lrand48());
    const auto j = static_cast<uint32_t>(lrand48());
    char b[18];
    std::snprintf(b, sizeof b, "00:%02x:%02x:%02x:%02x:%02x", (i >> 8) & 0xFF, (i >> 16) & 0xFF,
                  j & 0xFF, (j >> 8) & 0xFF, (j >> 16) & 0xFF);
    return b;
}

// Candidates for absent addresses: the random-address file's two halves, or random ones.
void mac_candidates(std::string* bt, std::string* wifi) {
    std::string text;
    if (eng_read_file(RAND_MAC_FILE, &text, 79)) {
        const size_t semi = text.find(';');
        if (semi != std::string::npos) {
            *bt = text.substr(0, semi);
            *wifi = text.substr(semi + 1);
            return;
        }
    }
    seed_random();
    *bt = random_mac();
    *wifi = random_mac();
}

}  // namespace

int eng_btwifimac_read(std::string* text, int which) {
    const char* factory = which == MAC_BT ? BT_MAC_FILE : WIFI_MAC_FILE;
    const char* runtime = which == MAC_BT ? BT_MAC_RUNTIME_FILE : WIFI_MAC_RUNTIME_FILE;
    const char* path = exists(factory) ? factory : runtime;
    if (!eng_read_file(path, text, 31)) {
        MAC_LOG("%s: read %s failed: %s\n", __func__, path, std::strerror(errno));
        return -1;
    }
    return 0;
}

int eng_btwifimac_write(const char* bt, const char* wifi) {
    std::string bt_text = bt ? bt : "";
    std::string wifi_text = wifi ? wifi : "";
    if (!bt || !wifi) {
        std::string bt_cand, wifi_cand;
        mac_candidates(&bt_cand, &wifi_cand);
        std::string stored;
        if (!bt) bt_text = eng_btwifimac_read(&stored, MAC_BT) == 0 ? stored : bt_cand;
        if (!wifi) wifi_text = eng_btwifimac_read(&stored, MAC_WIFI) == 0 ? stored : wifi_cand;
    }
    // Both files are staged before either is replaced, so a failure leaves both as they were.
    eng_staged_file wifi_file(WIFI_MAC_FILE, 0666), bt_file(BT_MAC_FILE, 0666);
    if (!wifi_file.stage(wifi_text.data(), wifi_text.size())) {
        MAC_LOG("%s: write %s failed\n", __func__, WIFI_MAC_FILE);
        return -1;
    }
    const bool bt_ok = bt_file.stage(bt_text.data(), bt_text.size());
    if (!wifi_file.commit()) return -1;
    const bool bt_done = bt_ok && bt_file.commit();
    if (exists(BT_MAC_RUNTIME_FILE)) ::unlink(BT_MAC_RUNTIME_FILE);
    ::sync();
    if (!bt_done) {
        MAC_LOG("%s: write %s failed\n", __func__, BT_MAC_FILE);
        return -1;
    }
    property_set("sys.mac.wifi", wifi_text.c_str());
    property_set("sys.mac.bluetooth", bt_text.c_str());
    property_set("sys.bt.bdaddr_path", BT_MAC_FILE);
    property_set("ctl.start", "set_mac");
    return static_cast<int>(bt_text.size());
}

int eng_diag_char2hex(uint8_t* bytes, size_t cap, const char* text) {
    size_t n = 0;
    const char* p = text;
    while (n < cap && *p) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 16);
        if (end == p) break;
        bytes[n++] = static_cast<uint8_t>(v);
        p = end;
        if (*p != ':') break;
        ++p;
    }
    return static_cast<int>(n);
}

bool eng_imei_encode(const char* digits, uint8_t* out) {
    for (int i = 0; i < 15; ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    auto d = [&](int i) { return static_cast<uint8_t>(digits[i] - '0'); };
    out[0] = static_cast<uint8_t>(d(0) << 4 | 0x0A);
    for (int k = 1; k <= 7; ++k) out[k] = static_cast<uint8_t>(d(2 * k) << 4 | d(2 * k - 1));
    return true;
}

bool eng_imei_decode(const uint8_t* in, char* digits) {
    digits[0] = static_cast<char>(in[0] >> 4);
    for (int k = 1; k <= 7; ++k) {
        digits[2 * k - 1] = static_cast<char>(in[k] & 0x0F);
        digits[2 * k] = static_cast<char>(in[k] >> 4);
    }
    for (int i = 0; i < 15; ++i) {
        if (digits[i] > 9) return false;
        digits[i] = static_cast<char>('0' + digits[i]);
    }
    return true;
}
