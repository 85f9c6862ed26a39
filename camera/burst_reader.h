// The loop both sensors read groups with: phase frames from a source, grouped into whole
// bursts, the sleeps between bursts paced, each group stamped, drops reported.
#pragma once

#include <string>

#include "camera/burst_pacing.h"
#include "camera/phase_frame_source.h"
#include "camera/phase_grouping.h"
#include "camera/tof_sensor.h"

namespace Quorvex {

class BurstReader {
  public:
    explicit BurstReader(PhaseGrouping::StreamStart start) : grouping(start) {}

    // A new stream: nothing is known of its frames or its pace.
    void restart();
    // Reads one group from source: copied into dst (kGroupBytes, phases 0..3), or with dst
    // null held in the source's buffers. Waits at most kFrameWaitSlice. Returns 0 with the
    // group's stamp (its last phase's capture time), kFrameNotYet (a group under way is kept
    // for the next call), kFrameDropped once per streak of frames that formed no whole burst
    // (dropReason() says why), kFrameFailed or kFrameGone as the source said.
    int read(PhaseFrameSource &source, uint8_t *dst, CaptureStamp *stamp);
    // Bursts the device sent before the last group read that no group holds.
    uint64_t groupsSkipped() const { return grouping.skippedBefore(); }
    const std::string &dropReason() const { return grouping.reason(); }
    // A failed read: the group under way is gone.
    void abandonGroup() { grouping.abandonGroup(); }

  private:
    int place(PhaseFrameSource &source, const PhaseFrame &frame, uint8_t *dst);
    void learnPace(const PhaseFrame &last, bool slept, bool droppedAfterSleep);

    PhaseGrouping grouping;
    BurstPacing pacing;
};

}  // namespace Quorvex
