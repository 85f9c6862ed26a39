// The sensor back-end for a ToF camera on a USB camera board, driven through libQuorvexLib.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "camera/burst_reader.h"
#include "camera/phase_frame_source.h"
#include "camera/tof_sensor.h"
#include "config_parser/config_parser.h"
#include "usbcam/usb_camera_lib.h"

namespace Quorvex {

class QuorvexTOFUSBSensor : public QuorvexTOFSensor, private PhaseFrameSource {
  public:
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
    std::vector<ControlInfo> controls() override;
    int setNamedControl(const std::string &name, int64_t value) override;
    std::string failureReason() const override { return reason; }
    uint64_t groupsSkipped() const override { return reader.groupsSkipped(); }
    void interruptOpen() override;

  private:
    int openBuiltIn();
    int openFromFile();
    int openDevice();
    int applyEntries(const CameraConfig &config);
    int sendBoardCommand(const ConfigEntry &entry);
    int writeRegister(uint32_t address, uint32_t value);
    bool pause(std::chrono::milliseconds length);
    int printSerial();
    int fail(const std::string &why);
    // The driver's frame ring as the burst reader's source of phase frames.
    Next nextFrame(std::chrono::steady_clock::time_point deadline, PhaseFrame &frame) override;
    bool frameWaiting() override;
    void copyFrame(uint8_t *target) override;
    int releaseFrame() override;
    Next captureFailed(int error);
    void registerScriptControls(const CameraConfig &config, const uint32_t *codeLines);
    int restartStream();

    void *handle = nullptr;
    QuorvexCfg cfg{};
    QuorvexOutData *outData = nullptr;
    // The stream's number of the frame in outData, whether frames may have been lost before
    // it that the number does not count, and whether the sensor waited for it (since when,
    // on the monotonic clock) or found it there. A wait goes on across the calls of a
    // stream slower than one wait slice: stillWaiting says the last call ended waiting.
    unsigned int frameNumber = 0;
    int afterUncountedLoss = 0;
    bool waitedFor = false;
    bool stillWaiting = false;
    // A failure met while decoding what had already come (frameWaiting), for nextFrame.
    int failureAhead = 0;
    timeval waitingSince{};
    // Monotonic minus wall-clock time when streaming began, for frames stamped by wall clock.
    int64_t wallToMonotonicUs = 0;
    bool capturing = false;
    std::string configPath;
    int deviceIndex;
    // A failing capture is reported once, until a group arrives again.
    bool failureReported = false;
    // Keeps a group under way when a wait slice ends: the next call goes on with it.
    // A board may have been streaming before it is read: where bursts begin is learnt.
    BurstReader reader{PhaseGrouping::StreamStart::Anywhere};
    // The controls offered: the range presets without a file, a file's script controls with
    // it (function: the script's function that sets one). The driver keeps the array of the
    // script controls registered, and the scripts' code, for as long as the handle lives.
    struct OfferedControl {
        ControlInfo info;
        std::string function;
    };
    std::vector<OfferedControl> offered;
    std::vector<Control> registered;
    std::vector<std::string> scripts;
    // Why the last open, start or getFrame failed.
    std::string reason;
    // Set by interruptOpen from another thread; a pause of open() waits on it.
    std::mutex interruptLock;
    std::condition_variable interruptSignal;
    bool openInterrupted = false;
};

}  // namespace Quorvex
