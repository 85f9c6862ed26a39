// Host clocks of the driver: 100-ns ticks since 1970 and since 1601 (FILETIME).
#pragma once

#include <cstdint>

namespace Quorvex::usbcam {

// CLOCK_REALTIME in 100-ns ticks since 1970-01-01, or -1 when the clock cannot be read.
int64_t hostTimeTicks();
// The wall clock in 100-ns ticks since 1601-01-01 UTC.
uint64_t hostFileTime();

}  // namespace Quorvex::usbcam
