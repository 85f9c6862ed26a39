// Frame unpacking per board: 512-byte padded lines (Jetson Nano), 960-byte line pairs (Jetson
// Xavier NX), plain frames elsewhere. Each routine reads the one frame at the start of the
// buffer and nothing after it: the sensor maps only buffers that hold a whole frame (see
// FrameLayout::accepts), and drivers may hand out longer ones.
#include "camera/csi/frame_copy.h"

#include <cstring>

#include "base/board_model.h"
#include "camera/tof_sensor.h"

namespace Quorvex {
namespace {

constexpr size_t kPaddedLine = 512;
constexpr size_t kLineBytes = 480;
constexpr size_t kXavierGroup = 960;

}  // namespace

void copyPaddedLines(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                     const MappedBuffer *mappedBuffers) {
    const uint8_t *source = mappedBuffers[buffer.index].data();
    for (size_t line = 0; line < PHASE_BYTES / kLineBytes; ++line) {
        std::memcpy(dst + offset, source + line * kPaddedLine, kLineBytes);
        offset += kLineBytes;
    }
}

// Each group holds the first 224 pixels of an even line, then the whole odd line, then 16
// unused pixels; the even line's last 16 pixels are taken from the odd line's last 16.
void copyXavierGroups(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                      const MappedBuffer *mappedBuffers) {
    const uint8_t *source = mappedBuffers[buffer.index].data();
    for (size_t pair = 0; pair < PHASE_BYTES / kXavierGroup; ++pair) {
        const uint8_t *group = source + pair * kXavierGroup;
        std::memcpy(dst + offset, group, 448);
        std::memcpy(dst + offset + 448, group + 896, 32);
        std::memcpy(dst + offset + 480, group + 448, 480);
        offset += kXavierGroup;
    }
}

void copyWholeBuffer(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                     const MappedBuffer *mappedBuffers) {
    std::memcpy(dst + offset, mappedBuffers[buffer.index].data(), PHASE_BYTES);
    offset += PHASE_BYTES;
}

bool FrameLayout::accepts(uint32_t length) const {
    return static_cast<uint64_t>(length / sourceUnit) * outputUnit >= PHASE_BYTES;
}

FrameLayout frameLayoutFor(int boardModel) {
    constexpr uint32_t kWidth = kFrameWidth;
    constexpr uint32_t kHeight = kFrameHeight;
    constexpr uint32_t kLine = kPaddedLine;
    constexpr uint32_t kPair = kXavierGroup;
    std::vector<PixelRun> runs;
    switch (boardModel) {
        case BOARD_JETSON_NANO:
            for (uint32_t line = 0; line < kHeight; ++line) {
                runs.push_back({line * kLine, line * kWidth, kWidth});
            }
            return {copyPaddedLines, kPaddedLine, kLineBytes, runs};
        case BOARD_JETSON_XAVIER_NX:
            // As copyXavierGroups: an even line's first 224 pixels, its last 16 at the group's
            // end, then the odd line whole.
            for (uint32_t pair = 0; pair < kHeight / 2; ++pair) {
                const uint32_t group = pair * kPair;
                const uint32_t even = 2 * pair * kWidth;
                runs.push_back({group, even, 224});
                runs.push_back({group + 896, even + 224, 16});
                runs.push_back({group + 448, even + kWidth, kWidth});
            }
            return {copyXavierGroups, kXavierGroup, kXavierGroup, runs};
        default:
            return {copyWholeBuffer, 1, 1, {{0, 0, kFramePixels}}};
    }
}

}  // namespace Quorvex
