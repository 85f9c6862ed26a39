// Per-frame CPU time of the depth and raw conversions: the reference loops and the vector path
// on each instruction set this CPU runs, on a scene frame and on random words, set against a
// memcpy of the frame and a plain pass over the same bytes (4 phases in, 2 float images out),
// both in cache, measured in the same run.
#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/camera/median_reporter.h"
#include "camera/depth/depth_compute.h"
#include "camera/depth/depth_parameters.h"
#include "emulator/scene/phase_encoder.h"
#include "emulator/scene/scene.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/camera/bench_depth.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Quorvex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Reads every word of four phase images once and writes two float images, with no more
// arithmetic than a subtraction: the least any depth kernel has to do with memory.
void PassOverGroup(const uint16_t *words, float *first, float *second, size_t pixelCount) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<int32_t, decltype(df)> di;
    const hn::Rebind<int16_t, decltype(df)> dw;
    const auto *samples = reinterpret_cast<const int16_t *>(words);
    const size_t lanes = hn::Lanes(df);
    for (size_t p = 0; p + lanes <= pixelCount; p += lanes) {
        const auto s0 = hn::PromoteTo(di, hn::LoadU(dw, samples + p));
        const auto s1 = hn::PromoteTo(di, hn::LoadU(dw, samples + pixelCount + p));
        const auto s2 = hn::PromoteTo(di, hn::LoadU(dw, samples + 2 * pixelCount + p));
        const auto s3 = hn::PromoteTo(di, hn::LoadU(dw, samples + 3 * pixelCount + p));
        hn::StoreU(hn::ConvertTo(df, hn::Sub(s2, s0)), df, first + p);
        hn::StoreU(hn::ConvertTo(df, hn::Sub(s3, s1)), df, second + p);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace Quorvex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Quorvex {
namespace {

HWY_EXPORT(PassOverGroup);

constexpr int kWidth = 240;
constexpr int kHeight = 180;
constexpr int kPixels = kWidth * kHeight;
constexpr size_t kGroupBytes = 4 * 2 * size_t{kPixels};
constexpr int kRepetitions = 15;
const DepthParams kParams{0, 37500000.0f, kLightSpeed, kPi};

// Random 12-bit words: every pixel an unrelated angle, the reference's slowest input.
std::vector<uint16_t> randomGroup() {
    std::vector<uint16_t> words(kGroupBytes / 2);
    uint32_t seed = 1;
    for (uint16_t &word : words) {
        seed = seed * 1103515245u + 12345u;
        word = static_cast<uint16_t>((seed >> 16) & 0xFFF);
    }
    return words;
}

// What the camera sees in use: the emulator's box scene, encoded as the sensor would.
std::vector<uint16_t> sceneGroup() {
    return Quorvex::emulator::encodePhases(Quorvex::emulator::boxScene(), kParams.frequency,
                                           kParams.bitShift);
}

using GroupMaker = std::vector<uint16_t> (*)();
using DepthFunction = void (*)(const uint8_t *, float *, float *, int, const DepthParams &);
using RawFunction = void (*)(const uint8_t *, int16_t *, int, int, uint8_t);

const uint8_t *bytesOf(const std::vector<uint16_t> &words) {
    return reinterpret_cast<const uint8_t *>(words.data());
}

// Runs compute on one frame per iteration; target 0 keeps the CPU's best instruction set.
void depthFrame(benchmark::State &state, GroupMaker makeGroup, DepthFunction compute,
                int64_t target) {
    const std::vector<uint16_t> group = makeGroup();
    std::vector<float> depth(kPixels), amplitude(kPixels);
    hwy::SetSupportedTargetsForTest(target);
    for (auto _ : state) {
        compute(bytesOf(group), depth.data(), amplitude.data(), kPixels, kParams);
        benchmark::DoNotOptimize(depth.data());
        benchmark::DoNotOptimize(amplitude.data());
        benchmark::ClobberMemory();
    }
    hwy::SetSupportedTargetsForTest(0);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void rawFrame(benchmark::State &state, RawFunction convert) {
    const std::vector<uint16_t> group = randomGroup();
    std::vector<int16_t> raw(kGroupBytes / 2);
    for (auto _ : state) {
        convert(bytesOf(group), raw.data(), kWidth, kHeight, 0);
        benchmark::DoNotOptimize(raw.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kGroupBytes);
}

void copyFrame(benchmark::State &state) {
    const std::vector<uint16_t> group = randomGroup();
    std::vector<uint8_t> copy(kGroupBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), group.data(), kGroupBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kGroupBytes);
}

void passFrame(benchmark::State &state) {
    const std::vector<uint16_t> group = randomGroup();
    std::vector<float> first(kPixels), second(kPixels);
    for (auto _ : state) {
        HWY_DYNAMIC_DISPATCH(PassOverGroup)(group.data(), first.data(), second.data(), kPixels);
        benchmark::DoNotOptimize(first.data());
        benchmark::DoNotOptimize(second.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kGroupBytes);
}

// Each benchmark's median against memcpy and against the pass over the same bytes; depth
// paths also against the reference on the same frame.
void printRatios(const std::map<std::string, double> &median) {
    const auto find = [&](const std::string &name) {
        const auto found = median.find(name);
        return found == median.end() ? 0.0 : found->second;
    };
    const double copy = find("memcpy"), pass = find("pass");
    std::printf(
        "\nMedian CPU time per %d x %d frame, in units of memcpy (%.2f us) and of the "
        "pass (%.2f us):\n",
        kWidth, kHeight, copy / 1e3, pass / 1e3);
    for (const auto &[name, ns] : median) {
        std::printf("  %-26s %9.2f us  %6.1fx memcpy  %6.1fx pass", name.c_str(), ns / 1e3,
                    copy > 0 ? ns / copy : 0.0, pass > 0 ? ns / pass : 0.0);
        const size_t slash = name.find('/');
        const double reference = find(name.substr(0, slash) + "/reference");
        if (name.rfind("/fast:") != std::string::npos && reference > 0)
            std::printf("  %5.1fx the reference speed", reference / ns);
        std::printf("\n");
    }
}

}  // namespace
}  // namespace Quorvex

int main(int argc, char **argv) {
    using namespace Quorvex;
    std::vector<benchmark::internal::Benchmark *> runs;
    const std::pair<const char *, GroupMaker> frames[] = {{"scene", sceneGroup},
                                                          {"random", randomGroup}};
    for (const auto &[frame, makeGroup] : frames) {
        const std::string prefix = std::string(frame) + "/";
        runs.push_back(benchmark::RegisterBenchmark((prefix + "reference").c_str(), depthFrame,
                                                    makeGroup, computeDepthReference, 0));
        // The vector path once per instruction set, best first.
        for (int64_t target : depthTargets()) {
            const std::string name = prefix + "fast:" + hwy::TargetName(target);
            runs.push_back(benchmark::RegisterBenchmark(name.c_str(), depthFrame, makeGroup,
                                                        static_cast<DepthFunction>(computeDepth),
                                                        target));
        }
    }
    runs.push_back(benchmark::RegisterBenchmark("raw/reference", rawFrame, convertRawReference));
    runs.push_back(benchmark::RegisterBenchmark("raw/fast", rawFrame, convertRaw));
    runs.push_back(benchmark::RegisterBenchmark("memcpy", copyFrame));
    runs.push_back(benchmark::RegisterBenchmark("pass", passFrame));
    return runWithRatios(argc, argv, runs, kRepetitions, printRatios);
}
#endif  // HWY_ONCE
