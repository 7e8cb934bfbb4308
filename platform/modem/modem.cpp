// The simulated modem: one pseudo-terminal per channel (diagnostic, log, AT...), linked at
// the device name the phone's properties give. Every byte the phone writes to a channel is
// recorded in DIR/NAME.rx; whatever is written into the FIFO DIR/NAME.tx goes out on the
// channel; DIR/NAME.script holds answers: lines "EXPECT<TAB>ANSWER" (escapes: r n t x and
// a doubled backslash): when the bytes received since the last answer contain EXPECT,
// ANSWER is sent.
//
//   modem --dir DIR --channel NAME=LINK[,vmin0][,at=SIM][,packets]... [--at-ttys LINK]...
//         [--quessa DEVDIR] [--cable NAME=LINK]...
//
// at=SIM: an AT channel carrying the commands of SIM (0 = first SIM): every command line
// it receives (ended by CR or LF, empty lines skipped) is appended to DIR/at.record as
// "SIM<TAB>COMMAND" (escapes as in the scripts), one record for every AT channel of the
// modem. --at-ttys LINK makes the five AT ttys LINK0..LINK4 (e.g. /dev/stty_lte): 1 and 4
// carry SIM 0 and SIM 1, 2 the call test (SIM 0), 0 and 3 are only read by the phone.
// --quessa DEVDIR makes the channels of the AT command library (platform/quessa),
// DEVDIR/quessa0 and DEVDIR/quessa1, for SIM 0 and SIM 1.
//
// --cable stands for a serial link to the PC: two pseudo-terminals joined back to back, one
// end linked at LINK for the phone, the other printed ("modem: NAME cable PTS") for a PC
// tool to open.
//
// vmin0: reads on the phone's side return 0 when nothing is waiting (a channel that ends
// a transfer with an empty read). Prints "modem: NAME PTS" per channel and "modem: ready".
//
// packets: a channel whose reads are packets (the NV channel). DIR/NAME.tx then carries
// records of a 4-byte little-endian length and that many bytes; each record goes out in
// one write, and the next only once the phone has read it (or answered), so that every
// read on the phone's side takes exactly one packet.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rule {
    std::string expect;
    std::string answer;
};

struct Channel {
    std::string name;
    std::string link;
    bool vmin0 = false;
    int at_sim = -1;
    std::string at_line;
    bool packets = false;
    std::atomic<uint64_t> reads{0};  // reads of what the phone sent
    int master = -1;
    int slave = -1;
    int rx_file = -1;
    int tx_fifo = -1;
    std::vector<Rule> rules;
    std::mutex write_mu;
};

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        switch (c) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x':
                if (i + 2 < s.size()) {
                    out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                }
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int at_record = -1;
std::mutex at_record_mu;

