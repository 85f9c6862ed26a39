// The virtual sensor's model: depth noise against amplitude, seeds, mixed pixels at edges,
// saturation and wrap-around, read back through the camera's own depth arithmetic.
#include "emulator/scene/sensor_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "camera/depth/depth_compute.h"
#include "camera/depth/depth_parameters.h"
#include "emulator/scene/phase_encoder.h"

namespace Quorvex::emulator {
namespace {

constexpr float kLongRange = 37500000.0f;
constexpr float kShortRange = 75000000.0f;

struct Measured {
    std::vector<float> depth;  // group after group
    std::vector<float> amplitude;
};

Measured measure(const std::vector<uint16_t> &phases, float frequency) {
    const size_t groups = phases.size() / (4 * kFramePixels);
    Measured m{std::vector<float>(groups * kFramePixels),
               std::vector<float>(groups * kFramePixels)};
    const DepthParams params{0, frequency, kLightSpeed, kPi};
    for (size_t g = 0; g < groups; ++g) {
        computeDepth(reinterpret_cast<const uint8_t *>(phases.data() + g * 4 * kFramePixels),
                     m.depth.data() + g * kFramePixels, m.amplitude.data() + g * kFramePixels,
                     kFramePixels, params);
    }
    return m;
}

// Mean over pixels of each pixel's standard deviation across the groups.
double meanSpread(const Measured &m) {
    const size_t groups = m.depth.size() / kFramePixels;
    double total = 0;
    for (int p = 0; p < kFramePixels; ++p) {
        double sum = 0, squares = 0;
        for (size_t g = 0; g < groups; ++g) {
            const double d = m.depth[g * kFramePixels + p];
            sum += d;
            squares += d * d;
        }
        const double mean = sum / groups;
        total += std::sqrt(std::max(0.0, (squares - groups * mean * mean) / (groups - 1)));
    }
    return total / kFramePixels;
}

// Depth noise of a demodulation pixel: the sample noise (shot noise of signal and ambient
// light, read noise, the sample step's rounding) over the phasor's length, in metres.
double modelSpread(const SensorModel &model, double amplitude, float frequency) {
    const double variance = model.gain * (model.ambient + amplitude) +
                            model.readNoise * model.readNoise + 16.0 * 16.0 / 12.0;
    const double metresPerRadian = kLightSpeed / (4.0 * M_PI * frequency);
    return metresPerRadian * std::sqrt(variance) / (std::sqrt(2.0) * amplitude);
}

struct NoiseCase {
    NoiseLevel level;
    float amplitude;
    float frequency;
};

class DepthNoise : public testing::TestWithParam<NoiseCase> {};

// Over 32 groups of every pixel of a plane, the depth's spread is the model's within 20 %,
// and its mean the plane's distance.
TEST_P(DepthNoise, FollowsTheDemodulationPixelModel) {
    const NoiseCase &c = GetParam();
    const SensorModel model = sensorModel(c.level, 7);
    const Measured m = measure(
        sensePhases(planeScene(1.2f, c.amplitude), c.frequency, 0, 1.0f, model), c.frequency);
    const double expected = modelSpread(model, c.amplitude, c.frequency);
    EXPECT_NEAR(meanSpread(m) / expected, 1.0, 0.2) << "model " << expected << " m";
    double sum = 0;
    for (float d : m.depth) sum += d;
    EXPECT_NEAR(sum / m.depth.size(), 1.2, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Levels, DepthNoise,
                         testing::Values(NoiseCase{NoiseLevel::Low, 300.0f, kLongRange},
                                         NoiseCase{NoiseLevel::Low, 4000.0f, kLongRange},
                                         NoiseCase{NoiseLevel::Realistic, 300.0f, kLongRange},
                                         NoiseCase{NoiseLevel::Realistic, 1000.0f, kLongRange},
                                         NoiseCase{NoiseLevel::Realistic, 4000.0f, kShortRange},
                                         NoiseCase{NoiseLevel::High, 600.0f, kLongRange},
                                         NoiseCase{NoiseLevel::High, 4000.0f, kLongRange}));

TEST(SensorModel, TheSeedDecidesTheNoise) {
    const Scene scene = boxScene();
    const auto sensed = [&](uint64_t seed) {
        return sensePhases(scene, kLongRange, 0, 1.0f, sensorModel(NoiseLevel::Realistic, seed));
    };
    const std::vector<uint16_t> first = sensed(3);
    EXPECT_EQ(first.size(), 32u * 4 * kFramePixels);
    EXPECT_EQ(first, sensed(3));
    EXPECT_NE(first, sensed(4));
    // Without noise the sensor is the exact encoder, as it always was.
    EXPECT_EQ(sensePhases(scene, kLongRange, 4, 1.5f, sensorModel(NoiseLevel::Off, 3)),
              encodePhases(scene, kLongRange, 4, 1.5f));
}

// Pixels along the box's edges see the box and the wall at once and read a depth between
// them: flying pixels. The truth marks them, and nothing else in the scene's flat parts.
TEST(SensorModel, PixelsAcrossAnEdgeMixTheTwoSurfaces) {
    const Scene scene = boxScene();
    const SensorModel model = sensorModel(NoiseLevel::Low, 1);
    const SceneTruth truth = sceneTruth(scene, kLongRange, 1.0f, model);
    const Measured m = measure(sensePhases(scene, kLongRange, 0, 1.0f, model), kLongRange);
    int mixed = 0, flying = 0;
    for (int p = 0; p < kFramePixels; ++p) {
        const bool boxAndWall = truth.nearest[p] == 1.5f && truth.farthest[p] == 3.0f;
        if (!boxAndWall) continue;
        ++mixed;
        EXPECT_FALSE(truth.valid[p]) << p;
        const float d = m.depth[p];
        if (d > 1.55f && d < 2.95f) ++flying;
    }
    // The box's outline: 2 x (80 + 80) pixels, less what the ball hides.
    EXPECT_GT(mixed, 250);
    EXPECT_GT(flying, mixed * 8 / 10);
    // Away from edges each pixel reads its surface.
    const int wall = 5 * kFrameWidth + 5, box = 80 * kFrameWidth + 60;
    EXPECT_TRUE(truth.valid[wall]);
    EXPECT_TRUE(truth.valid[box]);
    EXPECT_NEAR(m.depth[wall], 3.0f, 0.05f);
    EXPECT_NEAR(m.depth[box], 1.5f, 0.02f);
}

// A surface whose samples clip reads an amplitude of at least full scale less the ambient
// offset, more than any unclipped pixel on that axis reads; the truth calls it invalid.
TEST(SensorModel, BrightSurfacesSaturate) {
    const SensorModel model = sensorModel(NoiseLevel::Realistic, 2);
    const float fullScale = 16368.0f;
    for (const float amplitude : {14000.0f, 15000.0f, 20000.0f, 40000.0f}) {
        SCOPED_TRACE(amplitude);
        const Scene scene = planeScene(1.0f, amplitude);
        const bool clips = model.ambient + amplitude >= fullScale;
        EXPECT_EQ(sceneTruth(scene, kLongRange, 1.0f, model).valid[0], !clips);
        const Measured m = measure(sensePhases(scene, kLongRange, 0, 1.0f, model), kLongRange);
        const float lowest = *std::min_element(m.amplitude.begin(), m.amplitude.end());
        if (clips) {
            EXPECT_GE(lowest, fullScale - model.ambient - 100.0f);
        }
    }
    // A longer exposure saturates a surface that a short one does not.
    EXPECT_TRUE(sceneTruth(planeScene(1.0f, 9000.0f), kLongRange, 1.0f, model).valid[0]);
    EXPECT_FALSE(sceneTruth(planeScene(1.0f, 9000.0f), kLongRange, 2.0f, model).valid[0]);
}

// Beyond c / 2f the phase wraps: the camera reads the distance less the range, and the truth
// calls those pixels invalid.
TEST(SensorModel, DepthBeyondTheRangeWraps) {
    const SensorModel model = sensorModel(NoiseLevel::Low, 5);
    const Scene scene = rampScene(1.0f, 3.0f);
    const SceneTruth truth = sceneTruth(scene, kShortRange, 1.0f, model);
    const Measured m = measure(sensePhases(scene, kShortRange, 0, 1.0f, model), kShortRange);
    const float range = kLightSpeed / (2.0f * kShortRange);
    for (const int column : {20, 200}) {
        const int p = 90 * kFrameWidth + column;
        const float distance = scene.depth[p];
        EXPECT_EQ(truth.valid[p], distance < range) << column;
        EXPECT_NEAR(m.depth[p], std::fmod(distance, range), 0.05f) << column;
    }
}

}  // namespace
}  // namespace Quorvex::emulator
