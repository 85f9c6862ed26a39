// Host clocks of the driver.
#include "usbcam/host_clock.h"

#include <chrono>
#include <ctime>

namespace Quorvex::usbcam {
namespace {
// The 11,644,473,600 seconds from 1601 to 1970, in 100-ns ticks.
constexpr uint64_t kFileTimeOfUnixEpoch = 116444736000000000ULL;
}

int64_t hostTimeTicks() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
    // Seconds are widened before multiplying, so a 32-bit time_t cannot overflow; 1 s and 250 ns
    // give 10000002.
    return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

uint64_t hostFileTime() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch);
    // The offset is already in ticks, so nanoseconds are divided first.
    return static_cast<uint64_t>(nanoseconds.count()) / 100 + kFileTimeOfUnixEpoch;
}

}  // namespace Quorvex::usbcam
