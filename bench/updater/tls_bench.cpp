// The cost of building one TlsClient with the phone's roots (the bundle and the system
// root directory), against the bare OpenSSL baseline of one context that loads the bundle;
// and what building an HTTP client for a use costs once the first build has made the TLS
// context that later builds share. Run inside a phone root laid out by
// bench/updater/run-tls-bench.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "http_client.hpp"
#include "logging.hpp"
#include "tls/tls_client.hpp"

namespace {

void BM_OpensslContextWithBundle(benchmark::State& state) {
    for (auto _ : state) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (SSL_CTX_load_verify_locations(ctx, updater::tls::kCaBundlePath, nullptr) != 1)
            state.SkipWithError("no bundle");
        SSL_CTX_free(ctx);
    }
}
BENCHMARK(BM_OpensslContextWithBundle)->Unit(benchmark::kMillisecond);

void BM_BuildTlsClient(benchmark::State& state) {
    for (auto _ : state) {
        auto client = updater::tls::TlsClient::build();
        if (!client) state.SkipWithError("build failed");
        benchmark::DoNotOptimize(client);
    }
}
BENCHMARK(BM_BuildTlsClient)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    updater::logging::install(updater::logging::Level::Info);
    updater::tls::probe_cert_locations();
    size_t dir_entries = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(updater::tls::kSystemCertsDir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++dir_entries;
    std::printf("system root directory: %zu entries\n", dir_entries);
    // The first HTTP client builds the TLS context; the ones after it share it.
    using Clock = std::chrono::steady_clock;
    auto timed_build = [] {
        const auto start = Clock::now();
        auto client = updater::network_utils::HttpClient::build();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        return client ? s : -1.0;
    };
    const double first = timed_build();
    std::vector<double> ratios;
    for (int run = 0; run < 3; ++run) {
        double total = 0;
        constexpr int kBuilds = 200;
        for (int i = 0; i < kBuilds; ++i) total += timed_build();
        ratios.push_back(total / kBuilds / first);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "HTTP client build: first %.2f ms; a later build costs min %.4f median %.4f max %.4f of "
        "the first (target < 0.05)\n",
        first * 1e3, ratios[0], ratios[1], ratios[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
