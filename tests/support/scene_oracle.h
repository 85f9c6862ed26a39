// Checks a depth frame against the scenes a virtual camera shows: the frame-by-frame oracle of
// the suites that must never see a wrong frame.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/scene/scene.h"

namespace Quorvex::test {

// A scene pixel whose amplitude reaches kLitAmplitude gives depth to within kDepthTolerance
// (metres); darker pixels are too noisy to hold to millimetres.
constexpr float kLitAmplitude = 500.0f;
constexpr float kDepthTolerance = 0.005f;

// Groups of four raw phase images, one group per scene in turn, at 37.5 MHz.
std::vector<uint16_t> scenePhases(const std::vector<emulator::Scene> &scenes, uint8_t bitShift);

// True when the depth (kFramePixels, metres) is one of the scenes within 5 mm wherever its
// signal is strong enough for millimetres. A group that mixes two bursts of different scenes,
// or phases out of order, matches none.
bool showsOneOf(const float *depth, const std::vector<emulator::Scene> &scenes);

}  // namespace Quorvex::test
