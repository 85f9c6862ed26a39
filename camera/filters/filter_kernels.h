// The per-pixel loops of the depth filters, built once per instruction set, and the choice
// among those builds.
#pragma once

#include <cstddef>
#include <vector>

namespace Quorvex {

// Margin of invalid (NaN) pixels around the padded copy a neighbourhood filter reads: enough
// for a 5x5 window.
constexpr int kFilterMargin = 2;

// A width x height image inside a buffer with kFilterMargin NaN pixels on every side: origin
// points at pixel (0, 0), rows are stride floats apart.
struct PaddedImage {
    const float *origin;
    std::ptrdiff_t stride;
};

// One build of the loops. Each writes depth (width x height, row-major, NaN where invalid)
// from its arguments; the neighbourhood loops read the same image as a padded copy, so that
// they never read what they wrote. Every build gives the same bits: the loops are plain,
// compiled without contraction of a * b + c, and their float operations keep their order.
struct FilterKernels {
    const char *target;
    void (*maskBelow)(float *depth, const float *amplitude, size_t count, float minimum);
    void (*maskFrom)(float *depth, const float *amplitude, size_t count, float limit);
    void (*removeFlying)(float *depth, const float *amplitude, PaddedImage source, int width,
                         int height, float relative, int agreeing, float noise);
    void (*median3)(float *depth, PaddedImage source, int width, int height);
    void (*median5)(float *depth, PaddedImage source, int width, int height);
    void (*smooth)(float *depth, PaddedImage source, int width, int height, float relative);
    void (*temporal)(float *depth, float *history, size_t count, float alpha, float relative);
    void (*fillHoles)(float *depth, PaddedImage source, int width, int height, int minimum,
                      float relative);
};

// The builds this CPU runs, best first (x86-64: AVX2 with FMA, then the SSE2 baseline; other
// architectures: their baseline).
std::vector<const FilterKernels *> filterKernelTargets();
// The first of filterKernelTargets().
const FilterKernels &bestFilterKernels();

}  // namespace Quorvex
