// A console reporter for Google Benchmark that, after the usual table, prints each
// benchmark's time as a ratio of its baseline's measured in the same run. `baseline_of`
// names the baseline run of a run (e.g. "BM_Memcpy/bytes:16384" for "BM_Escape/bytes:16384"),
// or gives "" for a run without one. With repetitions each benchmark's best repetition counts,
// so interleaved repetitions (--benchmark_enable_random_interleaving) compare best with best.
//
//   int main(int argc, char** argv) {
//       benchmark::Initialize(&argc, argv);
//       RatioReporter reporter([](const std::string& name) { ... });
//       benchmark::RunSpecifiedBenchmarks(&reporter);
//   }
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal.
    explicit RatioReporter(std::function<std::string(const std::string&)> baseline_of)
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
          baseline_of_(std::move(baseline_of)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.benchmark_name();
            const double t =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto [it, added] = times_.try_emplace(name, t);
            if (!added && t < it->second) it->second = t;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, time] : times_) {
            const std::string base = baseline_of_(name);
            auto it = times_.find(base);
            if (base.empty() || it == times_.end() || it->second <= 0) continue;
            std::printf("ratio %s / %s: %.2f\n", name.c_str(), base.c_str(), time / it->second);
        }
    }

  private:
    std::function<std::string(const std::string&)> baseline_of_;
    std::map<std::string, double> times_;  // by name, so the ratios print in a fixed order
};
