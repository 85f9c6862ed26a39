// The noisy sensor. Its parameters are those of a small continuous-wave ToF pixel array
// (full well of some ten thousand electrons, a read-out noise of a few tens of electrons) in
// a dim room, a lit room and near a sunlit window; the depth noise they give follows Lange
// and Seitz's model of demodulation pixels: sigma grows as sqrt(offset + amplitude) /
// amplitude.
#include "emulator/scene/sensor_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "camera/depth/depth_parameters.h"
#include "emulator/scene/phase_encoder.h"

namespace Quorvex::emulator {
namespace {

constexpr double kTwoPi = 2.0 * M_PI;
constexpr int kStep = 16;
constexpr int kLowestCode = -1024;  // an 11-bit two's-complement sample, in steps of kStep
constexpr int kHighestCode = 1023;
constexpr float kHighestSample = kHighestCode * kStep;
// Sub-pixel depths further apart than this mean the pixel sees more than one surface.
constexpr float kOneSurface = 0.05f;

// A small, fast generator with a fixed sequence for a seed (xoshiro256**, seeded by splitmix64).
class Random {
  public:
    explicit Random(uint64_t seed) {
        for (uint64_t &word : state) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }

    uint64_t next() {
        const uint64_t result = rotate(state[1] * 5, 7) * 9;
        const uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotate(state[3], 45);
        return result;
    }

