// The scene encoder against the camera's own depth arithmetic: depth and amplitude read back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/depth/depth_compute.h"
#include "camera/depth/depth_parameters.h"
#include "emulator/scene/phase_encoder.h"

namespace Quorvex::emulator {
namespace {

// Scenes of known depth and amplitude are encoded into phase samples, decoded by computeDepth and
// compared with the scene pixel by pixel. The encoder and the decoder get the same frequency and
// shift, so a difference comes from the arithmetic and not from the settings. The result maps have
// their full size before decoding, because computeDepth writes through bare pointers. Two further
// tests cover a distance past the range and a map of the wrong size.
struct ReadBack {
    std::vector<float> depth = std::vector<float>(kFramePixels);
    std::vector<float> amplitude = std::vector<float>(kFramePixels);
};

ReadBack readBack(const Scene &scene, float frequency, uint8_t bitShift) {
    // A scene with maps of the wrong size gives an empty vector here, while the decoder is told
    // kFramePixels regardless, so callers must pass full-size scenes.
    const std::vector<uint16_t> phases = encodePhases(scene, frequency, bitShift);
    ReadBack result;
    const Quorvex::DepthParams params{bitShift, frequency, kLightSpeed, kPi};
    Quorvex::computeDepth(reinterpret_cast<const uint8_t *>(phases.data()), result.depth.data(),
                          result.amplitude.data(), kFramePixels, params);
    return result;
}

struct SceneCase {
    const char *name;
    Scene (*make)();
    float frequency;
    uint8_t bitShift;
};

class SceneReadBack : public testing::TestWithParam<SceneCase> {};

// Within 5 mm where the signal is at least 500, amplitude within half a sample step (8).
TEST_P(SceneReadBack, DepthAndAmplitudeComeBack) {
    const SceneCase &c = GetParam();
    const Scene scene = c.make();
    const ReadBack back = readBack(scene, c.frequency, c.bitShift);
    int compared = 0;
    for (int p = 0; p < kFramePixels; ++p) {
        EXPECT_NEAR(back.amplitude[p], scene.amplitude[p], 8.0f) << p;
        // Depth error grows as the signal weakens, so dimmer pixels are held only to the amplitude
        // check.
        if (scene.amplitude[p] >= 500.0f) {
            ++compared;
            EXPECT_NEAR(back.depth[p], scene.depth[p], 0.005f) << p;
        }
    }
    // Keeps the test from passing with hardly any depth compared.
    EXPECT_GT(compared, kFramePixels / 3);
}

// The ramps end at 3.9 m and 1.9 m, just inside the ranges of about 4.0 m at 37.5 MHz and 2.0 m at
// 75 MHz, so no pixel wraps.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneReadBack,
    testing::Values(SceneCase{"Plane", [] { return planeScene(2.5f, 500.0f); }, 37500000.0f, 0},
                    SceneCase{"PlaneShifted", [] { return planeScene(0.3f, 9000.0f); }, 37500000.0f,
                              4},
                    SceneCase{"Ramp", [] { return rampScene(0.2f, 3.9f); }, 37500000.0f, 0},
                    SceneCase{"RampAt75MHz", [] { return rampScene(0.1f, 1.9f); }, 75000000.0f, 4},
                    SceneCase{"Box", boxScene, 37500000.0f, 0},
                    SceneCase{"BoxShifted", boxScene, 37500000.0f, 4}),
    [](const testing::TestParamInfo<SceneCase> &info) { return info.param.name; });

// Distances beyond the unambiguous range wrap around, as a continuous-wave camera sees them.
TEST(SceneEncoder, DistancesWrapAtTheRange) {
    const ReadBack back = readBack(planeScene(4.5f, 2000.0f), 37500000.0f, 0);
    // The range is about 3.997 m, so a plane at 4.5 m reads about 0.503 m.
    const float range = kLightSpeed / (2 * 37500000.0f);
    EXPECT_NEAR(back.depth[0], 4.5f - range, 0.005f);
}

TEST(SceneEncoder, RefusesMapsOfAnotherSize) {
    Scene scene = planeScene(1.0f, 1000.0f);
    scene.depth.pop_back();
    EXPECT_TRUE(encodePhases(scene, 37500000.0f, 0).empty());
}

}  // namespace
}  // namespace Quorvex::emulator
