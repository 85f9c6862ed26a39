// Phase-to-depth arithmetic: sample conversion, pairings, constants and the raw layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "camera/depth/depth_compute.h"
#include "camera/depth/depth_parameters.h"
#include "base/geometry.h"

using namespace Quorvex;

namespace {

// Checks the phase arithmetic on groups built in memory, with no camera. A group is four phase
// images one after another, each pixel a 16-bit word that converts to a sample. Depth comes from
// the angle of two sample differences, Q and I, scaled by the modulation frequency, and amplitude
// is half their length. The frequency also chooses which samples are paired, so the same group can
// give different depths on either side of 37.6 MHz.
constexpr int kWidth = kFrameWidth;
constexpr int kHeight = kFrameHeight;
constexpr int kPixels = kFramePixels;

TEST(ConvertSample, ElevenBitTwosComplementTimesSixteen) {
    struct Case {
        uint16_t word;
        uint8_t shift;
        int16_t expected;
    };
    // After the shift only the low 11 bits count, read as signed. 0x0400 is -1024, giving -16384;
    // 0x0800 has only bit 11 set, giving 0; 0x4560 shifted by 4 is 0x456, or -938, giving -15008.
    const Case cases[] = {
        {0x0000, 0, 0},  {0x03FF, 0, 16368}, {0x0400, 0, -16384}, {0x07FF, 0, -16},
        {0x0800, 0, 0},  {0x0FFF, 0, -16},   {0x0123, 4, 288},    {0x4560, 4, -15008},
        {0x0001, 0, 16}, {0x0010, 4, 16},    {0xFFFF, 0, -16},    {0x8000, 4, 0},
    };
    for (const Case &c : cases) {
        // The shift is cast to int because a uint8_t would print as a character.
        EXPECT_EQ(convertSample(c.word, c.shift), c.expected)
            << std::hex << "word 0x" << c.word << " shift " << int(c.shift);
    }
}

// A group whose every pixel has the given converted samples (multiples of 16).
std::vector<uint8_t> uniformGroup(const int (&samples)[4], uint8_t shift) {
    std::vector<uint8_t> group(4 * kPixels * 2);
    for (int k = 0; k < 4; ++k) {
        // Undoes the conversion: -16384 / 16 = -1024, which masked to 11 bits is 0x400, and with
        // shift 4 is stored as 0x4000. A sample that is not a multiple of 16 would lose its
        // remainder here.
        const uint16_t word = static_cast<uint16_t>(((samples[k] / 16) & 0x7FF) << shift);
        for (int p = 0; p < kPixels; ++p) std::memcpy(&group[2 * (k * kPixels + p)], &word, 2);
    }
    return group;
}

struct DepthCase {
    const char *name;
    int samples[4];
    float frequency;
    float depth;
    float amplitude;
};

// Each case runs with both shifts and must give the same result, since uniformGroup() stores the
// samples to suit the shift.
class DepthArithmetic : public ::testing::TestWithParam<std::tuple<DepthCase, uint8_t>> {};

TEST_P(DepthArithmetic, MatchesWorkedExamples) {
    const auto &[c, shift] = GetParam();
    const auto group = uniformGroup(c.samples, shift);
    // No case expects -1, so a pixel left unwritten shows up.
    std::vector<float> depth(kPixels, -1.0f), amplitude(kPixels, -1.0f);
    computeDepth(group.data(), depth.data(), amplitude.data(), kPixels,
                 DepthParams{shift, c.frequency, kLightSpeed, kPi});
    // The first and last pixels catch a loop that starts late or ends early.
    for (int p : {0, kPixels / 2, kPixels - 1}) {
        EXPECT_NEAR(depth[p], c.depth, 1e-6) << "pixel " << p;
        EXPECT_NEAR(amplitude[p], c.amplitude, 1e-4) << "pixel " << p;
    }
}

constexpr float kDefault = kDefaultFrequency;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Below 37.6 MHz, Q = s2 - s0 and I = s3 - s1; from there up, Q = s1 - s3 and I = s2 - s0. A full
// turn is 4 m at the default frequency and 2 m at 75 MHz. For s0_wraps, Q = -16 and I = 0 give
// minus a quarter turn, which wraps to three quarters, so 3 m. The two boundary cases use
// neighbouring float frequencies and the same samples, yet the depth jumps from about 1 m to about
// 2 m as the pairing changes.
INSTANTIATE_TEST_SUITE_P(
    All, DepthArithmetic,
    ::testing::Combine(
        ::testing::Values(DepthCase{"zero", {0, 0, 0, 0}, kDefault, 0.0f, 0.0f},
                          DepthCase{"s2_quarter", {0, 0, 16, 0}, kDefault, 1.0f, 8.0f},
                          DepthCase{"s1_half", {0, 16, 0, 0}, kDefault, 2.0f, 8.0f},
                          DepthCase{"s0_wraps", {16, 0, 0, 0}, kDefault, 3.0f, 8.0f},
                          DepthCase{"s3_zero_phase", {0, 0, 0, 16}, kDefault, 0.0f, 8.0f},
                          DepthCase{"eighth", {0, 0, 1600, 1600}, kDefault, 0.5f, 1131.3708f},
                          DepthCase{"75MHz_s1", {0, 16, 0, 0}, 75000000.0f, 0.5f, 8.0f},
                          DepthCase{"75MHz_s0", {16, 0, 0, 0}, 75000000.0f, 1.0f, 8.0f},
                          // Exactly at the threshold the first pairing applies (scale 0.3989...).
                          DepthCase{"boundary_first_pairing",
                                    {0, 16, 0, 0},
                                    37600000.0f,
                                    static_cast<float>(kPi / 2) *
                                        (kLightSpeed / ((4.0f * kPi) * 37600000.0f)),
                                    8.0f},
                          DepthCase{"below_boundary_second_pairing",
                                    {0, 16, 0, 0},
                                    37599996.0f,
                                    kPi *(kLightSpeed / ((4.0f * kPi) * 37599996.0f)),
                                    8.0f},
                          DepthCase{"extreme_amplitude",
                                    {-16384, 16368, 16368, -16384},
                                    kDefault,
                                    1.5f,
                                    23159.162f}),
        ::testing::Values(uint8_t{0}, uint8_t{4})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_shift" +
               std::to_string(std::get<1>(info.param));
    });

TEST(DepthArithmetic, NotANumberFrequencyTakesSecondPairing) {
    const int samples[4] = {0, 0, 16, 0};  // second pairing: Q = 16, I = 0
    const auto group = uniformGroup(samples, 0);
    std::vector<float> depth(kPixels), amplitude(kPixels);
    computeDepth(group.data(), depth.data(), amplitude.data(), kPixels,
                 DepthParams{0, kNaN, kLightSpeed, kPi});
    EXPECT_EQ(amplitude[0], 8.0f);  // the first pairing would give Q = 0, I = 16: same amplitude
    // The depth scale divides by the frequency, so NaN carries into the depth, while the amplitude
    // comes from the samples alone.
    EXPECT_TRUE(std::isnan(depth[0]));
}

TEST(DepthArithmetic, PhaseJustBelowZeroWrapsToJustBelowMaximumDepth) {
    const int samples[4] = {16, -16384, 0, 16368};  // Q = -16, I = 32752: atan2 = -0.000488
    const auto group = uniformGroup(samples, 0);
    std::vector<float> depth(kPixels), amplitude(kPixels);
    computeDepth(group.data(), depth.data(), amplitude.data(), kPixels,
                 DepthParams{0, kDefault, kLightSpeed, kPi});
    // One radian is 0.63662 m here, so the pixel lies about 0.0003 m short of the full 4 m.
    EXPECT_NEAR(depth[0], 4.0f - 0.000488f * 0.63662f, 2e-6);
    EXPECT_LT(depth[0], 4.0f);
}

TEST(RawConversion, RowsHoldFourPhasesSideBySide) {
    // Word of phase k at pixel p encodes both, so every destination is checked exactly.
    std::vector<uint8_t> group(4 * kPixels * 2);
    // As 7 is odd, the low 11 bits repeat only after 2048 pixels, so at shift 0 no two columns of
    // a row convert alike.
    auto wordFor = [](int k, int p) { return static_cast<uint16_t>((k * 251 + p * 7) & 0xFFFF); };
    for (int k = 0; k < 4; ++k) {
        for (int p = 0; p < kPixels; ++p) {
            const uint16_t w = wordFor(k, p);
            std::memcpy(&group[2 * (k * kPixels + p)], &w, 2);
        }
    }
    for (uint8_t shift : {uint8_t{0}, uint8_t{4}}) {
        // The guard value is not a multiple of 16, so no converted sample can be mistaken for it.
        std::vector<int16_t> raw(4 * kPixels + 1, 0x5A5A);  // one guard element past the end
        convertRaw(group.data(), raw.data(), kWidth, kHeight, shift);
        EXPECT_EQ(raw[0], convertSample(wordFor(0, 0), shift));
        // Spot checks by plain index: 240 starts phase 1 of row 0, 479 ends it, and 960 = 4 x 240
        // starts row 1.
        EXPECT_EQ(raw[240], convertSample(wordFor(1, 0), shift));
        EXPECT_EQ(raw[479], convertSample(wordFor(1, 239), shift));
        EXPECT_EQ(raw[960], convertSample(wordFor(0, 240), shift));
        for (int r = 0; r < kHeight; ++r) {
            for (int k = 0; k < 4; ++k) {
                for (int j = 0; j < kWidth; ++j) {
                    // Stops at the first mismatch, as one layout error would otherwise report a
                    // great many elements.
                    ASSERT_EQ(raw[(4 * r + k) * kWidth + j],
                              convertSample(wordFor(k, r * kWidth + j), shift))
                        << "row " << r << " phase " << k << " column " << j;
                }
            }
        }
        EXPECT_EQ(raw[4 * kPixels], 0x5A5A) << "wrote past the buffer";
    }
}

}  // namespace
