// Judging a camera's stream over time (see stream_tally.h).
#include "tests/support/stream_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/monotonic_clock.h"

namespace Quorvex::test {
namespace {

using Clock = std::chrono::steady_clock;

// What a frame may add to its period between capture and hand-out at the 99th percentile.
constexpr int64_t kLatencySlackUs = 5000;
// Groups handed out or shown as gaps, against rate x time.
constexpr double kLeastShare = 0.995;

}  // namespace

void readFramesUntil(QuorvexTOFCamera &camera, const std::function<bool(const float *)> &isRight,
                     Clock::time_point deadline, CameraRun &run) {
    uint64_t firstIndex = 0;
    uint64_t nextIndex = 0;
    int64_t firstStampUs = 0;
    int64_t lastStampUs = 0;
    int64_t firstHandOutUs = 0;
    while (Clock::now() < deadline) {
        LinkNode *frame = camera.requestFrame(1000);
        if (frame == nullptr) continue;
        const int64_t handOutUs = monotonicMicros();
        const auto *depth = static_cast<const float *>(frame->data->getData(DEPTH_FRAME));
        if (!isRight(depth)) ++run.wrong;
        const int64_t stampUs = frame->stamp.seconds * 1000000 + frame->stamp.microseconds;
        if (run.checked == 0) {
            firstIndex = frame->index;
            firstStampUs = stampUs;
            firstHandOutUs = handOutUs;
        } else {
            if (frame->index < nextIndex || stampUs <= lastStampUs) ++run.backwards;
            if (frame->index > nextIndex) run.skipped += frame->index - nextIndex;
        }
        nextIndex = frame->index + 1;
        lastStampUs = stampUs;
        run.latencyUs.push_back(handOutUs - stampUs);
        run.indexSpan = frame->index - firstIndex;
        run.stampSpanSeconds = static_cast<double>(stampUs - firstStampUs) / 1e6;
        run.handOutSpanSeconds = static_cast<double>(handOutUs - firstHandOutUs) / 1e6;
        ++run.checked;
        camera.releaseFrame(frame);
    }
    run.lastError = camera.lastError();
}

int64_t percentile(std::vector<int64_t> values, double p) {
    const size_t k = std::min(values.size() - 1,
                              static_cast<size_t>(p / 100.0 * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

std::chrono::seconds secondsFrom(const char *name, int fallback) {
    const char *set = std::getenv(name);
    return std::chrono::seconds(set != nullptr ? std::atoi(set) : fallback);
}

bool timingChecked() { return std::getenv("QUORVEX_UNTIMED") == nullptr; }

bool timingChecked(const HostStallProbe &probe) {
    std::printf("host stalls of %lld ms or more: %.1f ms in all, the longest %.1f ms\n",
                static_cast<long long>(HostStallProbe::kStall.count()),
                static_cast<double>(probe.stalled().count()) / 1e3,
                static_cast<double>(probe.longest().count()) / 1e3);
    if (!probe.stalledFor(1 - kLeastShare)) return timingChecked();
    std::printf("the host held the process off its processors: rates and latencies not judged\n");
    return false;
}

void expectOnTime(const CameraRun &run, int groupsPerSecond, bool ratesChecked) {
    const double due = run.handOutSpanSeconds * groupsPerSecond;
    const size_t tenth = run.latencyUs.size() / 10;
    const bool any = !run.latencyUs.empty();
    const std::vector<int64_t> first(run.latencyUs.begin(),
                                     run.latencyUs.begin() + static_cast<std::ptrdiff_t>(tenth));
    const std::vector<int64_t> last(run.latencyUs.end() - static_cast<std::ptrdiff_t>(tenth),
                                    run.latencyUs.end());
    std::printf(
        "%s: %llu groups handed out of %.0f due, %llu skipped, %llu wrong; latency "
        "p50 %.1f ms, p99 %.1f ms, max %.1f ms (p50 first tenth %.1f ms, last %.1f ms)\n",
        run.kind.c_str(), static_cast<unsigned long long>(run.checked), due,
        static_cast<unsigned long long>(run.skipped), static_cast<unsigned long long>(run.wrong),
        any ? percentile(run.latencyUs, 50) / 1e3 : 0.0,
        any ? percentile(run.latencyUs, 99) / 1e3 : 0.0,
        any ? percentile(run.latencyUs, 100) / 1e3 : 0.0,
        tenth > 0 ? percentile(first, 50) / 1e3 : 0.0,
        tenth > 0 ? percentile(last, 50) / 1e3 : 0.0);
    EXPECT_EQ(run.wrong, 0u) << run.kind;
    EXPECT_EQ(run.backwards, 0u) << run.kind;
    EXPECT_GT(run.checked, 0u) << run.kind << ": " << run.lastError;
    if (!ratesChecked || tenth == 0) return;
    const int64_t periodUs = 1000000 / groupsPerSecond;
    // Every group due was handed out, or its number was skipped: a loss shows.
    EXPECT_GE(static_cast<double>(run.indexSpan + 1), kLeastShare * due) << run.kind;
    // The numbers count the groups the stamps span: none lost without a gap.
    EXPECT_NEAR(static_cast<double>(run.indexSpan), run.stampSpanSeconds * groupsPerSecond,
                2 + (1 - kLeastShare) * due)
        << run.kind;
    EXPECT_LE(percentile(run.latencyUs, 99), periodUs + kLatencySlackUs) << run.kind;
    // Not growing: the last tenth's median within half a period (2 ms at least) of the
    // first's. A shared machine moves it by a few milliseconds; an estimate that runs away
    // moves it by a period within seconds.
    EXPECT_LE(percentile(last, 50), percentile(first, 50) + std::max<int64_t>(2000, periodUs / 2))
        << run.kind;
}

}  // namespace Quorvex::test
