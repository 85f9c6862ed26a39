// The virtual sensor's imperfections: photon and read noise, ambient light, mixed returns at
// depth edges, saturation; and the truth a measurement of a scene is judged against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/scene/scene.h"

namespace Quorvex::emulator {

enum class NoiseLevel { Off, Low, Realistic, High };

// "off", "low", "realistic", "high"; nullopt for another name.
std::optional<NoiseLevel> noiseLevelNamed(const std::string &name);

// The sensor's parameters, in converted-sample units (a sample runs from -16384 to 16368 in
// steps of 16). A sample of a pixel receiving amplitude A is offset + A cos(phase - its shift)
// plus Gaussian noise of variance gain * (offset + A) + readNoise^2: photon shot noise of the
// signal and of the ambient light (gain is sample units per electron) and the read-out's own.
struct SensorModel {
    NoiseLevel level = NoiseLevel::Off;
    float gain = 0.0f;       // sample units per photo-electron
    float readNoise = 0.0f;  // standard deviation, sample units
    float ambient = 0.0f;    // offset the ambient light adds to every sample
    int groups = 1;          // distinct noisy groups the sensor cycles through
    uint64_t seed = 0;
};

// The parameters of a noise level; Off is the noise-free sensor of scenes without fine maps.
SensorModel sensorModel(NoiseLevel level, uint64_t seed = 0);

// The phase groups the sensor delivers looking at the scene: with NoiseLevel::Off the one
// noise-free group encodePhases gives, else model.groups noisy groups (4 images each), the
// same for the same seed. Pixels where the scene has fine maps receive the light of their
// whole area. amplitudeScale as encodePhases takes it. Empty when the maps are not 240 x 180.
std::vector<uint16_t> sensePhases(const Scene &scene, float frequency, uint8_t bitShift,
                                  float amplitudeScale, const SensorModel &model);

// What a perfect camera would measure, per pixel (240 x 180, row-major).
struct SceneTruth {
    std::vector<float> depth;    // radial distance at the pixel's centre, metres
    std::vector<uint8_t> valid;  // 1: one surface fills the pixel, its samples do not clip and
                                 // it lies within the unambiguous range c / 2f
    std::vector<float> nearest;  // nearest and farthest surface within the pixel's area
    std::vector<float> farthest;
};

SceneTruth sceneTruth(const Scene &scene, float frequency, float amplitudeScale,
                      const SensorModel &model);

}  // namespace Quorvex::emulator
