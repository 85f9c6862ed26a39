// The camera: initialisation, the capture thread, and frame hand-out with its time-outs.
#include "camera/tof_camera.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "base/camera_messages.h"
#include "camera/depth/depth_compute.h"

namespace Quorvex {
namespace {

// Retries after a failed read start at the first and double up to the last, so that a device
// that keeps failing costs next to nothing while one that recovers is back at once.
constexpr std::chrono::milliseconds kFirstRetry{5};
constexpr std::chrono::milliseconds kLongestRetry = kFrameWaitSlice;

bool knownOutput(OutputType type) { return type == RAW || type == DEPTH; }

// The camera's lines on standard error, as a program without a message handler sees them.
void say(MessageLevel level, const std::string &text) {
    cameraMessages().emit(level, "camera", stderr, "QuorvexCamera: " + text);
}

}  // namespace

QuorvexTOFCamera::QuorvexTOFCamera(const std::string &modelPath, SensorFactory factory)
    : boardModel(detectBoardModel(modelPath.c_str())),
      bitShift(sampleBitShift(boardModel)),
      factory(std::move(factory)) {}

// A camera dropped while started is stopped as by stop(): left streaming, a USB board would
// keep transfers in flight in the driver after the camera is gone.
QuorvexTOFCamera::~QuorvexTOFCamera() {
    std::lock_guard<std::mutex> control(controlLock);
    endCapture();
}

int32_t QuorvexTOFCamera::endCapture() {
    joinCapture();
    if (!started) return 0;
    started = false;
    sensor->stop();
    sensorOpen = false;
    return sensor->close();
}

std::shared_ptr<FramePool> QuorvexTOFCamera::currentPool() {
    std::lock_guard<std::mutex> guard(stateLock);
    return pool;
}

// Records the reason of a failure, says it and returns -1. The caller learns the failure
// from the result and getLastError(), so the line is only a trace of it (level debug): a
// program that reports failures itself does not show it twice.
int32_t QuorvexTOFCamera::refuse(const std::string &reason) {
    say(MessageLevel::Debug, reason);
    std::lock_guard<std::mutex> guard(stateLock);
    failure = reason;
    return -1;
}

std::string QuorvexTOFCamera::lastError() {
    std::lock_guard<std::mutex> guard(stateLock);
    return failure;
}

// A new, empty pool: frames of the previous one are no longer lent.
void QuorvexTOFCamera::rebuildPool(OutputType type) {
    outputType = type;
    auto fresh = std::make_shared<FramePool>(type);
    std::lock_guard<std::mutex> guard(stateLock);
    pool = std::move(fresh);
    failure.clear();
}

// Replaces the sensor and opens the new one; a null sensor (no back-end) fails like an open.
// The sensor replaced is closed first when it was open: a USB board stays claimed by its
// driver handle until closed, and the new sensor may want the same board.
int32_t QuorvexTOFCamera::installSensor(std::unique_ptr<QuorvexTOFSensor> newSensor,
                                        const std::string &name) {
    if (sensor && sensorOpen) sensor->close();
    sensor = std::move(newSensor);
    sensorName = name;
    started = false;
    sensorOpen = false;
    if (!sensor) return refuse("no sensor back-end for " + name);
    {
        std::lock_guard<std::mutex> guard(openingLock);
        opening = sensor.get();
    }
    const int32_t result = sensor->open();
    {
        std::lock_guard<std::mutex> guard(openingLock);
        opening = nullptr;
    }
    sensorOpen = result == 0;
    if (!sensorOpen) {
        const std::string reason = sensor->failureReason();
        refuse(!reason.empty() ? reason
                               : name + " did not open (result " + std::to_string(result) + ")");
    }
    return result;
}

int32_t QuorvexTOFCamera::init(Connection connect, OutputType type, int32_t index) {
    std::lock_guard<std::mutex> control(controlLock);
    if (!stopped) return refuse("init: the camera is capturing; call stop() first");
    if (connect != CSI && connect != USB) {
        return refuse("init: unknown connection " + std::to_string(connect));
    }
    if (!knownOutput(type)) return refuse("init: unknown output type " + std::to_string(type));
    deviceIndex = index;
    rebuildPool(type);
    if (connect == CSI) {
        char path[80];
        std::snprintf(path, sizeof path, "/dev/video%d", deviceIndex);
        const int32_t result =
            installSensor(factory.csi ? factory.csi(path, boardModel) : nullptr, path);
        if (result == 0) followRange();
        return result;
    }
    const int32_t result = installSensor(factory.usb ? factory.usb("", deviceIndex) : nullptr,
                                         "USB camera " + std::to_string(deviceIndex));
    if (result == 0) followRange();
    return result;
}

int32_t QuorvexTOFCamera::initFromFile(OutputType type, const char *path, float frequency,
                                       int32_t index) {
    std::lock_guard<std::mutex> control(controlLock);
    if (path == nullptr) return refuse("initFromFile: no configuration file given");
    if (!stopped) return refuse("initFromFile: the camera is capturing; call stop() first");
    if (!knownOutput(type)) {
        return refuse("initFromFile: unknown output type " + std::to_string(type));
    }
    deviceIndex = index;
    rebuildPool(type);
    this->frequency = frequency;
    return installSensor(factory.usb ? factory.usb(path, deviceIndex) : nullptr,
                         "USB camera " + std::to_string(deviceIndex) + " (" + path + ")");
}

// A sensor that does not start leaves no capture thread behind: nothing would come of it but
// frames without content.
int32_t QuorvexTOFCamera::start() {
    std::lock_guard<std::mutex> control(controlLock);
    if (started) return refuse("start: already started; call stop() first");
    if (!sensorOpen || !pool) return refuse("start: no open camera; call init() first");
    {
        std::lock_guard<std::mutex> guard(stateLock);
        failure.clear();
    }
    started = true;
    const int32_t result = sensor->start();
    if (result != 0) {
        const std::string reason = sensor->failureReason();
        refuse("start: " + (!reason.empty() ? reason
                                            : sensorName + " did not start (result " +
                                                  std::to_string(result) + ")"));
        return result;
    }
    idleRequestReported = false;
    disconnected = false;
    controlledSinceUs = 0;
    stopped = false;
    pool->list->open();
    captureThread = std::thread(&QuorvexTOFCamera::captureLoop, this);
    return result;
}

// Ends the capture thread and the waits on the pool.
void QuorvexTOFCamera::joinCapture() {
    stopped = true;
    if (pool) pool->list->shut();
    if (captureThread.joinable()) captureThread.join();
    std::lock_guard<std::mutex> guard(sensorTasksLock);
    sensorTasks.clear();
}

void QuorvexTOFCamera::interruptOpen() {
    std::lock_guard<std::mutex> guard(openingLock);
    if (opening != nullptr) opening->interruptOpen();
}

int32_t QuorvexTOFCamera::stop() {
    interruptOpen();
    std::lock_guard<std::mutex> control(controlLock);
    if (!started) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "not capturing");
    }
    return endCapture();
}

