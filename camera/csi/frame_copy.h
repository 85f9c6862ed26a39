// How each board's capture hardware lays out a V4L2 frame, and the routines that unpack it
// into the camera's group buffer.
#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/geometry.h"
#include "base/mapped_buffer.h"
#include "camera/tof_sensor.h"

namespace Quorvex {

// Copies the frame held in mappedBuffers[buffer.index] to dst at offset and advances offset.
using FrameCopyFn = void (*)(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                             const MappedBuffer *mappedBuffers);

void copyPaddedLines(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                     const MappedBuffer *mappedBuffers);
void copyXavierGroups(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                      const MappedBuffer *mappedBuffers);
void copyWholeBuffer(const v4l2_buffer &buffer, uint8_t *dst, size_t &offset,
                     const MappedBuffer *mappedBuffers);

// A board's layout: its copy routine, how many bytes it writes per unit of source bytes, and
// where a buffer holds each run of the image's pixels (for reading frames in place).
struct FrameLayout {
    FrameCopyFn copyFrame;
    uint32_t sourceUnit;
    uint32_t outputUnit;
    std::vector<PixelRun> runs;

    // True for a buffer that holds one phase image at its start: anything shorter would leave
    // part of the group stale. Longer is fine (v4l2loopback, for one, rounds its buffers up to
    // whole pages); the bytes after the image are not read.
    bool accepts(uint32_t length) const;
};

// The layout of the capture hardware on that board (a BoardModel code).
FrameLayout frameLayoutFor(int boardModel);

}  // namespace Quorvex
