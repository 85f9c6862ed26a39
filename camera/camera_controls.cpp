// The camera's controls: listed and set on its sensor, by the capture thread while it runs.
#include <algorithm>
#include <future>
#include <memory>

#include "base/monotonic_clock.h"
#include "camera/tof_camera.h"

namespace Quorvex {
namespace {

// How long a control waits for the capture thread to take it. The thread takes work between
// two groups, and a sensor waits at most one wait slice for a group; only a thread held up
// by a program that keeps every frame lent keeps it waiting longer.
constexpr std::chrono::seconds kSensorTaskWait{2};

std::string namesOf(const std::vector<ControlInfo> &controls) {
    if (controls.empty()) return "none";
    std::string names;
    for (const ControlInfo &control : controls) {
        names += (names.empty() ? "" : ", ") + control.name;
    }
    return names;
}

float frequencyOfRange(int64_t metres) { return kLightSpeed / (2.0f * static_cast<float>(metres)); }

}  // namespace

// Runs work where the sensor may be used: here while the camera does not capture, else on the
// capture thread. `late` when the capture thread did not take it in time; the work is then
// withdrawn, never done afterwards.
template <typename Result>
Result QuorvexTOFCamera::onSensorThread(std::function<Result()> work, Result late) {
    if (stopped || !captureThread.joinable()) return work();
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> done = promise->get_future();
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(sensorTasksLock);
        id = ++lastSensorTask;
        sensorTasks.emplace_back(id, [work, promise] { promise->set_value(work()); });
    }
    if (done.wait_for(kSensorTaskWait) != std::future_status::ready) {
        std::lock_guard<std::mutex> guard(sensorTasksLock);
        const auto queued = std::find_if(sensorTasks.begin(), sensorTasks.end(),
                                         [id](const auto &task) { return task.first == id; });
        if (queued != sensorTasks.end()) {
            sensorTasks.erase(queued);
            return late;
        }
    }
    // Taken: it runs or ran, and ends without waiting on anything of ours.
    try {
        return done.get();
    } catch (const std::future_error &) {
        return late;
    }
}

void QuorvexTOFCamera::runSensorTasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> guard(sensorTasksLock);
            if (sensorTasks.empty()) return;
            task = std::move(sensorTasks.front().second);
            sensorTasks.pop_front();
        }
        task();
    }
}

std::vector<ControlInfo> QuorvexTOFCamera::controls() {
    std::lock_guard<std::mutex> control(controlLock);
    if (!sensorOpen || !sensor) return {};
    return onSensorThread<std::vector<ControlInfo>>([this] { return sensor->controls(); }, {});
}

std::string QuorvexTOFCamera::setControl(const std::string &name, int64_t value) {
    std::lock_guard<std::mutex> control(controlLock);
    if (!sensorOpen || !sensor) return "no camera is open; call init() first";
    return onSensorThread<std::string>(
        [this, name, value] { return applyControl(name, value); },
        "the capture thread did not take the control within 2 s (are all frames held?)");
}

// Checks the value against what the sensor offers, sets it, and moves the depth arithmetic to
// a new modulation frequency with it.
std::string QuorvexTOFCamera::applyControl(const std::string &name, int64_t value) {
    const std::vector<ControlInfo> offered = sensor->controls();
    const auto found = std::find_if(offered.begin(), offered.end(),
                                    [&](const ControlInfo &c) { return c.name == name; });
    if (found == offered.end()) {
        return "no control named '" + name + "'; " + sensorName + " has " + namesOf(offered);
    }
    const std::string range = std::to_string(found->minimum) + " to " +
                              std::to_string(found->maximum);
    if (value < found->minimum || value > found->maximum) {
        return name + " goes from " + range + ", not " + std::to_string(value);
    }
    if (found->step > 1 && (value - found->minimum) % found->step != 0) {
        return name + " goes from " + range + " in steps of " + std::to_string(found->step) +
               ", not " + std::to_string(value);
    }
    // A control at the value asked for changes nothing, and no frame is stale for it.
    if (found->value == value) return {};
    if (sensor->setNamedControl(name, value) != 0) {
        const std::string reason = sensor->failureReason();
        return "setting " + name + " to " + std::to_string(value) + " failed: " +
               (reason.empty() ? sensorName + " refused it" : reason);
    }
    if (name == kRangeControlName) frequency = frequencyOfRange(value);
    controlledSinceUs = monotonicMicros();
    return {};
}

// The modulation frequency of a sensor just opened: the one its measuring range selects,
// whatever an earlier program left it at; the default without a range control.
void QuorvexTOFCamera::followRange() {
    frequency = kDefaultFrequency;
    for (const ControlInfo &control : sensor->controls()) {
        if (control.name == kRangeControlName && control.value > 0) {
            frequency = frequencyOfRange(control.value);
        }
    }
}

// Only a frame stamped in the moments before the change counts as captured before it: frames
// still on their way then are that recent, and a driver whose stamps keep another clock (or
// none) must not have every later frame taken for a stale one.
bool QuorvexTOFCamera::capturedBeforeControl(const CaptureStamp &stamp) const {
    constexpr int64_t kStaleWindowUs = 2000000;
    const int64_t stampUs = stamp.seconds * 1000000 + stamp.microseconds;
    const int64_t sinceUs = controlledSinceUs;
    return stampUs < sinceUs && stampUs >= sinceUs - kStaleWindowUs;
}

}  // namespace Quorvex