std::string escape(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

void die(const std::string& what) {
    std::fprintf(stderr, "modem: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void open_channel(Channel& c, const std::string& dir) {
    c.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (c.master < 0 || grantpt(c.master) != 0 || unlockpt(c.master) != 0) die("openpt");
    const char* pts = ptsname(c.master);
    if (pts == nullptr) die("ptsname");
    // Holding the phone's end open keeps the channel up while the phone reopens it.
    c.slave = ::open(pts, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (c.slave < 0) die("open " + std::string(pts));
    termios t;
    tcgetattr(c.slave, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = c.vmin0 ? 0 : 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(c.slave, TCSANOW, &t);
    ::unlink(c.link.c_str());
    if (::symlink(pts, c.link.c_str()) != 0) die("symlink " + c.link);
    const std::string base = dir + "/" + c.name;
    c.rx_file =
        ::open((base + ".rx").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (c.rx_file < 0) die("open " + base + ".rx");
    ::unlink((base + ".tx").c_str());
    if (::mkfifo((base + ".tx").c_str(), 0666) != 0) die("mkfifo " + base + ".tx");
    c.tx_fifo = ::open((base + ".tx").c_str(), O_RDWR | O_CLOEXEC);
    if (c.tx_fifo < 0) die("open " + base + ".tx");
    std::ifstream script(base + ".script");
    std::string line;
    while (std::getline(script, line)) {
        const size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        c.rules.push_back({unescape(line.substr(0, tab)), unescape(line.substr(tab + 1))});
    }
    std::printf("modem: %s %s\n", c.name.c_str(), pts);
}

void record_commands(Channel& c, const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '\r' && p[i] != '\n') {
            if (c.at_line.size() < 65536) c.at_line += p[i];
            continue;
        }
        if (c.at_line.empty()) continue;
        const std::string line = std::to_string(c.at_sim) + "\t" + escape(c.at_line) + "\n";
        c.at_line.clear();
        std::lock_guard lock(at_record_mu);
        write_all(at_record, line.data(), line.size());
    }
}

void receive_loop(Channel* c) {
    std::string pending;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(c->master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            usleep(10000);
            continue;
        }
        write_all(c->rx_file, buf, static_cast<size_t>(n));
        if (c->at_sim >= 0) record_commands(*c, buf, static_cast<size_t>(n));
        c->reads.fetch_add(1);
        if (c->rules.empty()) continue;
        pending.append(buf, static_cast<size_t>(n));
        for (bool again = true; again;) {
            again = false;
            for (const Rule& r : c->rules) {
                const size_t at = pending.find(r.expect);
                if (at == std::string::npos) continue;
                {
                    std::lock_guard lock(c->write_mu);
                    write_all(c->master, r.answer.data(), r.answer.size());
                }
                pending.erase(0, at + r.expect.size());
                again = true;
                break;
            }
        }
        if (pending.size() > (1u << 20)) pending.erase(0, pending.size() - 4096);
    }
}

struct Cable {
    std::string name;
    std::string link;
    int phone_master = -1;
    int pc_master = -1;
};

int open_raw_pty(std::string* name) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("openpt");
    *name = ptsname(master);
    int slave = ::open(name->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) die("open " + *name);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    return master;  // the slave stays open for the life of the program
}

void open_cable(Cable& c) {
    std::string phone_end, pc_end;
    c.phone_master = open_raw_pty(&phone_end);
    c.pc_master = open_raw_pty(&pc_end);
    ::unlink(c.link.c_str());
    if (::symlink(phone_end.c_str(), c.link.c_str()) != 0) die("symlink " + c.link);
    std::printf("modem: %s cable %s\n", c.name.c_str(), pc_end.c_str());
}

void copy_loop(int from, int to) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            usleep(10000);
            continue;
        }
        write_all(to, buf, static_cast<size_t>(n));
    }
}

void send_loop(Channel* c) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(c->tx_fifo, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        std::lock_guard lock(c->write_mu);
        write_all(c->master, buf, static_cast<size_t>(n));
    }
}

