// Phase encoding. The camera reads depth from the angle of (I, Q) and amplitude from half its
// length, where I and Q are differences of samples that move in steps of 16. Rounding I and Q
// on their own would cost up to half a step in both, so the encoder picks, among the nearby
// lattice points whose amplitude is within half a step, the one closest in angle.
#include "emulator/scene/phase_encoder.h"

#include <array>
#include <cmath>
#include <utility>

#include "camera/depth/depth_parameters.h"

namespace Quorvex::emulator {
namespace {

constexpr int kStep = 16;
constexpr int kSearch = 2;  // lattice steps searched around the rounded point
constexpr double kTwoPi = 2.0 * M_PI;
constexpr float kMaxAmplitude = 16000.0f;  // keeps every difference within the sample range

struct Pair {
    int i;
    int q;
};

Pair nearestPair(double phase, double amplitude) {
    const double targetI = 2.0 * amplitude * std::cos(phase);
    const double targetQ = 2.0 * amplitude * std::sin(phase);
    const long roundedI = std::lround(targetI / kStep);
    const long roundedQ = std::lround(targetQ / kStep);
    Pair best{0, 0};
    double bestCost = INFINITY;
    for (long di = -kSearch; di <= kSearch; ++di) {
        for (long dq = -kSearch; dq <= kSearch; ++dq) {
            const Pair candidate{static_cast<int>((roundedI + di) * kStep),
                                 static_cast<int>((roundedQ + dq) * kStep)};
            const double candidateAmplitude = std::hypot(candidate.i, candidate.q) * 0.5;
            // Points within half a step of the amplitude win by angle; the rest by distance.
            const double cost =
                std::fabs(candidateAmplitude - amplitude) <= kStep / 2
                    ? std::fabs(
                          std::remainder(std::atan2(candidate.q, candidate.i) - phase, kTwoPi))
                    : 10.0 + std::hypot(candidate.i - targetI, candidate.q - targetQ);
            if (cost < bestCost) {
                bestCost = cost;
                best = candidate;
            }
        }
    }
    return best;
}

// Two samples whose difference is d (a multiple of the step), each about half of it.
std::pair<int, int> splitDifference(int d) {
    const int steps = d / kStep;
    const int plus = steps / 2;
    return {plus * kStep, (plus - steps) * kStep};
}

// The raw word of a converted sample: its 11-bit value sign-extended to 12 bits, shifted up.
uint16_t rawWord(int sample, uint8_t bitShift) {
    return static_cast<uint16_t>((static_cast<unsigned>(sample / kStep) & 0xFFFu) << bitShift);
}

}  // namespace

std::vector<uint16_t> encodePhases(const Scene &scene, float frequency, uint8_t bitShift,
                                   float amplitudeScale) {
    if (scene.depth.size() != kFramePixels || scene.amplitude.size() != kFramePixels) return {};
    // The camera's own single-precision scale, metres per radian.
    const float scale = kLightSpeed / ((4.0f * kPi) * frequency);
    const bool quarterShifted = frequency >= 37600000.0f;
    std::vector<uint16_t> phases(4 * kFramePixels);
    for (int p = 0; p < kFramePixels; ++p) {
        const float depth = std::isfinite(scene.depth[p]) ? scene.depth[p] : 0.0f;
        const float scaled = scene.amplitude[p] * amplitudeScale;
        const float amplitude =
            std::isfinite(scaled) ? std::fmin(std::fmax(scaled, 0.0f), kMaxAmplitude) : 0.0f;
        double phase = std::fmod(static_cast<double>(depth) / scale, kTwoPi);
        if (phase < 0) phase += kTwoPi;
        const Pair pair = nearestPair(phase, amplitude);
        // Below 37.6 MHz the camera takes Q = s2 - s0 and I = s3 - s1, above Q = s1 - s3 and
        // I = s2 - s0.
        const auto [qPlus, qMinus] = splitDifference(pair.q);
        const auto [iPlus, iMinus] = splitDifference(pair.i);
        using Samples = std::array<int, 4>;
        const Samples samples = quarterShifted ? Samples{iMinus, qPlus, iPlus, qMinus}
                                               : Samples{qMinus, iMinus, qPlus, iPlus};
        for (int k = 0; k < 4; ++k) phases[k * kFramePixels + p] = rawWord(samples[k], bitShift);
    }
    return phases;
}

}  // namespace Quorvex::emulator
