// The inverse of the camera's depth arithmetic: raw phase images for a scene.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/scene/scene.h"

namespace Quorvex::emulator {

// Four raw 12-bit phase images (phase 0 first, kFramePixels 16-bit words each, the sample
// shifted up by bitShift) from which the camera reads the scene's depth (modulo its range) and
// amplitude back at that modulation frequency. Empty when the scene's maps are not 240 x 180.
// The amplitude is as the scene gives it times amplitudeScale (a longer exposure collects
// more signal), up to what the samples hold.
std::vector<uint16_t> encodePhases(const Scene &scene, float frequency, uint8_t bitShift,
                                   float amplitudeScale = 1.0f);

}  // namespace Quorvex::emulator
