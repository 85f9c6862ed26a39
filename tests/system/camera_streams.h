// Many cameras of both kinds streaming at once in one process, each read by a thread of its
// own and judged over time (stream_tally.h), every frame one whole burst of its own board's
// scenes.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "tests/support/stream_tally.h"

namespace Quorvex::test {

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
    // After a tenth of the run (at most a minute) and half as long before its end.
    ProcessHoldings early;
    ProcessHoldings late;
    // Whether rates and latencies are to be judged: not on a host known to be too slow, nor
    // when the host stalled the process during the run (stream_tally.h).
    bool timed = false;
};

// Plugs the boards (USB 2 before USB 3) and the CSI camera, streams them all for the plan's
// time and tallies each camera.
StreamResult streamAll(const StreamPlan &plan);

}  // namespace Quorvex::test
