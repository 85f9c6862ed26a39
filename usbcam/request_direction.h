// Direction bit of a vendor control request (bmRequestType bit 7), as the driver's
// SendVRCommand and the board emulator both take it.
#pragma once

#include <cstdint>

namespace Quorvex::usbcam {

enum class RequestDirection : uint8_t {
    HostToDevice = 0x00,
    DeviceToHost = 0x80,
};

// The byte SendVRCommand and Quorvex_VRCMD take as their direction argument.
constexpr uint8_t directionByte(RequestDirection direction) {
    return static_cast<uint8_t>(direction);
}

// Whether a request type byte asks for data from the device.
constexpr bool isDeviceToHost(uint8_t requestType) {
    return (requestType & directionByte(RequestDirection::DeviceToHost)) != 0;
}

}  // namespace Quorvex::usbcam
