// The ToF depth camera: one sensor, a pool of three frames and the capture thread between them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/board_model.h"
#include "camera/depth/depth_parameters.h"
#include "camera/filters/depth_filter_chain.h"
#include "camera/frame_listener.h"
#include "camera/frame_pool.h"
#include "camera/tof_sensor.h"

namespace Quorvex {

enum Connection : int32_t {
    CSI = 0,
    USB = 1,
};

// How the camera builds its sensors; tests script their own.
struct SensorFactory {
    std::function<std::unique_ptr<QuorvexTOFSensor>(const char *devicePath, BoardModel board)> csi;
    std::function<std::unique_ptr<QuorvexTOFSensor>(const char *configPath, int32_t index)> usb;
};

// Every method may be called from any thread: init, initFromFile, start and stop take turns;
// requestFrame and releaseFrame may run beside them (a wait in requestFrame ends when stop
// is called). Failures of init, initFromFile and start are explained on standard error and
// by lastError().
class QuorvexTOFCamera {
  public:
    using Clock = std::chrono::steady_clock;

    // Detects the host board from the device tree and takes the product's sensors
    // (defaultSensorFactory, in sensor_factory.cpp); opens nothing.
    QuorvexTOFCamera();
    QuorvexTOFCamera(const std::string &modelPath, SensorFactory factory);
    // Ends a running capture thread and, after start, stops and closes the sensor as stop()
    // does; then frees pool and sensor.
    ~QuorvexTOFCamera();
    QuorvexTOFCamera(const QuorvexTOFCamera &) = delete;
    QuorvexTOFCamera &operator=(const QuorvexTOFCamera &) = delete;

    // The sensor's open result; -1 while capturing or for a connection or output type that
    // does not exist.
    int32_t init(Connection connect, OutputType type, int32_t index);
    // The USB sensor's open result; -1 for a null path, while capturing, or for an output type
    // that does not exist.
    int32_t initFromFile(OutputType type, const char *path, float frequency, int32_t index);
    // The sensor's start result; -1 without an open sensor or when already started. Capture
    // runs only when the sensor started.
    int32_t start();
    // Ends capture, stops and closes the sensor: close's result. Throws std::system_error
    // ("not capturing") when start was not called since the last init. An init under way on
    // another thread is interrupted first (see interruptOpen).
    int32_t stop();
    // stop() without the refusal: ends capture and stops and closes the sensor when started,
    // does nothing otherwise. What a program's exit does to the cameras it left capturing,
    // while the devices they talk to are still there.
    void close();
    // Ends the waits of an init or initFromFile under way on another thread (a configuration's
    // pauses): it fails at once. Does nothing when none is under way.
    void interruptOpen();
    // A wait for a frame made of several waitFrame calls: it keeps its place in the line of
    // callers waiting (see WaitTurn) from the first call until it is destroyed.
    class FrameWait {
      private:
        friend class QuorvexTOFCamera;
        // The pool waited on and the place in its line, taken anew when the pool changes.
        std::shared_ptr<FramePool> pool;
        std::optional<WaitTurn> turn;
    };

    // The oldest ready frame, waiting up to timeout ms for one (0: no wait; negative: until a
    // frame comes, capture stops or the device is gone). Null on time-out and when no frame
    // can come. Callers waiting on several threads are served in the order they began.
    LinkNode *requestFrame(int16_t timeout);
    // requestFrame with a deadline (nullopt: without limit).
    LinkNode *waitFrame(std::optional<Clock::time_point> deadline);
    // waitFrame in wait's place in line, which it takes at its first call.
    LinkNode *waitFrame(FrameWait &wait, std::optional<Clock::time_point> deadline);
    int32_t releaseFrame(LinkNode *node);

    // True while the capture thread runs: from start until stop, or until the device is gone.
    bool isCapturing();
    // True when capture ended because the device went away (unplugged, its driver unloaded),
    // until the next start: stop and init it again once it is back.
    bool isDisconnected();
    // Lease number of a frame the caller holds from this camera's current pool, else 0.
    uint64_t leaseOf(const LinkNode *node);
    // Why the last init, initFromFile or start failed; empty after one that succeeded.
    std::string lastError();

