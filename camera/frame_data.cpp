// Frame buffers, allocated once at construction and never resized.
#include "camera/frame_data.h"

namespace Quorvex {
namespace {

// Shared look-up: the buffer's format if it has the asked type.
int32_t copyFormatIf(const FrameFormat &format, int32_t type, FrameFormat *out) {
    if (format.type != type) return -1;
    *out = format;
    return 0;
}

}  // namespace

RawData::RawData(int32_t width, int32_t height)
    : buffer(std::make_unique<int16_t[]>(static_cast<size_t>(width) * 4 * height)),
      format{4 * width, height, RAW_FRAME} {}

void *RawData::getData(int32_t type) { return type == RAW_FRAME ? buffer.get() : nullptr; }

int32_t RawData::getFormat(int32_t type, FrameFormat *out) {
    return copyFormatIf(format, type, out);
}

DepthData::DepthData(int32_t width, int32_t height)
    : amplitude(std::make_unique<float[]>(static_cast<size_t>(width) * height)),
      depth(std::make_unique<float[]>(static_cast<size_t>(width) * height)),
      depthFormat{width, height, DEPTH_FRAME},
      amplitudeFormat{width, height, AMPLITUDE_FRAME} {}

void *DepthData::getData(int32_t type) {
    if (type == AMPLITUDE_FRAME) return amplitude.get();
    if (type == DEPTH_FRAME) return depth.get();
    return nullptr;
}

int32_t DepthData::getFormat(int32_t type, FrameFormat *out) {
    if (copyFormatIf(depthFormat, type, out) == 0) return 0;
    return copyFormatIf(amplitudeFormat, type, out);
}

CacheData::CacheData(int32_t width, int32_t height)
    : buffer(std::make_unique<uint8_t[]>(static_cast<size_t>(width) * 8 * height)),
      format{8 * width, height, CACHE_FRAME} {}

void *CacheData::getData(int32_t type) { return type == CACHE_FRAME ? buffer.get() : nullptr; }

int32_t CacheData::getFormat(int32_t type, FrameFormat *out) {
    return copyFormatIf(format, type, out);
}

}  // namespace Quorvex
