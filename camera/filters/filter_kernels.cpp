// The depth filters' per-pixel loops: plain loops that the compiler vectorises, built once per
// instruction set (QUORVEX_KERNEL_TABLE names this build's table, QUORVEX_KERNEL_TARGET its
// instruction set). Every loop body is branch-free: comparisons select, never jump; the window
// loops are unrolled, which -O2 alone does not do, so that the pixel loops around them vectorise.
#include "camera/filters/filter_kernels.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "camera/filters/selection_network.h"

#ifndef QUORVEX_KERNEL_TABLE
#define QUORVEX_KERNEL_TABLE kBaselineFilterKernels
#define QUORVEX_KERNEL_TARGET "baseline"
#endif

namespace Quorvex {
namespace {

constexpr float kInvalid = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// n lies within tolerance of the centre; false for a NaN on either side.
inline bool agrees(float n, float centre, float tolerance) {
    return std::fabs(n - centre) <= tolerance;
}

inline bool valid(float v) { return v == v; }

void maskBelow(float *__restrict depth, const float *__restrict amplitude, size_t count,
               float minimum) {
    for (size_t p = 0; p < count; ++p) depth[p] = amplitude[p] >= minimum ? depth[p] : kInvalid;
}

void maskFrom(float *__restrict depth, const float *__restrict amplitude, size_t count,
              float limit) {
    for (size_t p = 0; p < count; ++p) depth[p] = amplitude[p] < limit ? depth[p] : kInvalid;
}

// Runs pixel(out, in) for every pixel, in pointing at the pixel in the padded copy.
template <typename Pixel>
inline void eachPixel(float *__restrict depth, PaddedImage source, int width, int height,
                      Pixel pixel) {
    for (int y = 0; y < height; ++y) {
        float *__restrict out = depth + static_cast<size_t>(y) * width;
        const float *__restrict in = source.origin + y * source.stride;
        for (int x = 0; x < width; ++x) out[x] = pixel(in + x);
    }
}

// How far a neighbour on a slanted surface may lie, relative to the depth.
constexpr float kSteepestSlant = 0.1f;

// The flying-pixel tolerance of a pixel: relative x depth + noise / amplitude, the amplitude
// taken as at least 1 (a NaN one too).
inline float flyingTolerance(float centre, float amplitude, float relative, float noise) {
    const float signal = amplitude > 1.0f ? amplitude : 1.0f;
    return relative * centre + noise / signal;
}

// Neighbours of the 3x3 window around a pixel that agree with it: within the tolerance, or on
// a slanted surface through it with the opposite neighbour. Taken as the four lines through
// the pixel, whose two ends share one second difference. Counted in float, as wide as the
// comparisons' masks, which keeps the selects vectorisable.
inline float agreeingNeighbours(const float *p, std::ptrdiff_t stride, float tolerance) {
    const float centre = p[0];
    const float twice = centre + centre;
    const float steepest = kSteepestSlant * centre;
    const std::ptrdiff_t lines[4] = {1, stride, stride + 1, stride - 1};
    float count = 0.0f;
#pragma GCC unroll 4
    for (const std::ptrdiff_t offset : lines) {
        const float before = p[-offset];
        const float after = p[offset];
        const bool straight = std::fabs((before + after) - twice) <= tolerance + tolerance;
        const float stepBefore = std::fabs(before - centre);
        const float stepAfter = std::fabs(after - centre);
        count += (stepBefore <= tolerance) | (straight & (stepBefore <= steepest)) ? 1.0f : 0.0f;
        count += (stepAfter <= tolerance) | (straight & (stepAfter <= steepest)) ? 1.0f : 0.0f;
    }
    return count;
}

// A border pixel needs the share `agreeing` / 8 of the neighbours inside the image, rounded
// up. That count is fixed along a row except at its two ends, so a row is three spans, the
// long middle one vectorised. An image without columns has no row ends to take apart.
void removeFlying(float *__restrict depth, const float *__restrict amplitude, PaddedImage source,
                  int width, int height, float relative, int agreeing, float noise) {
    if (width == 0) return;
    for (int y = 0; y < height; ++y) {
        float *__restrict out = depth + static_cast<size_t>(y) * width;
        const float *__restrict signal = amplitude + static_cast<size_t>(y) * width;
        const float *__restrict in = source.origin + y * source.stride;
        const int rowsInside = 3 - (y == 0) - (y == height - 1);
        const auto span = [=](int first, int last, int columnsInside) {
            const int inside = rowsInside * columnsInside - 1;
            const float needed = static_cast<float>((agreeing * inside + 7) / 8);
            for (int x = first; x < last; ++x) {
                const float tolerance = flyingTolerance(in[x], signal[x], relative, noise);
                const bool kept = agreeingNeighbours(in + x, source.stride, tolerance) >= needed;
                out[x] = kept ? in[x] : kInvalid;
            }
        };
        if (width == 1) {
            span(0, 1, 1);
            continue;
        }
        span(0, 1, 2);
        span(1, width - 1, 3);
        span(width - 1, width, 2);
    }
}

// The window's values in row-major order, a NaN one replaced by the centre's.
template <int Size>
inline void window(const float *p, std::ptrdiff_t stride, float *values) {
    constexpr int r = Size / 2;
    const float centre = p[0];
#pragma GCC unroll 5
    for (int dy = -r; dy <= r; ++dy) {
#pragma GCC unroll 5
        for (int dx = -r; dx <= r; ++dx) {
            const float n = p[dy * stride + dx];
            values[(dy + r) * Size + dx + r] = valid(n) ? n : centre;
        }
    }
}

template <int Size, const Network &Selection>
void median(float *__restrict depth, PaddedImage source, int width, int height) {
    eachPixel(depth, source, width, height, [stride = source.stride](const float *p) {
        float values[Size * Size];
        window<Size>(p, stride, values);
        runNetwork<Selection>(values);
        return valid(p[0]) ? values[Size * Size / 2] : p[0];
    });
}

// Sum and count in the window's row-major order: the order is part of the result.
void smooth(float *__restrict depth, PaddedImage source, int width, int height, float relative) {
    eachPixel(depth, source, width, height, [stride = source.stride, relative](const float *p) {
        const float centre = p[0];
        const float tolerance = relative * centre;
        float sum = 0.0f;
        float count = 0.0f;
#pragma GCC unroll 3
        for (int dy = -1; dy <= 1; ++dy) {
#pragma GCC unroll 3
            for (int dx = -1; dx <= 1; ++dx) {
                const float n = p[dy * stride + dx];
                const bool near = agrees(n, centre, tolerance);
                sum = sum + (near ? n : 0.0f);
                count = count + (near ? 1.0f : 0.0f);
            }
        }
        return valid(centre) ? sum / count : centre;
    });
}

void temporal(float *__restrict depth, float *__restrict history, size_t count, float alpha,
              float relative) {
    for (size_t p = 0; p < count; ++p) {
        const float now = depth[p];
        const float before = history[p];
        const float change = now - before;
        const float blended = before + alpha * change;
        const float out = std::fabs(change) <= relative * now ? blended : now;
        history[p] = out;
        depth[p] = out;
    }
}

// The 8 neighbours sorted, NaN ones last as +infinity: the lower median of the k valid ones is
// sorted[(k - 1) / 2], picked by comparisons with k.
void fillHoles(float *__restrict depth, PaddedImage source, int width, int height, int minimum,
               float relative) {
    eachPixel(
        depth, source, width, height, [stride = source.stride, minimum, relative](const float *p) {
            float sorted[8];
            int k = 0;
            int slot = 0;
            float farthest = -kInfinity;
#pragma GCC unroll 3
            for (int dy = -1; dy <= 1; ++dy) {
#pragma GCC unroll 3
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dy == 0 && dx == 0) continue;
                    const float n = p[dy * stride + dx];
                    k += valid(n);
                    sorted[slot++] = valid(n) ? n : kInfinity;
                    farthest = larger(farthest, valid(n) ? n : -kInfinity);
                }
            }
            runNetwork<kSort8>(sorted);
            float lowerMedian = sorted[0];
#pragma GCC unroll 3
            for (int i = 1; i < 4; ++i) lowerMedian = k > 2 * i ? sorted[i] : lowerMedian;
            // & rather than &&: no branch to keep the loop from vectorising.
            const bool filled =
                !valid(p[0]) & (k >= minimum) & (farthest - sorted[0] <= relative * sorted[0]);
            return filled ? lowerMedian : p[0];
        });
}

}  // namespace

extern const FilterKernels QUORVEX_KERNEL_TABLE;
const FilterKernels QUORVEX_KERNEL_TABLE = {
    QUORVEX_KERNEL_TARGET, maskBelow, maskFrom, removeFlying, median<3, kMedian9>,
    median<5, kMedian25>,  smooth,    temporal, fillHoles,
};

}  // namespace Quorvex
