// The scalar depth formula, shared by the reference loop and the vector path, which hands it
// the pixels it cannot prove it rounds alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/depth/depth_compute.h"

namespace Quorvex {

// Per-frame constants of the depth formula, derived from the camera parameters.
struct DepthConstants {
    bool quarterShifted;  // Q = s1 - s3, I = s2 - s0 instead of Q = s2 - s0, I = s3 - s1
    float scale;          // metres per radian
    float twoPi;
};

inline DepthConstants depthConstants(const DepthParams &params) {
    // NaN compares false and so takes the second pairing, as the default frequency does.
    return {params.frequency >= 37600000.0f,
            params.lightSpeed / ((4.0f * params.pi) * params.frequency), params.pi + params.pi};
}

// Depth and amplitude of pixels first .. last-1 of four phase images, one pixel at a time
// with the exact precisions and order of operations.
void computeDepthPixels(const PhaseImages &phases, float *depth, float *amplitude, size_t first,
                        size_t last, const DepthConstants &c, uint8_t bitShift);

}  // namespace Quorvex
