// The daemon against a fake update server on loopback: the check call, the query calls
// over what it stored, and the periodic check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "daemon_fixture.hpp"
#include "faults/faults.hpp"
#include "update_server.hpp"

using namespace updater_test;
using namespace std::chrono_literals;

namespace {

// The build passes DATA_DIR as a macro. Its "phone" subdirectory is what the fixture below builds
// each test's Phone from.
const std::filesystem::path kData = DATA_DIR;

// Builds the smallest description the tests need. A TOML table runs to the next header, so once
// deps is given, any text appended to the result lands in [dependencies]; callers that append
// top-level keys such as files or service therefore leave deps empty. The sizes 10 and 20 come
// back in the status reply and in the disk space sums.
std::string description(const std::string& name, const std::string& version,
                        const std::string& deps = "") {
    return "name = \"" + name + "\"\nversion = \"" + version +
           "\"\ndownload_size = 10\ndisk_size = 20\n" +
           (deps.empty() ? "" : "[dependencies]\n" + deps);
}

// Base of the fixtures here. SetUp() fills the phone's root and starts the fake server on it, and
// start() then runs the daemon against that server. The server takes its answers from files under
// /data/server, so a test steers it between two calls by rewriting them through serve() and
// control(), with no restart.
class UpdateServer : public ::testing::Test {
  protected:
    // Read by SetUp() and base(). Both run after construction, so a derived fixture's override is
    // already in effect there; a call from the constructor would still see this version.
    virtual bool https() const { return false; }
    void SetUp() override {
        // A trust store for the HTTP client's build.
        const auto etc = phone.root.host("/system/etc");
        // A self-signed certificate serves as the whole trust store. -nodes leaves the key without
        // a passphrase, so nothing prompts. The output is discarded, which leaves the exit status
        // as the one sign of failure; the fatal assertion on it keeps the test body from running.
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=updater-test -days 2 -keyout " +
            (etc / "test-ca.key").string() + " -out " + (etc / "ca-bundle.crt").string() +
            " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        install_fake_server(phone.root);
        // The names cover the ways through a check: clock is plain, root depends on clock,
        // "bad/name" holds a slash and broken has a description that is not TOML. Two of the four
        // are expected in the available set, which is where the "2 packages" in the log lines
        // comes from.
        serve(
            "packages.toml",
            "clock = \"1.2.0\"\nroot = \"1.1.0\"\n\"bad/name\" = \"1.0.0\"\nbroken = \"1.0.0\"\n");
        serve("clock-1.2.0.toml", description("clock", "1.2.0"));
        serve("root-1.1.0.toml", description("root", "1.1.0", "clock = \"^1.0\"\n"));
        serve("broken-1.0.0.toml", "this is = = not toml");
        // The inner quotes are part of the tag: an HTTP entity tag is a quoted string, so the JSON
        // has to carry "v1" with its quotes.
        control(R"({"etag": "\"v1\""})");
        std::vector<std::string> argv{"/usr/bin/python3", "/data/fake_server.py", "/data/server"};
        if (https()) {
            // A CA made here signs the server's certificate for 127.0.0.1; the phone trusts the CA.
            ASSERT_TRUE(make_server_certificate(phone.root));
            argv.push_back("/system/etc/server.crt");
            argv.push_back("/system/etc/server.key");
        }
        // The files above are in place before the server starts. The port is known only once the
        // server listens, so base() gives a usable URL only after SetUp() has got past this point.
        server = std::make_unique<phone::Process>(phone.root, argv);
        auto listening = listening_port(*server);
        ASSERT_TRUE(listening);
        port = *listening;
    }
    void serve(const std::string& file, const std::string& text) {
        phone.root.write_file("/data/server/updates/" + file, text);
    }
    // An archive of (name, content) entries, made with the host's python; each content goes
    // through a file, so that it may be larger than one command-line argument.
    void serve_zip(const std::string& file,
                   const std::vector<std::pair<std::string, std::string>>& entries) {
        // The script is one single-quoted shell word, with real newlines because Python does not
        // allow a for after a semicolon. Its arguments are the archive's path, then name and
        // content file in pairs: with two entries sys.argv has 6 items and range(2, 6, 2) visits 2
        // and 4. Entry names are put in single quotes as they are, so they must not contain one.
        // Entries are stored in the order given.
        std::string cmd =
            "python3 -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], \"w\", "
            "zipfile.ZIP_DEFLATED)\n"
            "for i in range(2, len(sys.argv), 2): z.writestr(sys.argv[i], open(sys.argv[i + 1], "
            "\"rb\").read())\n"
            "z.close()' " +
            phone.root.host("/data/server/updates/" + file).string();
        // The content files are numbered from 0 in each call, so a later call overwrites them.
        // That does no harm, because std::system returns after the script has closed the archive.
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string content = "/data/zip-content/" + std::to_string(i);
            phone.root.write_file(content, entries[i].second);
            cmd += " '" + entries[i].first + "' " + phone.root.host(content).string();
        }
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // Replaces the whole control file. A key left out is gone, so a test that wants to keep the
    // tag while it drops a failure has to write the etag again.
    void control(const std::string& json) {
        phone.root.write_file("/data/server/control.json", json);
    }
    std::string base() const {
        return std::string(https() ? "https" : "http") + "://127.0.0.1:" + port + "/updates";
    }
    // Takes keys by value and sets base_url itself, so a caller's own base_url would be lost. The
    // value carries its quotes because it is written as a TOML string. A second call restarts the
    // daemon and points `daemon` at the new process, whose output later waits and counts read. The
    // assertion returns from this function alone; a test that must stop with it wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    void start(std::map<std::string, std::string> keys = default_config()) {
        keys["base_url"] = "\"" + base() + "\"";
        phone.write_config(keys);
        daemon = &phone.start_serving();
        ASSERT_TRUE(phone.ready);
    }
    // Counts the server's log lines for one exact path: the space after the path stops a longer
    // path with the same beginning from matching. Failed and redirected answers leave a request
    // line like any other, so they may count too.
    size_t requests(const std::string& path) {
        size_t n = 0;
        for (const auto& l : server->out_lines()) n += l.starts_with("GET " + path + " ");
        return n;
    }
    // Returns the next frame on the connection, whatever it is, so it fits only where no other
    // frame is pending. For update_package the next frame may be a verify_zip request instead of
    // the reply. A timeout gives "(no reply)", which makes a comparison fail with a readable text.
    std::string call(Client& c, const std::string& request) {
        c.send(request);
        return c.receive(30s).value_or("(no reply)");
    }
    // Accepts the archive of a verify_zip request: answers success with its id and path.
    void accept(Client& c, const std::string& request) {
        // Cuts exactly ten characters after the 5 of "id":, which works because the daemon numbers
        // its own requests downwards from the top of the 32-bit range, such as 4294967294. A
        // shorter id would drag the following comma along.
        const std::string id = request.substr(request.find(R"("id":)") + 5, 10);
        // Skips the 8 characters of the key and the opening quote, then takes all up to the next
        // quote. The path must not contain an escaped quote.
        const auto p = request.find(R"("path":")") + 8;
        const std::string path = request.substr(p, request.find('"', p) - p);
        ASSERT_TRUE(c.send(R"({"name":"verify_zip","id":)" + id + R"(,"data":{"path":")" + path +
                           R"(","success":true}})"));
    }

    // Declared before the server, because members are destroyed in reverse order: the server
    // process goes first and the root it runs in after it.
    Phone phone{{kData / "phone"}};
    std::unique_ptr<phone::Process> server;
    std::string port;
    // Owned by the phone; null until start() has run.
    phone::Process* daemon = nullptr;
};

}  // namespace

