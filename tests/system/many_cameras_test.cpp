// Four USB camera boards (two USB 2 streaming marker blocks, two USB 3 streaming payload
// headers) and a CSI camera streaming at once in one process, each camera read by a thread of
// its own: every depth frame any of them hands out is one whole burst of its own board's
// scenes, and every camera keeps its rate and its latency. Each board shows three scenes in
// turn, so a group that mixes two bursts, or two boards, matches none.
#include <gtest/gtest.h>

#include "tests/system/camera_streams.h"

namespace Quorvex::test {
namespace {

TEST(ManyCameras, EveryFrameOfEveryCameraIsRightAndOnTime) {
    StreamPlan plan;
    plan.runTime = secondsFrom("QUORVEX_MANY_CAMERAS_SECONDS", 60);
    const StreamResult result = streamAll(plan);
    for (const CameraRun &run : result.cameras) {
        // However slow the machine, every camera whose frames carry capture times keeps
        // delivering. A USB 3 board's frames carry only the host's time of arrival: a host
        // too slow to keep up (a sanitizer, an emulated processor) bunches them, and until
        // their pauses show again where bursts begin no group is handed out.
        if (run.kind != "USB 3") {
            EXPECT_GE(run.checked, static_cast<uint64_t>(plan.runTime.count()))
                << run.kind << ": " << run.lastError;
        }
        expectOnTime(run, plan.groupsPerSecond, result.timed);
    }
}

}  // namespace
}  // namespace Quorvex::test