    // The controls the open camera offers, with their values now; empty while none is open.
    std::vector<ControlInfo> controls();
    // Sets a control of controls() to a value within its range and on its steps: empty on
    // success, else why not (no camera open, an unknown name with the names there are, a value
    // out of range, the device refusing). While capturing, the capture thread sets it between
    // two groups. Groups captured before the change are dropped; a new measuring range
    // changes the modulation frequency of the depth arithmetic.
    std::string setControl(const std::string &name, int64_t value);
    // The modulation frequency the depth arithmetic uses, in Hz.
    float modulationFrequency() const { return frequency; }
    // Filters every depth frame captured from the next group on with chain (null: none),
    // right after its depth is computed; raw output ignores it. The chain is kept across
    // stop and init; its temporal history starts afresh with each start.
    void setFilters(std::unique_ptr<DepthFilterChain> chain);
    // Shows every depth frame captured from now on to listener (null: none) on the capture
    // thread, after the filters and before it is lent out. A listener replaced may still see
    // the frame in hand; it stays alive while the capture thread holds it.
    void setFrameListener(std::shared_ptr<FrameListener> listener);

  private:
    std::shared_ptr<FramePool> currentPool();
    void rebuildPool(OutputType type);
    int32_t installSensor(std::unique_ptr<QuorvexTOFSensor> newSensor, const std::string &name);
    int32_t refuse(const std::string &reason);
    void joinCapture();
    // Joins capture and, when started, stops and closes the sensor: close's result, or 0.
    int32_t endCapture();
    void captureLoop();
    DepthParams depthParams() const;
    std::string applyControl(const std::string &name, int64_t value);
    void followRange();
    template <typename Result>
    Result onSensorThread(std::function<Result()> work, Result late);
    void runSensorTasks();
    bool capturedBeforeControl(const CaptureStamp &stamp) const;
    void convert(const uint8_t *group, LinkNode *node);
    void takeNewFilters();
    std::string recordReadFailure();
    void reportFailedRead();
    void reportReadsAgain(uint64_t failures);
    void reportGone(LinkList &list);
    void reportDroppedGroups();
    void showListener(const LinkNode &node);

    int32_t deviceIndex = 0;
    OutputType outputType = DEPTH;
    // Used by the capture thread while it runs (getFrame); by the control methods otherwise.
    std::unique_ptr<QuorvexTOFSensor> sensor;
    // Runs captureLoop from start until stop: reads the sensor, converts into the pool's
    // nodes and publishes them. Everything else runs on the callers' threads.
    std::thread captureThread;
    // Written by the control methods, read by the capture thread and by requestFrame.
    std::atomic<bool> stopped{true};
    // Set by the capture thread when the sensor says the device is gone, cleared by start.
    std::atomic<bool> disconnected{false};
    // Written by init, initFromFile and setControl, read by the capture thread.
    std::atomic<float> frequency{kDefaultFrequency};
    // Groups stamped before this time (monotonic, microseconds) were measured before the
    // last control change and are dropped.
    std::atomic<int64_t> controlledSinceUs{0};
    // Work on the sensor handed to the capture thread while it runs (controls), which does it
    // between two groups: the sensor is not made to serve two threads at once.
    std::mutex sensorTasksLock;
    std::deque<std::pair<uint64_t, std::function<void()>>> sensorTasks;
    uint64_t lastSensorTask = 0;
    // A chain handed over by setFilters, taken by the capture thread between two groups; the
    // chain it runs is its own alone, so that its history is never touched by two threads.
    std::mutex filtersLock;
    std::unique_ptr<DepthFilterChain> newFilters;
    std::atomic<bool> filtersChanged{false};
    std::unique_ptr<DepthFilterChain> filters;
    // Set by setFrameListener, read by the capture thread once a frame.
    std::mutex listenerLock;
    std::shared_ptr<FrameListener> listener;
    BoardModel boardModel;
    uint8_t bitShift;

    SensorFactory factory;
    // Serialises init, initFromFile, start, stop and destruction.
    std::mutex controlLock;
    // The sensor whose open() runs, null otherwise: it lives at least as long as it is set.
    std::mutex openingLock;
    QuorvexTOFSensor *opening = nullptr;
    // Guards the pool pointer and the failure text, read by requestFrame and releaseFrame.
    std::mutex stateLock;
    // Shared with waits in progress, so that a new init never frees a list someone waits on.
    std::shared_ptr<FramePool> pool;
    std::string failure;
    // How the sensor is named in messages: "/dev/video0" or "USB camera 0".
    std::string sensorName;
    // From a successful open until stop closes the sensor: start needs an open sensor.
    bool sensorOpen = false;
    // From start (whatever its result) until stop: stop is what closes the sensor then.
    bool started = false;
    // A request on a camera that does not capture is explained once, not per call.
    std::atomic<bool> idleRequestReported{false};
};

}  // namespace Quorvex