TEST_F(UpdateServer, CheckStoresValidDescriptionsAndAnUnchangedListIsFetchedOnce) {
    start();
    auto c = phone.connect();
    EXPECT_EQ(call(*c, R"({"name":"check","id":1,"data":{}})"),
              R"({"name":"check","id":1,"data":{}})");
    EXPECT_EQ(phone.root.read_file("/data/updater/available/clock-1.2.0.toml"),
              description("clock", "1.2.0"));
    EXPECT_TRUE(
        std::filesystem::exists(phone.root.host("/data/updater/available/root-1.1.0.toml")));
    EXPECT_FALSE(
        std::filesystem::exists(phone.root.host("/data/updater/available/broken-1.0.0.toml")));
    // A check gets the same empty reply whether its downloads worked or not, so the log lines and
    // the stored files are what show its outcome.
    EXPECT_TRUE(daemon->wait_line("I/updater::update_driver: Downloading package list from " +
                                  base() + "/packages.toml"));
    EXPECT_TRUE(
        daemon->wait_line("E/updater::update_driver: Failed to parse package meta data from " +
                          base() + "/broken-1.0.0.toml : |this is = = not toml|"));
    EXPECT_TRUE(
        daemon->wait_line("I/updater::update_driver: Updated available set with 2 packages"));
    EXPECT_TRUE(
        daemon->wait_line("I/updater::update_driver: 3 packages installed, 2 available : Mutex { "
                          "data: UpdateAvailableSet }"));
    // Polled, because the server is a process of its own and its line can reach the test after the
    // daemon's reply.
    EXPECT_TRUE(phone::wait_until([&] { return requests("/updates/clock-1.2.0.toml") == 1; }));
    EXPECT_EQ(requests("/updates/bad"), 0u);
    for (const auto& l : server->out_lines()) {
        if (l.starts_with("GET ")) {
            EXPECT_NE(l.find("accept-encoding=gzip user-agent=updater/"), std::string::npos) << l;
        }
    }

    // The server still has the tag v1, so the second check asks for the list, learns that it is
    // unchanged and stops there. The list's count goes to 2 while the description's stays at 1.
    EXPECT_EQ(call(*c, R"({"name":"check","id":2,"data":{}})"),
              R"({"name":"check","id":2,"data":{}})");
    EXPECT_TRUE(
        daemon->wait_line("E/updater::update_driver: Failed to download package list: Unchanged"));
    EXPECT_TRUE(phone::wait_until([&] { return requests("/updates/packages.toml") == 2; }));
    EXPECT_EQ(requests("/updates/clock-1.2.0.toml"), 1u);
}

// A description that failed keeps the list's tag from being stored: the next check
// fetches the list's descriptions again although the tag is unchanged.
TEST_F(UpdateServer, AFailedDescriptionIsFetchedAgainUnderTheSameTag) {
    // Only the clock's description fails. The list itself arrives with its tag, so a daemon that
    // stored the tag at that point would take the next list as unchanged and never get the
    // description.
    control(R"({"etag": "\"v1\"", "status": {"/updates/clock-1.2.0.toml": 503}})");
    start();
    auto c = phone.connect();
    call(*c, R"({"name":"check","id":1,"data":{}})");
    EXPECT_FALSE(
        std::filesystem::exists(phone.root.host("/data/updater/available/clock-1.2.0.toml")));
    control(R"({"etag": "\"v1\""})");
    call(*c, R"({"name":"check","id":2,"data":{}})");
    // One request that got the 503 and one from the second check. A count of 1 would mean that the
    // tag had been stored in spite of the failure.
    EXPECT_EQ(requests("/updates/clock-1.2.0.toml"), 2u);
    EXPECT_EQ(phone.root.read_file("/data/updater/available/clock-1.2.0.toml"),
              description("clock", "1.2.0"));
    // Now that every description is stored, the same tag means unchanged.
    call(*c, R"({"name":"check","id":3,"data":{}})");
    EXPECT_TRUE(
        daemon->wait_line("E/updater::update_driver: Failed to download package list: Unchanged"));
    EXPECT_EQ(requests("/updates/clock-1.2.0.toml"), 2u);
}

// The stored descriptions through the fault-injection seam, which watches the available set.
class DescriptionStore : public UpdateServer {
  protected:
    // The seam is set up through the daemon's environment, so the options must be filled in before
    // start(). They stay set for later starts in the same test. fail names a call and the error it
    // gets, as in "write:ENOSPC". The paths are those the daemon sees; the test reads the record
    // through root.host().
    void start_with_seam(const std::string& fail = "") {
        faults::Request request;
        request.watch = "/data/updater/available";
        request.record = "/data/faults.log";
        request.fail = fail;
        phone.options.env = faults::environment(request);
        start();
    }
    // The position of `line` in the seam's record (its size when absent).
    size_t at(const std::string& line) {
        // Reads the record anew and finds the first match. An absent line gives the record's size,
        // a position behind each line that is there, so a plain comparison of positions also
        // catches a missing call.
        const auto r = faults::record(phone.root.host("/data/faults.log"));
        return static_cast<size_t>(std::find(r.begin(), r.end(), line) - r.begin());
    }
    const std::string kStored = "/data/updater/available/clock-1.2.0.toml";
    // The temporary file lies in the directory of its target, so the rename stays within one file
    // system and replaces the stored file in one step.
    const std::string kTemp = "/data/updater/available/.clock-1.2.0.toml.part";
};

// The order matters on a loss of power. A rename that reaches the disk before the file's data
// could leave the final name on an empty or partial file, and without the sync of the directory
// the rename itself could be lost.
TEST_F(DescriptionStore, EachDescriptionIsSyncedBeforeItsRenameAndTheDirectoryAfter) {
    ASSERT_NO_FATAL_FAILURE(start_with_seam());
    auto c = phone.connect();
    call(*c, R"({"name":"check","id":1,"data":{}})");
    const size_t end = faults::record(phone.root.host("/data/faults.log")).size();
    const size_t written = at("write " + kTemp);
    const size_t synced = at("fsync " + kTemp);
    const size_t renamed = at("rename " + kTemp + " " + kStored);
    // This one bound covers all three calls. Together with written < synced < renamed below it, a
    // write or fsync missing from the record would sit at `end` and break the chain.
    ASSERT_LT(renamed, end);
    EXPECT_LT(written, synced);
    EXPECT_LT(synced, renamed);
    // The directory is synced after the rename.
    const auto r = faults::record(phone.root.host("/data/faults.log"));
    // The search starts at the rename because the directory may have been synced earlier for
    // another description. at() would return that first sync and say nothing about this one.
    EXPECT_NE(std::find(r.begin() + static_cast<std::ptrdiff_t>(renamed), r.end(),
                        "fsync /data/updater/available"),
              r.end());
}

TEST_F(DescriptionStore, AFailedWriteLeavesTheStoredDescriptionWhole) {
    // The first run goes without the seam and stores a good description. The client is closed at
    // the end of the block, before the daemon is started again.
    ASSERT_NO_FATAL_FAILURE(start());
    {
        auto c = phone.connect();
        call(*c, R"({"name":"check","id":1,"data":{}})");
    }
    const auto before = phone.root.read_file(kStored);
    // Pins `before` to a known text. Without it the last comparison would also hold if the file
    // were missing both times.
    ASSERT_EQ(before, description("clock", "1.2.0"));
    // A new text under a new tag, and a disk that is full.
    serve("clock-1.2.0.toml", description("clock", "1.2.0") + "description = \"newer\"\n");
    // The tag has to change along with the text; under the old one the list could count as
    // unchanged and the failing write would never be reached.
    control(R"({"etag": "\"v2\""})");
    ASSERT_NO_FATAL_FAILURE(start_with_seam("write:ENOSPC"));
    auto c = phone.connect();
    call(*c, R"({"name":"check","id":2,"data":{}})");
    EXPECT_TRUE(daemon->wait_line("E/updater::package_list: Failed to write file " + kStored +
                                  ": No space left on device (os error 28)"));
    EXPECT_EQ(phone.root.read_file(kStored), before);
    EXPECT_FALSE(std::filesystem::exists(phone.root.host(kTemp)));
}

