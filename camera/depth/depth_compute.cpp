// Phase-to-depth reference loops. Precisions and orders of operation are part of the result:
// atan2 and the amplitude in double, rounded to float; everything else in float.
#include "camera/depth/depth_compute.h"

#include <cmath>
#include <cstring>

#include "camera/depth/depth_formula.h"

namespace Quorvex {
namespace {

// Turns four 16-bit phase images into side-by-side raw rows, or into depth and amplitude, one
// pixel at a time. computeDepthReference runs computeDepthPixels over a whole image; the vector
// code calls that same loop for leftover pixels and near-midpoint angles, so changing its
// arithmetic affects both paths. No state is kept between calls.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are read as host words");

inline uint16_t wordAt(const uint8_t *bytes, size_t index) {
    uint16_t word;
    // Copying the bytes avoids the alignment and aliasing rules a uint16_t pointer would impose.
    std::memcpy(&word, bytes + 2 * index, sizeof word);
    return word;
}

}  // namespace

void convertRawReference(const uint8_t *group, int16_t *raw, int width, int height,
                         uint8_t bitShift) {
    const size_t pixelCount = static_cast<size_t>(width) * height;
    for (int r = 0; r < height; ++r) {
        for (int k = 0; k < 4; ++k) {
            const size_t source = k * pixelCount + static_cast<size_t>(r) * width;
            // With width 640, r = 2 and k = 1, the target starts at (8 + 1) * 640 = 5760.
            int16_t *row = raw + (static_cast<size_t>(4) * r + k) * width;
            for (int j = 0; j < width; ++j)
                row[j] = convertSample(wordAt(group, source + j), bitShift);
        }
    }
}

PhaseImages phasesOfGroup(const uint8_t *group, int pixelCount) {
    // A negative count becomes 0 here, as the cast would otherwise wrap to a huge offset.
    const size_t bytes = 2 * static_cast<size_t>(pixelCount > 0 ? pixelCount : 0);
    return {{group, group + bytes, group + 2 * bytes, group + 3 * bytes}};
}

void computeDepthPixels(const PhaseImages &phases, float *depth, float *amplitude, size_t first,
                        size_t last, const DepthConstants &c, uint8_t bitShift) {
    for (size_t p = first; p < last; ++p) {
        const int s0 = convertSample(wordAt(phases.phase[0], p), bitShift);
        const int s1 = convertSample(wordAt(phases.phase[1], p), bitShift);
        const int s2 = convertSample(wordAt(phases.phase[2], p), bitShift);
        const int s3 = convertSample(wordAt(phases.phase[3], p), bitShift);
        const int q = c.quarterShifted ? s1 - s3 : s2 - s0;
        const int i = c.quarterShifted ? s2 - s0 : s3 - s1;
        float phase =
            static_cast<float>(std::atan2(static_cast<double>(q), static_cast<double>(i)));
        // Moves atan2's negative half to the top of the turn: q = -16, i = 0 gives -pi/2, then
        // 3pi/2, or about 3 m at 37.5 MHz.
        if (phase < 0) phase = phase + c.twoPi;
        depth[p] = phase * c.scale;
        amplitude[p] = static_cast<float>(
            std::sqrt(static_cast<double>(i) * i + static_cast<double>(q) * q) * 0.5);
    }
}

void computeDepthReference(const uint8_t *group, float *depth, float *amplitude, int pixelCount,
                           const DepthParams &params) {
    // Must precede the cast below, which would turn a negative count into a huge loop bound.
    if (pixelCount <= 0) return;
    computeDepthPixels(phasesOfGroup(group, pixelCount), depth, amplitude, 0,
                       static_cast<size_t>(pixelCount), depthConstants(params), params.bitShift);
}

}  // namespace Quorvex
