// Whether the host held this process off its processors while cameras were judged over time.
// A shared machine, or a virtual machine whose processors its host deschedules, can stop every
// thread of the process for tens of milliseconds; the boards, on their own clock, lose what
// they expose meanwhile. A thread that only sleeps a millisecond at a time and notes how late
// it wakes tells such a stall from a reader that falls behind: that reader's thread alone
// is late, the probe is not.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Quorvex::test {

class HostStallProbe {
  public:
    HostStallProbe();
    ~HostStallProbe();
    HostStallProbe(const HostStallProbe &) = delete;
    HostStallProbe &operator=(const HostStallProbe &) = delete;

    // The time lost in wake-ups at least kStall late, and the longest, since the start.
    std::chrono::microseconds stalled() const { return std::chrono::microseconds(stalledUs_); }
    std::chrono::microseconds longest() const { return std::chrono::microseconds(longestUs_); }
    // True when the stalls add up to more than share of the time since the start: more than
    // a stream judged on its rate may lose.
    bool stalledFor(double share) const;

    static constexpr std::chrono::milliseconds kStall{10};

  private:
    void run();

    const std::chrono::steady_clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> stalledUs_{0};
    std::atomic<int64_t> longestUs_{0};
    std::thread thread_;
};

}  // namespace Quorvex::test