// Whole replies are compared, so the order of the keys counts as well: they come sorted by name,
// with "error" before "name" and "success" before "version".
TEST_F(UpdateServer, QueryCallsAnswerByteExact) {
    start();
    auto c = phone.connect();
    call(*c, R"({"name":"check","id":1,"data":{}})");
    // can_update looks in the available set and finds clock 1.2.0, so ">=1.0" matches and ">=2.0"
    // gives VersionMismatch. package_match looks in the installed set and finds 1.0.0.
    // package_info does not use the version it is sent. In status, the sizes 20 and 10 under "to"
    // are those written by description().
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name":"can_update","id":2,"data":{"name":"clock","version":">=1.0"}})",
         R"({"name":"can_update","id":2,"data":{"name":"clock","success":true,"version":"1.2.0"}})"},
        {R"({"name":"can_update","id":3,"data":{"name":"clock","version":">=2.0"}})",
         R"({"name":"can_update","id":3,"data":{"error":"VersionMismatch","name":"clock","success":false}})"},
        {R"({"name":"package_match","id":4,"data":{"name":"clock","version":"^1.0"}})",
         R"({"name":"package_match","id":4,"data":{"name":"clock","success":true,"version":"1.0.0"}})"},
        {R"({"name":"package_match","id":5,"data":{"name":"ghost","version":"*"}})",
         R"({"name":"package_match","id":5,"data":{"error":"NoPackage","name":"ghost","success":false}})"},
        {R"({"name":"package_info","id":6,"data":{"name":"radio","version":"ignored"}})",
         R"({"name":"package_info","id":6,"data":{"name":"radio","success":true,"version":"2.1.0"}})"},
        {R"({"name":"package_info","id":7,"data":{"name":"ghost"}})",
         R"({"name":"package_info","id":7,"data":{"error":"NoPackage","name":"ghost","success":false}})"},
        {R"({"name":"status","id":8,"data":{}})",
         R"({"name":"status","id":8,"data":{"operations":[)"
         R"({"Update":{"from":{"description":null,"disk_size":200,"download_size":100,"name":"clock","version":"1.0.0"},)"
         R"("to":{"description":null,"disk_size":20,"download_size":10,"name":"clock","version":"1.2.0"}}},)"
         R"({"Update":{"from":{"description":null,"disk_size":200,"download_size":100,"name":"root","version":"1.0.0"},)"
         R"("to":{"description":null,"disk_size":20,"download_size":10,"name":"root","version":"1.1.0"}}}],"status":"Idle"}})"},
    };
    for (const auto& [request, reply] : cases) EXPECT_EQ(call(*c, request), reply) << request;
    // "hello" is not a version requirement. The text of the error is left open and only what
    // stands before and after it is compared, so the wording of the version parser can change
    // without breaking the test.
    const std::string bad =
        call(*c, R"({"name":"can_update","id":9,"data":{"name":"clock","version":"hello"}})");
    EXPECT_TRUE(bad.starts_with(R"({"name":"can_update","id":9,"data":{"error":")")) << bad;
    EXPECT_TRUE(bad.ends_with(R"(","name":"clock","success":false}})")) << bad;
    EXPECT_TRUE(daemon->wait_line("E/updater::calls: can_update failed: "));
}

// Ten redirects are followed and the eleventh is refused. The first check runs at the limit for
// the list and below it for a description, with gzip bodies, and the stored file must still equal
// the plain text.
TEST_F(UpdateServer, GzipThroughRedirectsAtTheLimitAndOneOverFails) {
    control(
        R"({"gzip": true, "redirects": {"/updates/packages.toml": 10, "/updates/clock-1.2.0.toml": 3}})");
    start();
    auto c = phone.connect();
    call(*c, R"({"name":"check","id":1,"data":{}})");
    EXPECT_EQ(phone.root.read_file("/data/updater/available/clock-1.2.0.toml"),
              description("clock", "1.2.0"));
    // Now the list itself is one redirect over the limit, so the check ends before any description
    // is asked for.
    control(R"({"gzip": true, "redirects": {"/updates/packages.toml": 11}})");
    call(*c, R"({"name":"check","id":2,"data":{}})");
    auto line =
        daemon->wait_line("E/updater::update_driver: Failed to download package list: Request(");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("too many redirects"), std::string::npos) << *line;
}

TEST_F(UpdateServer, UnreachableServerStillRepliesToCheck) {
    auto keys = default_config();
    // Killed after SetUp() has learned the port, so the configured URL is well formed but nothing
    // listens there any more. The daemon must log the failure and still answer the client.
    server->kill();
    start(keys);
    auto c = phone.connect();
    EXPECT_EQ(call(*c, R"({"name":"check","id":1,"data":{}})"),
              R"({"name":"check","id":1,"data":{}})");
    EXPECT_TRUE(
        daemon->wait_line("E/updater::update_driver: Failed to download package list: Request("));
}

// Takes the automatic update through all its stages: no route at first, then a wlan0 route, the
// check, the download of both archives, their verification by the connected client and the final
// reply.
TEST_F(UpdateServer, PeriodicCheckWaitsForARouteAndKeepsAccepting) {
    auto keys = default_config();
    keys["update_interval"] = "1";
    keys["reconnect_interval"] = "0";
    keys["auto_update"] = "true";
    serve_zip("clock-1.2.0.zip", {{"bin/clock", "clock-1.2.0"}});
    serve_zip("root-1.1.0.zip", {{"root.txt", "root-1.1.0"}});
    std::filesystem::remove(phone.root.host("/data/routes"));  // "ip" fails: no route table
    start(keys);
    auto c = phone.connect();
    // While the tick waits for a route, clients are served.
    EXPECT_EQ(call(*c, R"({"name":"ping_pong","id":1,"data":{"what":1}})"),
              R"({"name":"ping_pong","id":1,"data":{"what":1}})");
    // Read while there is still no route. The ping has just been answered, so the daemon was
    // running and serving and had not begun a check.
    EXPECT_EQ(daemon->count_lines("Checking updates"), 0u);
    phone.set_routes("default dev wlan0 scope link\n");
    ASSERT_TRUE(daemon->wait_line("I/updater_daemon: Checking updates"));
    // A client is connected: the automatic update of "root" asks it to verify both
    // archives, applies them and replies on its connection.
    for (const char* stem : {"clock-1.2.0", "root-1.1.0"}) {
        auto request = c->receive(30s);
        ASSERT_TRUE(request);
        const std::string path = std::string("/data/local/tmp/updater/") + stem + ".zip";
        EXPECT_NE(request->find(R"("path":")" + path + "\""), std::string::npos) << *request;
        ASSERT_NO_FATAL_FAILURE(accept(*c, *request));
    }
    // The automatic call has no request from a client whose id it could repeat, so its reply
    // carries 4294967295, or 0xFFFFFFFF. The ids of verify_zip requests start one below that.
    EXPECT_EQ(c->receive(30s),
              R"({"name":"update_package","id":4294967295,"data":{"name":"root","success":true}})");
    EXPECT_EQ(phone.root.read_file("/data/root/root.txt"), "root-1.1.0");
    EXPECT_TRUE(
        std::filesystem::exists(phone.root.host("/data/updater/installed/root-1.1.0.toml")));
    EXPECT_EQ(daemon->count_lines("Unexpected message: update_package"), 0u);
}

// The first half has a wlan0 route but no client, so the update is refused for want of a
// connection. In the second half the route leads over rmnet_data0: the ticks go on, but the update
// is no longer tried.
TEST_F(UpdateServer, PeriodicCheckWithoutClientOrOffWifi) {
    auto keys = default_config();
    keys["update_interval"] = "1";
    keys["auto_update"] = "true";
    phone.set_routes("default dev wlan0 scope link\n");
    start(keys);
    ASSERT_TRUE(daemon->wait_line(
        "E/updater::update_driver: Can't check updates without a connection to the web runtime"));
    EXPECT_GE(daemon->count_lines("E/updater::update_driver: standalone_update_package 0"), 1u);
    phone.set_routes("default dev rmnet_data0 scope link\n");
    // Counted after the route has changed. A tick that had already read the old route may still
    // log one more line, which is why the final bound is before + 1.
    const size_t before = daemon->count_lines("standalone_update_package 0");
    const size_t checks = daemon->count_lines("Checking updates");
    // Waiting for two further ticks makes sure that the daemon has gone on checking since the
    // change; otherwise a stalled timer would also keep the count of updates low.
    ASSERT_TRUE(phone::wait_until(
        [&] { return daemon->count_lines("Checking updates") >= checks + 2; }, 15s));
    EXPECT_LE(daemon->count_lines("standalone_update_package 0"), before + 1);
}

// The override of https() is enough to move the base fixture to TLS: SetUp() makes the server's
// certificate and hands it to the server, and base() gives an https URL.
class SecureUpdateServer : public UpdateServer {
  protected:
    bool https() const override { return true; }
    // A check whose list download fails on the server's certificate.
    void check_fails_on_the_certificate(Client& c) {
        // The reply to the check is ignored, as it does not tell success from failure. The log
        // line is searched for "certificate" only, so that the exact words of the TLS library do
        // not matter.
        call(c, R"({"name":"check","id":1,"data":{}})");
        auto line = daemon->wait_line(
            "E/updater::update_driver: Failed to download package list: Request(");
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("certificate"), std::string::npos) << *line;
    }
};

