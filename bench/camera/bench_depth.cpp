// Per-frame cost of the depth and raw conversions: the reference loops, the vector path on
// each instruction set this CPU runs, and a memcpy of the same bytes, with their ratios.
#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "camera/depth_compute.h"

namespace Quorvex {
namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 180;
constexpr int kPixels = kWidth * kHeight;
constexpr size_t kGroupBytes = 4 * 2 * size_t{kPixels};
const DepthParams kParams{0, 37500000.0f, 300000000.0f, 3.14159274f};

// A group of four phase images of 12-bit samples, the same in every run.
std::vector<uint8_t> makeGroup() {
    std::vector<uint8_t> group(kGroupBytes);
    uint32_t seed = 1;
    for (size_t b = 0; b < kGroupBytes; b += 2) {
        seed = seed * 1103515245u + 12345u;
        const uint16_t word = static_cast<uint16_t>((seed >> 16) & 0xFFF);
        std::memcpy(&group[b], &word, sizeof word);
    }
    return group;
}

using DepthFunction = void (*)(const uint8_t *, float *, float *, int, const DepthParams &);
using RawFunction = void (*)(const uint8_t *, int16_t *, int, int, uint8_t);

// Runs compute on one frame per iteration; target 0 keeps the CPU's best instruction set.
void depthFrame(benchmark::State &state, DepthFunction compute, int64_t target) {
    const std::vector<uint8_t> group = makeGroup();
    std::vector<float> depth(kPixels), amplitude(kPixels);
    hwy::SetSupportedTargetsForTest(target);
    for (auto _ : state) {
        compute(group.data(), depth.data(), amplitude.data(), kPixels, kParams);
        benchmark::DoNotOptimize(depth.data());
        benchmark::DoNotOptimize(amplitude.data());
        benchmark::ClobberMemory();
    }
    hwy::SetSupportedTargetsForTest(0);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void rawFrame(benchmark::State &state, RawFunction convert) {
    const std::vector<uint8_t> group = makeGroup();
    std::vector<int16_t> raw(kGroupBytes / 2);
    for (auto _ : state) {
        convert(group.data(), raw.data(), kWidth, kHeight, 0);
        benchmark::DoNotOptimize(raw.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kGroupBytes);
}

void copyFrame(benchmark::State &state) {
    const std::vector<uint8_t> group = makeGroup();
    std::vector<uint8_t> copy(kGroupBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), group.data(), kGroupBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kGroupBytes);
}

// Console output plus the best time per frame of every benchmark, for the ratios: the fastest
// repetition, or the median when only aggregates are reported.
class FrameTimeReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
            if (!usable || run.error_occurred) continue;
            const double ns =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            auto [entry, added] = best.emplace(run.run_name.function_name, ns);
            if (!added && ns < entry->second) entry->second = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> best;  // benchmark name -> ns per frame
};

void printRatios(const std::map<std::string, double> &best) {
    std::printf("\nPer %d x %d frame:\n", kWidth, kHeight);
    const auto reference = best.find("depth/reference");
    const auto copy = best.find("memcpy");
    for (const auto &[name, ns] : best) {
        std::printf("  %-20s %8.1f us", name.c_str(), ns / 1e3);
        if (name.rfind("depth/", 0) == 0) {
            std::printf("  %6.2f ns/pixel", ns / kPixels);
            if (reference != best.end())
                std::printf("  %5.1fx the reference", reference->second / ns);
        } else {
            std::printf("  %6.2f GB/s", kGroupBytes / ns);
            if (copy != best.end()) std::printf("  %4.2f of memcpy speed", copy->second / ns);
        }
        std::printf("\n");
    }
}

}  // namespace
}  // namespace Quorvex

int main(int argc, char **argv) {
    using namespace Quorvex;
    std::vector<benchmark::internal::Benchmark *> runs{
        benchmark::RegisterBenchmark("depth/reference", depthFrame, computeDepthReference, 0)};
    // The vector path once per instruction set, best first.
    for (int64_t target : depthTargets()) {
        const std::string name = std::string("depth/fast:") + hwy::TargetName(target);
        runs.push_back(
            benchmark::RegisterBenchmark(name.c_str(), depthFrame, computeDepth, target));
    }
    runs.push_back(benchmark::RegisterBenchmark("raw/reference", rawFrame, convertRawReference));
    runs.push_back(benchmark::RegisterBenchmark("raw/fast", rawFrame, convertRaw));
    runs.push_back(benchmark::RegisterBenchmark("memcpy", copyFrame));
    for (auto *run : runs) run->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FrameTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.best);
    benchmark::Shutdown();
    return 0;
}
