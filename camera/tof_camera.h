// The ToF depth camera: one sensor, a pool of three frames and the capture thread between them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "camera/board_model.h"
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

// The sensors of the product: V4L2 for CSI, the driver library for USB.
SensorFactory defaultSensorFactory();

class QuorvexTOFCamera {
  public:
    // Detects the host board from the device tree; opens nothing.
    QuorvexTOFCamera();
    QuorvexTOFCamera(const std::string &modelPath, SensorFactory factory);
    // Ends a running capture thread, then frees pool and sensor (without closing the sensor).
    ~QuorvexTOFCamera();
    QuorvexTOFCamera(const QuorvexTOFCamera &) = delete;
    QuorvexTOFCamera &operator=(const QuorvexTOFCamera &) = delete;

    int32_t init(Connection connect, OutputType type, int32_t index);
    int32_t initFromFile(OutputType type, const char *path, float frequency, int32_t index);
    int32_t start();
    // Throws std::system_error when no capture thread runs.
    int32_t stop();
    LinkNode *requestFrame(int16_t timeout);
    int32_t releaseFrame(LinkNode *node);

    // Lease number of a frame the caller holds from this camera's current pool, else 0.
    uint64_t leaseOf(const LinkNode *node);

  private:
    bool capturing() const { return !stopped; }
    void rebuildPool(OutputType type);
    int32_t installSensor(std::unique_ptr<QuorvexTOFSensor> newSensor);
    void captureLoop();
    void publishSignal();

    int32_t deviceIndex = 0;
    Connection connection = CSI;
    OutputType outputType = DEPTH;
    int32_t width = 240;
    int32_t height = 180;
    std::unique_ptr<QuorvexTOFSensor> sensor;
    std::unique_ptr<FramePool> pool;
    std::thread captureThread;
    std::atomic<bool> stopped{true};
    std::mutex readyLock;
    std::condition_variable readyCond;
    int32_t readyCount = 0;
    const int32_t readyLimit = 3;
    float frequency = 37500000.0f;
    const float lightSpeed = 300000000.0f;
    const float pi = 3.14159274f;
    BoardModel boardModel;
    uint8_t bitShift;
    const int32_t pixelCount = 240 * 180;

    SensorFactory factory;
    // True from a successful open until stop closes the sensor: start needs an open sensor.
    bool sensorOpen = false;
};

}  // namespace Quorvex
