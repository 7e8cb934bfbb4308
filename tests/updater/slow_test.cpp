// Waits that last their full bound (label "slow").
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "download_run.hpp"

using namespace updater_test;

namespace {

// A server that takes the connection (into its backlog) and never answers.
TEST_F(DownloadRun, AServerThatNeverAnswersFailsTheDownloadAfterAbout30Seconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // No accept() follows: the kernel completes the connection from the backlog, so the client
    // connects, sends its request and then waits for an answer.
    ASSERT_EQ(::listen(fd, 4), 0);
    // The bind left the port at 0 so that the kernel picks a free one; this reads the choice back
    // into addr for the URL.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.zip";
    const auto run = download("", "/data/out/x.zip", url, std::chrono::seconds(90));
    ::close(fd);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->result,
              "error Request(error sending request for url (URL): operation timed out)");
    // The window brackets 30 seconds with some slack, and its top stays well below the 90 seconds
    // passed to download(), so a run that lasts those 90 seconds fails.
    EXPECT_GE(run->seconds, 29.0);
    EXPECT_LE(run->seconds, 45.0);
    EXPECT_FALSE(std::filesystem::exists(root.host("/data/out/x.zip")));
}

}  // namespace