void QuorvexTOFCamera::close() {
    interruptOpen();
    std::lock_guard<std::mutex> control(controlLock);
    endCapture();
}

bool QuorvexTOFCamera::isCapturing() { return !stopped && !disconnected; }

bool QuorvexTOFCamera::isDisconnected() { return disconnected; }

DepthParams QuorvexTOFCamera::depthParams() const {
    return DepthParams{bitShift, frequency, kLightSpeed, kPi};
}

void QuorvexTOFCamera::convert(const uint8_t *group, LinkNode *node) {
    if (outputType == RAW) {
        convertRaw(group, static_cast<int16_t *>(node->data->getData(RAW_FRAME)), kFrameWidth,
                   kFrameHeight, bitShift);
    } else {
        computeDepth(group, static_cast<float *>(node->data->getData(DEPTH_FRAME)),
                     static_cast<float *>(node->data->getData(AMPLITUDE_FRAME)), kFramePixels,
                     depthParams());
    }
}

void QuorvexTOFCamera::setFilters(std::unique_ptr<DepthFilterChain> chain) {
    // Sized here, on the caller's thread: the capture thread allocates nothing.
    if (chain) chain->prepare(kFrameWidth, kFrameHeight);
    std::lock_guard<std::mutex> guard(filtersLock);
    newFilters = std::move(chain);
    filtersChanged = true;
}

