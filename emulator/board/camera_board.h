// The emulated camera board: its firmware as seen over USB (vendor requests, I2C devices,
// user data, clock, stream control), with a log of every control transfer and fault injection.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "emulator/board/board_profile.h"
#include "emulator/board/bulk_stream.h"
#include "emulator/board/control_request.h"
#include "emulator/board/single_shot.h"
#include "usbcam/board_protocol.h"

namespace Quorvex::emulator {

class CameraBoard {
  public:
    explicit CameraBoard(const BoardProfile &profile);

    const BoardProfile &profile() const { return profile_; }

    // Answers one control transfer; `out` is the host's data stage of an OUT request.
    ControlReply control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint16_t length, const uint8_t *out);
    std::vector<ControlRecord> controlLog() const;
    void clearControlLog();

    // Faults.
    void stallRequest(uint8_t request);  // every later request with this code stalls
    void setI2cStatus(uint8_t status);   // status byte of register reads from now on
    void unplug();                       // every later USB operation fails: no device
    bool unplugged() const;

    // The board's I2C devices and user data, for tests to set up and inspect.
    uint8_t controllerRegister(uint8_t reg) const;
    void setControllerRegister(uint8_t reg, uint8_t value);
    uint32_t sensorRegister(uint16_t reg) const;
    void setSensorRegister(uint16_t reg, uint32_t value);
    // Called with every sensor register the host writes, as the sensor would act on it.
    void watchSensorRegisters(std::function<void(uint16_t reg, uint32_t value)> watcher);
    std::array<uint8_t, usbcam::board::kUserDataSize> userData() const;

    // Board clock in the units the host synchronised it with (100 ns ticks).
    uint64_t boardTime() const;

    // Whether the host has started the image stream the way this board expects: the start
    // request on USB 3 boards, else the controller's stream control register; a USB 2
    // board without controller streams whenever the host reads. Single-shot mode (see
    // SingleShot) overrides it.
    bool streaming() const;
    // Whether the board controller's mode register selects single-shot mode.
    bool singleShotSelected() const;

    // The image stream in the format of this product (payload headers for the payload-header
    // product, marker blocks otherwise): its frame source and stream faults.
    BulkStream &stream() { return stream_; }
    // Fills one bulk IN transfer that the host queued at `queuedSince` (see BulkStream::fill),
    // or leaves it pending while the board does not stream.
    BulkResult bulkIn(uint8_t *buffer, size_t capacity,
                      std::chrono::steady_clock::time_point queuedSince = {});
    // Length of the last bulk IN transfer the host submitted and the board looked at.
    size_t lastBulkCapacity() const;

  private:
    ControlReply answer(uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                        const uint8_t *out);
    ControlReply registerRequest(uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                                 const uint8_t *out);
    bool i2cRead(uint8_t addr, uint16_t reg, uint32_t &value) const;
    void i2cWrite(uint8_t addr, uint16_t reg, uint32_t value);
    uint64_t boardTimeLocked() const;
    bool streamingLocked() const;
    void followStreamLocked();

    const BoardProfile profile_;
    mutable std::mutex mutex_;
    std::vector<ControlRecord> log_;
    std::set<uint8_t> stalledRequests_;
    uint8_t i2cStatus_ = 0;
    bool unplugged_ = false;
    std::array<uint8_t, 256> controllerRegs_{};
    std::map<uint16_t, uint32_t> sensorRegs_;
    std::function<void(uint16_t, uint32_t)> sensorWatcher_;
    std::array<uint8_t, usbcam::board::kUserDataSize> userData_{};
    std::chrono::steady_clock::time_point clockBase_;
    uint64_t clockBaseTicks_ = 0;
    bool usb3Streaming_ = false;
    bool controllerStreaming_ = false;
    bool streamRunning_ = false;  // continuous streaming, on which the sensor's clock runs
    BulkStream stream_;
    SingleShot singleShot_;
    size_t lastBulkCapacity_ = 0;
};

}  // namespace Quorvex::emulator
