// What the capture thread shows a listener: each finished depth frame, before it is lent out.
#pragma once

#include <cstdint>

#include "camera/tof_sensor.h"

namespace Quorvex {

// One depth frame as the capture thread finished it (filters applied); the pointers are valid
// only during the call.
struct FinishedDepthFrame {
    const float *depth;      // kFramePixels radial distances in metres, row by row
    const float *amplitude;  // kFramePixels amplitudes
    uint64_t index;          // the group's number, as the frame handed out carries it
    CaptureStamp stamp;      // the group's capture time on the monotonic clock
};

// Called on the capture thread, so it must return at once: copy what it needs and leave.
class FrameListener {
  public:
    virtual ~FrameListener() = default;
    virtual void onDepthFrame(const FinishedDepthFrame &frame) noexcept = 0;
};

}  // namespace Quorvex
