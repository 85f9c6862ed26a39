// Frame unpacking per board: 512-byte padded lines (Jetson Nano), 960-byte line pairs (Jetson
// Xavier NX), plain frames elsewhere. Each routine reads whole units only, so nothing is read
// past the mapping even when the driver's length is not a whole number of units.
#include "camera/frame_copy.h"

#include <cstring>

#include "camera/board_model.h"
#include "camera/tof_sensor.h"

namespace Quorvex {
namespace {

constexpr size_t kPaddedLine = 512;
constexpr size_t kLineBytes = 480;
constexpr size_t kXavierGroup = 960;

}  // namespace

void copyPaddedLines(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                     const MappedBuffer *mappedBuffers) {
    const MappedBuffer &source = mappedBuffers[buffer.index];
    for (size_t a = 0; a + kPaddedLine <= source.size(); a += kPaddedLine) {
        std::memcpy(dst + offset, source.data() + a, kLineBytes);
        offset += kLineBytes;
    }
}

// Each group holds the first 224 pixels of an even line, then the whole odd line, then 16
// unused pixels; the even line's last 16 pixels are taken from the odd line's last 16.
void copyXavierGroups(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                      const MappedBuffer *mappedBuffers) {
    const MappedBuffer &source = mappedBuffers[buffer.index];
    for (size_t a = 0; a + kXavierGroup <= source.size(); a += kXavierGroup) {
        const uint8_t *group = source.data() + a;
        std::memcpy(dst + offset, group, 448);
        std::memcpy(dst + offset + 448, group + 896, 32);
        std::memcpy(dst + offset + 480, group + 448, 480);
        offset += kXavierGroup;
    }
}

void copyWholeBuffer(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                     const MappedBuffer *mappedBuffers) {
    const MappedBuffer &source = mappedBuffers[buffer.index];
    std::memcpy(dst + offset, source.data(), source.size());
    offset += source.size();
}

bool FrameLayout::accepts(uint32_t length) const {
    return length > 0 && length % sourceUnit == 0 &&
           static_cast<uint64_t>(length / sourceUnit) * outputUnit == PHASE_BYTES;
}

FrameLayout frameLayoutFor(int boardModel) {
    switch (boardModel) {
        case BOARD_JETSON_NANO:
            return {copyPaddedLines, kPaddedLine, kLineBytes};
        case BOARD_JETSON_XAVIER_NX:
            return {copyXavierGroups, kXavierGroup, kXavierGroup};
        default:
            return {copyWholeBuffer, 1, 1};
    }
}

}  // namespace Quorvex
