// The hand-over between the capture thread and the publisher thread.
#include "ros/frame_mailbox.h"

#include <algorithm>
#include <utility>

#include "base/geometry.h"

namespace Quorvex::ros2 {

// Sized once: the capture thread allocates nothing.
FrameMailbox::FrameMailbox() {
    waiting.depth.resize(kFramePixels);
    waiting.amplitude.resize(kFramePixels);
}

void FrameMailbox::onDepthFrame(const FinishedDepthFrame &frame) noexcept {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (closed) return;
        if (full) ++droppedFrames;
        std::copy_n(frame.depth, kFramePixels, waiting.depth.data());
        std::copy_n(frame.amplitude, kFramePixels, waiting.amplitude.data());
        waiting.index = frame.index;
        waiting.stamp = frame.stamp;
        full = true;
    }
    filled.notify_one();
}

// out's buffers become the next slot: nothing is allocated once both are sized.
bool FrameMailbox::take(CopiedFrame &out, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    if (!filled.wait_until(guard, deadline, [this] { return full || closed; }) || closed) {
        return false;
    }
    out.depth.resize(kFramePixels);
    out.amplitude.resize(kFramePixels);
    std::swap(out, waiting);
    full = false;
    return true;
}

void FrameMailbox::close() {
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
    }
    filled.notify_all();
}

uint64_t FrameMailbox::dropped() const {
    std::lock_guard<std::mutex> guard(lock);
    return droppedFrames;
}

}  // namespace Quorvex::ros2
