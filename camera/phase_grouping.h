// Which frames of a phase stream make up one group of four: the sensor sends each measurement
// as a burst of four frames, and a group must hold one whole burst.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace Quorvex {

class PhaseGrouping {
  public:
    // The stream starts again: nothing is known of earlier frames.
    void reset();
    // Called for every frame in stream order, with the number of frames already gathered for
    // the current group. True when this frame must start a new group instead (the frames
    // gathered so far are dropped).
    bool startsGroup(const timeval &stamp, uint32_t sequence, int gathered);

  private:
    bool havePrevious = false;
    int64_t previousUs = 0;
    uint32_t previousSequence = 0;
    // Gap before the current group's first frame; kUnknownGap when there was no frame before.
    int64_t gapBeforeGroup = 0;
};

}  // namespace Quorvex
