// The V4L2 requests of a virtual capture node, answered the way a capture driver does: format,
// buffer allocation in the node's memory file, queueing, blocking dequeue and controls.
#include "emulator/v4l2/video_node.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "camera/csi/range_control.h"
#include "emulator/v4l2/served_cpu.h"

namespace Quorvex::emulator {
namespace {

constexpr uint32_t kMaxBuffers = 32;

bool isCapture(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE; }

RequestRecord recordOf(unsigned long request, const void *argument) {
    switch (request) {
        case VIDIOC_S_INPUT:
            return {request, *static_cast<const int *>(argument), 0};
        case VIDIOC_REQBUFS:
            return {request, static_cast<const v4l2_requestbuffers *>(argument)->count, 0};
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
            return {request, static_cast<const v4l2_buffer *>(argument)->index, 0};
        case VIDIOC_S_CTRL: {
            const auto *control = static_cast<const v4l2_control *>(argument);
            return {request, control->id, control->value};
        }
        default:
            return {request, 0, 0};
    }
}

}  // namespace

VideoNode::VideoNode(std::shared_ptr<VideoDevice> device, Quorvex::UniqueFd memory)
    : device(std::move(device)),
      plug(this->device->plugs),
      memory(std::move(memory)),
      schedule(this->device->groupsPerSecond, this->device->phaseGapUs),
      numberedImage(kFramePixels),
      frameBytes(layoutFrameBytes(this->device->layout)) {
    std::lock_guard<std::mutex> guard(this->device->lock);
    ++this->device->openNodes;
}

VideoNode::~VideoNode() {
    std::lock_guard<std::mutex> guard(device->lock);
    letGoOfBuffers();
    --device->openNodes;
}

// Closing the descriptor frees the node for another streamer at once, though a DQBUF still
// under way keeps this object alive a little longer.
void VideoNode::shutdown() {
    std::lock_guard<std::mutex> guard(device->lock);
    closing = true;
    letGoOfBuffers();
    device->changed.notify_all();
}

bool VideoNode::gone() const { return device->removed || plug != device->plugs; }

void VideoNode::letGoOfBuffers() {
    if (device->streamer == this) device->streamer = nullptr;
}

int VideoNode::handle(unsigned long request, void *argument) {
    Lock guard(device->lock);
    if (argument == nullptr) return -EFAULT;
    device->record(recordOf(request, argument));
    if (gone()) return -ENODEV;
    if (const int error = device->takeFault(request)) return -error;
    switch (request) {
        case VIDIOC_S_INPUT:
            return *static_cast<int *>(argument) == 0 ? 0 : -EINVAL;
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT:
            return setFormat(static_cast<v4l2_format *>(argument));
        case VIDIOC_REQBUFS:
            return requestBuffers(static_cast<v4l2_requestbuffers *>(argument));
        case VIDIOC_QUERYBUF:
            return queryBuffer(static_cast<v4l2_buffer *>(argument));
        case VIDIOC_QBUF:
            return queueBuffer(static_cast<v4l2_buffer *>(argument));
        case VIDIOC_DQBUF:
            return dequeueBuffer(guard, static_cast<v4l2_buffer *>(argument));
        case VIDIOC_STREAMON:
            return streamOn(static_cast<int *>(argument));
        case VIDIOC_STREAMOFF:
            return streamOff(static_cast<int *>(argument));
        case VIDIOC_QUERYCTRL:
            return queryControl(static_cast<v4l2_queryctrl *>(argument));
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL:
            return control(request == VIDIOC_S_CTRL, static_cast<v4l2_control *>(argument));
        default:
            return -ENOTTY;
    }
}

// The sensor's two controls: the range (1 for 2 m) and the exposure.
int VideoNode::queryControl(v4l2_queryctrl *query) {
    const uint32_t id = query->id;
    *query = v4l2_queryctrl{};
    query->id = id;
    if (id == kRangeControl) {
        query->type = V4L2_CTRL_TYPE_BOOLEAN;
        std::strncpy(reinterpret_cast<char *>(query->name), "Short Range", sizeof query->name - 1);
        query->maximum = 1;
    } else if (id == V4L2_CID_EXPOSURE) {
        query->type = V4L2_CTRL_TYPE_INTEGER;
        std::strncpy(reinterpret_cast<char *>(query->name), "Exposure", sizeof query->name - 1);
        query->minimum = kMinExposure;
        query->maximum = kMaxExposure;
        query->default_value = kDefaultExposure;
    } else {
        return -EINVAL;
    }
    query->step = 1;
    return 0;
}

// Reads or sets a control; a value set is kept within the control's range, as the kernel's
// control framework does, and the sensor sees the scene anew with it.
int VideoNode::control(bool set, v4l2_control *control) {
    int32_t *kept = control->id == kRangeControl       ? &device->shortRange
                    : control->id == V4L2_CID_EXPOSURE ? &device->exposure
                                                       : nullptr;
    if (kept == nullptr) return -EINVAL;
    if (!set) {
        control->value = *kept;
        return 0;
    }
    *kept = control->id == kRangeControl ? (control->value != 0 ? 1 : 0)
                                         : std::clamp(control->value, kMinExposure, kMaxExposure);
    device->encodeScene();
    return 0;
}

// The node has one format: 240 x 180 Y12 in the board's line layout.
int VideoNode::setFormat(v4l2_format *format) {
    if (!isCapture(format->type)) return -EINVAL;
    v4l2_pix_format &pix = format->fmt.pix;
    pix.width = kFrameWidth;
    pix.height = kFrameHeight;
    pix.pixelformat = V4L2_PIX_FMT_Y12;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = layoutBytesPerLine(device->layout);
    pix.sizeimage = layoutFrameBytes(device->layout);
    pix.colorspace = V4L2_COLORSPACE_RAW;
    return 0;
}

// Buffers sit page-aligned in the node's memory file, which only grows: a caller's mapping of
// an earlier allocation never loses its pages.
int VideoNode::requestBuffers(v4l2_requestbuffers *buffers) {
    if (!isCapture(buffers->type) || buffers->memory != V4L2_MEMORY_MMAP) return -EINVAL;
    if (streaming || anotherStreams()) return -EBUSY;
    queued.clear();
    done.clear();
    slots.clear();
    letGoOfBuffers();
    if (buffers->count == 0) return 0;

    const uint32_t granted = device->grantedBuffers > 0
                                 ? static_cast<uint32_t>(device->grantedBuffers)
                                 : std::min(buffers->count, kMaxBuffers);
    length = device->bufferLength.value_or(layoutFrameBytes(device->layout));
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    stride = std::max(page, (length + page - 1) / page * page);
    const size_t needed = stride * granted;
    if (needed > storage.size()) {
        if (ftruncate(memory.get(), static_cast<off_t>(needed)) == -1) return -ENOMEM;
        storage = Quorvex::MappedBuffer::map(memory.get(), needed, 0);
        if (!storage) return -ENOMEM;
    }
    slots.assign(granted, Slot{});
    buffers->count = granted;
    device->streamer = this;
    return 0;
}

void VideoNode::describe(uint32_t index, v4l2_buffer *buffer) const {
    const Slot &slot = slots[index];
    buffer->index = index;
    buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer->memory = V4L2_MEMORY_MMAP;
    buffer->length = length;
    buffer->bytesused = length;
    buffer->m.offset = static_cast<uint32_t>(index * stride);
    buffer->field = V4L2_FIELD_NONE;
    buffer->timestamp = slot.stamp;
    buffer->sequence = slot.sequence;
    buffer->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (slot.state == SlotState::Queued) buffer->flags |= V4L2_BUF_FLAG_QUEUED;
    if (slot.state == SlotState::Done) buffer->flags |= V4L2_BUF_FLAG_DONE;
}

int VideoNode::queryBuffer(v4l2_buffer *buffer) {
    if (!isCapture(buffer->type) || buffer->index >= slots.size()) return -EINVAL;
    describe(buffer->index, buffer);
    return 0;
}

int VideoNode::queueBuffer(v4l2_buffer *buffer) {
    if (!isCapture(buffer->type) || buffer->memory != V4L2_MEMORY_MMAP) return -EINVAL;
    if (buffer->index >= slots.size() || slots[buffer->index].state != SlotState::Idle) {
        return -EINVAL;
    }
    slots[buffer->index].state = SlotState::Queued;
    queued.push_back(buffer->index);
    describe(buffer->index, buffer);
    return 0;
}

// Blocks until a filled buffer is there and hands it out.
int VideoNode::dequeueBuffer(Lock &guard, v4l2_buffer *buffer) {
    if (!isCapture(buffer->type) || buffer->memory != V4L2_MEMORY_MMAP) return -EINVAL;
    if (const int error = waitForFrame(guard, std::nullopt)) return error;
    const uint32_t index = done.front();
    done.pop_front();
    slots[index].state = SlotState::Idle;
    describe(index, buffer);
    return 0;
}

short VideoNode::poll(int timeoutMs) {
    Lock guard(device->lock);
    std::optional<FrameSchedule::Clock::time_point> deadline;
    if (timeoutMs >= 0) {
        deadline = FrameSchedule::Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    switch (waitForFrame(guard, deadline)) {
        case 0:
            return POLLIN | POLLRDNORM;
        case -EAGAIN:
            return 0;
        case -ENODEV:
            return POLLERR | POLLHUP;
        default:
            return POLLERR;
    }
}

// Waits until a filled buffer is there: 0, -EAGAIN once the deadline passed, or the error a
// dequeue gets. Frames come from the script first, one at a time, else on the schedule: every
// frame due by now is captured whether or not the reader looked, so a reader that comes late
// finds them all; a frame that finds no queued buffer is lost, as on a real capture queue.
int VideoNode::waitForFrame(Lock &guard, std::optional<FrameSchedule::Clock::time_point> deadline) {
    for (;;) {
        if (gone()) return -ENODEV;
        if (closing) return -EBADF;
        if (!streaming) return -EINVAL;
        std::optional<FrameSchedule::Clock::time_point> next;
        bool scriptedFrame = false;
        if (!device->silent && !device->scripted.empty()) {
            timeval stamp{};
            timeradd(&device->clockBase, &device->scripted.front(), &stamp);
            if (done.empty() && deliver(nextFrame, stamp)) {
                device->scripted.pop_front();
                anchored = false;
                ++nextFrame;
                scriptedFrame = true;
            }
        } else if (!device->silent) {
            next = captureDueFrames();
        }
        if (!done.empty()) return 0;
        if (deadline && FrameSchedule::Clock::now() >= *deadline) return -EAGAIN;
        if (scriptedFrame) continue;
        auto until = next.value_or(FrameSchedule::Clock::time_point::max());
        if (deadline && *deadline < until) until = *deadline;
        const int64_t began = threadCpuNs();
        if (until == FrameSchedule::Clock::time_point::max()) {
            device->changed.wait(guard);
        } else {
            device->changed.wait_until(guard, until);
        }
        endOfWait(began);
    }
}

// Captures every scheduled frame due by now; returns when the next one is due.
FrameSchedule::Clock::time_point VideoNode::captureDueFrames() {
    for (;;) {
        if (!anchored || resumesSeen != device->resumes) {
            nextFrame = (nextFrame + 3) / 4 * 4;
            schedule.anchor(FrameSchedule::Clock::now() + schedule.phaseGap(), nextFrame);
            anchored = true;
            resumesSeen = device->resumes;
        }
        auto due = schedule.due(nextFrame);
        if (nextFrame % 4 == 2 && device->midBurstStall) {
            stallEnd = due + *device->midBurstStall;
            device->midBurstStall.reset();
        }
        if (stallEnd) due = *stallEnd;
        if (FrameSchedule::Clock::now() < due) return due;
        // A fed group not there yet holds the frame back until it comes (put() wakes us).
        if (!deliver(nextFrame, monotonicTimestamp(due)))
            return FrameSchedule::Clock::time_point::max();
        ++nextFrame;
        if (stallEnd) {
            // The rest of the stalled burst is never captured; the next one follows.
            stallEnd.reset();
            nextFrame = (nextFrame + 3) / 4 * 4;
            schedule.anchor(due + schedule.phaseGap(), nextFrame);
        }
    }
}

// A frame that finds no queued buffer, or that the hardware loses, is gone; its number is not
// given again. False, and nothing happens, while the frame's group has not been fed yet.
bool VideoNode::deliver(uint64_t frame, const timeval &stamp) {
    if (device->framesToLose > 0) {
        --device->framesToLose;
        return true;
    }
    if (queued.empty()) return true;
    const uint16_t *image = nullptr;
    if (device->feed) {
        image = device->feed->image(frame);
        device->changed.notify_all();  // the feed may have room for its reader now
        if (image == nullptr) return false;
    } else {
        const size_t groups = device->phases.size() / (4 * kFramePixels);
        image = device->phases.data() + ((frame / 4) % groups * 4 + frame % 4) * kFramePixels;
    }
    const uint32_t index = queued.front();
    queued.pop_front();
    if (device->numbered) {
        std::fill(numberedImage.begin(), numberedImage.end(), static_cast<uint16_t>(frame + 1));
        image = numberedImage.data();
    }
    layOutFrame(device->layout, image, frameBytes.data());
    uint8_t *target = storage.data() + index * stride;
    const size_t copied = std::min<size_t>(length, frameBytes.size());
    std::memcpy(target, frameBytes.data(), copied);
    std::memset(target + copied, 0xEE, length - copied);

    slots[index] = Slot{SlotState::Done, stamp, device->counted ? static_cast<uint32_t>(frame) : 0};
    done.push_back(index);
    if (device->newestWhenLagging && done.size() >= 3) {
        while (done.size() > 1) {
            slots[done.front()].state = SlotState::Queued;
            queued.push_back(done.front());
            done.pop_front();
        }
    }
    return true;
}

int VideoNode::streamOn(const int *type) {
    if (!isCapture(*type)) return -EINVAL;
    if (anotherStreams()) return -EBUSY;
    if (slots.empty()) return -EINVAL;
    streaming = true;
    anchored = false;
    return 0;
}

// Streaming off takes every buffer back from the driver, filled or not.
int VideoNode::streamOff(const int *type) {
    if (!isCapture(*type)) return -EINVAL;
    streaming = false;
    queued.clear();
    done.clear();
    for (Slot &slot : slots) slot.state = SlotState::Idle;
    device->changed.notify_all();
    return 0;
}

}  // namespace Quorvex::emulator
