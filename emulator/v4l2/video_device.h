// State of one virtual capture node shared by its open descriptors and its controller.
#pragma once

#include <sys/time.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "emulator/scene/sensor_model.h"
#include "emulator/v4l2/frame_schedule.h"
#include "emulator/v4l2/phase_feed.h"
#include "emulator/v4l2/virtual_camera.h"

namespace Quorvex::emulator {

class VideoNode;

struct RequestFault {
    unsigned long request;  // 0: any request
    int error;
    int times;  // -1: without end
};

constexpr size_t kRequestLogLimit = 4096;

// The exposure control of the virtual sensor: the scene's amplitude at the default, scaled
// in proportion to it.
constexpr int32_t kMinExposure = 1;
constexpr int32_t kMaxExposure = 1000;
constexpr int32_t kDefaultExposure = 100;
constexpr float kLongRangeFrequency = 37500000.0f;   // 4 m
constexpr float kShortRangeFrequency = 75000000.0f;  // 2 m

struct VideoDevice {
    VideoDevice(LineLayout layout, int groupsPerSecond, int phaseGapUs)
        : layout(layout),
          groupsPerSecond(groupsPerSecond),
          phaseGapUs(phaseGapUs),
          clockBase(monotonicTimestamp(FrameSchedule::Clock::now())),
          phases(4 * kFramePixels) {}

    // The error number of the next planned failure of that request (used up), or 0.
    int takeFault(unsigned long request) {
        for (RequestFault &fault : faults) {
            if ((fault.request == 0 || fault.request == request) && fault.times != 0) {
                if (fault.times > 0) --fault.times;
                return fault.error;
            }
        }
        return 0;
    }

    const LineLayout layout;
    const int groupsPerSecond;
    const int phaseGapUs;
    // Scripted timestamps count from here, the monotonic time the camera was made: a driver
    // stamps frames with the monotonic clock, never earlier than the stream they belong to.
    const timeval clockBase;

    // Everything below is guarded by lock; changed wakes a blocked DQBUF.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint16_t> phases;
    // A reader's groups instead of phases, a few at a time; each feed begun has a number of its
    // own, so that a reader of one that ended (phases set anew, the camera gone) hears of it.
    std::optional<PhaseFeed> feed;
    uint64_t feedNumber = 0;
    bool numbered = false;
    std::deque<timeval> scripted;
    bool silent = false;
    bool counted = true;
    int framesToLose = 0;
    bool newestWhenLagging = false;
    std::optional<std::chrono::milliseconds> midBurstStall;
    uint64_t resumes = 0;
    int grantedBuffers = 0;
    std::optional<uint32_t> bufferLength;
    std::vector<RequestFault> faults;
    // The newest kRequestLogLimit requests: a long capture must not grow memory without end.
    std::deque<RequestRecord> log;
    bool removed = false;  // unplugged: open descriptors fail with ENODEV
    uint64_t plugs = 1;    // times plugged in
    int openNodes = 0;
    // The sensor's controls as the driver keeps them, and the scene they act on (none: the
    // phases were given as they are, and the controls only keep their values).
    int32_t shortRange = 0;
    int32_t exposure = kDefaultExposure;
    std::optional<Scene> scene;
    uint8_t sceneBitShift = 0;
    SensorModel sensorModel;

    // The feed, if any, ends: its reader is told so.
    void endFeed() {
        feed.reset();
        ++feedNumber;
        changed.notify_all();
    }

    // The phases of the scene as the controls make the sensor see it now.
    void encodeScene() {
        if (!scene) return;
        phases = sensePhases(*scene, shortRange != 0 ? kShortRangeFrequency : kLongRangeFrequency,
                             sceneBitShift, static_cast<float>(exposure) / kDefaultExposure,
                             sensorModel);
    }

    // The descriptor that holds the capture buffers, as a capture driver grants them to one
    // file at a time: another one asking for buffers or streaming gets EBUSY until it lets go.
    const VideoNode *streamer = nullptr;

    void record(const RequestRecord &request) {
        if (log.size() == kRequestLogLimit) log.pop_front();
        log.push_back(request);
    }
};

}  // namespace Quorvex::emulator
