// Frame layouts of the capture hardware; padding and unused bytes carry a marker value so that
// a reader that takes them for samples shows it.
#include "emulator/v4l2/line_layout.h"

#include <cstring>

namespace Quorvex::emulator {
namespace {

constexpr uint32_t kLineBytes = kFrameWidth * 2;
constexpr uint32_t kPaddedLine = 512;
constexpr uint32_t kXavierGroup = 960;
constexpr uint32_t kXavierEvenBytes = 448;  // the first 224 pixels of the even line
constexpr uint8_t kPadByte = 0xEE;

}  // namespace

uint32_t layoutFrameBytes(LineLayout layout) {
    switch (layout) {
        case LineLayout::PaddedLines:
            return kPaddedLine * kFrameHeight;
        case LineLayout::XavierGroups:
            return kXavierGroup * (kFrameHeight / 2);
        case LineLayout::Plain:
            break;
    }
    return kLineBytes * kFrameHeight;
}

uint32_t layoutBytesPerLine(LineLayout layout) {
    return layout == LineLayout::PaddedLines ? kPaddedLine : kLineBytes;
}

// The Xavier group holds the even line's first 224 pixels, the whole odd line, then 16 unused
// pixels: the even line's last 16 pixels are not carried (readers repeat the odd line's).
void layOutFrame(LineLayout layout, const uint16_t *image, uint8_t *out) {
    const auto *lines = reinterpret_cast<const uint8_t *>(image);
    std::memset(out, kPadByte, layoutFrameBytes(layout));
    switch (layout) {
        case LineLayout::Plain:
            std::memcpy(out, lines, kLineBytes * kFrameHeight);
            break;
        case LineLayout::PaddedLines:
            for (int row = 0; row < kFrameHeight; ++row) {
                std::memcpy(out + row * kPaddedLine, lines + row * kLineBytes, kLineBytes);
            }
            break;
        case LineLayout::XavierGroups:
            for (int pair = 0; pair < kFrameHeight / 2; ++pair) {
                uint8_t *group = out + pair * kXavierGroup;
                const uint8_t *even = lines + 2 * pair * kLineBytes;
                std::memcpy(group, even, kXavierEvenBytes);
                std::memcpy(group + kXavierEvenBytes, even + kLineBytes, kLineBytes);
            }
            break;
    }
}

}  // namespace Quorvex::emulator
