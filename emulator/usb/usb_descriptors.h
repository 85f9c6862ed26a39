// The descriptor bytes sysfs shows for an emulated board: device, configuration, interface
// 0 and its bulk IN endpoint.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/board/board_profile.h"

namespace Quorvex::emulator {

std::vector<uint8_t> usbDescriptors(const BoardProfile &profile);

}  // namespace Quorvex::emulator
