// The CSI sensor: format, buffer and streaming requests on the capture node, and the grouping
// of four phase frames captured close together.
#include "camera/csi/csi_sensor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "camera/csi/range_control.h"

namespace Quorvex {
namespace {

constexpr int kNodeGone = -2;

v4l2_buffer captureBuffer(uint32_t index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

// What a user can do about an error number, where there is something to say.
const char *hintFor(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return " (is the user in the 'video' group?)";
        case ENOENT:
            return " (is the camera connected and its driver loaded?)";
        case ENOTTY:
        case EINVAL:
            return " (is this node the ToF camera?)";
        case ENODEV:
            return " (the camera was unplugged or its driver unloaded)";
        default:
            return "";
    }
}

timeval monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return timeval{now.tv_sec, static_cast<suseconds_t>(now.tv_nsec / 1000)};
}

bool stampedMonotonic(const v4l2_buffer &buffer) {
    return (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
}

// A frame captured before streaming began is left over from an earlier stream: v4l2loopback
// hands out the newest buffer first, stamped when the buffers were requested. Frames carry
// monotonic capture times; any other clock's times lie far later and are never dropped.
bool capturedBefore(const timeval &stamp, const timeval &start) {
    return timercmp(&stamp, &start, <);
}

std::string fourcc(uint32_t code) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        text += c >= ' ' && c <= '~' ? c : '?';
    }
    return text;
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

int QuorvexTOFCSISensor::fail(const std::string &why) {
    reason = why;
    return -1;
}

// The request's name, the node and the system's text for errno, with a hint. A capture driver
// lends its buffers to one open file at a time and refuses the others' requests to set the
// format, take buffers or stream as busy; EBUSY from other requests means something else
// (v4l2loopback answers a format trial so while no producer is there).
int QuorvexTOFCSISensor::failRequest(const char *name) {
    const int error = errno;
    const bool claimsBuffers = std::strcmp(name, "VIDIOC_S_FMT") == 0 ||
                               std::strcmp(name, "VIDIOC_REQBUFS") == 0 ||
                               std::strcmp(name, "VIDIOC_STREAMON") == 0;
    if (error == EBUSY && claimsBuffers) {
        return fail(std::string("busy: another program or camera object is streaming from ") +
                    devicePath + " (" + name + ": " + std::strerror(error) + ")");
    }
    return fail(std::string(name) + " on " + devicePath + ": " + std::strerror(error) +
                hintFor(error));
}

// Opens the node (blocking mode) and selects input 0: 0, or -1. A node whose input cannot be
// selected stays open until close.
int QuorvexTOFCSISensor::open() {
    reason.clear();
    fd.reset(::open(devicePath, O_RDWR));
    if (!fd) {
        const int error = errno;
        return fail(std::string("cannot open ") + devicePath + ": " + std::strerror(error) +
                    hintFor(error));
    }
    return request(VIDIOC_S_INPUT, &inputIndex) == -1 ? failRequest("VIDIOC_S_INPUT") : 0;
}

int QuorvexTOFCSISensor::close() {
    fd.reset();
    return 0;
}

// A node that adjusts the format to anything but 240 x 180 Y12 is another kind of camera.
int QuorvexTOFCSISensor::checkFormat(const v4l2_format &format) {
    const v4l2_pix_format &pix = format.fmt.pix;
    if (pix.width == kFrameWidth && pix.height == kFrameHeight &&
        pix.pixelformat == V4L2_PIX_FMT_Y12) {
        return 0;
    }
    return fail(std::string(devicePath) + " does not deliver 240 x 180 Y12 frames (it offers " +
                std::to_string(pix.width) + " x " + std::to_string(pix.height) + " " +
                fourcc(pix.pixelformat) + "): is this node the ToF camera?");
}

// Sets the Y12 format, maps and queues the eight capture buffers and starts streaming: 0, or
// -1 at the first failure. Another format, fewer than eight buffers, more than eight
// (released again), or a buffer that does not unpack into exactly one phase image are refused.
int QuorvexTOFCSISensor::start() {
    reason.clear();
    reader.restart();
    for (bool &refused : unqueued) refused = false;
    for (int &slot : held) slot = -1;
    groupLent = false;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = kFrameWidth;
    format.fmt.pix.height = kFrameHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_Y12;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (request(VIDIOC_TRY_FMT, &format) == -1) return failRequest("VIDIOC_TRY_FMT");
    if (checkFormat(format) == -1) return -1;
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (request(VIDIOC_S_FMT, &format) == -1) return failRequest("VIDIOC_S_FMT");

    v4l2_requestbuffers buffers{};
    buffers.count = CSI_BUFFER_COUNT;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    if (request(VIDIOC_REQBUFS, &buffers) == -1) return failRequest("VIDIOC_REQBUFS");
    if (buffers.count != CSI_BUFFER_COUNT) {
        const std::string granted = std::string(devicePath) + " granted " +
                                    std::to_string(buffers.count) + " capture buffers, " +
                                    std::to_string(CSI_BUFFER_COUNT) + " are needed";
        if (buffers.count > CSI_BUFFER_COUNT) {
            buffers.count = 0;
            request(VIDIOC_REQBUFS, &buffers);
        }
        return fail(granted);
    }
    for (uint32_t index = 0; index < CSI_BUFFER_COUNT; ++index) {
        if (mapAndQueue(index) == -1) return -1;
    }

    streamStart = monotonicNow();
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return request(VIDIOC_STREAMON, &type) == -1 ? failRequest("VIDIOC_STREAMON") : 0;
}

// Maps one granted buffer and hands it to the driver: 0, or -1.
int QuorvexTOFCSISensor::mapAndQueue(uint32_t index) {
    v4l2_buffer buffer = captureBuffer(index);
    if (request(VIDIOC_QUERYBUF, &buffer) == -1) return failRequest("VIDIOC_QUERYBUF");
    if (!layout.accepts(buffer.length)) {
        return fail(std::string(devicePath) + " hands out capture buffers of " +
                    std::to_string(buffer.length) +
                    " bytes, which do not hold one 240 x 180 phase image in this board's line "
                    "layout");
    }
    mappedBuffers[index] = MappedBuffer::map(fd.get(), buffer.length, buffer.m.offset);
    if (!mappedBuffers[index]) return failRequest("mmap");
    v4l2_buffer queued = captureBuffer(index);
    return request(VIDIOC_QBUF, &queued) == -1 ? failRequest("VIDIOC_QBUF") : 0;
}

// Stops streaming and unmaps the buffers the driver still confirms: 0, or -1 at the first
// buffer it does not (later buffers stay mapped). A mapping is released with its own length:
// a length the driver reports differently now would unmap memory that is not the buffer's.
int QuorvexTOFCSISensor::stop() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ::ioctl(fd.get(), VIDIOC_STREAMOFF, &type);
    // Streaming off takes every buffer back, lent ones too.
    for (int &slot : held) slot = -1;
    groupLent = false;
    for (uint32_t index = 0; index < CSI_BUFFER_COUNT; ++index) {
        v4l2_buffer buffer = captureBuffer(index);
        if (request(VIDIOC_QUERYBUF, &buffer) == -1) return failRequest("VIDIOC_QUERYBUF");
        mappedBuffers[index].reset();
    }
    return 0;
}

