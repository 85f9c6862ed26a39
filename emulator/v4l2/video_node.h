// One open descriptor of a virtual capture node: its buffer queue and streaming state.
#pragma once

#include <linux/videodev2.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/mapped_buffer.h"
#include "base/unique_fd.h"
#include "emulator/v4l2/frame_schedule.h"
#include "emulator/v4l2/video_device.h"

namespace Quorvex::emulator {

class VideoNode {
  public:
    // memory is the descriptor handed to the caller; the capture buffers live in it, so the
    // caller maps them with plain mmap.
    VideoNode(std::shared_ptr<VideoDevice> device, Quorvex::UniqueFd memory);
    ~VideoNode();
    VideoNode(const VideoNode &) = delete;
    VideoNode &operator=(const VideoNode &) = delete;

    int fd() const { return memory.get(); }
    // Serves one ioctl: 0, or minus the error number.
    int handle(unsigned long request, void *argument);
    // Serves poll for this descriptor: the events that hold (POLLIN when a filled buffer waits,
    // POLLERR when no stream runs or the camera is gone), waiting up to timeoutMs for one
    // (negative: without limit).
    short poll(int timeoutMs);
    // The descriptor is being closed: a DQBUF waiting on it returns.
    void shutdown();

  private:
    using Lock = std::unique_lock<std::mutex>;
    enum class SlotState { Idle, Queued, Done };
    struct Slot {
        SlotState state = SlotState::Idle;
        timeval stamp{};
        uint32_t sequence = 0;
    };

    int setFormat(v4l2_format *format);
    int queryControl(v4l2_queryctrl *query);
    int control(bool set, v4l2_control *control);
    int requestBuffers(v4l2_requestbuffers *buffers);
    int queryBuffer(v4l2_buffer *buffer);
    int queueBuffer(v4l2_buffer *buffer);
    int dequeueBuffer(Lock &guard, v4l2_buffer *buffer);
    int waitForFrame(Lock &guard, std::optional<FrameSchedule::Clock::time_point> deadline);
    FrameSchedule::Clock::time_point captureDueFrames();
    int streamOn(const int *type);
    int streamOff(const int *type);
    bool deliver(uint64_t frame, const timeval &stamp);
    bool anotherStreams() const { return device->streamer != nullptr && device->streamer != this; }
    void letGoOfBuffers();
    void describe(uint32_t index, v4l2_buffer *buffer) const;

    std::shared_ptr<VideoDevice> device;
    // The node was opened while the camera was plugged in for the plugs-th time: once it is
    // unplugged, this descriptor stays dead even when the camera comes back.
    const uint64_t plug;
    bool gone() const;
    Quorvex::UniqueFd memory;
    Quorvex::MappedBuffer storage;
    std::vector<Slot> slots;
    uint32_t length = 0;
    size_t stride = 0;
    std::deque<uint32_t> queued;
    std::deque<uint32_t> done;
    bool streaming = false;
    bool closing = false;
    bool anchored = false;
    uint64_t resumesSeen = 0;
    uint64_t nextFrame = 0;
    FrameSchedule schedule;
    // When the burst under way stalls: its next frame is due then.
    std::optional<FrameSchedule::Clock::time_point> stallEnd;
    std::vector<uint16_t> numberedImage;
    std::vector<uint8_t> frameBytes;
};

}  // namespace Quorvex::emulator
