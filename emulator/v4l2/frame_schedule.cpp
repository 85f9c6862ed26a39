// Frame timing of the virtual camera.
#include "emulator/v4l2/frame_schedule.h"

namespace Quorvex::emulator {

FrameSchedule::FrameSchedule(int groupsPerSecond, int phaseGapUs)
    : period(1000000 / groupsPerSecond), gap(phaseGapUs) {}

void FrameSchedule::anchor(Clock::time_point burstStart, uint64_t firstFrame) {
    start = burstStart;
    first = firstFrame;
}

FrameSchedule::Clock::time_point FrameSchedule::due(uint64_t frame) const {
    // Unsigned, so a frame below first would wrap to a huge count. With first 8, frame 14 gives 6:
    // one period plus two gaps after start.
    const uint64_t sinceFirst = frame - first;
    return start + period * static_cast<int64_t>(sinceFirst / 4) +
           gap * static_cast<int64_t>(sinceFirst % 4);
}

timeval monotonicTimestamp(FrameSchedule::Clock::time_point time) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

}  // namespace Quorvex::emulator
