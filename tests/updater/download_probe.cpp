// Runs one download_file in the phone sandbox (where the HTTP client finds its trust
// store) and prints its result and how much the peak resident size grew during it:
//
//   updater_download_probe URL PATH
//   -> "result ok BYTES" or "result error DEBUG-TEXT", then "peak-growth-kb N"
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "download.hpp"
#include "http_client.hpp"
#include "logging.hpp"

int main(int argc, char** argv) {
    using namespace updater;
    if (argc < 3) return 2;
    logging::install(logging::Level::Info);
    auto client = network_utils::HttpClient::build();
    if (!client) {
        std::printf("result error %s\n", client.error().text.c_str());
        return 1;
    }
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto got = utils::download_file(*client, argv[1], argv[2]);
    ::getrusage(RUSAGE_SELF, &after);
    const std::string result =
        got ? "ok " + std::to_string(*got) : "error " + utils::debug_text(got.error());
    std::printf("result %s\npeak-growth-kb %ld\n", result.c_str(),
                after.ru_maxrss - before.ru_maxrss);
    return 0;
}
