// Console output of a benchmark run plus the median CPU time per iteration of every benchmark,
// for the ratios a program prints from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.aggregate_name != "median" || run.error_occurred) continue;
            median[run.run_name.function_name] =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> median;  // benchmark name -> CPU ns per iteration
};

// Runs the registered benchmarks, each in microseconds with that many repetitions reported as
// aggregates, then prints ratios from the medians: main's result.
inline int runWithRatios(int argc, char **argv,
                         const std::vector<benchmark::internal::Benchmark *> &runs,
                         int repetitions,
                         void (*printRatios)(const std::map<std::string, double> &)) {
    for (auto *run : runs) {
        run->Unit(benchmark::kMicrosecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.median);
    benchmark::Shutdown();
    return 0;
}
