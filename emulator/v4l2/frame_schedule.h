// When the virtual camera's frames arrive: a burst of four phase frames a few milliseconds
// apart at the start of every frame period.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstdint>

namespace Quorvex::emulator {

class FrameSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    FrameSchedule(int groupsPerSecond, int phaseGapUs);
    // The burst holding frame first (a multiple of four) starts at start.
    void anchor(Clock::time_point start, uint64_t first);
    Clock::time_point due(uint64_t frame) const;
    std::chrono::microseconds phaseGap() const { return gap; }

  private:
    std::chrono::microseconds period;
    std::chrono::microseconds gap;
    Clock::time_point start;
    uint64_t first = 0;
};

// A steady-clock time as a V4L2 monotonic timestamp.
timeval monotonicTimestamp(FrameSchedule::Clock::time_point time);

}  // namespace Quorvex::emulator
