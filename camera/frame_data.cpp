// Frame buffers, allocated once at construction and never resized.
#include "camera/frame_data.h"

namespace Quorvex {

// Widening width first makes the element count size_t arithmetic, not int32_t. make_unique
// value-initialises the arrays, so both start as zeros.
DepthData::DepthData(int32_t width, int32_t height)
    : amplitude(std::make_unique<float[]>(static_cast<size_t>(width) * height)),
      depth(std::make_unique<float[]>(static_cast<size_t>(width) * height)),
      depthFormat{width, height, DEPTH_FRAME},
      amplitudeFormat{width, height, AMPLITUDE_FRAME} {}

// The returned pointer stays owned by this object and dies with it; RAW_FRAME and CACHE_FRAME give
// null.
void *DepthData::getData(int32_t type) {
    if (type == AMPLITUDE_FRAME) return amplitude.get();
    if (type == DEPTH_FRAME) return depth.get();
    return nullptr;
}

int32_t DepthData::getFormat(int32_t type, FrameFormat *out) {
    if (type == DEPTH_FRAME) {
        *out = depthFormat;
    } else if (type == AMPLITUDE_FRAME) {
        *out = amplitudeFormat;
    } else {
        return -1;
    }
    return 0;
}

}  // namespace Quorvex
