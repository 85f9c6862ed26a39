// Phase-to-depth arithmetic. Precisions and orders of operation are part of the result:
// atan2 and the amplitude in double, rounded to float; everything else in float.
#include "camera/depth_compute.h"

#include <cmath>
#include <cstring>

namespace Quorvex {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are read as host words");

inline uint16_t wordAt(const uint8_t *bytes, size_t index) {
    uint16_t word;
    std::memcpy(&word, bytes + 2 * index, sizeof word);
    return word;
}

}  // namespace

void convertRaw(const uint8_t *group, int16_t *raw, int width, int height, uint8_t bitShift) {
    const size_t pixelCount = static_cast<size_t>(width) * height;
    for (int r = 0; r < height; ++r) {
        for (int k = 0; k < 4; ++k) {
            const size_t source = k * pixelCount + static_cast<size_t>(r) * width;
            int16_t *row = raw + (static_cast<size_t>(4) * r + k) * width;
            for (int j = 0; j < width; ++j)
                row[j] = convertSample(wordAt(group, source + j), bitShift);
        }
    }
}

void computeDepth(const uint8_t *group, float *depth, float *amplitude, int pixelCount,
                  const DepthParams &params) {
    // NaN compares false and so takes the second pairing, as the default frequency does.
    const bool quarterShifted = params.frequency >= 37600000.0f;
    const float scale = params.lightSpeed / ((4.0f * params.pi) * params.frequency);
    const float twoPi = params.pi + params.pi;
    const size_t n = static_cast<size_t>(pixelCount);
    for (size_t p = 0; p < n; ++p) {
        const int s0 = convertSample(wordAt(group, p), params.bitShift);
        const int s1 = convertSample(wordAt(group, n + p), params.bitShift);
        const int s2 = convertSample(wordAt(group, 2 * n + p), params.bitShift);
        const int s3 = convertSample(wordAt(group, 3 * n + p), params.bitShift);
        const int q = quarterShifted ? s1 - s3 : s2 - s0;
        const int i = quarterShifted ? s2 - s0 : s3 - s1;
        float phase =
            static_cast<float>(std::atan2(static_cast<double>(q), static_cast<double>(i)));
        if (phase < 0) phase = phase + twoPi;
        depth[p] = phase * scale;
        amplitude[p] = static_cast<float>(
            std::sqrt(static_cast<double>(i) * i + static_cast<double>(q) * q) * 0.5);
    }
}

}  // namespace Quorvex
