// Runs the depth filters of a chain in order over one frame.
#include "camera/filters/depth_filter_chain.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Quorvex {

// As a previous output, NaN makes the temporal kernel's change NaN, its tolerance comparison
// false, and so the new depth goes through unblended.
constexpr float kNoHistory = std::numeric_limits<float>::quiet_NaN();

// The kernel table is held by reference, so it must outlive the chain. Parameters are checked in
// chain order, and the first bad filter throws with its position counted from 1.
DepthFilterChain::DepthFilterChain(std::vector<FilterSpec> specs, const FilterKernels &kernels)
    : filters(std::move(specs)), kernels(kernels) {
    for (size_t i = 0; i < filters.size(); ++i) {
        const std::string bad = invalidParameters(filters[i]);
        if (!bad.empty()) {
            throw std::invalid_argument("filter " + std::to_string(i + 1) + ": " + bad);
        }
        // The bool adds 0 or 1, giving one still empty history per Temporal filter; prepare sizes
        // them.
        histories.resize(histories.size() + std::holds_alternative<Temporal>(filters[i]));
    }
}

void DepthFilterChain::prepare(int newWidth, int newHeight) {
    if (newWidth < 0 || newHeight < 0) throw std::invalid_argument("negative frame size");
    if (newWidth > kLargestFilteredSide || newHeight > kLargestFilteredSide) {
        throw std::invalid_argument("frame of " + std::to_string(newWidth) + " x " +
                                    std::to_string(newHeight) + " pixels: each side at most " +
                                    std::to_string(kLargestFilteredSide));
    }
    // Scratch is empty only before the first allocation, since even a 0 x 0 frame has 4 x 4 margin
    // pixels. The test keeps a first 0 x 0 call from matching the initial sizes and returning
    // early.
    if (newWidth == width && newHeight == height && !scratch.empty()) return;
    width = newWidth;
    height = newHeight;
    // The margin is written once, here: apply copies only the image inside it.
    const size_t paddedPixels =
        static_cast<size_t>(width + 2 * kFilterMargin) * (height + 2 * kFilterMargin);
    scratch.assign(paddedPixels, std::numeric_limits<float>::quiet_NaN());
    // Resizing may keep values laid out for the old width, so the reset below must follow.
    for (std::vector<float> &history : histories) history.resize(size_t{1} * width * height);
    reset();
}

void DepthFilterChain::reset() {
    for (std::vector<float> &history : histories) {
        std::fill(history.begin(), history.end(), kNoHistory);
    }
}

// Copies depth inside the margin of the scratch image.
PaddedImage DepthFilterChain::padded(const float *depth) {
    const std::ptrdiff_t stride = width + 2 * kFilterMargin;
    // Skips two margin rows and two margin columns: at width 640 the stride is 644 and the origin
    // is element 2 * 644 + 2 = 1290.
    float *origin = scratch.data() + kFilterMargin * stride + kFilterMargin;
    for (int y = 0; y < height; ++y) {
        std::memcpy(origin + y * stride, depth + static_cast<size_t>(y) * width,
                    sizeof(float) * width);
    }
    // The view points into scratch, so the next call overwrites its pixels.
    return {origin, stride};
}

void DepthFilterChain::apply(float *depth, const float *amplitude, int frameWidth,
                             int frameHeight) {
    prepare(frameWidth, frameHeight);
    const size_t count = static_cast<size_t>(width) * height;
    // Nothing to filter: an empty frame's arrays may be null, which no copy may be handed.
    if (count == 0) return;
    // Counts the Temporal filters met so far, pairing each with its own history in chain order.
    size_t temporalIndex = 0;
    for (const FilterSpec &spec : filters) {
        std::visit(
            [&](const auto &f) {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, AmplitudeThreshold>) {
                    kernels.maskBelow(depth, amplitude, count, f.minimum);
                } else if constexpr (std::is_same_v<F, SaturationMask>) {
                    kernels.maskFrom(depth, amplitude, count, f.limit);
                } else if constexpr (std::is_same_v<F, FlyingPixels>) {
                    // The copy is taken afresh for each neighbourhood filter, so it sees the
                    // output of the filters before it.
                    kernels.removeFlying(depth, amplitude, padded(depth), width, height, f.relative,
                                         f.agreeing, f.noise);
                } else if constexpr (std::is_same_v<F, Median>) {
                    const auto median = f.size == 3 ? kernels.median3 : kernels.median5;
                    median(depth, padded(depth), width, height);
                } else if constexpr (std::is_same_v<F, EdgePreservingSmooth>) {
                    kernels.smooth(depth, padded(depth), width, height, f.relative);
                } else if constexpr (std::is_same_v<F, Temporal>) {
                    kernels.temporal(depth, histories[temporalIndex++].data(), count, f.alpha,
                                     f.relative);
                } else {
                    // A type added to FilterSpec without a branch here fails to compile instead of
                    // running as FillHoles.
                    static_assert(std::is_same_v<F, FillHoles>);
                    kernels.fillHoles(depth, padded(depth), width, height, f.minimum, f.relative);
                }
            },
            spec);
    }
}

}  // namespace Quorvex
