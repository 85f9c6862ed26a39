// Phase-to-depth arithmetic: sample conversion, raw layout, continuous-wave ToF depth.
#pragma once

#include <cstdint>

namespace Quorvex {

// Camera parameters the conversion depends on.
struct DepthParams {
    uint8_t bitShift;  // sample position in the 16-bit word: 4 on Jetson Xavier NX, else 0
    float frequency;   // modulation frequency, Hz
    float lightSpeed;  // m/s
    float pi;          // single-precision pi
};

// Low 11 bits of (word >> bitShift) as a two's-complement number, times 16.
inline int16_t convertSample(uint16_t word, uint8_t bitShift) {
    const uint16_t v = static_cast<uint16_t>(word >> bitShift);
    return static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(v << 5)) >> 1);
}

// Four phase images (phase 0 first, 16-bit little-endian samples) into height rows of
// 4 x width converted samples: row r holds phases 0..3 of sensor row r side by side.
void convertRaw(const uint8_t *group, int16_t *raw, int width, int height, uint8_t bitShift);

// Four phase images into depth (metres) and amplitude images of pixelCount floats each.
void computeDepth(const uint8_t *group, float *depth, float *amplitude, int pixelCount,
                  const DepthParams &params);

}  // namespace Quorvex
