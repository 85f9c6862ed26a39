// Many cameras of both kinds streaming at once in one process, each read by a thread of its
// own, judged as a user judges them over time: every frame one whole burst of its own board's
// scenes, groups handed out against rate x time (or the shortfall shown as gaps in the group
// numbers), the time from a group's capture stamp to its hand-out, and neither drifting.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvex::test {

struct CameraRun {
    std::string kind;  // "USB 2", "USB 3" or "CSI"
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

// What the process holds, read from /proc: for soaks, first minute against last.
struct ProcessHoldings {
    long residentKiB = 0;
    long descriptors = 0;
    long threads = 0;
};
ProcessHoldings processHoldings();

struct StreamPlan {
    int groupsPerSecond = 100;
    int usb2Boards = 2;
    int usb3Boards = 2;
    std::chrono::seconds runTime{60};
    // Camera index (USB cameras first, then the CSI camera) that runs the default depth filter
    // chain, or -1. It shows scenes without depth edges, which the filters leave as they are.
    int filteredCamera = -1;
};

struct StreamResult {
    std::vector<CameraRun> cameras;
    // After a tenth of the run (at most a minute) and at its end.
    ProcessHoldings early;
    ProcessHoldings late;
};

// Plugs the boards (USB 2 before USB 3) and the CSI camera, streams them all for the plan's
// time and tallies each camera.
StreamResult streamAll(const StreamPlan &plan);

// The p-th percentile (0 to 100) of values, which must not be empty.
int64_t percentile(std::vector<int64_t> values, double p);

// Checks one camera's run against its rate and latency bounds (GoogleTest expectations),
// printing what it saw; ratesChecked false (an emulated processor, a sanitizer) checks only
// that frames are right and keep coming.
void expectOnTime(const CameraRun &run, int groupsPerSecond, bool ratesChecked);

// The seconds the environment variable name gives, else fallback.
std::chrono::seconds secondsFrom(const char *name, int fallback);

// False where the host is known to be too slow for the cameras' rates (QUORVEX_UNTIMED set:
// an emulated processor, a sanitizer build).
bool timingChecked();

}  // namespace Quorvex::test
