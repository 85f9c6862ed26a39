// Every build of the depth filters' loops against plain reference loops on random frames with
// NaNs, and a stored checksum of their results: equal bits on every instruction set and on
// every architecture (NaNs count as equal whatever their payload).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "camera/filters/depth_filter_chain.h"

namespace Quorvex {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A frame the same on every architecture: integer arithmetic only, floats from 24-bit values.
struct RandomFrame {
    int width;
    int height;
    std::vector<float> depth;
    std::vector<float> amplitude;

    RandomFrame(int w, int h, uint32_t seed)
        : width(w), height(h), depth(size_t{1} * w * h), amplitude(size_t{1} * w * h) {
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) * (1.0f / 16777216.0f);
        };
        // Patches of surfaces at a few depths with small noise, some flying values and NaNs:
        // every filter meets pixels that agree with their neighbours and pixels that do not.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float base = 1.0f + static_cast<float>((x / 9 + y / 7) % 3);
                const float r = next();
                float d = base + 0.04f * (next() - 0.5f);
                if (r < 0.08f) d = kNaN;
                if (r > 0.95f) d = 0.5f + 3.5f * next();
                depth[static_cast<size_t>(y) * w + x] = d;
                amplitude[static_cast<size_t>(y) * w + x] = r < 0.02f ? kNaN : 23000.0f * next();
            }
        }
    }
};

// The filters as the definitions say, one pixel at a time, out-of-image and NaN neighbours
// looked at one by one.
class Reference {
  public:
    Reference(const RandomFrame &frame)
        : w(frame.width), h(frame.height), in(frame.depth), amplitude(frame.amplitude) {}

    float at(int x, int y) const {
        return x < 0 || y < 0 || x >= w || y >= h ? kNaN : in[static_cast<size_t>(y) * w + x];
    }
    static bool agrees(float n, float c, float relative) {
        return std::fabs(n - c) <= relative * c;
    }

    float flying(int x, int y, const FlyingPixels &f) const {
        const float c = at(x, y);
        const float a = amplitude[static_cast<size_t>(y) * w + x];
        const float tolerance = f.relative * c + f.noise / (a > 1.0f ? a : 1.0f);
        int inside = 0, agreeing = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                ++inside;
                const float n = at(nx, ny), opposite = at(x - dx, y - dy);
                const float step = std::fabs(n - c);
                if (step <= tolerance) {
                    ++agreeing;
                } else if (step <= 0.1f * c &&
                           std::fabs((n + opposite) - (c + c)) <= tolerance + tolerance) {
                    ++agreeing;
                }
            }
        }
        return agreeing * 8 >= f.agreeing * inside ? c : kNaN;
    }
    float median(int x, int y, const Median &f) const {
        const float c = at(x, y);
        if (std::isnan(c)) return c;
        std::vector<float> values;
        const int r = f.size / 2;
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                const float n = at(x + dx, y + dy);
                values.push_back(std::isnan(n) ? c : n);
            }
        }
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    }
    float smooth(int x, int y, const EdgePreservingSmooth &f) const {
        const float c = at(x, y);
        if (std::isnan(c)) return c;
        float sum = 0.0f, count = 0.0f;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const float n = at(x + dx, y + dy);
                if (!agrees(n, c, f.relative)) continue;
                sum = sum + n;
                count = count + 1.0f;
            }
        }
        return sum / count;
    }
    float fill(int x, int y, const FillHoles &f) const {
        const float c = at(x, y);
        if (!std::isnan(c)) return c;
        std::vector<float> valid;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const float n = at(x + dx, y + dy);
                if ((dx != 0 || dy != 0) && !std::isnan(n)) valid.push_back(n);
            }
        }
        std::sort(valid.begin(), valid.end());
        const int k = static_cast<int>(valid.size());
        if (k < f.minimum || valid.back() - valid.front() > f.relative * valid.front()) return c;
        return valid[(k - 1) / 2];
    }

    template <typename Pixel>
    std::vector<float> image(Pixel pixel) const {
        std::vector<float> out(in.size());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = pixel(x, y);
        }
        return out;
    }

  private:
    int w, h;
    const std::vector<float> &in;
    const std::vector<float> &amplitude;
};