// Swaps in the chain setFilters handed over, if any; the one it replaces goes here.
void QuorvexTOFCamera::takeNewFilters() {
    if (!filtersChanged.load(std::memory_order_acquire)) return;
    std::unique_ptr<DepthFilterChain> replaced;
    std::lock_guard<std::mutex> guard(filtersLock);
    replaced = std::exchange(filters, std::move(newFilters));
    filtersChanged = false;
}

void QuorvexTOFCamera::setFrameListener(std::shared_ptr<FrameListener> newListener) {
    std::lock_guard<std::mutex> guard(listenerLock);
    listener = std::move(newListener);
}

// Called outside the lock: a listener that copies never holds up setFrameListener.
void QuorvexTOFCamera::showListener(const LinkNode &node) {
    std::shared_ptr<FrameListener> current;
    {
        std::lock_guard<std::mutex> guard(listenerLock);
        current = listener;
    }
    if (!current) return;
    current->onDepthFrame({static_cast<const float *>(node.data->getData(DEPTH_FRAME)),
                           static_cast<const float *>(node.data->getData(AMPLITUDE_FRAME)),
                           node.index, node.stamp});
}

// Why the last read failed, with the sensor's reason, kept for lastError() and returned.
std::string QuorvexTOFCamera::recordReadFailure() {
    const std::string reason = sensor->failureReason();
    std::string failed =
        "reading a frame from " + sensorName + " failed" + (reason.empty() ? "" : ": " + reason);
    std::lock_guard<std::mutex> guard(stateLock);
    failure = failed;
    return failed;
}

// The first failure of a streak is reported with its reason, which getLastError() then
// returns; the end of the streak once too (reportReadsAgain).
void QuorvexTOFCamera::reportFailedRead() {
    say(MessageLevel::Warning,
        recordReadFailure() + "; retrying until frames come again (reported once)");
}

void QuorvexTOFCamera::reportReadsAgain(uint64_t failures) {
    say(MessageLevel::Info, "frames from " + sensorName + " again after " +
                                std::to_string(failures) +
                                (failures == 1 ? " failed read" : " failed reads"));
}

// The device is gone: every wait on the pool ends now, and later ones at once, rather than
// when their time-outs run out, with isDisconnected() saying why no frame comes.
void QuorvexTOFCamera::reportGone(LinkList &list) {
    say(MessageLevel::Warning,
        recordReadFailure() + "; no frame comes until the camera is opened again");
    disconnected = true;
    list.shut();
}

// Groups that were not whole bursts are never published; the first drop of a streak says so
// on standard error and in getLastError().
void QuorvexTOFCamera::reportDroppedGroups() {
    const std::string reason = sensor->failureReason();
    say(MessageLevel::Warning, reason + " (reported once until whole groups come again)");
    std::lock_guard<std::mutex> guard(stateLock);
    failure = reason;
}

