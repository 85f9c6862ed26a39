// The monotonic clock in microseconds: the clock frames are stamped with and waits are timed by.
#pragma once

#include <time.h>

#include <cstdint>

namespace Quorvex {

inline int64_t monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace Quorvex
