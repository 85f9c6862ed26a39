// What an emulated camera board is: its USB identity, firmware and the I2C devices it carries.
#pragma once

#include <array>
#include <cstdint>

namespace Quorvex::emulator {

// Link speeds as the kernel reports them in sysfs ("speed", in Mbit/s).
enum class LinkSpeed { Full = 12, High = 480, Super = 5000, SuperPlus = 10000 };

struct BoardProfile {
    uint16_t vendorId = 0x52CB;
    uint16_t productId = 0x52CB;
    uint16_t bcdDevice = 0x0020;  // the board firmware release
    LinkSpeed linkSpeed = LinkSpeed::High;
    uint8_t firmwareMajor = 3;  // reply of request 0x80
    uint8_t firmwareMinor = 20;
    bool controllerPresent = true;  // board controller at I2C address 0x46
    uint8_t controllerVersion = 40;
    std::array<uint8_t, 3> controllerId{21, 6, 6};  // registers 5, 6, 7
    uint8_t sensorAddr = 0x34;
    std::array<uint8_t, 16> serial{};  // user data bytes 1008..1023
    bool openable = true;              // false: the device node cannot be opened
    // false: the node's mode lets nobody open it, as without a udev rule (a process that
    // keeps the capability to override file modes, as root does, still can).
    bool permitted = true;
    bool descriptorReadable = true;  // false: sysfs holds a truncated descriptor
};

}  // namespace Quorvex::emulator
