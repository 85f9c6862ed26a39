// What an emulated camera board is: its USB identity, firmware and the I2C devices it carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "usbcam/board_protocol.h"

namespace Quorvex::emulator {

// Link speeds as the kernel reports them in sysfs ("speed", in Mbit/s).
enum class LinkSpeed { Full = 12, High = 480, Super = 5000, SuperPlus = 10000 };

struct BoardProfile {
    uint16_t vendorId = usbcam::board::kVendorId;
    uint16_t productId = usbcam::board::kUsb2Product;
    uint16_t bcdDevice = 0x0020;  // the board firmware release
    LinkSpeed linkSpeed = LinkSpeed::High;
    uint8_t firmwareMajor = 3;  // reply of the firmware version request
    uint8_t firmwareMinor = 20;
    bool controllerPresent = true;  // the board controller on the I2C bus
    uint8_t controllerVersion = 40;
    std::array<uint8_t, 3> controllerId{21, 6, 6};  // the three identification registers
    uint8_t sensorAddr = 0x34;
    std::array<uint8_t, usbcam::board::kSerialLength> serial{};  // at the end of the user data
    bool openable = true;  // false: the device node cannot be opened
    // false: the node's mode lets nobody open it, as without a udev rule (a process that
    // keeps the capability to override file modes, as root does, still can).
    bool permitted = true;
    bool descriptorReadable = true;  // false: sysfs holds a truncated descriptor
    // Frames the board keeps, besides the one it is sending, while the host takes none: a
    // board whose link is slower than the sensor's bursts needs a group's worth.
    size_t heldFrames = 0;
};

}  // namespace Quorvex::emulator