// The same limit of ten redirects as over plain HTTP, with each hop made over TLS.
TEST_F(SecureUpdateServer, GzipThroughRedirectsAtTheLimit) {
    control(R"({"gzip": true, "etag": "\"v1\"", "redirects": {"/updates/packages.toml": 10}})");
    start();
    auto c = phone.connect();
    EXPECT_EQ(call(*c, R"({"name":"check","id":1,"data":{}})"),
              R"({"name":"check","id":1,"data":{}})");
    EXPECT_TRUE(
        daemon->wait_line("I/updater::update_driver: Updated available set with 2 packages"));
    EXPECT_EQ(phone.root.read_file("/data/updater/available/clock-1.2.0.toml"),
              description("clock", "1.2.0"));
}

// Clients share one TLS context while the trust store stays as it was; a root added to
// the store is trusted by the next client.
TEST_F(SecureUpdateServer, ARootAddedToTheStoreIsTrustedByTheNextClient) {
    // Kept in memory because the openssl command below overwrites the bundle with an unrelated
    // certificate. The bundle stays readable and well formed, so the HTTP client can be built and
    // the failure comes from the handshake.
    const std::string signing_ca = *phone.root.read_file("/system/etc/ca-bundle.crt");
    const auto etc = phone.root.host("/system/etc");
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=other -days 2 "
                           "-keyout " +
                           (etc / "other.key").string() + " -out " +
                           (etc / "ca-bundle.crt").string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
    start();
    auto c = phone.connect();
    ASSERT_NO_FATAL_FAILURE(check_fails_on_the_certificate(*c));
    // The daemon goes on running and the bundle still holds only the other certificate, so the
    // second check can succeed only if its client reads the store again and finds this file.
    phone.root.write_file("/system/etc/security/cacerts/signing.0", signing_ca);
    call(*c, R"({"name":"check","id":2,"data":{}})");
    EXPECT_TRUE(
        daemon->wait_line("I/updater::update_driver: Updated available set with 2 packages"));
}

// Two failures at different stages. First the client connects and rejects the name; then, with the
// bundle gone, it cannot be built at all, although an earlier check in the same process had built
// one.
TEST_F(SecureUpdateServer, WrongHostAndMissingBundleFailTheDownload) {
    auto keys = default_config();
    // A name the server's certificate does not carry.
    phone.root.write_file("/system/etc/hosts", "127.0.0.1 localhost\n");
    // localhost resolves to the server's own address through the hosts file, so the connection
    // succeeds and only the name is wrong. start() would put its own base_url here, so its steps
    // are written out instead.
    keys["base_url"] = "\"https://localhost:" + port + "/updates\"";
    phone.write_config(keys);
    daemon = &phone.start_serving();
    ASSERT_TRUE(phone.ready);
    auto c = phone.connect();
    ASSERT_NO_FATAL_FAILURE(check_fails_on_the_certificate(*c));
    std::filesystem::remove(phone.root.host("/system/etc/ca-bundle.crt"));
    call(*c, R"({"name":"check","id":2,"data":{}})");
    ASSERT_TRUE(daemon->wait_line("Request(error building the HTTP client: "));
}

// update_package against the fake server: the installed set is written before the start,
// the test client answers each verify_zip request.
class PackageUpdate : public UpdateServer {
  protected:
    // The base must run first. It creates the server's directory of files and serves a plain
    // clock-1.2.0.toml, which the one below replaces with a description that has files and a
    // service.
    void SetUp() override {
        UpdateServer::SetUp();
        install("root-1.0.0.toml", description("root", "1.0.0", "clock = \"^1.0\"\n"));
        install("clock-1.0.0.toml", clock_description("1.0.0", "\"bin/clock\""));
        // The content names the version, so a test can tell from this one file which clock is in
        // place.
        phone.root.write_file("/data/root/bin/clock", "clock-1.0.0");
        serve("clock-1.2.0.toml", clock_description("1.2.0", "\"bin/clock\", \"etc/clock.conf\""));
        serve_zip("clock-1.2.0.zip", {{"bin/clock", "clock-1.2.0"}, {"etc/clock.conf", "tick"}});
        serve_zip("root-1.1.0.zip", {{"root.txt", "root-1.1.0"}});
    }
    // The files and the service are appended as top-level keys, which works because description()
    // is called without dependencies here. The service is what makes an update call the stop and
    // start tools, whose calls show up in /data/misc/init.log.
    static std::string clock_description(const std::string& version, const std::string& files) {
        return description("clock", version) + "files = [" + files + "]\nservice = \"clock\"\n";
    }
    void install(const std::string& file, const std::string& text) {
        phone.root.write_file("/data/updater/installed/" + file, text);
    }
    std::string archive(const std::string& stem) {
        return "/data/local/tmp/updater/" + stem + ".zip";
    }
    // Checks, asks for the update of "root" and expects the verify_zip requests
    // for these archives, in order, with ids counting down.
    void request_update(Client& c, const std::vector<std::string>& stems) {
        EXPECT_EQ(call(c, R"({"name":"check","id":1,"data":{}})"),
                  R"({"name":"check","id":1,"data":{}})");
        ASSERT_TRUE(c.send(R"({"name":"update_package","id":7,"data":{"name":"root"}})"));
        // The first request has id 4294967294 and the second 4294967293. Tests answer with the
        // same values written as 0xFFFFFFFE and 0xFFFFFFFD.
        uint32_t id = 0xFFFFFFFE;
        for (const auto& stem : stems) {
            EXPECT_EQ(c.receive(30s), R"({"name":"verify_zip","id":)" + std::to_string(id--) +
                                          R"(,"data":{"cert":"test","path":")" + archive(stem) +
                                          R"("}})");
        }
    }
    // Unlike accept(), takes the id and the verdict from the test, so answers can be refused or
    // sent in another order than the requests.
    void answer(Client& c, uint32_t id, const std::string& stem, bool success) {
        ASSERT_TRUE(c.send(R"({"name":"verify_zip","id":)" + std::to_string(id) +
                           R"(,"data":{"path":")" + archive(stem) + R"(","success":)" +
                           (success ? "true" : "false") + "}}"));
    }
    // Polled, since the archives are deleted when the call is released, which may be after its
    // reply has arrived. The directory itself has to remain: is_empty throws for a path that does
    // not exist.
    bool downloads_gone() {
        return phone::wait_until(
            [&] { return std::filesystem::is_empty(phone.root.host("/data/local/tmp/updater")); });
    }
    std::vector<std::string> installed_files() {
        std::vector<std::string> out;
        for (const auto& e :
             std::filesystem::directory_iterator(phone.root.host("/data/updater/installed")))
            out.push_back(e.path().filename().string());
        // directory_iterator gives no particular order; sorted names can be compared with a fixed
        // list.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string served(const std::string& file) {
        return *phone.root.read_file("/data/server/updates/" + file);
    }
};

TEST_F(PackageUpdate, AcceptedArchivesAreAppliedAndAPingWaitsForTheReply) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto c = phone.connect();
    ASSERT_NO_FATAL_FAILURE(request_update(*c, {"clock-1.2.0", "root-1.1.0"}));
    // Sent while the update waits for its answers. It must stay queued, and its reply must come
    // after that of the update.
    ASSERT_TRUE(c->send(R"({"name":"ping_pong","id":8,"data":{"what":3}})"));
    answer(*c, 0xFFFFFFFE, "clock-1.2.0", true);
    // One of two archives is accepted at this point. A frame here would mean that the update had
    // gone ahead on the first answer, or that the ping had overtaken it.
    EXPECT_FALSE(c->receive(300ms)) << "no reply before the last answer";
    answer(*c, 0xFFFFFFFD, "root-1.1.0", true);
    EXPECT_EQ(c->receive(30s),
              R"({"name":"update_package","id":7,"data":{"name":"root","success":true}})");
    EXPECT_EQ(c->receive(), R"({"name":"ping_pong","id":8,"data":{"what":3}})");

    EXPECT_EQ(phone.root.read_file("/data/root/bin/clock"), "clock-1.2.0");
    EXPECT_EQ(phone.root.read_file("/data/root/etc/clock.conf"), "tick");
    EXPECT_EQ(phone.root.read_file("/data/root/root.txt"), "root-1.1.0");
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.2.0.toml", "root-1.1.0.toml"}));
    // The installed description is byte for byte the one the server sent, not one written anew
    // from its parsed values.
    EXPECT_EQ(phone.root.read_file("/data/updater/installed/clock-1.2.0.toml"),
              served("clock-1.2.0.toml"));
    EXPECT_EQ(phone.root.read_file("/data/updater/installed/root-1.1.0.toml"),
              served("root-1.1.0.toml"));
    // The removal of the old version and the install each stop the service.
    EXPECT_EQ(phone.root.read_file("/data/misc/init.log"), "stop clock\nstop clock\nstart clock\n");
    EXPECT_TRUE(downloads_gone());
    EXPECT_EQ(
        call(*c, R"({"name":"package_list","id":9,"data":{}})"),
        R"({"name":"package_list","id":9,"data":{"packages":[["clock","1.2.0"],["root","1.1.0"]]}})");
}

