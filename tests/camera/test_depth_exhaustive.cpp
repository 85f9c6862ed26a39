// The vectorised conversions against the reference loops on every input they can meet, for
// every instruction set this CPU runs: every output must match bit for bit.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "camera/depth/depth_compute.h"
#include "camera/depth/depth_parameters.h"
#include "base/geometry.h"

namespace Quorvex {
namespace {

constexpr int kWidth = kFrameWidth;
constexpr int kHeight = kFrameHeight;
constexpr int kPixels = kFramePixels;

DepthParams paramsFor(float frequency, uint8_t bitShift = 0) {
    return {bitShift, frequency, kLightSpeed, kPi};
}

// Runs check once per instruction set, with the conversions dispatched to it.
void forEachTarget(const std::function<void(const char *)> &check) {
    for (int64_t target : depthTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_STREQ(depthTargetName(), hwy::TargetName(target));
        check(hwy::TargetName(target));
    }
    hwy::SetSupportedTargetsForTest(0);
}

// Number of elements whose bits differ.
size_t differences(const std::vector<float> &a, const std::vector<float> &b) {
    size_t count = 0;
    for (size_t k = 0; k < a.size(); ++k) count += std::memcmp(&a[k], &b[k], sizeof(float)) != 0;
    return count;
}

// A group of four phase images of pixelCount words each, set sample by sample.
class PhaseGroup {
  public:
    explicit PhaseGroup(size_t pixelCount) : pixels(pixelCount), words(4 * pixelCount) {}

    // Stores the raw word whose conversion gives 16 x units, with the bits the conversion
    // discards set to junk.
    void set(int phase, size_t pixel, int units, uint8_t bitShift, uint16_t junk) {
        const uint16_t field = static_cast<uint16_t>(units & 0x7FF);
        const uint16_t discarded = static_cast<uint16_t>(~(0x7FFu << bitShift));
        words[phase * pixels + pixel] =
            static_cast<uint16_t>((field << bitShift) | (junk & discarded));
    }
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(words.data()); }

    size_t pixels;
    std::vector<uint16_t> words;
};

// Depth and amplitude from the reference loop and from the vector path on the same group.
struct DepthOutputs {
    explicit DepthOutputs(size_t pixelCount)
        : depth(pixelCount),
          amplitude(pixelCount),
          refDepth(pixelCount),
          refAmplitude(pixelCount) {}

    void runReference(const uint8_t *group, const DepthParams &params) {
        computeDepthReference(group, refDepth.data(), refAmplitude.data(),
                              static_cast<int>(depth.size()), params);
    }
    void runFast(const uint8_t *group, const DepthParams &params) {
        std::fill(depth.begin(), depth.end(), -1.0f);
        std::fill(amplitude.begin(), amplitude.end(), -1.0f);
        computeDepth(group, depth.data(), amplitude.data(), static_cast<int>(depth.size()), params);
    }
    size_t mismatches() const {
        return differences(depth, refDepth) + differences(amplitude, refAmplitude);
    }

