// What the tests of corblet stand on: a phone root with the NV properties and partitions,
// the simulated modem's NV channel, NV image and packet builders written out here apart
// from the code under test.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/sandbox.hpp"

namespace corblet_test {

using Bytes = std::string;

inline constexpr uint32_t kFixId = 1;
inline constexpr uint32_t kRunId = 2;
inline constexpr uint32_t kSector = 512;

Bytes le32(uint32_t v);
uint32_t get_le32(std::string_view b, size_t at);

// The 16-bit checksum the phone writes: 16-bit little-endian words summed in 32 bits,
// folded twice, complemented; and the ones'-complement sum with every carry kept.
uint16_t checksum32(std::string_view image);
uint16_t checksum_full(std::string_view image);

// One image copy: the 512-byte header and the image.
Bytes image_file(std::string_view image, uint32_t checksum);
Bytes image_file(std::string_view image);
// An image of `size` bytes whose every byte depends on its offset and `seed`.
Bytes pattern(uint32_t size, uint8_t seed);

// NV channel packets and the sync stream inside them.
Bytes packet(uint32_t group, uint32_t sub, std::string_view payload);
Bytes packet_with_size(uint32_t group, uint32_t sub, uint32_t size, std::string_view payload);
Bytes head(uint32_t seq, uint32_t partition);
Bytes body(uint32_t seq, uint32_t first, uint32_t count);
Bytes tail(uint32_t seq);
Bytes reply(uint32_t group, uint32_t sub, uint8_t result);

// The simulated modem with the NV channel linked at /dev/nv_w of the root.
class Modem {
  public:
    explicit Modem(const phone::Root& root);
    ~Modem();
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;
    // Queues one packet; the modem sends it once the phone took the one before.
    void send(std::string_view packet) const;
    // Every reply the phone wrote so far.
    Bytes received() const;
    bool wait_received(size_t n, phone::Duration deadline = phone::Duration(10000)) const;

  private:
    const phone::Root& root_;
    phone::SimulatedModem modem_;
    int tx_ = -1;
};

// A phone root laid out for corblet: modem type "w", the channel /dev/nv_w, images in
// /dev/block/by-name/ with the prefix "w_", the wake lock files.
struct NvLayout {
    uint32_t fix_size = 0x1000;
    uint32_t run_size = 0x2000;
};
void prepare_root(const phone::Root& root, const NvLayout& layout = {});

std::string copy_path(uint32_t partition, bool backup);

// The phone with both copies of both images written from `fix` and `run`, the modem, and
// corblet started (call start()).
class NvPhone {
  public:
    explicit NvPhone(const NvLayout& layout = {});
    void write_copy(uint32_t partition, bool backup, std::string_view bytes) const;
    std::optional<Bytes> copy(uint32_t partition, bool backup) const;
    // Starts corblet and waits until it serves the channel (when `wait_open`).
    bool start(std::vector<std::string> env = {}, bool wait_open = true);
    // Sends the packets, then a probe packet of a group of its own, and waits for the
    // probe's reply: every reply of the packets before it has come by then. Answers the
    // replies to the packets alone.
    Bytes exchange(const std::vector<Bytes>& packets);

    NvLayout layout;
    phone::Root root;
    Bytes fix, run;
    std::unique_ptr<Modem> modem;
    std::unique_ptr<phone::Process> corblet;

  private:
    uint32_t probe_group_ = 0x7000;
};

}  // namespace corblet_test