TEST_F(PackageUpdate, ARejectedArchiveChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto c = phone.connect();
    ASSERT_NO_FATAL_FAILURE(request_update(*c, {"clock-1.2.0", "root-1.1.0"}));
    // The answers come in reverse order, with the refusal first. The acceptance that follows must
    // not turn the result into a success.
    answer(*c, 0xFFFFFFFD, "root-1.1.0", false);
    answer(*c, 0xFFFFFFFE, "clock-1.2.0", true);
    EXPECT_EQ(
        c->receive(30s),
        R"({"name":"update_package","id":7,"data":{"error":"INVALID_SIGNATURE","name":"root","success":false}})");
    EXPECT_TRUE(downloads_gone());
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.0.0.toml", "root-1.0.0.toml"}));
    EXPECT_EQ(phone.root.read_file("/data/root/bin/clock"), "clock-1.0.0");
    EXPECT_FALSE(std::filesystem::exists(phone.root.host("/data/root/root.txt")));
    // The log of the stop and start tools does not exist, so the service was not touched: the
    // verdicts are all in before anything is changed.
    EXPECT_FALSE(std::filesystem::exists(phone.root.host("/data/misc/init.log")));
}

TEST_F(PackageUpdate, AMissingArchiveFailsWithItsUrlAndDeletesTheEarlierDownload) {
    // The archives are fetched in the order of the plan, so clock's download and its verify_zip
    // request have already happened when root's fails. That is why one request is expected and not
    // two.
    std::filesystem::remove(phone.root.host("/data/server/updates/root-1.1.0.zip"));
    ASSERT_NO_FATAL_FAILURE(start());
    auto c = phone.connect();
    ASSERT_NO_FATAL_FAILURE(request_update(*c, {"clock-1.2.0"}));
    const std::string url = base() + "/root-1.1.0.zip";
    EXPECT_EQ(c->receive(30s),
              R"j({"name":"update_package","id":7,"data":{"error":"DownloadFailure(\")j" + url +
                  R"j(\")","name":"root","success":false}})j");
    EXPECT_TRUE(daemon->wait_line("E/updater::calls: Downloading " + url + " -> " +
                                  archive("root-1.1.0") + " failed: "));
    EXPECT_TRUE(daemon->wait_line("E/updater::calls: update_package failed: DownloadFailure("));
    // The call's downloads go when the call is released, after its reply.
    EXPECT_TRUE(downloads_gone());
    // The request sent before the failure has no call any more.
    answer(*c, 0xFFFFFFFE, "clock-1.2.0", true);
    EXPECT_TRUE(daemon->wait_line("Unexpected message: verify_zip"));
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.0.0.toml", "root-1.0.0.toml"}));
}

TEST_F(PackageUpdate, ADescriptionNamingAnotherVersionIsNotApplied) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto c = phone.connect();
    call(*c, R"({"name":"check","id":1,"data":{}})");
    // Between the check and the update the server's description changes its version.
    serve("clock-1.2.0.toml", clock_description("1.3.0", "\"bin/clock\""));
    EXPECT_EQ(
        call(*c, R"({"name":"update_package","id":7,"data":{"name":"root"}})"),
        R"j({"name":"update_package","id":7,"data":{"error":"Other(\"DescriptionMismatch clock-1.2.0\")","name":"root","success":false}})j");
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.0.0.toml", "root-1.0.0.toml"}));
    // The description checked before stays in the available set.
    EXPECT_EQ(phone.root.read_file("/data/updater/available/clock-1.2.0.toml"),
              clock_description("1.2.0", "\"bin/clock\", \"etc/clock.conf\""));
    // Asks the running daemon as well as the disk: the mismatched text must not have replaced the
    // entry it holds in memory.
    EXPECT_EQ(
        call(*c, R"({"name":"can_update","id":8,"data":{"name":"clock","version":"=1.2.0"}})"),
        R"({"name":"can_update","id":8,"data":{"name":"clock","success":true,"version":"1.2.0"}})");
    EXPECT_TRUE(downloads_gone());
}

TEST_F(PackageUpdate, AnUpdateOfTheUpdaterEndsTheProcessWithoutAReply) {
    // Replaces the installed root from SetUp() so that it depends on updater too. The new list and
    // the new root description do the same on the server's side, and the plan grows to three
    // archives.
    install("root-1.0.0.toml",
            description("root", "1.0.0", "clock = \"^1.0\"\nupdater = \"^1.0\"\n"));
    install("updater-1.0.0.toml", description("updater", "1.0.0") + "service = \"updater\"\n");
    serve("packages.toml", "clock = \"1.2.0\"\nroot = \"1.1.0\"\nupdater = \"1.1.0\"\n");
    serve("root-1.1.0.toml",
          description("root", "1.1.0", "clock = \"^1.0\"\nupdater = \"^1.0\"\n"));
    serve("updater-1.1.0.toml", description("updater", "1.1.0") + "service = \"updater\"\n");
    serve_zip("updater-1.1.0.zip", {{"bin/updater.new", "updater-1.1.0"}});
    ASSERT_NO_FATAL_FAILURE(start());
    auto c = phone.connect();
    call(*c, R"({"name":"check","id":1,"data":{}})");
    ASSERT_TRUE(c->send(R"({"name":"update_package","id":7,"data":{"name":"root"}})"));
    std::vector<std::string> asked;
    // All three requests are collected before the first answer. No order is assumed here, as
    // accept() reads the id and path of each.
    for (int i = 0; i < 3; ++i) {
        auto request = c->receive(30s);
        ASSERT_TRUE(request);
        asked.push_back(*request);
    }
    for (const auto& request : asked) ASSERT_NO_FATAL_FAILURE(accept(*c, request));
    // The process ends by itself with status 0 after it has applied the update, and the client's
    // connection closes without a reply.
    EXPECT_EQ(daemon->wait_exit(30s), 0);
    EXPECT_FALSE(c->receive(1s));
    // Read once without polling: the process has already ended, so nothing can delete the archives
    // later.
    EXPECT_TRUE(std::filesystem::is_empty(phone.root.host("/data/local/tmp/updater")));
    EXPECT_EQ(phone.root.read_file("/data/root/bin/updater.new"), "updater-1.1.0");
    EXPECT_EQ(phone.root.read_file("/data/updater/installed/updater-1.1.0.toml"),
              served("updater-1.1.0.toml"));
    // The log has the calls for clock and none for updater, though its description names a service
    // too. The daemon does not stop itself through the tool; it exits.
    EXPECT_EQ(phone.root.read_file("/data/misc/init.log").value_or(""),
              "stop clock\nstop clock\nstart clock\n");
}

