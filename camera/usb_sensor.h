// The sensor back-end for a ToF camera on a USB camera board, driven through libQuorvexLib.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "camera/tof_sensor.h"
#include "config_parser/config_parser.h"
#include "usbcam/usb_camera_lib.h"

namespace Quorvex {

class QuorvexTOFUSBSensor : public QuorvexTOFSensor {
  public:
    // Largest time stamp step between two phase frames of one group: 4 ms in 100-ns ticks.
    static constexpr uint64_t kFrameGapLimit = 40000;

    // An empty configPath selects the built-in configuration.
    QuorvexTOFUSBSensor(std::string configPath, int deviceIndex);
    QuorvexTOFUSBSensor(const QuorvexTOFUSBSensor &) = delete;
    QuorvexTOFUSBSensor &operator=(const QuorvexTOFUSBSensor &) = delete;

    int open() override;
    int close() override;
    int start() override;
    int stop() override;
    int getFrame(uint8_t *dst, CaptureStamp *stamp) override;
    int setControl(int control, int value) override;

  private:
    enum class PhaseFrame { Got, NotYet, Unreadable, Failed };

    int openBuiltIn();
    int openFromFile();
    int openDevice();
    void applyEntries(const CameraConfig &config);
    bool sendBoardCommand(const ConfigEntry &entry);
    void printSerial();
    PhaseFrame nextPhaseFrame(std::chrono::steady_clock::time_point deadline, int &error);
    int reportCaptureFailure(int error);

    void *handle = nullptr;
    QuorvexCfg cfg{};
    QuorvexOutData *outData = nullptr;
    bool capturing = false;
    std::string configPath;
    int deviceIndex;
    // A failing capture is reported once, until a group arrives again.
    bool failureReported = false;
    // The group under assembly: phases already in groupBuffer and the last one's time stamp.
    const uint8_t *groupBuffer = nullptr;
    int groupPhases = 0;
    uint64_t groupLastStamp = 0;
};

}  // namespace Quorvex
