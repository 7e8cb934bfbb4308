/*
 * Builds NV images and channel packets byte by byte, and runs corblet against a simulated modem
 * inside a phone root. NvPhone lays out the properties and image copies first, then creates the
 * modem; corblet runs only once start() is called. From there exchange() queues packets through
 * Modem::send and reads the answers out of the file of replies, which only grows in its view, so
 * it works from the length it saw before sending.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace corblet_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shifting the value out makes the byte order independent of the host: 0x4E56 gives 56 4E 00 00.
Bytes le32(uint32_t v) {
    Bytes b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
}

// Fewer than four bytes from `at` on throws std::out_of_range, because each byte is read with
// at().
uint32_t get_le32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
    return v;
}

namespace {

// The width of Sum decides whether carries are lost. An odd last byte counts as a word with a zero
// high byte.
template <typename Sum>
Sum word_sum(std::string_view image) {
    Sum sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        Sum w = static_cast<uint8_t>(image[i]);
        if (i + 1 < image.size()) w |= Sum{static_cast<uint8_t>(image[i + 1])} << 8;
        sum += w;
    }
    return sum;
}

}  // namespace

// Two folds suffice for any 32-bit sum: 0xFFFFFFFF becomes 0x1FFFE, then 0xFFFF. The sum itself
// can wrap once an image exceeds 65537 words (131074 bytes), and those carries are gone before the
// folding.
uint16_t checksum32(std::string_view image) {
    uint32_t sum = word_sum<uint32_t>(image);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Differs from checksum32 only when the 32-bit sum would wrap, so a test needs a large image with
// high words to tell the two apart.
uint16_t checksum_full(std::string_view image) {
    uint64_t sum = word_sum<uint64_t>(image);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// The checksum is stored as given, so a caller can build a copy whose header doesn't match its
// image. The four header words take 16 bytes and zeros fill the rest of the 512.
Bytes image_file(std::string_view image, uint32_t checksum) {
    Bytes h = le32(0x4E56) + le32(static_cast<uint32_t>(image.size())) + le32(checksum) + le32(101);
    h.resize(512, '\0');
    return h + Bytes(image);
}

Bytes image_file(std::string_view image) { return image_file(image, checksum32(image)); }

// i * 7 repeats every 256 bytes, so i >> 9 is added to make neighbouring 512-byte blocks differ:
// with seed 0x11, offset 0 holds 0x11 and offset 512 holds 0x12.
Bytes pattern(uint32_t size, uint8_t seed) {
    Bytes b(size, '\0');
    for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + (i >> 9) + seed) & 0xFF);
    return b;
}

// `size` goes into the header unchecked against the payload, which allows packets that claim more
// or less than they carry.
Bytes packet_with_size(uint32_t group, uint32_t sub, uint32_t size, std::string_view payload) {
    return le32(0x524D4E56) + le32(0) + le32(group) + le32(sub) + le32(size) + Bytes(payload);
}

Bytes packet(uint32_t group, uint32_t sub, std::string_view payload) {
    return packet_with_size(group, sub, static_cast<uint32_t>(payload.size()), payload);
}

Bytes head(uint32_t seq, uint32_t partition) {
    return le32(0) + le32(seq) + le32(partition) + le32(0) + le32(0);
}

Bytes body(uint32_t seq, uint32_t first, uint32_t count) {
    return le32(1) + le32(seq) + le32(0) + le32(first) + le32(count);
}

Bytes tail(uint32_t seq) { return le32(2) + le32(seq) + le32(0) + le32(0) + le32(0); }

// The payload size says 1, yet the record is zero-filled to 36 bytes: 20 of header, the result at
// offset 20, then 15 of padding.
Bytes reply(uint32_t group, uint32_t sub, uint8_t result) {
    Bytes r = le32(0x524D4E56) + le32(0) + le32(group) + le32(sub) + le32(1);
    r += static_cast<char>(result);
    r.resize(36, '\0');
    return r;
}

Modem::Modem(const phone::Root& root)
    : root_(root),
      modem_(root, {"--channel", "nv=" + root.host("/dev/nv_w").string() + ",packets"}) {
    // Opened without O_CREAT, so the path must already exist; modem_ is constructed before this
    // body runs.
    tx_ = ::open(root.host("/modem/nv.tx").c_str(), O_WRONLY | O_CLOEXEC);
    if (tx_ < 0) throw std::runtime_error("cannot open the modem's nv.tx");
}

Modem::~Modem() {
    if (tx_ >= 0) ::close(tx_);
}

// Length and packet go out in one write, and a partial write throws as well, since it would leave
// a broken record in the stream.
void Modem::send(std::string_view p) const {
    const Bytes record = le32(static_cast<uint32_t>(p.size())) + Bytes(p);
    if (::write(tx_, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
        throw std::runtime_error("cannot queue a packet");
}

Bytes Modem::received() const { return root_.read_file("/modem/nv.rx").value_or(""); }

bool Modem::wait_received(size_t n, phone::Duration deadline) const {
    return phone::wait_until([&] { return received().size() >= n; }, deadline);
}

// Must agree with the path and prefix properties set in prepare_root. Any partition other than
// kFixId maps to runtimenv.
std::string copy_path(uint32_t partition, bool backup) {
    const std::string base = partition == kFixId ? "fixnv" : "runtimenv";
    return "/dev/block/by-name/w_" + base + (backup ? "2" : "1");
}

void prepare_root(const phone::Root& root, const NvLayout& layout) {
    char hex[16];
    root.set_property("ro.radio.modemtype", "w");
    root.set_property("ro.modem.w.nv", "/dev/nv_w");
    // Sizes are written as hex digits without a prefix: 0x1000 becomes "1000".
    std::snprintf(hex, sizeof hex, "%x", layout.fix_size);
    root.set_property("ro.modem.w.fixnv_size", hex);
    std::snprintf(hex, sizeof hex, "%x", layout.run_size);
    root.set_property("ro.modem.w.runnv_size", hex);
    root.set_property("ro.product.partitionpath", "/dev/block/by-name/");
    root.set_property("persist.modem.w.nvp", "w_");
    fs::create_directories(root.host("/dev/block/by-name"));
    root.write_file("/sys/power/wake_lock", "");
    root.write_file("/sys/power/wake_unlock", "");
}

NvPhone::NvPhone(const NvLayout& l)
    : layout(l), fix(pattern(l.fix_size, 0x11)), run(pattern(l.run_size, 0x22)) {
    prepare_root(root, layout);
    for (bool backup : {false, true}) {
        write_copy(kFixId, backup, image_file(fix));
        write_copy(kRunId, backup, image_file(run));
    }
    modem = std::make_unique<Modem>(root);
}

void NvPhone::write_copy(uint32_t partition, bool backup, std::string_view bytes) const {
    root.write_file(copy_path(partition, backup), bytes);
}

std::optional<Bytes> NvPhone::copy(uint32_t partition, bool backup) const {
    return root.read_file(copy_path(partition, backup));
}

bool NvPhone::start(std::vector<std::string> env, bool wait_open) {
    // Destroys a previous process first; otherwise make_unique would construct the new one while
    // the old still existed.
    corblet.reset();
    phone::Options options;
    options.env = std::move(env);
    corblet = std::make_unique<phone::Process>(
        root, std::vector<std::string>{phone::program("corblet").string()}, options);
    return !wait_open || corblet->wait_line(": channel open").has_value();
}

Bytes NvPhone::exchange(const std::vector<Bytes>& packets) {
    const size_t before = modem->received().size();
    // `before` is taken ahead of the first send, so replies to earlier exchanges are cut off.
    for (const Bytes& p : packets) modem->send(p);
    // Twelve bytes where a sync header is due: always answered with 1.
    const uint32_t group = probe_group_++;
    modem->send(packet(group, 0, Bytes(12, '\0')));
    const Bytes probe = reply(group, 0, 1);
    Bytes got;
    phone::wait_until([&] {
        got = modem->received().substr(before);
        return got.size() >= probe.size() && got.ends_with(probe);
    });
    // On a timeout the marker makes the result differ from any plain run of replies, so a
    // comparison fails visibly.
    if (!got.ends_with(probe)) return got + "<no probe reply>";
    return got.substr(0, got.size() - probe.size());
}

}  // namespace corblet_test
