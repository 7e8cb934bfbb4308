// The cost of building one TlsClient with the phone's roots (the bundle and the system
// root directory), against the bare OpenSSL baseline of one context that loads the bundle.
// Run inside a phone root laid out by bench/updater/run-tls-bench.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <filesystem>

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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
