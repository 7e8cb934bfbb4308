// The TLS client against openssl servers on loopback: a CA, an intermediate and server
// certificates are made with openssl when the tests start; the client runs in a phone
// root whose trust store ("/system/etc/ca-bundle.crt", "/system/etc/security/cacerts")
// each test lays out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <phone/sandbox.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

// Runs a separate probe program as the TLS client against loopback servers and judges its exit
// status and its "key: value" output. The certificates are made on first use and shared; each test
// has its own root, into which the fixture copies them beside a bundle that trusts only "root". A
// typical test calls serve() for a port, then connect(), which goes through probe() and returns a
// Report. A server takes one connection, so a second connect needs a second serve(). Status 0
// means success, 4 a failed handshake, 2 a client that could not be built.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates missing parent directories first, since an ofstream does not.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before an openssl process reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a host program to its end; true when it exits with status 0.
bool run(const std::vector<std::string>& args) {
    // The pointers lead into the strings of `args`, which outlive the spawn. The const_cast only
    // satisfies the signature: posix_spawnp does not change the arguments. The list must end with
    // a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and error text are dropped, so a failing command shows only through the return value.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Looks the program up in PATH, unlike serve(), which names /usr/bin/openssl inside the phone
    // root.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The test PKI: "root" (in the bundle) signs "inter", which signs the server
// certificates; "other" is a CA the client does not know.
class Pki {
  public:
    fs::path dir;

    Pki() {
        // The process id keeps test programs that run at the same time apart; a directory left by
        // an earlier process with the same id is removed first.
        dir = fs::temp_directory_path() / ("tls_pki." + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // `prompt = no` keeps openssl from asking for the name on a terminal. The [dn] section
        // must be there, but -subj replaces its content for each certificate.
        write_text(dir / "req.cnf",
                   "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nO = Test\n");
        const std::string ca_ext =
            "[ext]\nbasicConstraints = critical,CA:TRUE\n"
            "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n";
        write_text(dir / "ca.ext", ca_ext);
        // `openssl req -x509` takes its extensions from the config file, so the self-signed CAs
        // need the request settings and the [ext] section in one file. signed_by() passes ca.ext
        // on its own through -extfile.
        write_text(dir / "ca.cnf", updater_test::read_file(dir / "req.cnf") + ca_ext);
        // The order matters: a signer's key and certificate must exist before it signs, so "root"
        // and "other" come first and "inter" precedes the leaves. The chain stops at the first
        // failure and leaves ok false. "san" carries a CN that is absent from its alternative
        // names, which lets a test show that the CN is then ignored. "sni" and "client" are signed
        // by "root" directly and so verify without the intermediate.
        ok = self_signed("root", "/O=Test/CN=Test Root") &&
             self_signed("other", "/O=Test/CN=Other Root") &&
             signed_by("inter", "root", "/O=Test/CN=Test Intermediate", "") &&
             leaf("san", "/O=Test/CN=ignored.test", "DNS:good.test,DNS:Mixed.Case.Test.") &&
             leaf("cn", "/O=Test/CN=cn.test", "") && leaf("wild", "/O=Test", "DNS:*.wild.test") &&
             leaf("wild1", "/O=Test", "DNS:*.test") &&
             leaf("ip", "/O=Test", "IP:127.0.0.1,IP:::1,DNS:ip.test") &&
             leaf("ipdns", "/O=Test", "DNS:127.0.0.1") &&
             leaf("ipcn", "/O=Test/CN=127.0.0.1", "") &&
             signed_by("sni", "root", "/O=Test", "DNS:sni.test") &&
             signed_by("stranger", "other", "/O=Test", "DNS:good.test") &&
             signed_by("client", "root", "/O=Test/CN=client", "");
    }
    ~Pki() { fs::remove_all(dir); }

    // Tells whether the whole set was made; SetUp() checks it before a test uses a file.
    bool ok = false;
    std::string pem(const std::string& name) const {
        return updater_test::read_file(dir / (name + ".pem"));
    }
    std::string path(const std::string& file) const { return (dir / file).string(); }

  private:
    // Writes NAME.key, which the request and later the server or client identity use. Elliptic
    // curve keys are quick to make, which matters with one per certificate.
    bool key(const std::string& name) {
        return run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-out", path(name + ".key")});
    }
    // The subject is also the issuer here. The certificate lasts two days, enough for a run since
    // the set is made anew by each test program.
    bool self_signed(const std::string& name, const std::string& subject) {
        return key(name) && run({"openssl", "req", "-x509", "-new", "-key", path(name + ".key"),
                                 "-config", path("ca.cnf"), "-subj", subject, "-days", "2",
                                 "-extensions", "ext", "-out", path(name + ".pem")});
    }
    // A certificate signed by `ca`: a CA itself when `alt_names` is empty and the name is
    // "inter", else a server or client certificate.
    bool signed_by(const std::string& name, const std::string& ca, const std::string& subject,
                   const std::string& alt_names) {
        std::string ext = path(name + ".ext");
        // The name alone selects the CA extensions; `alt_names` is not looked at for "inter".
        // Without CA:TRUE in it, the chains of the leaves would not verify.
        if (name == "inter") {
            ext = path("ca.ext");
        } else {
            std::string text = "[ext]\nbasicConstraints = CA:FALSE\n";
            // With an empty list the extension is left out altogether, not written empty. "cn" and
            // "ipcn" depend on that, because the client falls back to the CN only when there are
            // no alternative names.
            if (!alt_names.empty()) text += "subjectAltName = " + alt_names + "\n";
            write_text(ext, text);
        }
        // Three steps that need each other's output: NAME.key, then the request NAME.csr, then
        // NAME.pem signed by the CA. The serial is raised before use, so "inter" gets 1001 and
        // "san" 1002, and no two certificates of one issuer share a number.
        return key(name) &&
               run({"openssl", "req", "-new", "-key", path(name + ".key"), "-config",
                    path("req.cnf"), "-subj", subject, "-out", path(name + ".csr")}) &&
               run({"openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"),
                    "-CAkey", path(ca + ".key"), "-set_serial", std::to_string(++serial_), "-days",
                    "2", "-extfile", ext, "-extensions", "ext", "-out", path(name + ".pem")});
    }
    bool leaf(const std::string& name, const std::string& subject, const std::string& alt) {
        return signed_by(name, "inter", subject, alt);
    }
    int serial_ = 1000;
};

// The first caller pays for making the certificates. If that fails, later calls return the same
// object with ok still false, so each fixture's SetUp() fails instead of trying again.
const Pki& pki() {
    static Pki* p = new Pki();  // made once for the whole test program
    return *p;
}

std::string verify_text(long code) { return X509_verify_cert_error_string(code); }

// What the probe program reported.
struct Report {
    // Compared directly with a number in the tests: an empty status equals none, so a probe
    // without an exit status fails those checks.
    std::optional<int> status;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::vector<std::string> server;  // what the server printed so far

    // Returns the rest of the first line that starts with the key, a colon and a space: for
    // "received", the line "received: gnip" gives "gnip". An absent key gives "", the same as a
    // key with an empty value; use has() where the difference matters.
    std::string value(std::string_view key) const {  // the text after "key: "
        for (const auto& line : out)
            if (line.starts_with(std::string(key) + ": ")) return line.substr(key.size() + 2);
        return {};
    }
    bool has(std::string_view prefix) const {
        for (const auto& line : out)
            if (line.starts_with(prefix)) return true;
        return false;
    }
    // Joins all three outputs for failure messages, because the cause of a failed handshake may be
    // printed on either side.
    std::string dump() const {
        std::string s;
        for (const auto& l : out) s += "out: " + l + "\n";
        for (const auto& l : err) s += "err: " + l + "\n";
        for (const auto& l : server) s += "server: " + l + "\n";
        return s;
    }
};

class TlsTest : public testing::Test {
  protected:
    phone::Root root;

    void SetUp() override {
        // A fatal failure here keeps the test body from running, so bodies may rely on the files
        // being present.
        ASSERT_TRUE(pki().ok) << "openssl could not make the test certificates";
        fs::create_directories(root.host("/tmp/pki"));
        // The probe and s_server run inside the phone root and cannot use the host's temporary
        // directory, so tests name these files as /tmp/pki/NAME. The private keys are copied too,
        // since servers and client identities need them.
        for (const auto& entry : fs::directory_iterator(pki().dir))
            fs::copy_file(entry.path(), root.host("/tmp/pki") / entry.path().filename());
        // Only "root" is trusted at the start. A certificate from "other" fails until a test adds
        // that CA or turns verification off.
        root.write_file("/system/etc/ca-bundle.crt", pki().pem("root"));
    }

    // Starts `openssl s_server` for one connection with the certificate `cert` (and the
    // intermediate as its chain); returns its port once it accepts.
    int serve(const std::string& cert, std::vector<std::string> extra = {}) {
        // Port 0 lets the kernel choose, so tests running side by side do not collide. `-rev`
        // sends each received line back reversed, which proves that data passed both ways. Options
        // in `extra` come last.
        std::vector<std::string> argv = {"/usr/bin/openssl",
                                         "s_server",
                                         "-accept",
                                         "127.0.0.1:0",
                                         "-naccept",
                                         "1",
                                         "-cert",
                                         "/tmp/pki/" + cert + ".pem",
                                         "-key",
                                         "/tmp/pki/" + cert + ".key",
                                         "-cert_chain",
                                         "/tmp/pki/inter.pem",
                                         "-rev"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // A second call starts the new server before the old process object is destroyed; they can
        // overlap because each has its own port.
        server_ = std::make_unique<phone::Process>(root, argv);
        // Waiting for this line ensures that the socket is listening before the client connects.
        auto line = server_->wait_out_line("ACCEPT");
        if (!line) {
            // ASSERT_ macros cannot be used in a function that returns a value, so the failure is
            // recorded and -1 returned; callers stop on a port that is not above 0.
            ADD_FAILURE() << "s_server did not start";
            for (const auto& l : server_->lines()) ADD_FAILURE() << l;
            return -1;
        }
        return std::stoi(line->substr(line->rfind(':') + 1));
    }

    // `args` starts with the probe's command; the program's path is put in front. The probe gets
    // 20 seconds to exit, and its output is collected after that wait so that the report holds
    // what it printed up to the end.
    Report probe(std::vector<std::string> args, const phone::Options& options = {}) {
        args.insert(args.begin(), phone::program("updater_tls_probe").string());
        phone::Process p(root, args, options);
        Report r;
        r.status = p.wait_exit(20s);
        r.out = p.out_lines();
        r.err = p.lines();
        // Tests that only build a client or use FixedHelloServer have no s_server. Where there is
        // one it may still be running, so its lines are a snapshot.
        if (server_) {
            for (const auto& l : server_->out_lines()) r.server.push_back(l);
            for (const auto& l : server_->lines()) r.server.push_back(l);
        }
        return r;
    }

    Report connect(const std::string& host, int port, std::vector<std::string> flags = {}) {
        std::vector<std::string> args = {"connect", host, std::to_string(port)};
        args.insert(args.end(), flags.begin(), flags.end());
        return probe(args);
    }

    // Declared after `root` so that it is destroyed first: the server's process object goes while
    // the root it runs in still exists.
    std::unique_ptr<phone::Process> server_;
};

// ---- host names and trust, one server per case ----

struct ConnectCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* label;
    const char* cert;  // the server's certificate
    const char* host;  // the name the client connects under
    std::vector<std::string> flags;
    long verify;  // 0: the handshake succeeds; else the verify result it fails with
};
// Without this overload googletest would print the parameter as raw bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.label; }

class Connect : public TlsTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(Connect, VerifiesServer) {
    const auto& c = GetParam();
    const int port = serve(c.cert);
    ASSERT_GT(port, 0);
    auto flags = c.flags;
    // Data is sent only when the handshake should succeed; "ping" must return as "gnip".
    if (c.verify == 0) flags.insert(flags.end(), {"--send", "ping"});
    const Report r = connect(c.host, port, flags);
    if (c.verify == 0) {
        EXPECT_EQ(r.status, 0) << r.dump();
        EXPECT_TRUE(r.has("connected ")) << r.dump();
        EXPECT_EQ(r.value("received"), "gnip") << r.dump();  // s_server -rev reverses lines
        return;
    }
    EXPECT_EQ(r.status, 4) << r.dump();
    EXPECT_EQ(r.value("kind"), "Ssl") << r.dump();
    EXPECT_EQ(r.value("verify"), std::to_string(c.verify)) << r.dump();
    EXPECT_EQ(r.value("description"), "an OpenSSL error");
    // The text must end with the reason for the expected verify result in parentheses. It is
    // looked up through OpenSSL, so the test does not repeat its wording.
    const std::string display = r.value("handshake failed");
    EXPECT_TRUE(display.ends_with(" (" + verify_text(c.verify) + ")")) << display;
    EXPECT_NE(display.find("certificate verify failed"), std::string::npos) << display;
    EXPECT_TRUE(r.value("debug").starts_with("Ssl(")) << r.dump();
}

const std::vector<std::string> kNone;

// A wrong name is expected as 50 and an unknown issuer as 20. A wildcard stands for exactly one
// label: *.wild.test takes a.wild.test, but neither a.b.wild.test nor wild.test, and *.test takes
// nothing because too little follows the star. An address matches an IP entry, or the CN when
// there are no alternative names, but never a DNS entry with the same text. The
// accept_invalid_certs row has both a wrong name and an unknown CA, so it shows that the flag
// lifts both checks.
INSTANTIATE_TEST_SUITE_P(
    Hosts, Connect,
    testing::Values(
        ConnectCase{"san_through_intermediate", "san", "good.test", kNone, 0},
        ConnectCase{"san_case_and_trailing_dot", "san", "MIXED.case.test", kNone, 0},
        ConnectCase{"host_with_trailing_dot", "san", "good.test.", kNone, 0},
        ConnectCase{"cn_ignored_when_san", "san", "ignored.test", kNone, 50},
        ConnectCase{"wrong_host", "san", "other.test", kNone, 50},
        ConnectCase{"host_only_in_cn", "cn", "cn.test", kNone, 0},
        ConnectCase{"cn_wrong_host", "cn", "other.test", kNone, 50},
        ConnectCase{"wildcard_one_label", "wild", "a.wild.test", kNone, 0},
        ConnectCase{"wildcard_two_labels", "wild", "a.b.wild.test", kNone, 50},
        ConnectCase{"wildcard_no_label", "wild", "wild.test", kNone, 50},
        ConnectCase{"wildcard_single_dot", "wild1", "a.test", kNone, 50},
        ConnectCase{"ipv4_entry", "ip", "127.0.0.1", kNone, 0},
        ConnectCase{"ipv6_entry", "ip", "::1", kNone, 0},
        ConnectCase{"dns_name_beside_ip_entries", "ip", "ip.test", kNone, 0},
        ConnectCase{"ip_host_never_dns_pattern", "ipdns", "127.0.0.1", kNone, 50},
        ConnectCase{"ip_in_cn", "ipcn", "127.0.0.1", kNone, 0},
        ConnectCase{"unknown_ca", "stranger", "good.test", kNone, 20},
        ConnectCase{
            "accept_invalid_hostnames", "san", "other.test", {"--accept-invalid-hostnames"}, 0},
        ConnectCase{
            "accept_invalid_certs", "stranger", "other.test", {"--accept-invalid-certs"}, 0},
        ConnectCase{"extra_root_certificate",
                    "stranger",
                    "good.test",
                    {"--root", "/tmp/pki/other.pem"},
                    0}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- server name indication ----

TEST_F(TlsTest, SendsHostAsServerName) {
    // The server presents sni.test only to a client that names it, else good.test.
    const std::vector<std::string> sni = {"-servername",      "sni.test", "-cert2",
                                          "/tmp/pki/sni.pem", "-key2",    "/tmp/pki/sni.key"};
    // The server holds two certificates and chooses by the name in the ClientHello, so success
    // here depends on that name being sent.
    int port = serve("san", sni);
    ASSERT_GT(port, 0);
    Report r = connect("sni.test", port, {"--send", "abc"});
    EXPECT_EQ(r.status, 0) << r.dump();
    EXPECT_EQ(r.value("received"), "cba") << r.dump();

    port = serve("san", sni);
    ASSERT_GT(port, 0);
    // The control: without the name the server presents "san", which does not cover sni.test, and
    // the client must refuse it.
    r = connect("sni.test", port, {"--no-sni"});
    EXPECT_EQ(r.status, 4) << r.dump();
    EXPECT_EQ(r.value("verify"), "50") << r.dump();
}

// ---- a non-blocking stream ----

TEST_F(TlsTest, NonBlockingStreamPausesAndResumesHandshake) {
    const int port = serve("san");
    ASSERT_GT(port, 0);
    const Report r = connect("good.test", port, {"--nonblocking", "--send", "later"});
    EXPECT_EQ(r.status, 0) << r.dump();
    // The leading "0" turns a missing value into 0 instead of an exception from stoi, so the check
    // fails with the dump; "3" becomes "03", still 3. At least one pause proves that the handshake
    // really was interrupted.
    EXPECT_GE(std::stoi("0" + r.value("pauses")), 1) << r.dump();
    EXPECT_EQ(r.value("received"), "retal") << r.dump();
}

// ---- protocol versions ----

TEST_F(TlsTest, OffersTls13WithoutMaximum) {
    int port = serve("san", {"-tls1_3"});
    ASSERT_GT(port, 0);
    Report r = connect("good.test", port);
    EXPECT_EQ(r.status, 0) << r.dump();
    EXPECT_TRUE(r.has("connected TLSv1.3 ")) << r.dump();

    port = serve("san", {"-tls1_3"});
    ASSERT_GT(port, 0);
    // The same server with the client capped below it: no version is shared, so the handshake must
    // fail.
    r = connect("good.test", port, {"--max", "tls1.2"});
    EXPECT_EQ(r.status, 4) << r.dump();
    EXPECT_EQ(r.value("kind"), "Ssl") << r.dump();
}

// Both ends are held to one version, so success cannot come from negotiating another.
TEST_F(TlsTest, SpeaksTls12) {
    const int port = serve("san", {"-tls1_2"});
    ASSERT_GT(port, 0);
    const Report r = connect("good.test", port, {"--min", "tls1.2", "--max", "tls1.2"});
    EXPECT_EQ(r.status, 0) << r.dump();
    EXPECT_TRUE(r.has("connected TLSv1.2 ")) << r.dump();
}

// The server's level 0 is needed for it to offer TLS 1.0 at all; otherwise its own refusal could
// make the test pass without the client's setting playing a part.
TEST_F(TlsTest, KeepsSecurityLevelAgainstTls10Server) {
    // The server would speak TLS 1.0; the client's security level stays OpenSSL's.
    const int port = serve("san", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_GT(port, 0);
    const Report r = connect("good.test", port);
    EXPECT_EQ(r.status, 4) << r.dump();
    EXPECT_EQ(r.value("kind"), "Ssl") << r.dump();
}

// A server that answers a ClientHello with one fixed ServerHello (this machine's openssl
// can no longer act as an SSLv3 or RC4 server); version 0: it hangs up instead.
class FixedHelloServer {
  public:
    // The port is set only after bind, listen and getsockname succeed; on failure it stays -1 and
    // no thread starts. The record is built before the thread starts, so the thread can read it
    // without a lock.
    FixedHelloServer(uint16_t version, uint16_t cipher) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        if (version != 0) make_record(version, cipher);
        thread_ = std::thread([this] { serve(); });
    }
    // On Linux, shutting down a listening socket makes a blocked accept() return, so the join does
    // not hang when no client came. The descriptor is closed only after the join because the
    // thread uses it.
    ~FixedHelloServer() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port = -1;
    // Atomic because the server thread sets it while the test thread reads it.
    std::atomic<bool> answered{false};

  private:
    void make_record(uint16_t version, uint16_t cipher) {
        // A handshake message of type 2 whose body is 38 bytes: version 2, random 32, session id
        // length 1, cipher 2, compression 1. With the 4-byte header that makes 42.
        std::vector<unsigned char> hello = {
            0x02, 0, 0, 38, uint8_t(version >> 8), uint8_t(version)};
        hello.resize(hello.size() + 32, 0x42);  // random
        hello.insert(hello.end(), {0, uint8_t(cipher >> 8), uint8_t(cipher), 0});
        // The record header gives the message length, 42, in two bytes with the high one fixed at
        // 0, so this layout holds only while the message stays under 256 bytes. The whole record
        // is 47 bytes.
        record_ = {0x16, uint8_t(version >> 8), uint8_t(version), 0, uint8_t(hello.size())};
        record_.insert(record_.end(), hello.begin(), hello.end());
    }
    void serve() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        unsigned char buf[4096];
        if (::read(c, buf, sizeof buf) > 0 && buf[0] == 0x16) {  // a handshake record
            // For version 0 the record is empty: a write of 0 bytes returns 0, which equals its
            // size, so `answered` becomes true there as well. It then means that a ClientHello
            // arrived.
            answered =
                ::write(c, record_.data(), record_.size()) == static_cast<ssize_t>(record_.size());
            // Reads until the client closes. Closing with unread data could reset the connection
            // before the client has read the reply. An empty record skips this, so the client
            // meets the end of the stream at once.
            while (!record_.empty() && ::read(c, buf, sizeof buf) > 0) {
            }
        }
        ::close(c);
    }
    int fd_ = -1;
    std::vector<unsigned char> record_;
    std::thread thread_;
};

// One scripted reply and a piece of the error text it must cause.
struct LegacyCase {
    const char* label;
    uint16_t version;
    uint16_t cipher;
    const char* reason;  // in the failure's display text
};
void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.label; }

class LegacyServer : public TlsTest, public testing::WithParamInterface<LegacyCase> {};

// The verify result must be 0: the handshake breaks at the ServerHello or before it, ahead of any
// certificate. `answered` guards against a client that fails before it has sent its hello.
TEST_P(LegacyServer, HandshakeFailsWithSsl) {
    FixedHelloServer server(GetParam().version, GetParam().cipher);
    ASSERT_GT(server.port, 0);
    const Report r = connect("good.test", server.port);
    EXPECT_TRUE(server.answered);
    EXPECT_EQ(r.status, 4) << r.dump();
    EXPECT_EQ(r.value("kind"), "Ssl") << r.dump();
    EXPECT_EQ(r.value("verify"), "0") << r.dump();
    EXPECT_NE(r.value("handshake failed").find(GetParam().reason), std::string::npos) << r.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Offers, LegacyServer,
    testing::Values(
        LegacyCase{"sslv3_only", 0x0300, 0x002F, "unsupported protocol"},       // AES128-SHA, SSLv3
        LegacyCase{"rc4_only", 0x0303, 0x0005, "unknown cipher returned"},      // RC4-SHA, TLS 1.2
        LegacyCase{"rc4_md5_only", 0x0301, 0x0004, "unknown cipher returned"},  // RC4-MD5
        LegacyCase{"hangs_up_after_client_hello", 0, 0, "unexpected end of file"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the trust store ----

struct BundleCase {
    const char* label;
    const char* content;  // nullptr: no bundle file
};
void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.label; }

class Bundle : public TlsTest, public testing::WithParamInterface<BundleCase> {};

// A missing, empty or unreadable bundle must each stop the client from being built. The fixture's
// good bundle is removed first, so the "missing" row really has none.
TEST_P(Bundle, RequiredForEveryBuild) {
    fs::remove(root.host("/system/etc/ca-bundle.crt"));
    if (GetParam().content != nullptr)
        root.write_file("/system/etc/ca-bundle.crt", GetParam().content);
    // The system roots alone do not make up for it.
    root.write_file("/system/etc/security/cacerts/root.0", pki().pem("root"));
    const Report r = probe({"build"});
    EXPECT_EQ(r.status, 2) << r.dump();
    EXPECT_EQ(r.value("kind"), "Normal") << r.dump();
    EXPECT_EQ(r.value("description"), "An OpenSSL error stack");
    EXPECT_TRUE(r.value("build failed").starts_with("error:")) << r.dump();
    EXPECT_TRUE(r.value("debug").starts_with("Normal(ErrorStack([Error {")) << r.dump();
}

INSTANTIATE_TEST_SUITE_P(Broken, Bundle,
                         testing::Values(BundleCase{"missing", nullptr}, BundleCase{"empty", ""},
                                         BundleCase{"not_pem", "this is no certificate\n"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The fixture makes no cacerts directory, so this is the case of a valid bundle alone. Its absence
// must not even be logged.
TEST_F(TlsTest, BuildsWithoutSystemRootDirectory) {
    const Report r = probe({"build"});
    EXPECT_EQ(r.status, 0) << r.dump();
    EXPECT_TRUE(r.has("built"));
    for (const auto& line : r.err)
        EXPECT_EQ(line.find("load_android_root_certs"), std::string::npos);
}

TEST_F(TlsTest, SystemRootDirectoryIsTrusted) {
    // The bundle knows only the test root; the directory adds the other CA, among entries
    // that are skipped without a word.
    root.write_file("/system/etc/security/cacerts/a1b2c3d4.0", pki().pem("other"));
    // Four kinds of unusable entry follow: an empty file, a cut-off certificate, a private key and
    // a directory. None may stop the loading or be logged.
    root.write_file("/system/etc/security/cacerts/empty.0", "");
    root.write_file("/system/etc/security/cacerts/junk.0", "-----BEGIN CERTIFICATE-----\nxx\n");
    root.write_file("/system/etc/security/cacerts/key.0",
                    updater_test::read_file(pki().dir / "other.key"));
    fs::create_directories(root.host("/system/etc/security/cacerts/subdir.0"));
    // "stranger" is signed by "other", so the handshake succeeds only if the directory's
    // certificate was loaded in addition to the bundle's.
    const int port = serve("stranger");
    ASSERT_GT(port, 0);
    const Report r = connect("good.test", port);
    EXPECT_EQ(r.status, 0) << r.dump();
    for (const auto& line : r.err)
        EXPECT_EQ(line.find("load_android_root_certs"), std::string::npos) << line;
}

// "root" is already in the store from the bundle, so its second copy is reported; "other" is new
// and adds no line. Hence exactly one message for two files, and the build still succeeds.
TEST_F(TlsTest, DuplicateSystemRootIsLoggedOnce) {
    root.write_file("/system/etc/security/cacerts/5ed36f99.0", pki().pem("root"));
    root.write_file("/system/etc/security/cacerts/a1b2c3d4.0", pki().pem("other"));
    const Report r = probe({"build"});
    EXPECT_EQ(r.status, 0) << r.dump();
    size_t count = 0;
    for (const auto& line : r.err) {
        if (line.starts_with("D/vantrel::imp: load_android_root_certs error: ")) {
            ++count;
            EXPECT_NE(line.find("cert already in hash table"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(count, 1u) << r.dump();
}

// ---- client identity ----

TEST_F(TlsTest, PresentsIdentityWhenAsked) {
    // The capital -Verify makes a client certificate mandatory. TLS 1.2 is set because there the
    // server checks it within the handshake; under TLS 1.3 the client finishes first and would
    // learn of the refusal only on a later read.
    const std::vector<std::string> require = {"-tls1_2", "-Verify", "1", "-CAfile",
                                              "/tmp/pki/root.pem"};
    int port = serve("san", require);
    ASSERT_GT(port, 0);
    Report r =
        connect("good.test", port,
                {"--identity", "/tmp/pki/client.pem", "/tmp/pki/client.key", "--send", "id"});
    EXPECT_EQ(r.status, 0) << r.dump();
    EXPECT_EQ(r.value("received"), "di") << r.dump();

    port = serve("san", require);
    ASSERT_GT(port, 0);
    // The same server without an identity, which shows that the first connection succeeded because
    // of the certificate it presented.
    r = connect("good.test", port);
    EXPECT_EQ(r.status, 4) << r.dump();
    EXPECT_EQ(r.value("kind"), "Ssl") << r.dump();
}

// ---- the certificate-location probe ----

TEST_F(TlsTest, ProbeSetsUnsetVariablesOnly) {
    root.write_file("/etc/ssl/cert.pem", pki().pem("root"));
    fs::create_directories(root.host("/etc/ssl/certs"));
    Report r = probe({"env"});
    EXPECT_TRUE(r.has("SSL_CERT_FILE=/etc/ssl/cert.pem")) << r.dump();
    EXPECT_TRUE(r.has("SSL_CERT_DIR=/etc/ssl/certs")) << r.dump();

    phone::Options options;
    // The test creates no such file, so a preset value must be kept as it is without checking the
    // path, while the other variable is still filled in.
    options.env = {"SSL_CERT_FILE=/data/mine.pem"};
    r = probe({"env"}, options);
    EXPECT_TRUE(r.has("SSL_CERT_FILE=/data/mine.pem")) << r.dump();
    EXPECT_TRUE(r.has("SSL_CERT_DIR=/etc/ssl/certs")) << r.dump();
}

// The fixture writes only the bundle under /system/etc, which must not count as one of the probed
// locations.
TEST_F(TlsTest, ProbeSetsNothingWhenNothingFound) {
    const Report r = probe({"env"});
    EXPECT_TRUE(r.has("SSL_CERT_FILE=(unset)")) << r.dump();
    EXPECT_TRUE(r.has("SSL_CERT_DIR=(unset)")) << r.dump();
}

// Both locations exist, as in the first probe test, so the variables can stay unset only because
// the probe was left out and building a client does not run it by itself.
TEST_F(TlsTest, BuildLeavesEnvironmentAlone) {
    root.write_file("/etc/ssl/cert.pem", pki().pem("root"));
    fs::create_directories(root.host("/etc/ssl/certs"));
    const Report r = probe({"build", "--no-probe"});
    EXPECT_EQ(r.status, 0) << r.dump();
    EXPECT_TRUE(r.has("SSL_CERT_FILE=(unset)")) << r.dump();
    EXPECT_TRUE(r.has("SSL_CERT_DIR=(unset)")) << r.dump();
}

}  // namespace