// The temporary directory on a file system of exactly 1 MiB; the plan needs the clock
// archive's download size plus the root archive's 10 bytes (no package grows).
struct SpaceCase {
    std::string label;
    uint64_t clock_download;
    bool enough;
};
// GoogleTest finds this by argument-dependent lookup and prints the label where it would otherwise
// dump the bytes of the struct.
void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.label; }
class DiskSpace : public PackageUpdate, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(DiskSpace, TheNeedIsComparedWithTheFreeSpaceOfTheTemporaryDirectory) {
    constexpr uint64_t kSize = 1 << 20;
    phone.options.tmpfs = {{"/data/local/tmp", kSize}};
    // The size under test is the one declared in the description. The archive really served is
    // tiny, so a refusal shows that the plan's figures are compared before anything is downloaded.
    serve("clock-1.2.0.toml", "name = \"clock\"\nversion = \"1.2.0\"\ndownload_size = " +
                                  std::to_string(GetParam().clock_download) + "\ndisk_size = 20\n");
    ASSERT_NO_FATAL_FAILURE(start());
    auto c = phone.connect();
    call(*c, R"({"name":"check","id":1,"data":{}})");
    const std::string reply =
        call(*c, R"({"name":"update_package","id":7,"data":{"name":"root"}})");
    const std::string need = std::to_string(GetParam().clock_download + 10);
    // With enough space the first frame is the request to verify clock's archive, which means that
    // its download has taken place. The test ends there and leaves the update unanswered.
    if (GetParam().enough) {
        EXPECT_EQ(reply, R"({"name":"verify_zip","id":4294967294,"data":{"cert":"test","path":")" +
                             archive("clock-1.2.0") + R"("}})");
        EXPECT_EQ(daemon->count_lines("Insufficient storage"), 0u);
    } else {
        EXPECT_EQ(
            reply,
            R"({"name":"update_package","id":7,"data":{"error":"InsufficientDiskSpace","name":"root","success":false}})");
        EXPECT_TRUE(
            daemon->wait_line("E/updater::calls: Insufficient storage to download updates: need " +
                              need + " but only have " + std::to_string(kSize)));
        EXPECT_TRUE(
            daemon->wait_line("E/updater::calls: update_package failed: InsufficientDiskSpace"));
    }
}

// The file system has 1048576 bytes. Exact declares 1048566, and with root's 10 the need is
// 1048576, which still fits. OneByteShort declares 1048567 and needs 1048577. The pair fixes the
// comparison: a need equal to the free space is accepted.
INSTANTIATE_TEST_SUITE_P(Boundary, DiskSpace,
                         ::testing::Values(SpaceCase{"Exact", (1 << 20) - 10, true},
                                           SpaceCase{"OneByteShort", (1 << 20) - 9, false}),
                         [](const auto& info) { return info.param.label; });

// The root on a file system of 1 MiB: the new clock (2 MiB of content) does not fit, so
// the update stops before the old version is removed.
TEST_F(PackageUpdate, AnUpdateThatDoesNotFitUnderTheRootKeepsTheOldVersion) {
    phone.options.tmpfs = {{"/data/root", 1 << 20}};
    // 2097152 equal bytes compress to a small archive and the description still declares small
    // sizes, so neither the plan nor the download objects. The shortage is found from the
    // archive's content when it is to be installed.
    serve_zip("clock-1.2.0.zip", {{"bin/clock", std::string(2 << 20, 'c')}});
    ASSERT_NO_FATAL_FAILURE(start());
    auto c = phone.connect();
    ASSERT_NO_FATAL_FAILURE(request_update(*c, {"clock-1.2.0", "root-1.1.0"}));
    answer(*c, 0xFFFFFFFE, "clock-1.2.0", true);
    answer(*c, 0xFFFFFFFD, "root-1.1.0", true);
    EXPECT_EQ(
        c->receive(30s),
        R"({"name":"update_package","id":7,"data":{"error":"ApplyError","name":"root","success":false}})");
    // The need is the exact size of the content, 2097152. The free amount is left open.
    EXPECT_TRUE(daemon->wait_line(
        "E/updater::operation: Insufficient space under /data/root to install clock-1.2.0: need " +
        std::to_string(2 << 20) + " but only have "));
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.0.0.toml", "root-1.0.0.toml"}));
    EXPECT_FALSE(std::filesystem::exists(phone.root.host("/data/misc/init.log")))
        << "the clock service was never stopped";
}

// An asker that closes while two answers are pending ends the call with one completion:
// of two requests queued behind it, only the first runs until it is answered.
TEST_F(PackageUpdate, AnAskerThatClosesWithTwoAnswersPendingCompletesOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto other = phone.connect();
    {
        auto c = phone.connect();
        ASSERT_NO_FATAL_FAILURE(request_update(*c, {"clock-1.2.0", "root-1.1.0"}));
        ASSERT_TRUE(
            other->send(R"({"name":"test_verify_zip","id":2,"data":{"path":"/data/a.zip"}})"));
        ASSERT_TRUE(
            other->send(R"({"name":"test_verify_zip","id":3,"data":{"path":"/data/b.zip"}})"));
        // Both requests must have reached the daemon before the asker closes. The block's end then
        // closes it while the two answers are still missing.
        ASSERT_TRUE(daemon->wait_line("/data/b.zip"));
    }
    const auto first = other->receive(30s);
    ASSERT_TRUE(first);
    EXPECT_NE(first->find(R"("path":"/data/a.zip")"), std::string::npos) << *first;
    // Had each missing answer completed the call once more, the second queued request would have
    // been started too and its verify_zip would arrive here.
    EXPECT_FALSE(other->receive(500ms)) << "the second request waits for the first";
    ASSERT_NO_FATAL_FAILURE(accept(*other, *first));
    EXPECT_EQ(other->receive(30s),
              R"({"name":"test_verify_zip","id":2,"data":{"path":"/data/a.zip","success":true}})");
    const auto second = other->receive(30s);
    ASSERT_TRUE(second);
    EXPECT_NE(second->find(R"("path":"/data/b.zip")"), std::string::npos) << *second;
    EXPECT_TRUE(downloads_gone());
}

TEST_F(PackageUpdate, AnAskerThatClosesEndsTheCallAndTheNextRequestRuns) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto other = phone.connect();
    {
        auto c = phone.connect();
        ASSERT_NO_FATAL_FAILURE(request_update(*c, {"clock-1.2.0", "root-1.1.0"}));
        ASSERT_TRUE(other->send(R"({"name":"ping_pong","id":2,"data":{"what":5}})"));
        // One answer is in and one is missing when the connection closes. The accepted archive
        // must not be installed on its own.
        answer(*c, 0xFFFFFFFE, "clock-1.2.0", true);
    }
    EXPECT_EQ(other->receive(30s), R"({"name":"ping_pong","id":2,"data":{"what":5}})");
    EXPECT_TRUE(downloads_gone());
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.0.0.toml", "root-1.0.0.toml"}));
}

// A request that waits for answers over a connection that has already closed ends at
// once: nothing is downloaded or applied, and the next request of another client runs.
TEST_F(PackageUpdate, AnUpdateQueuedBehindACallOfAClosedAskerEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    {
        auto c = phone.connect();
        EXPECT_EQ(call(*c, R"({"name":"check","id":1,"data":{}})"),
                  R"({"name":"check","id":1,"data":{}})");
        ASSERT_TRUE(c->send(R"({"name":"test_verify_zip","id":2,"data":{"path":"/data/a.zip"}})"));
        // Receiving this request shows that the first call is under way, so the update_package
        // sent next is queued behind it.
        ASSERT_TRUE(c->receive(30s));  // its verify_zip request: the call waits
        ASSERT_TRUE(c->send(R"({"name":"update_package","id":3,"data":{"name":"root"}})"));
        // Waits until the daemon has read the frame. If the connection closed earlier, the request
        // might never be queued and the test would not reach its case.
        ASSERT_TRUE(daemon->wait_line("New Frame: {\"name\":\"update_package\""));
    }
    // #3 is the id the client gave its request.
    ASSERT_TRUE(daemon->wait_line(
        "E/updater::calls: update_package #3 not run: the client's connection closed"));
    auto other = phone.connect();
    EXPECT_EQ(call(*other, R"({"name":"ping_pong","id":4,"data":{"what":4}})"),
              R"({"name":"ping_pong","id":4,"data":{"what":4}})");
    // Checked after another client's ping has been answered, so the listener is past the queued
    // update and no download of it can still follow.
    EXPECT_EQ(requests("/updates/clock-1.2.0.zip"), 0u);
    EXPECT_TRUE(downloads_gone());
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.0.0.toml", "root-1.0.0.toml"}));
}