// Hands the driver the buffers it refused to take back earlier: 0, or -1 while it still refuses.
int QuorvexTOFCSISensor::requeueHeldBuffers() {
    for (uint32_t index = 0; index < CSI_BUFFER_COUNT; ++index) {
        if (!unqueued[index]) continue;
        v4l2_buffer buffer = captureBuffer(index);
        if (request(VIDIOC_QBUF, &buffer) == -1) return failRequest("VIDIOC_QBUF");
        unqueued[index] = false;
    }
    return 0;
}

// Waits for a filled buffer until the deadline: 1 when one is there, 0 at the deadline, -1 when
// the node reports an error (streaming stopped), kNodeGone when it hangs up (the device is
// gone: a capture driver's node does so once unregistered). Looks first without waiting, and
// sets blocked when it had to wait.
int QuorvexTOFCSISensor::waitForBuffer(std::chrono::steady_clock::time_point deadline,
                                       bool &blocked) {
    for (int timeoutMs = 0;;) {
        pollfd node{fd.get(), POLLIN, 0};
        const int ready = ::poll(&node, 1, timeoutMs);
        if (ready == -1 && errno != EINTR) return failRequest("poll");
        if (ready > 0) {
            if (node.revents & POLLIN) return 1;
            const bool hungUp = (node.revents & POLLHUP) != 0;
            fail(std::string(devicePath) + " reports an error while capturing" +
                 (hungUp ? hintFor(ENODEV) : ""));
            return hungUp ? kNodeGone : -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        blocked = true;
        timeoutMs = static_cast<int>(left.count());
    }
}

// Fills dst with the four frames of one burst, phase 0 first, as the burst reader reads them
// (see BurstReader::read); a frame captured before streaming began is given back unused.
// kFrameFailed when the driver fails or hands out a buffer that is not mapped (that buffer is
// not given back), kFrameGone when the node hangs up; the group under way is dropped.
int QuorvexTOFCSISensor::getFrame(uint8_t *dst, CaptureStamp *stamp) {
    return readGroup(dst, stamp);
}

// As getFrame, but the group's frames stay in their capture buffers, out of the driver's hands
// until giveBackGroup(): no copy of the group is made.
int QuorvexTOFCSISensor::lendGroup(LentGroup &group, CaptureStamp *stamp) {
    const int result = readGroup(nullptr, stamp);
    if (result != 0) return result;
    for (int k = 0; k < PHASE_COUNT; ++k) group.frame[k] = mappedBuffers[held[k]].data();
    group.runs = &layout.runs;
    groupLent = true;
    return 0;
}

void QuorvexTOFCSISensor::giveBackGroup() {
    giveBack(0, PHASE_COUNT);
    groupLent = false;
}

// Hands the driver the buffers held in slots first .. last-1; one it refuses is handed to it
// again before the next wait.
void QuorvexTOFCSISensor::giveBack(int first, int last) {
    for (int k = first; k < last; ++k) {
        if (held[k] < 0) continue;
        v4l2_buffer buffer = captureBuffer(static_cast<uint32_t>(held[k]));
        if (request(VIDIOC_QBUF, &buffer) == -1) unqueued[held[k]] = true;
        held[k] = -1;
    }
}

// The group under way is gone, and with it the buffers it held.
void QuorvexTOFCSISensor::abandonHeld() { giveBack(0, kHeldSlots); }

void QuorvexTOFCSISensor::keptBecomesFirst() {
    std::swap(held[0], held[PhaseGrouping::kNextGroup]);
}

int QuorvexTOFCSISensor::readGroup(uint8_t *dst, CaptureStamp *stamp) {
    // A group lent and never given back is given back now.
    if (dst == nullptr && groupLent) giveBackGroup();
    if (requeueHeldBuffers() == -1) return kFrameFailed;
    const int result = reader.read(*this, dst, stamp);
    if (result == kFrameDropped) {
        reason = std::string("groups from ") + devicePath + " dropped: " + reader.dropReason();
    }
    return result;
}

// The next filled buffer, waiting until the deadline. A frame captured before streaming began
// is given back unused. Gone when the node says the device went away.
PhaseFrameSource::Next QuorvexTOFCSISensor::nextFrame(
    std::chrono::steady_clock::time_point deadline, PhaseFrame &frame) {
    bool blocked = false;
    const int waited = waitForBuffer(deadline, blocked);
    if (waited == 0) return Next::NotYet;
    if (waited == kNodeGone) return Next::Gone;
    if (waited == -1) return Next::Failed;
    current = captureBuffer(0);
    if (request(VIDIOC_DQBUF, &current) == -1) {
        const bool deviceGone = errno == ENODEV;
        failRequest("VIDIOC_DQBUF");
        return deviceGone ? Next::Gone : Next::Failed;
    }
    if (current.index >= CSI_BUFFER_COUNT || !mappedBuffers[current.index]) {
        fail(std::string(devicePath) + " handed out buffer " + std::to_string(current.index) +
             ", which was never mapped");
        return Next::Failed;
    }
    if (capturedBefore(current.timestamp, streamStart)) {
        return releaseFrame() == 0 ? Next::Unusable : Next::Failed;
    }
    frame.stamp = current.timestamp;
    frame.onHostClock = stampedMonotonic(current);
    frame.sequence = current.sequence;
    frame.waitedFor = blocked;
    return Next::Frame;
}

// A filled buffer waits, or the node has something else to say (an error, a hang-up), which
// the next wait reports.
bool QuorvexTOFCSISensor::frameWaiting() {
    pollfd node{fd.get(), POLLIN, 0};
    return ::poll(&node, 1, 0) > 0;
}

void QuorvexTOFCSISensor::copyFrame(uint8_t *target) {
    size_t offset = 0;
    layout.copyFrame(current, target, offset, mappedBuffers);
}

// Hands the buffer back to the driver: 0, or kFrameFailed (it is handed to it again before
// the next wait).
int QuorvexTOFCSISensor::releaseFrame() {
    v4l2_buffer buffer = captureBuffer(current.index);
    if (request(VIDIOC_QBUF, &buffer) == 0) return 0;
    unqueued[current.index] = true;
    failRequest("VIDIOC_QBUF");
    return kFrameFailed;
}

// Reading in place: the buffer stays in its slot, the frames it makes stale go back; one that
// is part of no whole burst goes back itself.
int QuorvexTOFCSISensor::holdFrame(int slot) {
    if (slot == PhaseGrouping::kNoSlot) {
        giveBack(0, PHASE_COUNT);
        return releaseFrame();
    }
    giveBack(slot, slot == PhaseGrouping::kNextGroup ? kHeldSlots : PHASE_COUNT);
    held[slot] = static_cast<int>(current.index);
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

namespace {

// The driver's controls offered by name. Range is told in metres, as setControl takes it; the
// driver's own value selects the short range.
struct DriverControl {
    const char *name;
    uint32_t id;
};
constexpr DriverControl kDriverControls[] = {{kRangeControlName, kRangeControl},
                                             {"Exposure", V4L2_CID_EXPOSURE}};

constexpr int64_t kShortRange = 2;
constexpr int64_t kLongRange = 4;

int64_t metresOf(int32_t driverValue) { return driverValue != 0 ? kShortRange : kLongRange; }

}  // namespace

// The controls the driver answers for (one it does not know is not offered), with the ranges
// and values it gives.
std::vector<ControlInfo> QuorvexTOFCSISensor::controls() {
    std::vector<ControlInfo> offered;
    for (const DriverControl &known : kDriverControls) {
        v4l2_queryctrl query{};
        query.id = known.id;
        v4l2_control current{};
        current.id = known.id;
        if (::ioctl(fd.get(), VIDIOC_QUERYCTRL, &query) == -1 ||
            (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0 ||
            ::ioctl(fd.get(), VIDIOC_G_CTRL, &current) == -1) {
            continue;
        }
        if (known.id == kRangeControl) {
            offered.push_back({known.name, kShortRange, kLongRange, kLongRange - kShortRange,
                               metresOf(query.default_value), metresOf(current.value)});
        } else {
            offered.push_back({known.name, query.minimum, query.maximum,
                               std::max<int64_t>(query.step, 1), query.default_value,
                               current.value});
        }
    }
    return offered;
}

int QuorvexTOFCSISensor::setNamedControl(const std::string &name, int64_t value) {
    v4l2_control setting{};
    if (name == kRangeControlName && (value == kShortRange || value == kLongRange)) {
        setting.id = kRangeControl;
        setting.value = value == kShortRange ? 1 : 0;
    } else if (name == "Exposure" && value >= INT32_MIN && value <= INT32_MAX) {
        setting.id = V4L2_CID_EXPOSURE;
        setting.value = static_cast<int32_t>(value);
    } else {
        reason = std::string(devicePath) + " has no control " + name + " taking " +
                 std::to_string(value);
        return -1;
    }
    if (::ioctl(fd.get(), VIDIOC_S_CTRL, &setting) == -1) {
        reason = std::string(devicePath) + " refused " + name + " = " + std::to_string(value) +
                 ": " + std::strerror(errno);
        return -1;
    }
    return 0;
}

}  // namespace Quorvex
