// A group lent in place by its sensor: the four phase frames of one burst in the device's own
// capture buffers, read where they lie instead of copied into a group first.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/depth/depth_compute.h"

namespace Quorvex {

// Pixels of a phase image that lie together in a capture buffer: from byte sourceOffset on,
// the image's pixels firstPixel .. firstPixel + pixels - 1.
struct PixelRun {
    uint32_t sourceOffset;
    uint32_t firstPixel;
    uint32_t pixels;
};

// The four frames, phase 0 first, and the runs in which each of their buffers holds the image.
struct LentGroup {
    const uint8_t *frame[4];
    const std::vector<PixelRun> *runs;
};

// Depth and amplitude (kFramePixels floats each) of a lent group, run by run; every value
// equals computeDepthReference's on the same group copied out.
void computeDepth(const LentGroup &group, float *depth, float *amplitude,
                  const DepthParams &params);

}  // namespace Quorvex