// The automatic update goes to the connection remembered last only while it is open.
TEST_F(PackageUpdate, TheAutomaticUpdateSkipsAClosedRememberedConnection) {
    auto keys = default_config();
    keys["update_interval"] = "1";
    keys["auto_update"] = "true";
    phone.set_routes("default dev wlan0 scope link\n");
    ASSERT_NO_FATAL_FAILURE(start(keys));
    const std::string no_client =
        "E/updater::update_driver: Can't check updates without a connection to the web runtime";
    {
        auto gone = phone.connect();
        // The daemon has to have taken the connection before it closes, or there would be no
        // remembered client to skip.
        ASSERT_TRUE(daemon->wait_line("Got connection"));
    }
    // A tick after the client left finds no open connection.
    const size_t before = daemon->count_lines(no_client);
    ASSERT_TRUE(phone::wait_until([&] { return daemon->count_lines(no_client) > before; }, 30s));
    // A new client is served; the next automatic update goes to it and it refuses the
    // archives, so only its ping's reply is waited for.
    auto other = phone.connect();
    ASSERT_TRUE(other->send(R"({"name":"ping_pong","id":4,"data":{"what":4}})"));
    std::optional<std::string> reply;
    // The ping and the automatic updates race, so the order of frames is open. Each verify_zip is
    // refused, other replies are passed over and the ping's reply ends the loop. If it does not
    // come within 8 frames, `reply` holds something else and the comparison below fails.
    for (int frames = 0; frames < 8; ++frames) {
        reply = other->receive(30s);
        ASSERT_TRUE(reply);
        if (!reply->starts_with(R"({"name":"verify_zip",)")) {
            if (reply->starts_with(R"({"name":"ping_pong",)")) break;
            continue;  // the automatic update's reply
        }
        // The same cut of ten digits as in accept(), but here the answer is a refusal, so that the
        // installed set stays as it was.
        const std::string id = reply->substr(reply->find(R"("id":)") + 5, 10);
        ASSERT_TRUE(other->send(R"({"name":"verify_zip","id":)" + id +
                                R"(,"data":{"path":"x","success":false}})"));
    }
    EXPECT_EQ(reply, R"({"name":"ping_pong","id":4,"data":{"what":4}})");
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.0.0.toml", "root-1.0.0.toml"}));
}

TEST_F(PackageUpdate, UnansweredArchivesWaitUntilTheProcessEndsAndTheNextStartClearsThem) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto c = phone.connect();
    ASSERT_NO_FATAL_FAILURE(request_update(*c, {"clock-1.2.0", "root-1.1.0"}));
    // Neither request is answered: the call keeps the listener busy.
    auto other = phone.connect();
    // This client can connect and send, but its frame is not answered while the update holds the
    // listener. There is no timeout on the missing answers within the time tested.
    ASSERT_TRUE(other->send(R"({"name":"ping_pong","id":2,"data":{"what":5}})"));
    EXPECT_FALSE(other->receive(300ms)) << "the listener serves nobody while the call waits";
    EXPECT_FALSE(c->receive(300ms)) << "no reply without answers";
    EXPECT_TRUE(std::filesystem::exists(phone.root.host(archive("clock-1.2.0"))));
    EXPECT_TRUE(std::filesystem::exists(phone.root.host(archive("root-1.1.0"))));
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.0.0.toml", "root-1.0.0.toml"}));
    EXPECT_EQ(phone.root.read_file("/data/root/bin/clock"), "clock-1.0.0");
    EXPECT_FALSE(std::filesystem::exists(phone.root.host("/data/root/root.txt")));
    EXPECT_FALSE(std::filesystem::exists(phone.root.host("/data/misc/init.log")));

    daemon->signal(SIGTERM);
    // A death by signal is reported as 128 plus its number, as shells do: 143 for SIGTERM.
    EXPECT_EQ(daemon->wait_exit(10s), 128 + SIGTERM);
    // The archives outlive the process; the next start-up clears them.
    EXPECT_FALSE(std::filesystem::is_empty(phone.root.host("/data/local/tmp/updater")));
    ASSERT_NO_FATAL_FAILURE(start());
    // No polling: start() returns when the daemon is ready to serve, and the directory is cleared
    // by then.
    EXPECT_TRUE(std::filesystem::is_empty(phone.root.host("/data/local/tmp/updater")));
    auto after = phone.connect();
    EXPECT_EQ(
        call(*after, R"({"name":"package_list","id":3,"data":{}})"),
        R"({"name":"package_list","id":3,"data":{"packages":[["clock","1.0.0"],["root","1.0.0"]]}})");
}

// The daemon killed while it applies an update, at a point where it blocks on a FIFO
// until the test has killed it:
// - in a "stop" call: the "stop" tool records its call, then reads a FIFO;
// - in the write of an archive entry: a FIFO stands at the entry's path, the test opens
//   its read end and reads nothing, so the daemon blocks once the pipe is full. After the
//   kill the FIFO is replaced by what the interrupted write leaves on a disk.
// The restarted daemon loads what is left and a second update completes it.
enum class Pause { Stop, Entry };
enum class Left { Partial, Whole };  // of the entry whose write was interrupted
// One point at which the daemon is killed. stops applies to Pause::Stop alone, archive and left to
// Pause::Entry alone; the default initializers let a case leave out the fields it does not use.
struct KillCase {
    std::string label;
    Pause pause;
    size_t stops = 0;  // Stop: killed while this "stop clock" call runs
    // Entry: clock-1.2.0.zip's entries in archive order; the FIFO stands at data/clock.dat.
    std::vector<std::string> archive = {};
    Left left = Left::Partial;            // Entry: what the FIFO is replaced by
    std::string installed_after_restart;  // package_list's packages
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.label; }

// Relative to /data/root. The same name is used for the archive's entry, for the place of the FIFO
// and in the description's files.
const std::string kBigEntry = "data/clock.dat";
// More than a pipe holds.
const std::string kBigContent(1 << 20, 'k');

// Gives the content for an entry's name both when the archive is built and when the files on the
// phone are compared, so the two cannot drift apart.
std::string clock_entry(const std::string& name) {
    if (name == kBigEntry) return kBigContent;
    return name == "bin/clock" ? "clock-1.2.0" : "tick";
}

