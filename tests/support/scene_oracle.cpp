// The frame-by-frame oracle of the virtual cameras' scenes.
#include "tests/support/scene_oracle.h"

#include <cmath>

#include "base/geometry.h"
#include "emulator/scene/phase_encoder.h"

namespace Quorvex::test {
namespace {

constexpr float kFrequency = 37500000.0f;

}  // namespace

std::vector<uint16_t> scenePhases(const std::vector<emulator::Scene> &scenes, uint8_t bitShift) {
    std::vector<uint16_t> phases;
    for (const emulator::Scene &scene : scenes) {
        const std::vector<uint16_t> group = emulator::encodePhases(scene, kFrequency, bitShift);
        // Groups keep the order of the scenes, so a source playing the result from its start shows
        // scenes[0] first.
        phases.insert(phases.end(), group.begin(), group.end());
    }
    return phases;
}

bool showsOneOf(const float *depth, const std::vector<emulator::Scene> &scenes) {
    for (const emulator::Scene &scene : scenes) {
        // Starts afresh for each scene: all lit pixels must agree with the same one, and an empty
        // list matches nothing.
        bool matches = true;
        for (int p = 0; p < kFramePixels && matches; ++p) {
            // A dark pixel accepts any depth; at a lit one a NaN depth fails the comparison and
            // rules the scene out.
            matches = scene.amplitude[p] < kLitAmplitude ||
                      std::fabs(depth[p] - scene.depth[p]) < kDepthTolerance;
        }
        if (matches) return true;
    }
    return false;
}

}  // namespace Quorvex::test
