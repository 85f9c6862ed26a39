// A service's day in ten minutes: a CSI camera, two USB 2 and two USB 3 boards streaming at
// once, the default depth filters on one of them, each camera judged on its frames, its rate
// and its latency over the whole run, and the process's memory, descriptors and threads flat
// from the first minute to the last.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/system/camera_streams.h"

namespace Quorvex::test {
namespace {

TEST(Soak, FiveCamerasKeepRateLatencyAndHoldingsForTenMinutes) {
    StreamPlan plan;
    plan.groupsPerSecond = 30;
    plan.runTime = secondsFrom("QUORVEX_SOAK_SECONDS", 600);
    plan.filteredCamera = 0;
    const StreamResult result = streamAll(plan);
    for (const CameraRun &run : result.cameras) {
        expectOnTime(run, plan.groupsPerSecond, result.timed);
    }
    std::printf("process: resident %ld -> %ld KiB, descriptors %ld -> %ld, threads %ld -> %ld\n",
                result.early.residentKiB, result.late.residentKiB, result.early.descriptors,
                result.late.descriptors, result.early.threads, result.late.threads);
    EXPECT_EQ(result.late.descriptors, result.early.descriptors);
    EXPECT_EQ(result.late.threads, result.early.threads);
    // Flat: what a leak of a few bytes a group would add over the run is far more.
    EXPECT_LE(result.late.residentKiB, result.early.residentKiB + 4096);
}

}  // namespace
}  // namespace Quorvex::test