// The reference result of one filter on a frame; temporal on the frame after a first one.
std::vector<float> reference(const FilterSpec &spec, const RandomFrame &frame,
                             const RandomFrame &previous) {
    const Reference r(frame);
    std::vector<float> out = frame.depth;
    const size_t n = out.size();
    if (const auto *f = std::get_if<AmplitudeThreshold>(&spec)) {
        for (size_t p = 0; p < n; ++p) out[p] = frame.amplitude[p] >= f->minimum ? out[p] : kNaN;
    } else if (const auto *f = std::get_if<SaturationMask>(&spec)) {
        for (size_t p = 0; p < n; ++p) out[p] = frame.amplitude[p] < f->limit ? out[p] : kNaN;
    } else if (const auto *f = std::get_if<FlyingPixels>(&spec)) {
        out = r.image([&](int x, int y) { return r.flying(x, y, *f); });
    } else if (const auto *f = std::get_if<Median>(&spec)) {
        out = r.image([&](int x, int y) { return r.median(x, y, *f); });
    } else if (const auto *f = std::get_if<EdgePreservingSmooth>(&spec)) {
        out = r.image([&](int x, int y) { return r.smooth(x, y, *f); });
    } else if (const auto *f = std::get_if<FillHoles>(&spec)) {
        out = r.image([&](int x, int y) { return r.fill(x, y, *f); });
    } else if (const auto *f = std::get_if<Temporal>(&spec)) {
        for (size_t p = 0; p < n; ++p) {
            const float before = previous.depth[p], now = frame.depth[p];
            const bool near = std::fabs(now - before) <= f->relative * now;
            out[p] = near ? before + f->alpha * (now - before) : now;
        }
    }
    return out;
}

// The filter once per build of the loops: the result on frame, after previous for temporal.
std::vector<float> built(const FilterSpec &spec, const FilterKernels &kernels,
                         const RandomFrame &frame, const RandomFrame &previous) {
    DepthFilterChain chain({spec}, kernels);
    std::vector<float> first = previous.depth;
    chain.apply(first.data(), previous.amplitude.data(), frame.width, frame.height);
    std::vector<float> out = frame.depth;
    chain.apply(out.data(), frame.amplitude.data(), frame.width, frame.height);
    return out;
}

// Pixels whose bits differ, a NaN equal to any NaN.
size_t differences(const std::vector<float> &a, const std::vector<float> &b) {
    size_t count = 0;
    for (size_t p = 0; p < a.size(); ++p) {
        const bool bothNaN = std::isnan(a[p]) && std::isnan(b[p]);
        count += !bothNaN && std::memcmp(&a[p], &b[p], sizeof(float)) != 0;
    }
    return count;
}

// FNV-1a over the bits, every NaN hashed as one value.
uint64_t checksum(const std::vector<float> &values) {
    uint64_t hash = 14695981039346656037ull;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        if (std::isnan(v)) bits = 0x7FC00000u;
        for (int byte = 0; byte < 4; ++byte) {
            hash = (hash ^ ((bits >> (8 * byte)) & 0xFF)) * 1099511628211ull;
        }
    }
    return hash;
}

// Parameters spelled out: the stored checksums hold whatever the defaults become.
const FilterSpec kEveryFilter[] = {
    AmplitudeThreshold{2000},
    SaturationMask{15000},
    FlyingPixels{0.04f, 3, 30.0f},
    FlyingPixels{0.1f, 5, 30.0f},
    Median{3},
    Median{5},
    EdgePreservingSmooth{0.04f},
    EdgePreservingSmooth{0.01f},
    Temporal{0.3f, 0.05f},
    Temporal{0.7f, 0.5f},
    FillHoles{5, 0.05f},
    FillHoles{3, 0.5f},
};

// Widths around the vector lengths (4, 8, 16 floats) and their tails, and the camera's frame.
const int kSizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {5, 3}, {17, 9}, {33, 20}, {240, 180}};

TEST(FilterBuilds, EveryBuildGivesTheReferenceBits) {
    for (const FilterKernels *kernels : filterKernelTargets()) {
        for (const auto &size : kSizes) {
            const RandomFrame previous(size[0], size[1], 5), frame(size[0], size[1], 6);
            for (size_t f = 0; f < std::size(kEveryFilter); ++f) {
                EXPECT_EQ(differences(built(kEveryFilter[f], *kernels, frame, previous),
                                      reference(kEveryFilter[f], frame, previous)),
                          0u)
                    << kernels->target << ", filter " << f << ", " << size[0] << "x" << size[1];
            }
        }
    }
}

// The stored sums were taken on x86-64; an aarch64 build must reach the same ones.
TEST(FilterBuilds, ResultsMatchTheStoredChecksums) {
    const uint64_t stored[std::size(kEveryFilter)] = {
        11573967588390760198ull, 9027899840078054045ull,  8265401596277569727ull,
        14580584127209273443ull, 4886002922782498444ull,  16743599003503165875ull,
        1325293817803243948ull,  8002460557985164958ull,  3780987214876947210ull,
        7231369398589472371ull,  15687682708597382437ull, 15095262346266225366ull,
    };
    const RandomFrame previous(240, 180, 5), frame(240, 180, 6);
    for (const FilterKernels *kernels : filterKernelTargets()) {
        for (size_t f = 0; f < std::size(kEveryFilter); ++f) {
            EXPECT_EQ(checksum(built(kEveryFilter[f], *kernels, frame, previous)), stored[f])
                << kernels->target << ", filter " << f;
        }
    }
}

}  // namespace
}  // namespace Quorvex