class InterruptedUpdate : public PackageUpdate, public ::testing::WithParamInterface<KillCase> {
  protected:
    // Lets a blocked "stop" go on; false when none waits on the FIFO.
    bool release() {
        // A FIFO opened for writing with O_NONBLOCK fails at once when nobody has it open for
        // reading. That gives the false for "no stop is waiting", and also for the cases that have
        // no such FIFO.
        const int fd = ::open(phone.root.host("/data/hold").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return false;
        // One line is enough to end the tool's `read line`.
        EXPECT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
        return true;
    }
    // Runs after a failed assertion too. A stop tool that still blocks is let go so that it does
    // not outlive the test, and the FIFO's descriptor is closed if drain_entry_fifo() was not
    // reached.
    void TearDown() override {
        release();
        if (entry_fifo >= 0) ::close(entry_fifo);
    }
    // Everything the killed writer left in the entry's FIFO.
    std::string drain_entry_fifo() {
        // Meant for after the kill: once the last writer is gone, read returns what the pipe still
        // holds and then 0. The descriptor is non-blocking, so with a writer left the loop would
        // end with an error and not hang.
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(entry_fifo, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(entry_fifo);
        // Marks the descriptor as closed, so that TearDown() does not close it again.
        entry_fifo = -1;
        return out;
    }
    int entry_fifo = -1;
};

TEST_P(InterruptedUpdate, TheRestartedDaemonLoadsTheInstalledSetAndASecondUpdateCompletesIt) {
    const KillCase& k = GetParam();
    const auto stop = phone.root.host("/system/bin/stop");
    const auto real_stop = std::filesystem::read_symlink(stop);
    const std::string entry_path = "/data/root/" + kBigEntry;
    if (k.pause == Pause::Stop) {
        // The tool is a symbolic link. It is removed first so that the script takes the link's
        // place and is not written through it; the target saved above is used to put it back.
        std::filesystem::remove(stop);
        // The call is recorded before the script blocks. Once the line is in the log, the test
        // knows that this stop is running and has not returned.
        phone.root.write_file(
            "/system/bin/stop",
            "#!/bin/sh\necho \"stop $1\" >> /data/misc/init.log\nread line < /data/hold\n");
        ::chmod(stop.c_str(), 0755);
        ASSERT_EQ(::mkfifo(phone.root.host("/data/hold").c_str(), 0600), 0);
    } else {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& name : k.archive) entries.emplace_back(name, clock_entry(name));
        ASSERT_NO_FATAL_FAILURE(serve_zip("clock-1.2.0.zip", entries));
        // The new description also names data/clock.dat. The installed 1.0.0 lists just bin/clock,
        // so the removal of the old version leaves the FIFO where it is.
        serve("clock-1.2.0.toml",
              clock_description("1.2.0", "\"bin/clock\", \"etc/clock.conf\", \"data/clock.dat\""));
        std::filesystem::create_directories(phone.root.host(entry_path).parent_path());
        ASSERT_EQ(::mkfifo(phone.root.host(entry_path).c_str(), 0600), 0);
    }

    ASSERT_NO_FATAL_FAILURE(start());
    {
        auto c = phone.connect();
        ASSERT_NO_FATAL_FAILURE(request_update(*c, {"clock-1.2.0", "root-1.1.0"}));
        if (k.pause == Pause::Entry) {
            // Opened before the answers go out, so the daemon finds a reader when it opens the
            // entry for writing. O_NONBLOCK lets this open return although there is no writer yet.
            entry_fifo =
                ::open(phone.root.host(entry_path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(entry_fifo, 0);
        }
        answer(*c, 0xFFFFFFFE, "clock-1.2.0", true);
        answer(*c, 0xFFFFFFFD, "root-1.1.0", true);
        if (k.pause == Pause::Stop) {
            std::string expected;
            // `expected` grows by one line per call. With stops = 2, the first round waits for one
            // line and releases that call; the second waits for two lines and leaves the tool
            // blocked, and there the daemon is killed.
            for (size_t i = 1; i <= k.stops; ++i) {
                expected += "stop clock\n";
                ASSERT_TRUE(phone::wait_until(
                    [&] {
                        return phone.root.read_file("/data/misc/init.log").value_or("") == expected;
                    },
                    30s));
                // The earlier calls run to their end.
                if (i < k.stops) {
                    // Tried repeatedly, because the script writes its log line before it opens the
                    // FIFO. In between there is no reader yet and release() returns false.
                    ASSERT_TRUE(phone::wait_until([&] { return release(); }, 10s));
                }
            }
        } else {
            // The entry's first bytes have arrived: the daemon writes that entry.
            ASSERT_TRUE(phone::wait_until(
                [&] {
                    // Polls without waiting and looks for data. The mere opening of the FIFO by
                    // the daemon does not set POLLIN, so this holds only once the write has begun.
                    pollfd p{entry_fifo, POLLIN, 0};
                    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
                },
                30s));
        }
        // SIGKILL cannot be caught, so the daemon gets no chance to tidy up, and the state on disk
        // is what the next start finds. The exit value is 128 + 9 = 137.
        daemon->signal(SIGKILL);
        EXPECT_EQ(daemon->wait_exit(10s), 128 + SIGKILL);
        EXPECT_FALSE(c->receive(300ms)) << "no reply from a killed daemon";
    }
    if (k.pause == Pause::Stop) {
        // The stop tool is a process of its own and may still be waiting after the daemon's death.
        // It is let go before the original link is restored for the restarted daemon.
        release();
        std::filesystem::remove(stop);
        std::filesystem::create_symlink(real_stop, stop);
    } else {
        const std::string written = drain_entry_fifo();
        ASSERT_FALSE(written.empty());
        // Less than the full 1048576 bytes shows that the kill came in the middle of the write.
        // The next check shows that what did arrive is a clean beginning of the content.
        ASSERT_LT(written.size(), kBigContent.size()) << "the write was interrupted";
        EXPECT_EQ(written, kBigContent.substr(0, written.size()));
        // The entries before it are written, those after it are not, nor is the description.
        bool before = true;
        // Walks the archive in its own order. For bin/clock, data/clock.dat, etc/clock.conf the
        // first must be written and the last absent; with data/clock.dat at the end, both others
        // must be written.
        for (const auto& name : k.archive) {
            if (name == kBigEntry) {
                before = false;
            } else if (before) {
                EXPECT_EQ(phone.root.read_file("/data/root/" + name), clock_entry(name)) << name;
            } else {
                EXPECT_FALSE(std::filesystem::exists(phone.root.host("/data/root/" + name)))
                    << name;
            }
        }
        // The description is written after the files, and a package counts as installed only with
        // it. This is why the restarted daemon does not list clock in the two entry cases.
        EXPECT_FALSE(
            std::filesystem::exists(phone.root.host("/data/updater/installed/clock-1.2.0.toml")));
        // The FIFO has to go first, since a write to its path would go into the pipe and not to a
        // file. Partial then leaves the bytes that got through; Whole leaves the full entry, as if
        // the kill had come just before the description was stored.
        std::filesystem::remove(phone.root.host(entry_path));
        phone.root.write_file(entry_path, k.left == Left::Partial ? written : kBigContent);
    }

    ASSERT_NO_FATAL_FAILURE(start());
    auto c = phone.connect();
    EXPECT_EQ(call(*c, R"({"name":"package_list","id":2,"data":{}})"),
              R"({"name":"package_list","id":2,"data":{"packages":[)" + k.installed_after_restart +
                  "]}}");
    EXPECT_EQ(call(*c, R"({"name":"check","id":3,"data":{}})"),
              R"({"name":"check","id":3,"data":{}})");
    ASSERT_TRUE(c->send(R"({"name":"update_package","id":7,"data":{"name":"root"}})"));
    // Every archive asked for is accepted.
    std::optional<std::string> reply;
    // The loop accepts each verify_zip and stops at the first other frame. Its bound of 4 leaves
    // room for the two archives and the reply, and keeps a daemon that asks without end from
    // hanging the test.
    for (int asked = 0; asked < 4; ++asked) {
        reply = c->receive(30s);
        ASSERT_TRUE(reply);
        if (!reply->starts_with(R"({"name":"verify_zip",)")) break;
        ASSERT_NO_FATAL_FAILURE(accept(*c, *reply));
    }
    EXPECT_EQ(reply, R"({"name":"update_package","id":7,"data":{"name":"root","success":true}})");
    EXPECT_EQ(phone.root.read_file("/data/root/bin/clock"), "clock-1.2.0");
    EXPECT_EQ(phone.root.read_file("/data/root/etc/clock.conf"), "tick");
    EXPECT_EQ(phone.root.read_file("/data/root/root.txt"), "root-1.1.0");
    if (k.pause == Pause::Entry) {
        const auto big = phone.root.read_file(entry_path).value_or("");
        // The size is compared first and the content through EXPECT_TRUE, so that a failure does
        // not print two strings of 1 MiB.
        EXPECT_EQ(big.size(), kBigContent.size());
        EXPECT_TRUE(big == kBigContent) << "data/clock.dat holds the entry's content";
    }
    EXPECT_EQ(installed_files(), (std::vector<std::string>{"clock-1.2.0.toml", "root-1.1.0.toml"}));
    EXPECT_EQ(phone.root.read_file("/data/updater/installed/clock-1.2.0.toml"),
              served("clock-1.2.0.toml"));
    EXPECT_EQ(phone.root.read_file("/data/updater/installed/root-1.1.0.toml"),
              served("root-1.1.0.toml"));
    // Only the end is compared, because the number of stop lines before it depends on where the
    // first run was killed.
    EXPECT_TRUE(
        phone.root.read_file("/data/misc/init.log").value_or("").ends_with("start clock\n"));
    EXPECT_TRUE(downloads_gone());
    EXPECT_EQ(
        call(*c, R"({"name":"package_list","id":9,"data":{}})"),
        R"({"name":"package_list","id":9,"data":{"packages":[["clock","1.2.0"],["root","1.1.0"]]}})");
}

INSTANTIATE_TEST_SUITE_P(
    KilledAt, InterruptedUpdate,
    ::testing::Values(KillCase{.label = "TheStopBeforeTheRemoval",
                               .pause = Pause::Stop,
                               .stops = 1,
                               .installed_after_restart = R"(["clock","1.0.0"],["root","1.0.0"])"},
                      KillCase{.label = "TheStopBeforeTheInstall",
                               .pause = Pause::Stop,
                               .stops = 2,
                               .installed_after_restart = R"(["root","1.0.0"])"},
                      KillCase{.label = "MidExtraction",
                               .pause = Pause::Entry,
                               .archive = {"bin/clock", kBigEntry, "etc/clock.conf"},
                               .left = Left::Partial,
                               .installed_after_restart = R"(["root","1.0.0"])"},
                      KillCase{.label = "BeforeTheDescriptionCopy",
                               .pause = Pause::Entry,
                               .archive = {"bin/clock", "etc/clock.conf", kBigEntry},
                               .left = Left::Whole,
                               .installed_after_restart = R"(["root","1.0.0"])"}),
    [](const auto& info) { return info.param.label; });
