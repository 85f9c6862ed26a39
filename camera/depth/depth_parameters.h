// The constants of the depth arithmetic: its results are defined in these single-precision
// values, so the camera, its tests, benchmarks and the scene emulator all take them from here.
#pragma once

namespace Quorvex {

constexpr float kLightSpeed = 300000000.0f;       // m/s
constexpr float kPi = 3.14159274f;                // pi rounded to float
constexpr float kDefaultFrequency = 37500000.0f;  // modulation frequency, Hz

}  // namespace Quorvex
