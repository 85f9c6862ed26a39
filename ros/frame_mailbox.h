// The hand-over between the capture thread and the publisher thread: one frame waiting at most.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "camera/frame_listener.h"

namespace Quorvex::ros2 {

// A frame copied out of the capture thread.
struct CopiedFrame {
    std::vector<float> depth;
    std::vector<float> amplitude;
    uint64_t index = 0;
    CaptureStamp stamp{};
};

// The capture thread only copies into the waiting slot; a frame still waiting when the next
// one comes is replaced (the newest is what a robot wants) and counted as dropped.
class FrameMailbox : public FrameListener {
  public:
    FrameMailbox();
    void onDepthFrame(const FinishedDepthFrame &frame) noexcept override;
    // Swaps the waiting frame into out: false when none came before the deadline or after
    // close().
    bool take(CopiedFrame &out, std::chrono::steady_clock::time_point deadline);
    // Ends every take, now and later.
    void close();
    uint64_t dropped() const;

  private:
    mutable std::mutex lock;
    std::condition_variable filled;
    CopiedFrame waiting;
    bool full = false;
    bool closed = false;
    uint64_t droppedFrames = 0;
};

}  // namespace Quorvex::ros2
