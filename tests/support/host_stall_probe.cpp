// Notes how late a sleeping thread wakes (see host_stall_probe.h).
#include "tests/support/host_stall_probe.h"

#include <algorithm>

namespace Quorvex::test {

using Clock = std::chrono::steady_clock;

// The thread starts inside the initialiser list, so thread_ has to stay the last member declared:
// by then start_, the stop flag and both counters that run() works on are initialised.
HostStallProbe::HostStallProbe() : start_(Clock::now()), thread_([this] { run(); }) {}

HostStallProbe::~HostStallProbe() {
    stop_ = true;
    thread_.join();
}

void HostStallProbe::run() {
    constexpr auto kNap = std::chrono::milliseconds(1);
    while (!stop_) {
        const Clock::time_point before = Clock::now();
        std::this_thread::sleep_for(kNap);
        // A nap that takes 14 ms is 13 ms late and counts in full; one of 10.5 ms is 9.5 ms late,
        // under kStall, and is dropped.
        const auto late = Clock::now() - before - kNap;
        if (late < kStall) continue;
        const int64_t lateUs = std::chrono::duration_cast<std::chrono::microseconds>(late).count();
        stalledUs_ += lateUs;
        longestUs_ = std::max<int64_t>(longestUs_, lateUs);
    }
}

bool HostStallProbe::stalledFor(double share) const {
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
    return static_cast<double>(stalledUs_) > share * static_cast<double>(since.count());
}

}  // namespace Quorvex::test
