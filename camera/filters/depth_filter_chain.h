// An ordered chain of depth filters with the scratch and the history it reuses frame after frame.
#pragma once

#include <limits>
#include <vector>

#include "camera/filters/filter_kernels.h"
#include "camera/filters/filter_specs.h"

namespace Quorvex {

// The widest and tallest frame a chain takes: the padded copy's rows and columns still count
// in int.
constexpr int kLargestFilteredSide = std::numeric_limits<int>::max() - 2 * kFilterMargin;

// Not thread-safe: one thread applies a chain at a time. Results are the same bits on every
// instruction set and architecture.
class DepthFilterChain {
  public:
    // Throws std::invalid_argument naming the filter (by its position) and what is wrong with
    // its parameters. kernels picks the instruction set (tests compare them).
    explicit DepthFilterChain(std::vector<FilterSpec> specs,
                              const FilterKernels &kernels = bestFilterKernels());

    // Runs the filters in order on depth (width x height, row-major, metres, NaN = invalid), in
    // place; amplitude (same shape) is only read. Allocates only when the frame size differs
    // from the last one (or from prepare's), which also clears the temporal history.
    void apply(float *depth, const float *amplitude, int width, int height);
    // Allocates the scratch and history for width x height frames now, so that apply does not.
    // Throws std::invalid_argument for a side below 0 or above kLargestFilteredSide.
    void prepare(int width, int height);
    // Forgets the temporal history: the next frame passes the temporal filters unchanged.
    void reset();

    const std::vector<FilterSpec> &specs() const { return filters; }

  private:
    PaddedImage padded(const float *depth);

    std::vector<FilterSpec> filters;
    const FilterKernels &kernels;
    int width = 0;
    int height = 0;
    // The frame with kFilterMargin NaN pixels around it, which neighbourhood filters read.
    std::vector<float> scratch;
    // One previous output per temporal filter, in their order in the chain.
    std::vector<std::vector<float>> histories;
};

}  // namespace Quorvex
