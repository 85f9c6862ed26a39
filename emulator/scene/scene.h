// What the virtual ToF camera looks at: distance and signal amplitude per pixel, and a few
// ready-made scenes.
#pragma once

#include <vector>

#include "base/geometry.h"

namespace Quorvex::emulator {

// Row-major 240 x 180 maps: depth in metres, amplitude in converted-sample units.
struct Scene {
    std::vector<float> depth;
    std::vector<float> amplitude;
};

// A flat surface facing the camera.
Scene planeScene(float distance, float amplitude);
// Distance rising from left to right; the signal fades with the square of the distance.
Scene rampScene(float nearDistance, float farDistance);
// A wall at 3 m with a box at 1.5 m and a ball reaching to 1 m in front of it.
Scene boxScene();

}  // namespace Quorvex::emulator