    // Uniform in (0, 1].
    double uniform() { return (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53; }

    // Two independent standard normal numbers (Box-Muller).
    std::pair<double, double> normalPair() {
        const double radius = std::sqrt(-2.0 * std::log(uniform()));
        const double angle = kTwoPi * uniform();
        return {radius * std::cos(angle), radius * std::sin(angle)};
    }

  private:
    static uint64_t rotate(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<uint64_t, 4> state{};
};

// The metres of depth one radian of phase stands for, as the camera computes it.
double metresPerRadian(float frequency) { return kLightSpeed / ((4.0f * kPi) * frequency); }

// The light one pixel receives: its phase (radians) and amplitude.
struct Return {
    double phase;
    double amplitude;
};

// Each pixel's return: from its centre, or summed over its area where the scene has fine maps
// (the light of two surfaces adds as two phasors, which is what makes flying pixels).
std::vector<Return> pixelReturns(const Scene &scene, float frequency) {
    const double scale = metresPerRadian(frequency);
    std::vector<Return> returns(kFramePixels);
    for (int p = 0; p < kFramePixels; ++p) {
        returns[p] = {scene.depth[p] / scale, std::max(scene.amplitude[p], 0.0f)};
    }
    if (!scene.hasFineMaps()) return returns;
    constexpr double kShare = 1.0 / (kSubpixels * kSubpixels);
    for (int row = 0; row < kFrameHeight; ++row) {
        for (int column = 0; column < kFrameWidth; ++column) {
            std::complex<double> sum;
            for (int i = 0; i < kSubpixels; ++i) {
                const size_t line = static_cast<size_t>(row * kSubpixels + i) * kFineWidth;
                for (int j = 0; j < kSubpixels; ++j) {
                    const size_t at = line + column * kSubpixels + j;
                    sum += std::polar(static_cast<double>(std::max(scene.fineAmplitude[at], 0.0f)),
                                      scene.fineDepth[at] / scale);
                }
            }
            returns[row * kFrameWidth + column] = {std::arg(sum), std::abs(sum) * kShare};
        }
    }
    return returns;
}

// Where each sample's cosine peaks, by the camera's pairing of samples at the frequency:
// below 37.6 MHz Q = s2 - s0 and I = s3 - s1, above Q = s1 - s3 and I = s2 - s0.
std::array<double, 4> sampleShifts(float frequency) {
    if (frequency >= 37600000.0f) return {M_PI, M_PI / 2, 0.0, 3 * M_PI / 2};
    return {3 * M_PI / 2, M_PI, M_PI / 2, 0.0};
}

uint16_t rawWord(double sample, uint8_t bitShift) {
    const long code = std::clamp(std::lround(sample / kStep), static_cast<long>(kLowestCode),
                                 static_cast<long>(kHighestCode));
    return static_cast<uint16_t>((static_cast<unsigned long>(code) & 0xFFFu) << bitShift);
}

}  // namespace

std::optional<NoiseLevel> noiseLevelNamed(const std::string &name) {
    if (name == "off") return NoiseLevel::Off;
    if (name == "low") return NoiseLevel::Low;
    if (name == "realistic") return NoiseLevel::Realistic;
    if (name == "high") return NoiseLevel::High;
    return std::nullopt;
}

SensorModel sensorModel(NoiseLevel level, uint64_t seed) {
    constexpr int kGroups = 32;
    switch (level) {
        case NoiseLevel::Off:
            return SensorModel{level, 0.0f, 0.0f, 0.0f, 1, seed};
        case NoiseLevel::Low:  // a dim room, a deep pixel
            return SensorModel{level, 0.25f, 8.0f, 200.0f, kGroups, seed};
        case NoiseLevel::Realistic:  // a lit room
            return SensorModel{level, 0.7f, 16.0f, 1000.0f, kGroups, seed};
        case NoiseLevel::High:  // beside a sunlit window, a small pixel
            return SensorModel{level, 1.5f, 32.0f, 4000.0f, kGroups, seed};
    }
    return SensorModel{};
}

std::vector<uint16_t> sensePhases(const Scene &scene, float frequency, uint8_t bitShift,
                                  float amplitudeScale, const SensorModel &model) {
    if (model.level == NoiseLevel::Off) {
        return encodePhases(scene, frequency, bitShift, amplitudeScale);
    }
    if (scene.depth.size() != kFramePixels || scene.amplitude.size() != kFramePixels) return {};
    const std::vector<Return> returns = pixelReturns(scene, frequency);
    const std::array<double, 4> shifts = sampleShifts(frequency);
    const double offset = static_cast<double>(model.ambient) * amplitudeScale;
    const double readVariance = static_cast<double>(model.readNoise) * model.readNoise;
    std::vector<uint16_t> phases(static_cast<size_t>(model.groups) * 4 * kFramePixels);
    Random random(model.seed);
    for (int g = 0; g < model.groups; ++g) {
        uint16_t *group = phases.data() + static_cast<size_t>(g) * 4 * kFramePixels;
        for (int p = 0; p < kFramePixels; ++p) {
            const double amplitude = returns[p].amplitude * amplitudeScale;
            const double sigma = std::sqrt(model.gain * (offset + amplitude) + readVariance);
            const auto [n0, n1] = random.normalPair();
            const auto [n2, n3] = random.normalPair();
            const std::array<double, 4> noise{n0, n1, n2, n3};
            for (int k = 0; k < 4; ++k) {
                const double sample =
                    offset + amplitude * std::cos(returns[p].phase - shifts[k]) + sigma * noise[k];
                group[k * kFramePixels + p] = rawWord(sample, bitShift);
            }
        }
    }
    return phases;
}

SceneTruth sceneTruth(const Scene &scene, float frequency, float amplitudeScale,
                      const SensorModel &model) {
    if (scene.depth.size() != kFramePixels || scene.amplitude.size() != kFramePixels) return {};
    SceneTruth truth{scene.depth, std::vector<uint8_t>(kFramePixels), scene.depth, scene.depth};
    if (scene.hasFineMaps()) {
        for (int row = 0; row < kFrameHeight; ++row) {
            for (int column = 0; column < kFrameWidth; ++column) {
                const int p = row * kFrameWidth + column;
                for (int i = 0; i < kSubpixels; ++i) {
                    const auto line = scene.fineDepth.begin() +
                                      static_cast<long>(row * kSubpixels + i) * kFineWidth +
                                      column * kSubpixels;
                    const auto [lo, hi] = std::minmax_element(line, line + kSubpixels);
                    truth.nearest[p] = std::min(truth.nearest[p], *lo);
                    truth.farthest[p] = std::max(truth.farthest[p], *hi);
                }
            }
        }
    }
    const std::vector<Return> returns = pixelReturns(scene, frequency);
    const double range = metresPerRadian(frequency) * kTwoPi;
    const double offset = static_cast<double>(model.ambient) * amplitudeScale;
    for (int p = 0; p < kFramePixels; ++p) {
        const double peak = offset + returns[p].amplitude * amplitudeScale;
        truth.valid[p] = truth.farthest[p] - truth.nearest[p] <= kOneSurface &&
                         scene.depth[p] >= 0.0f && scene.depth[p] < range &&
                         returns[p].amplitude > 0.0 && peak < kHighestSample;
    }
    return truth;
}

}  // namespace Quorvex::emulator
