// Image formats by QuorvexCfg::formatMode: how many bytes a frame of each has, which sizes
// the frame buffers and decides whether a decoded frame is complete.
#pragma once

#include <cstdint>

namespace Quorvex::usbcam {

// JPEG frames have any length; the decoders trim them to their end marker.
constexpr uint32_t kJpegFormatMode = 3;
// Frames of the board's auxiliary channel, flagged in the marker block.
constexpr uint32_t kAuxiliaryFormatMode = 8;

// Bytes of one image of width x height pixels in formatMode: two bytes a pixel for modes
// 1 and 2, two images' worth for modes 5 and 6, else pixelBytes a pixel.
constexpr uint64_t imageBytes(uint32_t formatMode, uint32_t width, uint32_t height,
                              uint32_t pixelBytes) {
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    switch (formatMode) {
        case 1:
        case 2:
            return pixels * 2;
        case 5:
        case 6:
            return pixels * pixelBytes * 2;
        default:
            return pixels * pixelBytes;
    }
}

// Whether a frame of this length is complete in formatMode (JPEG: any length; modes other
// than 0 to 6: none).
constexpr bool frameLengthMatches(uint64_t length, uint32_t formatMode, uint32_t width,
                                  uint32_t height, uint32_t pixelBytes) {
    if (formatMode == kJpegFormatMode) return true;
    if (formatMode > 6) return false;
    return length == imageBytes(formatMode, width, height, pixelBytes);
}

}  // namespace Quorvex::usbcam
