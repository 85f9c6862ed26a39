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

int64_t microseconds(const timeval &time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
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
    const bool claimsBuffers =
        std::strcmp(name, "VIDIOC_S_FMT") == 0 || std::strcmp(name, "VIDIOC_REQBUFS") == 0 ||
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
    grouping.reset();
    pacing.restart();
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
// the node reports an error (streaming stopped, device gone). Looks first without waiting, and
// sets blocked when it had to wait.
int QuorvexTOFCSISensor::waitForBuffer(std::chrono::steady_clock::time_point deadline,
                                       bool &blocked) {
    for (int timeoutMs = 0;;) {
        pollfd node{fd.get(), POLLIN, 0};
        const int ready = ::poll(&node, 1, timeoutMs);
        if (ready == -1 && errno != EINTR) return failRequest("poll");
        if (ready > 0) {
            if (node.revents & POLLIN) return 1;
            return fail(std::string(devicePath) + " reports an error while capturing" +
                        (node.revents & POLLHUP ? hintFor(ENODEV) : ""));
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        blocked = true;
        timeoutMs = static_cast<int>(left.count());
    }
}

// Sleeps until the next burst should be whole, when the pace is known (see BurstPacing): 0,
// or kFrameNotYet when the read's deadline comes first. A wake-up time far off, as a clock
// step would give, is not waited for.
int QuorvexTOFCSISensor::sleepUntilBurstWhole(int64_t deadlineUs, bool &slept) {
    const BurstPacing::Sleep sleep = pacing.sleepUntilWhole(deadlineUs);
    slept = sleep == BurstPacing::Sleep::Slept;
    return sleep == BurstPacing::Sleep::DeadlineFirst ? kFrameNotYet : 0;
}

// What a read tells the pacing: a burst read after sleeping that lost frames marks a device
// that drops them while its reader lags; one that was not whole yet, how late it was.
void QuorvexTOFCSISensor::learnPace(bool slept, bool blocked, bool droppedAfterSleep) {
    const bool afterLoss = grouping.skippedBefore() > 0;
    if (slept && (droppedAfterSleep || afterLoss)) pacing.brokenAfterSleep();
    if (slept && blocked) pacing.cameLateAfterSleep();
    if (monotonicStamps) {
        pacing.groupTaken(microseconds(grouping.groupEnd()), afterLoss);
    } else {
        pacing.restart();
    }
}

// Fills dst with the four frames of one burst, phase 0 first (see PhaseGrouping); a frame
// captured before streaming began is given back unused. Once the pace of bursts is known it
// first sleeps until the next burst should be whole. Waits at most kFrameWaitSlice: a group
// still incomplete then is kept for the next call, which goes on with it (kFrameNotYet).
// kFrameDropped when frames that cannot form a whole burst were dropped (once per streak; the
// reason says why); -1 when the driver fails or hands out a buffer that is not mapped (that
// buffer is not given back), and the group under way is dropped.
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
void QuorvexTOFCSISensor::abandonGroup() {
    grouping.abandonGroup();
    giveBack(0, kHeldSlots);
}

// Where a frame goes: copied to its slot in dst, or, reading in place (dst null), held in its
// slot, the frames it makes stale given back. True when the buffer is held.
bool QuorvexTOFCSISensor::placeFrame(const v4l2_buffer &buffer, uint8_t *dst) {
    if (dst != nullptr) {
        if (uint8_t *target = grouping.place(buffer.timestamp, buffer.sequence, dst)) {
            size_t offset = 0;
            layout.copyFrame(buffer, target, offset, mappedBuffers);
        }
        return false;
    }
    const int slot = grouping.placeSlot(buffer.timestamp, buffer.sequence);
    if (slot == PhaseGrouping::kNoSlot) {
        giveBack(0, PHASE_COUNT);
        return false;
    }
    giveBack(slot, slot == PhaseGrouping::kNextGroup ? kHeldSlots : PHASE_COUNT);
    held[slot] = static_cast<int>(buffer.index);
    return true;
}

int QuorvexTOFCSISensor::readGroup(uint8_t *dst, CaptureStamp *stamp) {
    const auto deadline = std::chrono::steady_clock::now() + kFrameWaitSlice;
    const int64_t deadlineUs =
        microseconds(monotonicNow()) +
        std::chrono::duration_cast<std::chrono::microseconds>(kFrameWaitSlice).count();
    if (dst == nullptr) {
        // A group lent and never given back is given back now.
        if (groupLent) giveBackGroup();
        if (grouping.resumeKept()) std::swap(held[0], held[PhaseGrouping::kNextGroup]);
    } else {
        grouping.resume(dst);
    }
    if (requeueHeldBuffers() == -1) return kFrameFailed;
    bool slept = false;
    bool blocked = false;
    if (sleepUntilBurstWhole(deadlineUs, slept) == kFrameNotYet) return kFrameNotYet;
    const uint64_t droppedBefore = grouping.framesDropped();
    for (;;) {
        const int waited = waitForBuffer(deadline, blocked);
        if (waited == 0) return kFrameNotYet;
        v4l2_buffer buffer = captureBuffer(0);
        if (waited == -1 || request(VIDIOC_DQBUF, &buffer) == -1) {
            if (waited != -1) failRequest("VIDIOC_DQBUF");
            abandonGroup();
            return kFrameFailed;
        }
        if (buffer.index >= CSI_BUFFER_COUNT || !mappedBuffers[buffer.index]) {
            abandonGroup();
            return fail(std::string(devicePath) + " handed out buffer " +
                        std::to_string(buffer.index) + ", which was never mapped");
        }
        bool keep = false;
        if (!capturedBefore(buffer.timestamp, streamStart)) {
            monotonicStamps = stampedMonotonic(buffer);
            keep = placeFrame(buffer, dst);
        }
        if (!keep && request(VIDIOC_QBUF, &buffer) == -1) {
            unqueued[buffer.index] = true;
            abandonGroup();
            return failRequest("VIDIOC_QBUF");
        }
        const bool droppedAfterSleep = slept && grouping.framesDropped() != droppedBefore;
        if (grouping.groupReady()) {
            learnPace(slept, blocked, droppedAfterSleep);
            stamp->seconds = grouping.groupEnd().tv_sec;
            stamp->microseconds = grouping.groupEnd().tv_usec;
            return 0;
        }
        if (grouping.takeDropNotice()) {
            if (droppedAfterSleep) pacing.brokenAfterSleep();
            reason = std::string("groups from ") + devicePath + " dropped: " + grouping.reason();
            return kFrameDropped;
        }
    }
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
        reason = std::string(devicePath) + " has no control " + name + " taking " + std::to_string(value);
        return -1;
    }
    if (::ioctl(fd.get(), VIDIOC_S_CTRL, &setting) == -1) {
        reason = std::string(devicePath) + " refused " + name + " = " + std::to_string(value) + ": " +
                 std::strerror(errno);
        return -1;
    }
    return 0;
}

}  // namespace Quorvex