bool read_all(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Waits until the phone has taken what is queued on the channel: the queue was seen filled
// and then empty, or the phone answered. A queue never seen filled within the settle time
// was taken at once.
void wait_taken(Channel* c, uint64_t reads_before) {
    using namespace std::chrono;
    // The pty hands written bytes to the phone's side a little later; under load that can take
    // a while, and a packet sent before the last one was seen would merge with it.
    const auto settle = steady_clock::now() + milliseconds(250);
    bool seen = false;
    for (;;) {
        int queued = 0;
        if (::ioctl(c->slave, FIONREAD, &queued) != 0) return;
        if (queued > 0) {
            seen = true;
        } else if (seen || c->reads.load() != reads_before || steady_clock::now() > settle) {
            return;
        }
        usleep(100);
    }
}

void send_packets_loop(Channel* c) {
    std::vector<char> packet;
    for (;;) {
        unsigned char len[4];
        if (!read_all(c->tx_fifo, reinterpret_cast<char*>(len), sizeof len)) continue;
        const uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (uint32_t{len[3]} << 24);
        packet.resize(n);
        if (!read_all(c->tx_fifo, packet.data(), n)) continue;
        const uint64_t before = c->reads.load();
        {
            std::lock_guard lock(c->write_mu);
            write_all(c->master, packet.data(), n);
        }
        wait_taken(c, before);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<std::unique_ptr<Cable>> cables;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--channel" && i + 1 < argc) {
            std::string spec = argv[++i];
            auto c = std::make_unique<Channel>();
            const size_t eq = spec.find('=');
            if (eq == std::string::npos) die("bad channel " + spec);
            c->name = spec.substr(0, eq);
            c->link = spec.substr(eq + 1);
            if (const size_t comma = c->link.find(','); comma != std::string::npos) {
                std::string flags = c->link.substr(comma + 1) + ",";
                c->link.resize(comma);
                for (size_t at = 0, next; (next = flags.find(',', at)) != std::string::npos;
                     at = next + 1) {
                    const std::string flag = flags.substr(at, next - at);
                    if (flag == "vmin0")
                        c->vmin0 = true;
                    else if (flag == "packets")
                        c->packets = true;
                    else if (flag.starts_with("at="))
                        c->at_sim = std::atoi(flag.c_str() + 3);
                    else
                        die("bad channel flag " + flag);
                }
            }
            channels.push_back(std::move(c));
        } else if (a == "--quessa" && i + 1 < argc) {
            const std::string dev = argv[++i];
            for (int sim = 0; sim < 2; ++sim) {
                auto c = std::make_unique<Channel>();
                c->name = "quessa" + std::to_string(sim);
                c->link = dev + "/" + c->name;
                c->at_sim = sim;
                channels.push_back(std::move(c));
            }
        } else if (a == "--at-ttys" && i + 1 < argc) {
            const std::string link = argv[++i];
            const std::string base = link.substr(link.rfind('/') + 1);
            const int sims[] = {-1, 0, 0, -1, 1};
            for (int n = 0; n < 5; ++n) {
                auto c = std::make_unique<Channel>();
                c->name = base + std::to_string(n);
                c->link = link + std::to_string(n);
                c->at_sim = sims[n];
                channels.push_back(std::move(c));
            }
        } else if (a == "--cable" && i + 1 < argc) {
            const std::string spec = argv[++i];
            const size_t eq = spec.find('=');
            if (eq == std::string::npos) die("bad cable " + spec);
            auto c = std::make_unique<Cable>();
            c->name = spec.substr(0, eq);
            c->link = spec.substr(eq + 1);
            cables.push_back(std::move(c));
        } else {
            std::fprintf(stderr,
                         "usage: modem --dir DIR --channel NAME=LINK[,vmin0][,at=SIM][,packets]... "
                         "[--at-ttys LINK]... [--quessa DEVDIR] [--cable NAME=LINK]...\n");
            return 2;
        }
    }
    if (dir.empty() || channels.empty()) {
        std::fprintf(stderr, "usage: modem --dir DIR --channel NAME=LINK[,vmin0]...\n");
        return 2;
    }
    // The modem goes away with whoever started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::mkdir(dir.c_str(), 0755);
    signal(SIGPIPE, SIG_IGN);
    at_record =
        ::open((dir + "/at.record").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (at_record < 0) die("open " + dir + "/at.record");
    for (auto& c : channels) open_channel(*c, dir);
    for (auto& c : cables) {
        open_cable(*c);
        std::thread(copy_loop, c->phone_master, c->pc_master).detach();
        std::thread(copy_loop, c->pc_master, c->phone_master).detach();
    }
    for (auto& c : channels) {
        std::thread(receive_loop, c.get()).detach();
        std::thread(c->packets ? send_packets_loop : send_loop, c.get()).detach();
    }
    std::printf("modem: ready\n");
    std::fflush(stdout);
    for (;;) pause();
}
