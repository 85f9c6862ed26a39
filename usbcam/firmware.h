// What the board's firmware version (major x 256 + minor, reply of request 0x80) enables.
#pragma once

#include <cstdint>

namespace Quorvex::usbcam {

// Release 3.20 and later of the major version 3 firmware: 32-bit register access and the
// board's own frame time stamps. Other major versions have neither.
constexpr bool firmware320OrLater(uint32_t firmwareVersion) {
    return (firmwareVersion >> 8) == 3 && (firmwareVersion & 0xFF) >= 20;
}

}  // namespace Quorvex::usbcam
