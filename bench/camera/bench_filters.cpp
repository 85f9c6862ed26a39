// CPU time per frame of each depth filter and of the default chain on a noisy 240 x 180 frame,
// once per build of the loops this CPU runs, set against a copy of the frame and against the
// baseline build, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/camera/median_reporter.h"
#include "camera/filters/depth_filter_chain.h"

namespace Quorvex {
namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 180;
constexpr int kPixels = kWidth * kHeight;
constexpr int kRepetitions = 5;

struct NoisyFrame {
    std::vector<float> depth = std::vector<float>(kPixels);
    std::vector<float> amplitude = std::vector<float>(kPixels);
};

// A wall at 3 m (amplitude 900, noise 2 cm) behind a box at 1.5 m (amplitude 2600, noise
// 5 mm), ringed by mixed returns, with a few weak and saturated pixels.
NoisyFrame noisyFrame() {
    NoisyFrame frame;
    std::mt19937 random(1);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> mixture(0.0f, 1.0f);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool box = y >= 50 && y < 140 && x >= 80 && x < 180;
            const bool ring = !box && y >= 49 && y < 141 && x >= 79 && x < 181;
            const size_t p = static_cast<size_t>(y) * kWidth + x;
            frame.depth[p] = box ? 1.5f + 0.005f * unit(random) : 3.0f + 0.02f * unit(random);
            frame.amplitude[p] = box ? 2600.0f : 900.0f;
            if (ring) frame.depth[p] = 1.5f + 1.5f * mixture(random);
            if (p % 97 == 0) frame.amplitude[p] = 40.0f;
            if (p % 211 == 0) frame.amplitude[p] = 16000.0f;
        }
    }
    return frame;
}

// One frame per iteration: the noisy frame copied in (the filters work in place), then filtered.
void filterFrame(benchmark::State &state, std::vector<FilterSpec> specs,
                 const FilterKernels *kernels) {
    const NoisyFrame frame = noisyFrame();
    std::vector<float> depth(kPixels);
    DepthFilterChain chain(std::move(specs), *kernels);
    chain.prepare(kWidth, kHeight);
    for (auto _ : state) {
        std::memcpy(depth.data(), frame.depth.data(), sizeof(float) * kPixels);
        chain.apply(depth.data(), frame.amplitude.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(depth.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void copyFrame(benchmark::State &state) {
    const NoisyFrame frame = noisyFrame();
    std::vector<float> depth(kPixels);
    for (auto _ : state) {
        std::memcpy(depth.data(), frame.depth.data(), sizeof(float) * kPixels);
        benchmark::DoNotOptimize(depth.data());
        benchmark::ClobberMemory();
    }
}

// Each median in microseconds, in units of the frame copy that every iteration includes, and
// for the other builds as a speed-up over the baseline's.
void printRatios(const std::map<std::string, double> &median) {
    const auto found = median.find("memcpy");
    const double copy = found == median.end() ? 0.0 : found->second;
    std::printf(
        "\nMedian CPU time per %d x %d frame (the copy included), in units of the copy "
        "(%.2f us):\n",
        kWidth, kHeight, copy / 1e3);
    for (const auto &[name, ns] : median) {
        std::printf("  %-26s %9.2f us  %6.1fx copy", name.c_str(), ns / 1e3,
                    copy > 0 ? ns / copy : 0.0);
        const size_t slash = name.find('/');
        const auto baseline = slash == std::string::npos
                                  ? median.end()
                                  : median.find("baseline" + name.substr(slash));
        if (baseline != median.end() && baseline->first != name) {
            std::printf("  %5.2fx the baseline speed", baseline->second / ns);
        }
        std::printf("\n");
    }
}

}  // namespace
}  // namespace Quorvex

int main(int argc, char **argv) {
    using namespace Quorvex;
    // "default" is the chain quorvex.filters.DEFAULT names.
    const std::pair<const char *, std::vector<FilterSpec>> chains[] = {
        {"amplitude", {AmplitudeThreshold{}}},
        {"saturation", {SaturationMask{}}},
        {"flying", {FlyingPixels{}}},
        {"median3", {Median{3}}},
        {"median5", {Median{5}}},
        {"smooth", {EdgePreservingSmooth{}}},
        {"temporal", {Temporal{}}},
        {"fill", {FillHoles{}}},
        {"default", {AmplitudeThreshold{}, SaturationMask{}, FlyingPixels{}, Median{3}}},
    };
    std::vector<benchmark::internal::Benchmark *> runs;
    for (const FilterKernels *kernels : filterKernelTargets()) {
        for (const auto &[name, specs] : chains) {
            const std::string full = std::string(kernels->target) + "/" + name;
            runs.push_back(benchmark::RegisterBenchmark(full.c_str(), filterFrame, specs, kernels));
        }
    }
    runs.push_back(benchmark::RegisterBenchmark("memcpy", copyFrame));
    return runWithRatios(argc, argv, runs, kRepetitions, printRatios);
}
