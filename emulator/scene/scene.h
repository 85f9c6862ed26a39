// What the virtual ToF camera looks at: distance and signal amplitude per pixel, and a few
// ready-made scenes.
#pragma once

#include <cstddef>
#include <vector>

#include "base/geometry.h"

namespace Quorvex::emulator {

// Sub-pixel samples per pixel and direction in a scene's fine maps.
constexpr int kSubpixels = 4;
constexpr int kFineWidth = kFrameWidth * kSubpixels;
constexpr int kFineHeight = kFrameHeight * kSubpixels;

// Row-major 240 x 180 maps: depth in metres, amplitude in converted-sample units, each at the
// pixel's centre. The fine maps (kFineWidth x kFineHeight, row-major, empty when not given)
// show the same scene across each pixel's area, so that a pixel straddling an edge receives
// both surfaces' light, as a real pixel does.
struct Scene {
    std::vector<float> depth;
    std::vector<float> amplitude;
    std::vector<float> fineDepth;
    std::vector<float> fineAmplitude;

    bool hasFineMaps() const {
        return fineDepth.size() == static_cast<std::size_t>(kFineWidth) * kFineHeight &&
               fineAmplitude.size() == fineDepth.size();
    }
};

// A flat surface facing the camera.
Scene planeScene(float distance, float amplitude);
// Distance rising from left to right; the signal fades with the square of the distance.
Scene rampScene(float nearDistance, float farDistance);
// A wall at 3 m with a box at 1.5 m and a ball reaching to 1 m in front of it; with fine maps.
Scene boxScene();

}  // namespace Quorvex::emulator
