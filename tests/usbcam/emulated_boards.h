// Test fixture: emulated camera boards plugged into a umockdev testbed under the real libusb.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

#include "emulator/board/camera_board.h"
#include "emulator/usb/usb_testbed.h"
#include "usbcam/tq_usb_camera_lib.h"

namespace Quorvex::emulator {

inline bool operator==(const ControlRecord &a, const ControlRecord &b) {
    return a.requestType == b.requestType && a.request == b.request && a.value == b.value &&
           a.index == b.index && a.length == b.length && a.data == b.data;
}

inline void PrintTo(const ControlRecord &r, std::ostream *os) {
    *os << std::hex << "{type 0x" << int(r.requestType) << ", request 0x" << int(r.request)
        << ", value 0x" << r.value << ", index 0x" << r.index << ", length " << std::dec << r.length
        << ", data";
    for (uint8_t byte : r.data) *os << " " << std::hex << int(byte);
    *os << "}";
}

}  // namespace Quorvex::emulator

class EmulatedBoards : public ::testing::Test {
  protected:
    using BoardProfile = Quorvex::emulator::BoardProfile;
    using CameraBoard = Quorvex::emulator::CameraBoard;

    std::shared_ptr<CameraBoard> plug(const BoardProfile &profile = BoardProfile{}) {
        auto board = std::make_shared<CameraBoard>(profile);
        testbed->plug(board);
        return board;
    }

    // The USB 3 board that streams payload headers, on a SuperSpeed link.
    static BoardProfile payloadHeaderBoard() {
        BoardProfile profile;
        profile.productId = 0x03F1;
        profile.linkSpeed = Quorvex::emulator::LinkSpeed::Super;
        return profile;
    }

    // Host time as the driver stamps frames: 100-ns ticks since 1970.
    static int64_t unixTicksNow() {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    }

    static BoardProfile boardWithSerial(char first) {
        BoardProfile profile;
        profile.serial.fill(static_cast<uint8_t>(first));
        return profile;
    }

    // A valid configuration: 640 x 480, one byte per pixel, sensor at 0x34.
    static QuorvexCfg cameraConfig() {
        QuorvexCfg cfg{};
        cfg.cameraType = 7;
        cfg.width = 640;
        cfg.height = 480;
        cfg.pixelBytes = 1;
        cfg.pixelBits = 8;
        cfg.i2cAddr = 0x34;
        return cfg;
    }

    // Unplugs every device by starting over with an empty testbed.
    void unplugAll() {
        testbed.reset();
        testbed = std::make_unique<Quorvex::emulator::UsbTestbed>();
    }

    std::unique_ptr<Quorvex::emulator::UsbTestbed> testbed =
        std::make_unique<Quorvex::emulator::UsbTestbed>();
};
