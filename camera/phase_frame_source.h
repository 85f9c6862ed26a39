// What a sensor gives the burst reader: its device's phase frames one by one, in stream order.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstdint>

#include "camera/tof_sensor.h"

namespace Quorvex {

// One phase frame as the device delivered it, while the source holds it.
struct PhaseFrame {
    // Capture time on the host's monotonic clock (stamped: see onHostClock), or, when
    // !captureStamped, the time it reached the host, which had been waiting since waitingSince.
    timeval stamp{};
    bool captureStamped = true;
    timeval waitingSince{};
    // Whether stamp lies on the monotonic clock at a fixed distance from the capture, so that
    // the reader can sleep until the next burst by it.
    bool onHostClock = true;
    // The device's frame number, and whether frames may have been lost before this one that
    // the number does not count.
    uint32_t sequence = 0;
    bool countBroken = false;
    // The reader waited for it: it was not there yet when looked for.
    bool waitedFor = false;
};

class PhaseFrameSource {
  public:
    enum class Next { Frame, NotYet, Unusable, Failed, Gone };

    // The next frame, waiting for it until deadline: Frame (held until copied or placed),
    // NotYet at the deadline, Unusable for a frame that is no phase image (already given
    // back), Failed or Gone (the device is no longer there) with the reason kept.
    virtual Next nextFrame(std::chrono::steady_clock::time_point deadline, PhaseFrame &frame) = 0;
    // Whether a frame is there to be read without waiting: the reader is behind the stream
    // (a host that stalled it leaves the queued buffers full), and catches up before it
    // sleeps again.
    virtual bool frameWaiting() = 0;
    // Copies the frame held into one phase slot of a group.
    virtual void copyFrame(uint8_t *target) = 0;
    // Gives the frame held back to the device: 0, or kFrameFailed when it refuses.
    virtual int releaseFrame() = 0;
    // Sources that lend groups keep frames where the device put them: the frame held takes
    // phase slot k (PhaseGrouping::placeSlot), the frames it makes stale given back; 0, or
    // kFrameFailed when the device refuses them (as a source that lends nothing does).
    virtual int holdFrame(int) { return kFrameFailed; }
    // The group under way is gone: frames held for it go back to the device.
    virtual void abandonHeld() {}
    // The frame held back for the next group becomes its phase 0.
    virtual void keptBecomesFirst() {}

  protected:
    ~PhaseFrameSource() = default;
};

}  // namespace Quorvex
