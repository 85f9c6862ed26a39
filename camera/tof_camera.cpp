// The camera: initialisation, the capture thread, and frame hand-out with its time-outs.
#include "camera/tof_camera.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "camera/depth_compute.h"

namespace Quorvex {

QuorvexTOFCamera::QuorvexTOFCamera()
    : QuorvexTOFCamera(kDeviceTreeModelPath, defaultSensorFactory()) {}

QuorvexTOFCamera::QuorvexTOFCamera(const std::string &modelPath, SensorFactory factory)
    : boardModel(detectBoardModel(modelPath.c_str())),
      bitShift(sampleBitShift(boardModel)),
      factory(std::move(factory)) {}

QuorvexTOFCamera::~QuorvexTOFCamera() {
    stopped = true;
    if (captureThread.joinable()) captureThread.join();
}

void QuorvexTOFCamera::rebuildPool(OutputType type) {
    outputType = type;
    pool = std::make_unique<FramePool>(type, width, height);
}

// Replaces the sensor and opens the new one; a null sensor (no back-end) fails like an open.
int32_t QuorvexTOFCamera::installSensor(std::unique_ptr<QuorvexTOFSensor> newSensor) {
    sensor = std::move(newSensor);
    if (!sensor) {
        sensorOpen = false;
        return -1;
    }
    const int32_t result = sensor->open();
    sensorOpen = result == 0;
    return result;
}

// Returns the sensor's open result; -1 while capturing (nothing changes then).
int32_t QuorvexTOFCamera::init(Connection connect, OutputType type, int32_t index) {
    if (capturing()) return -1;
    deviceIndex = index;
    connection = connect;
    width = 240;
    height = 180;
    rebuildPool(type);
    if (connect == CSI) {
        char path[80];
        std::snprintf(path, sizeof path, "/dev/video%d", deviceIndex);
        return installSensor(factory.csi ? factory.csi(path, boardModel) : nullptr);
    }
    return installSensor(factory.usb ? factory.usb("", deviceIndex) : nullptr);
}

// Returns the USB sensor's open result; -1 for a null path or while capturing.
int32_t QuorvexTOFCamera::initFromFile(OutputType type, const char *path, float frequency,
                                       int32_t index) {
    if (path == nullptr || capturing()) return -1;
    deviceIndex = index;
    connection = USB;
    width = 240;
    height = 180;
    rebuildPool(type);
    this->frequency = frequency;
    return installSensor(factory.usb ? factory.usb(path, deviceIndex) : nullptr);
}

// Returns the sensor's start result (the thread runs whatever it is); -1 without an open
// sensor or while already capturing.
int32_t QuorvexTOFCamera::start() {
    if (capturing() || !sensorOpen || !pool) return -1;
    const int32_t result = sensor->start();
    stopped = false;
    captureThread = std::thread(&QuorvexTOFCamera::captureLoop, this);
    return result;
}

int32_t QuorvexTOFCamera::stop() {
    {
        std::lock_guard<std::mutex> guard(readyLock);
        stopped = true;
    }
    readyCond.notify_all();  // waiting requests give up
    captureThread.join();    // throws std::system_error when not capturing
    sensor->stop();
    sensorOpen = false;
    return sensor->close();
}

void QuorvexTOFCamera::publishSignal() {
    std::lock_guard<std::mutex> guard(readyLock);
    if (readyCount < readyLimit) {
        ++readyCount;
        readyCond.notify_one();
    }
}

void QuorvexTOFCamera::captureLoop() {
    auto *group = static_cast<uint8_t *>(pool->cache->getData(CACHE_FRAME));
    const DepthParams params{bitShift, frequency, lightSpeed, pi};
    LinkList &list = *pool->list;
    while (!stopped) {
        if (LinkNode *node = list.takeHead()) {
            if (sensor->getFrame(group, &pool->lastStamp) != -1) {
                if (outputType == RAW) {
                    convertRaw(group, static_cast<int16_t *>(node->data->getData(RAW_FRAME)), width,
                               height, bitShift);
                } else {
                    computeDepth(group, static_cast<float *>(node->data->getData(DEPTH_FRAME)),
                                 static_cast<float *>(node->data->getData(AMPLITUDE_FRAME)),
                                 pixelCount, params);
                }
            }
            list.publish(node);
            publishSignal();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// A request that waits gives up once no capture thread runs: no frame could ever arrive.
LinkNode *QuorvexTOFCamera::requestFrame(int16_t timeout) {
    {
        std::unique_lock<std::mutex> guard(readyLock);
        const auto frameOrIdle = [this] { return readyCount > 0 || stopped; };
        if (timeout != 0) {
            if (timeout < 0) {
                readyCond.wait(guard, frameOrIdle);
            } else {
                readyCond.wait_until(
                    guard, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout),
                    frameOrIdle);
            }
            if (readyCount <= 0) return nullptr;
            --readyCount;
        }
    }
    return pool ? pool->list->takeReady() : nullptr;
}

int32_t QuorvexTOFCamera::releaseFrame(LinkNode *node) {
    try {
        return pool ? pool->list->release(node) : -1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return -1;
    }
}

uint64_t QuorvexTOFCamera::leaseOf(const LinkNode *node) {
    return pool ? pool->list->leaseOf(node) : 0;
}

}  // namespace Quorvex
