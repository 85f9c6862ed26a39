// A camera's stream as a user judges it over time: every frame right, groups handed out
// against rate x time (or the shortfall shown as gaps in the group numbers), the time from a
// group's capture stamp to its hand-out, and neither drifting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera/tof_camera.h"
#include "tests/support/host_stall_probe.h"

namespace Quorvex::test {

struct CameraRun {
    std::string kind;  // what the camera is, as printed: "USB 2", "USB 3", "CSI"
    uint64_t checked = 0;
    uint64_t wrong = 0;
    uint64_t skipped = 0;    // gaps in the group numbers
    uint64_t backwards = 0;  // group numbers or capture times that did not increase
    uint64_t indexSpan = 0;  // last group number less the first
    double stampSpanSeconds = 0;
    double handOutSpanSeconds = 0;
    // Capture stamp to hand-out, in microseconds, in the order handed out.
    std::vector<int64_t> latencyUs;
    std::string lastError;
};

// Reads frames of a started camera until the deadline, each judged by isRight (its depth,
// kFramePixels metres), into run.
void readFramesUntil(QuorvexTOFCamera &camera, const std::function<bool(const float *)> &isRight,
                     std::chrono::steady_clock::time_point deadline, CameraRun &run);

// The p-th percentile (0 to 100) of values, which must not be empty.
int64_t percentile(std::vector<int64_t> values, double p);

// Checks one camera's run (GoogleTest expectations), printing what it saw: no wrong frame, no
// number or stamp going back, frames came; with ratesChecked also its rate (every group due
// handed out or numbered as skipped, the numbers counting the groups the stamps span) and its
// latency (99th percentile within a period and 5 ms, the median not growing).
void expectOnTime(const CameraRun &run, int groupsPerSecond, bool ratesChecked);

// False where the host is known to be too slow for the cameras' rates (QUORVEX_UNTIMED set:
// an emulated processor, a sanitizer build).
bool timingChecked();

// timingChecked(), and the probe saw the host stall the process for no more than a stream
// judged on its rate may lose; printed when it did.
bool timingChecked(const HostStallProbe &probe);

// The seconds the environment variable name gives, else fallback.
std::chrono::seconds secondsFrom(const char *name, int fallback);

}  // namespace Quorvex::test
