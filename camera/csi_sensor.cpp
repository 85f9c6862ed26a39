// The CSI sensor: format, buffer and streaming requests on the capture node, and the grouping
// of four phase frames captured close together.
#include "camera/csi_sensor.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

namespace Quorvex {
namespace {

constexpr uint32_t kFrameWidth = 240;
constexpr uint32_t kFrameHeight = 180;
// Driver-specific control selecting the measuring range: 1 for 2 m, 0 for 4 m.
constexpr uint32_t kRangeControl = V4L2_CID_USER_BASE + 0x1001;
// Largest gap, in microseconds, between two frames of one group.
constexpr int64_t kGroupGapUs = 5000;

v4l2_buffer captureBuffer(uint32_t index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

// A frame belongs to the group when it was captured in the same second as the previous one
// and at most kGroupGapUs later (an earlier time does not break the group).
bool followsClosely(const timeval &timestamp, const CaptureStamp &previous) {
    return timestamp.tv_sec == previous.seconds &&
           timestamp.tv_usec - previous.microseconds <= kGroupGapUs;
}

}  // namespace

QuorvexTOFCSISensor::QuorvexTOFCSISensor(const char *devicePath, int boardModel)
    : boardModel(boardModel), layout(frameLayoutFor(boardModel)) {
    std::snprintf(this->devicePath, sizeof this->devicePath, "%s", devicePath);
}

// One ioctl on the node, repeated while interrupted; returns its result with errno set.
int QuorvexTOFCSISensor::request(unsigned long code, void *argument) {
    int result;
    do {
        result = ::ioctl(fd.get(), code, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Opens the node (blocking mode) and selects input 0: 0, or -1. A node whose input cannot be
// selected stays open until close.
int QuorvexTOFCSISensor::open() {
    fd.reset(::open(devicePath, O_RDWR));
    if (!fd) return -1;
    return request(VIDIOC_S_INPUT, &inputIndex) == -1 ? -1 : 0;
}

int QuorvexTOFCSISensor::close() {
    fd.reset();
    return 0;
}

// Sets the Y12 format, maps and queues the eight capture buffers and starts streaming: 0, or
// -1 at the first failure. Fewer than eight buffers, more than eight (released again), or a
// buffer length the board's layout cannot unpack into one group are refused.
int QuorvexTOFCSISensor::start() {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = kFrameWidth;
    format.fmt.pix.height = kFrameHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_Y12;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (request(VIDIOC_TRY_FMT, &format) == -1) return -1;
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (request(VIDIOC_S_FMT, &format) == -1) return -1;

    v4l2_requestbuffers buffers{};
    buffers.count = CSI_BUFFER_COUNT;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    if (request(VIDIOC_REQBUFS, &buffers) == -1) return -1;
    if (buffers.count > CSI_BUFFER_COUNT) {
        buffers.count = 0;
        request(VIDIOC_REQBUFS, &buffers);
        return -1;
    }
    if (buffers.count < CSI_BUFFER_COUNT) return -1;
    for (uint32_t index = 0; index < CSI_BUFFER_COUNT; ++index) {
        if (mapAndQueue(index) == -1) return -1;
    }

    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return request(VIDIOC_STREAMON, &type) == -1 ? -1 : 0;
}

// Maps one granted buffer and hands it to the driver: 0, or -1.
int QuorvexTOFCSISensor::mapAndQueue(uint32_t index) {
    v4l2_buffer buffer = captureBuffer(index);
    if (request(VIDIOC_QUERYBUF, &buffer) == -1) return -1;
    if (!layout.accepts(buffer.length)) return -1;
    mappedBuffers[index] = MappedBuffer::map(fd.get(), buffer.length, buffer.m.offset);
    if (!mappedBuffers[index]) return -1;
    v4l2_buffer queued = captureBuffer(index);
    return request(VIDIOC_QBUF, &queued);
}

// Stops streaming and unmaps the buffers the driver still confirms: 0, or -1 at the first
// buffer it does not (later buffers stay mapped). A mapping is released with its own length:
// a length the driver reports differently now would unmap memory that is not the buffer's.
int QuorvexTOFCSISensor::stop() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ::ioctl(fd.get(), VIDIOC_STREAMOFF, &type);
    for (uint32_t index = 0; index < CSI_BUFFER_COUNT; ++index) {
        v4l2_buffer buffer = captureBuffer(index);
        if (request(VIDIOC_QUERYBUF, &buffer) == -1) return -1;
        mappedBuffers[index].reset();
    }
    return 0;
}

// Fills dst with four frames in a row that were captured close together, phase 0 first; a
// frame that breaks the row starts the group again. 0, or -1 when the driver fails or hands
// out a buffer that is not mapped (that buffer is not given back).
int QuorvexTOFCSISensor::getFrame(uint8_t *dst, CaptureStamp *stamp) {
    size_t offset = 0;
    for (int n = 0; n < PHASE_COUNT; ++n) {
        v4l2_buffer buffer = captureBuffer(0);
        if (request(VIDIOC_DQBUF, &buffer) == -1) return -1;
        if (buffer.index >= CSI_BUFFER_COUNT || !mappedBuffers[buffer.index]) return -1;
        if (n != 0 && !followsClosely(buffer.timestamp, *stamp)) {
            n = 0;
            offset = 0;
        }
        layout.copyFrame(buffer, dst, offset, mappedBuffers);
        stamp->seconds = buffer.timestamp.tv_sec;
        stamp->microseconds = buffer.timestamp.tv_usec;
        if (request(VIDIOC_QBUF, &buffer) == -1) return -1;
    }
    return 0;
}

// Range 2 or 4 and Exposure go to the driver in one request: 0, 1 when the driver refuses
// (reported on standard error), -1 for anything else (nothing is sent).
int QuorvexTOFCSISensor::setControl(int control, int value) {
    v4l2_control setting{};
    if (control == Range && (value == 2 || value == 4)) {
        setting.id = kRangeControl;
        setting.value = value == 2 ? 1 : 0;
    } else if (control == Exposure) {
        setting.id = V4L2_CID_EXPOSURE;
        setting.value = value;
    } else {
        return -1;
    }
    if (::ioctl(fd.get(), VIDIOC_S_CTRL, &setting) == -1) {
        std::perror("VIDIOC_S_CTRL");
        return 1;
    }
    return 0;
}

}  // namespace Quorvex
