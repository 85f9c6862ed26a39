// The interface every sensor back-end implements for the camera: four-phase groups on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "camera/lent_group.h"

namespace Quorvex {

// Capture time of the last accepted phase frame; the layout of a POSIX timeval.
struct CaptureStamp {
    int64_t seconds;
    int64_t microseconds;
};

// Controls accepted by setControl.
enum SensorControl : int32_t {
    Range = 0,     // measuring range in metres: 2 or 4
    Exposure = 1,  // passed to the device unchanged
};

// A control a sensor offers by name: its range and its value now.
struct ControlInfo {
    std::string name;
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    int64_t defaultValue = 0;
    int64_t value = 0;
};

// The control that selects the measuring range, in metres: it sets the modulation frequency,
// whose unambiguous range is c / (2 f).
constexpr const char *kRangeControlName = "Range";

// getFrame results besides 0 (a group was written).
constexpr int kFrameFailed = -1;
// Nothing arrived within one wait slice: not a failure, the capture loop looks whether it
// should stop and asks again. A sensor never waits longer than this in one getFrame call, so
// that stop() is seen promptly whatever the device does.
constexpr int kFrameNotYet = -2;
constexpr std::chrono::milliseconds kFrameWaitSlice{100};
// Frames came that could not form a whole burst and were dropped: said once per streak, with
// the reason in failureReason(); the capture loop asks again at once.
constexpr int kFrameDropped = -3;
// The device is gone (unplugged, its driver unloaded): no frame comes until it is opened
// again, so waits for frames end at once rather than when their time-outs run out.
constexpr int kFrameGone = -4;

class QuorvexTOFSensor {
  public:
    // Releases the object only; the device is released by stop() and close().
    virtual ~QuorvexTOFSensor() = default;
    virtual int open() = 0;
    virtual int close() = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    // Fills dst (kGroupBytes) with phases 0..3 of one burst back to back: 0, kFrameFailed,
    // kFrameGone, kFrameDropped, or kFrameNotYet when the device delivered no group within about
    // kFrameWaitSlice.
    virtual int getFrame(uint8_t *dst, CaptureStamp *stamp) = 0;
    // Sensors whose frames can be read where the device put them lend groups instead of
    // copying them: lendGroup answers as getFrame does, and on 0 the group stays lent, its
    // buffers out of the device's hands, until giveBackGroup().
    virtual bool lendsGroups() const { return false; }
    virtual int lendGroup(LentGroup &, CaptureStamp *) { return kFrameFailed; }
    virtual void giveBackGroup() {}
    virtual int setControl(int control, int value) = 0;
    // The controls the open sensor offers, with their values now; empty when it has none.
    virtual std::vector<ControlInfo> controls() { return {}; }
    // Sets one of controls() to a value within its range: 0, or -1 with failureReason().
    virtual int setNamedControl(const std::string &, int64_t) { return -1; }
    // Bursts the device sent between the previous group getFrame returned and the last one
    // that no group holds (lost, or dropped as not whole), so that group numbers show them.
    virtual uint64_t groupsSkipped() const { return 0; }
    // Why the last open, start or getFrame failed, in one line naming the device; empty when
    // the sensor has nothing to add to its result.
    virtual std::string failureReason() const { return {}; }
    // May be called from any thread while open() runs: ends its waits (a configuration's
    // pauses) at once, and open() fails. Lasts for the sensor's life: a sensor is opened once.
    virtual void interruptOpen() {}
};

}  // namespace Quorvex
