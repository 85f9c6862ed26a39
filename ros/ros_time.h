// Capture times as ROS time: the system clock (CLOCK_REALTIME), as ROS 2 nodes stamp with.
#pragma once

#include <time.h>

#include <cstdint>

#include "Time.h"
#include "camera/tof_sensor.h"

namespace Quorvex::ros2 {

inline int64_t clockNanos(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline builtin_interfaces_msg_dds__Time_ rosTime(int64_t realtimeNanos) {
    return {static_cast<int32_t>(realtimeNanos / 1000000000),
            static_cast<uint32_t>(realtimeNanos % 1000000000)};
}

// A monotonic capture stamp moved onto the system clock by the clocks' distance now: taken
// per frame, so that a step of the system clock shows in the next stamp.
inline builtin_interfaces_msg_dds__Time_ rosTimeOf(const CaptureStamp &stamp) {
    const int64_t captured = stamp.seconds * 1000000000 + stamp.microseconds * 1000;
    return rosTime(captured + clockNanos(CLOCK_REALTIME) - clockNanos(CLOCK_MONOTONIC));
}

}  // namespace Quorvex::ros2
