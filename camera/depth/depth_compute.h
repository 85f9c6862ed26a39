// Phase-to-depth arithmetic: sample conversion, raw layout, continuous-wave ToF depth.
#pragma once

#include <cstdint>
#include <vector>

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

// Four phase images (phase 0 first, 16-bit little-endian samples, 2-byte aligned) into
// height rows of 4 x width converted samples: row r holds phases 0..3 of sensor row r side by
// side. Vectorised for the best instruction set of the CPU.
void convertRaw(const uint8_t *group, int16_t *raw, int width, int height, uint8_t bitShift);

// Four phase images, each where its capture buffer holds it (16-bit little-endian samples,
// 2-byte aligned), phase 0 first.
struct PhaseImages {
    const uint8_t *phase[4];
};

// The phase images of a group: back to back, pixelCount samples each.
PhaseImages phasesOfGroup(const uint8_t *group, int pixelCount);

// Four phase images into depth (metres) and amplitude images of pixelCount floats each.
// Vectorised for the best instruction set of the CPU; every value equals computeDepthReference's.
void computeDepth(const PhaseImages &phases, float *depth, float *amplitude, int pixelCount,
                  const DepthParams &params);
inline void computeDepth(const uint8_t *group, float *depth, float *amplitude, int pixelCount,
                         const DepthParams &params) {
    computeDepth(phasesOfGroup(group, pixelCount), depth, amplitude, pixelCount, params);
}

// The same two conversions as plain per-pixel loops: the definition the vector code is
// tested and benchmarked against.
void convertRawReference(const uint8_t *group, int16_t *raw, int width, int height,
                         uint8_t bitShift);
void computeDepthReference(const uint8_t *group, float *depth, float *amplitude, int pixelCount,
                           const DepthParams &params);

// Instruction sets (Highway target bits) the vector code was built for that this CPU runs,
// best first, and the name of the one the conversions currently dispatch to. Tests and
// benchmarks pick one with hwy::SetSupportedTargetsForTest.
std::vector<int64_t> depthTargets();
const char *depthTargetName();

}  // namespace Quorvex