    std::vector<float> depth, amplitude, refDepth, refAmplitude;
};

// Every (Q, I) pair the sample conversion can produce: 16 x k with k from -2047 to 2047.
class ExhaustivePairs : public testing::TestWithParam<float> {};

TEST_P(ExhaustivePairs, EveryPairMatchesTheReference) {
    constexpr int kSteps = 4095;
    constexpr size_t kPairs = size_t{kSteps} * kSteps;
    const DepthParams params = paramsFor(GetParam());
    const bool quarterShifted = GetParam() >= 37600000.0f;
    PhaseGroup group(kPixels);
    DepthOutputs out(kPixels);
    std::vector<size_t> mismatches(depthTargets().size());
    for (size_t first = 0; first < kPairs; first += kPixels) {
        for (size_t p = 0; p < kPixels; ++p) {
            const size_t pair = (first + p) % kPairs;
            const int q = static_cast<int>(pair / kSteps) - 2047;
            const int i = static_cast<int>(pair % kSteps) - 2047;
            // Q = a - b and I = c - e with every sample within the 11-bit range.
            const int a = q >= 0 ? q / 2 : -((1 - q) / 2), c = i >= 0 ? i / 2 : -((1 - i) / 2);
            const int phaseOf[4] = {quarterShifted ? 1 : 2, quarterShifted ? 3 : 0,
                                    quarterShifted ? 2 : 3, quarterShifted ? 0 : 1};
            const int units[4] = {a, a - q, c, c - i};
            for (int k = 0; k < 4; ++k) group.set(phaseOf[k], p, units[k], 0, 0);
        }
        out.runReference(group.bytes(), params);
        size_t t = 0;
        forEachTarget([&](const char *) {
            out.runFast(group.bytes(), params);
            mismatches[t++] += out.mismatches();
        });
    }
    std::printf("Swept %zu pairs on:", kPairs);
    for (int64_t target : depthTargets()) std::printf(" %s", hwy::TargetName(target));
    std::printf("\n");
    for (size_t t = 0; t < mismatches.size(); ++t) {
        EXPECT_EQ(mismatches[t], 0u) << hwy::TargetName(depthTargets()[t]) << ": values differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Frequencies, ExhaustivePairs, testing::Values(37500000.0f, 75000000.0f),
                         [](const testing::TestParamInfo<float> &info) {
                             return std::to_string(static_cast<int>(info.param / 1e5f)) + "e5Hz";
                         });

// Layouts and parameters other than the camera's usual frame.
struct LayoutCase {
    const char *name;
    size_t pixelCount;  // pixels per phase image
    size_t offset;      // bytes between an aligned allocation and the group
    uint8_t bitShift;
    float frequency;
};

class DepthLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(DepthLayouts, MatchTheReference) {
    const LayoutCase &c = GetParam();
    PhaseGroup group(c.pixelCount + c.offset);
    uint32_t seed = 12345;
    for (int k = 0; k < 4; ++k) {
        for (size_t p = 0; p < c.pixelCount; ++p) {
            seed = seed * 1103515245u + 12345u;
            group.set(k, p, static_cast<int>(seed >> 16) % 2048 - 1024, c.bitShift,
                      static_cast<uint16_t>(seed >> 3));
        }
    }
    // The images start offset bytes later, each still pixelCount words long.
    std::vector<uint8_t> shifted(c.offset + 8 * c.pixelCount);
    std::memcpy(shifted.data() + c.offset, group.bytes(), 8 * c.pixelCount);
    const uint8_t *bytes = shifted.data() + c.offset;
    const DepthParams params = paramsFor(c.frequency, c.bitShift);
    DepthOutputs out(c.pixelCount);
    out.runReference(bytes, params);
    forEachTarget([&](const char *target) {
        out.runFast(bytes, params);
        EXPECT_EQ(out.mismatches(), 0u) << target;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DepthLayouts,
    testing::Values(LayoutCase{"Frame", kPixels, 0, 0, 37500000.0f},
                    LayoutCase{"XavierShift", kPixels, 0, 4, 37500000.0f},
                    LayoutCase{"ThresholdFrequency", kPixels, 0, 0, 37600000.0f},
                    LayoutCase{"NaNFrequency", kPixels, 0, 0,
                               std::numeric_limits<float>::quiet_NaN()},
                    LayoutCase{"OddPixelCount", 1001, 0, 0, 75000000.0f},
                    LayoutCase{"FewerPixelsThanLanes", 3, 0, 4, 37500000.0f},
                    LayoutCase{"OddWordAddress", kPixels + 5, 2, 0, 37500000.0f}),
    [](const testing::TestParamInfo<LayoutCase> &info) { return info.param.name; });

TEST(DepthLayouts, EmptyFrameWritesNothing) {
    float depth = -1.0f, amplitude = -1.0f;
    const uint16_t words[4] = {1, 2, 3, 4};
    forEachTarget([&](const char *target) {
        for (int pixelCount : {0, -5}) {
            computeDepth(reinterpret_cast<const uint8_t *>(words), &depth, &amplitude, pixelCount,
                         paramsFor(37500000.0f));
            EXPECT_EQ(depth, -1.0f) << target;
            EXPECT_EQ(amplitude, -1.0f) << target;
        }
    });
}

// Every 16-bit word at both sample positions, in frames whose rows do and do not fill whole
// vectors.
struct RawCase {
    int width, height;
    uint8_t bitShift;
};

class RawConversion : public testing::TestWithParam<RawCase> {};

TEST_P(RawConversion, EveryWordMatchesTheReference) {
    const RawCase &c = GetParam();
    const size_t count = 4 * static_cast<size_t>(c.width) * c.height;
    std::vector<uint16_t> words(count + 1);
    for (size_t w = 0; w < words.size(); ++w) words[w] = static_cast<uint16_t>(w * 40503u);
    // One word in, so that the group is only 2-byte aligned.
    const auto *group = reinterpret_cast<const uint8_t *>(words.data() + 1);
    std::vector<int16_t> expected(count), actual(count);
    convertRawReference(group, expected.data(), c.width, c.height, c.bitShift);
    forEachTarget([&](const char *target) {
        std::fill(actual.begin(), actual.end(), int16_t{-1});
        convertRaw(group, actual.data(), c.width, c.height, c.bitShift);
        EXPECT_EQ(actual, expected) << target;
    });
}

INSTANTIATE_TEST_SUITE_P(Frames, RawConversion,
                         testing::Values(RawCase{kWidth, kHeight, 0}, RawCase{kWidth, kHeight, 4},
                                         RawCase{257, 64, 0}, RawCase{5, 3, 4}));

}  // namespace
}  // namespace Quorvex
