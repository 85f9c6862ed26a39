// The sensor's image geometry and the phase group built from it: every frame, buffer and array
// of the camera, its sensors and its emulators is sized from these.
#pragma once

#include <cstdint>

namespace Quorvex {

constexpr int kFrameWidth = 240;
constexpr int kFrameHeight = 180;
constexpr int kFramePixels = kFrameWidth * kFrameHeight;

// Names fixed by the sensor interface: phase frames per group, bytes of one phase image
// (16-bit samples, no line padding) and the V4L2 capture buffers of the CSI sensor.
constexpr int PHASE_COUNT = 4;
constexpr uint32_t PHASE_BYTES = kFramePixels * 2;
constexpr int CSI_BUFFER_COUNT = 8;

// Bytes of one group written by getFrame: four phase images back to back.
constexpr int kGroupBytes = PHASE_COUNT * static_cast<int>(PHASE_BYTES);

}  // namespace Quorvex