// Each cycle waits until a node can be filled, reads a group from the sensor into the cache
// and only then takes the node: a read that fails or brings nothing costs no frame, and
// nothing but a real capture is ever published.
void QuorvexTOFCamera::captureLoop() {
    // Named so that tools and benchmarks tell it from a program's and an emulator's threads.
    pthread_setname_np(pthread_self(), "qvx-capture");
    auto *group = static_cast<uint8_t *>(pool->cache->getData(CACHE_FRAME));
    LinkList &list = *pool->list;
    // Depth is computed where a sensor that lends its groups captured them: no group copy.
    const bool inPlace = outputType == DEPTH && sensor->lendsGroups();
    LentGroup lent{};
    uint64_t failures = 0;
    uint64_t captured = 0;
    std::chrono::milliseconds retry = kFirstRetry;
    if (filters) filters->reset();
    while (!stopped && list.waitForNode()) {
        runSensorTasks();
        takeNewFilters();
        const int result = inPlace ? sensor->lendGroup(lent, &pool->lastStamp)
                                   : sensor->getFrame(group, &pool->lastStamp);
        if (result == kFrameNotYet) continue;
        if (result == kFrameDropped) {
            reportDroppedGroups();
            continue;
        }
        if (result == kFrameGone) {
            reportGone(list);
            break;
        }
        if (result != 0) {
            if (++failures == 1) reportFailedRead();
            list.pause(retry);
            retry = std::min(retry * 2, kLongestRetry);
            continue;
        }
        if (failures > 0) reportReadsAgain(failures);
        failures = 0;
        retry = kFirstRetry;
        LinkNode *node = list.waitHead();
        if (node != nullptr && inPlace) {
            computeDepth(lent, static_cast<float *>(node->data->getData(DEPTH_FRAME)),
                         static_cast<float *>(node->data->getData(AMPLITUDE_FRAME)), depthParams());
        } else if (node != nullptr) {
            convert(group, node);
        }
        if (inPlace) sensor->giveBackGroup();
        if (node == nullptr) break;
        // After the group went back: the sensor may fill it meanwhile.
        if (outputType == DEPTH && filters) {
            filters->apply(static_cast<float *>(node->data->getData(DEPTH_FRAME)),
                           static_cast<const float *>(node->data->getData(AMPLITUDE_FRAME)),
                           kFrameWidth, kFrameHeight);
        }
        captured += sensor->groupsSkipped();
        node->index = captured++;
        node->stamp = pool->lastStamp;
        if (outputType == DEPTH) showListener(*node);
        list.publish(node);
    }
}

LinkNode *QuorvexTOFCamera::waitFrame(std::optional<Clock::time_point> deadline) {
    FrameWait wait;
    return waitFrame(wait, deadline);
}

LinkNode *QuorvexTOFCamera::waitFrame(FrameWait &wait, std::optional<Clock::time_point> deadline) {
    const bool idle = stopped;
    const std::shared_ptr<FramePool> current = currentPool();
    if (wait.pool != current) {
        wait.turn.reset();
        wait.pool = current;
        if (current) wait.turn.emplace(current->list.get());
    }
    LinkNode *node = nullptr;
    // A frame captured before the last control change shows what the camera no longer does.
    while (current && (node = current->list->waitReady(*wait.turn, deadline)) != nullptr &&
           capturedBeforeControl(node->stamp)) {
        current->list->release(node);
    }
    if (node == nullptr && idle && !idleRequestReported.exchange(true)) {
        say(MessageLevel::Warning,
            "requestFrame: the camera is not capturing, so no frame will come (call init() and "
            "start() first)");
    }
    return node;
}

LinkNode *QuorvexTOFCamera::requestFrame(int16_t timeout) {
    if (timeout == 0) return waitFrame(Clock::now());
    if (timeout < 0) return waitFrame(std::nullopt);
    return waitFrame(Clock::now() + std::chrono::milliseconds(timeout));
}

int32_t QuorvexTOFCamera::releaseFrame(LinkNode *node) {
    try {
        const std::shared_ptr<FramePool> current = currentPool();
        return current ? current->list->release(node) : -1;
    } catch (const std::exception &error) {
        cameraMessages().emit(MessageLevel::Error, "camera", stderr, error.what());
        return -1;
    }
}

uint64_t QuorvexTOFCamera::leaseOf(const LinkNode *node) {
    const std::shared_ptr<FramePool> current = currentPool();
    return current ? current->list->leaseOf(node) : 0;
}

}  // namespace Quorvex
