// The configuration a USB ToF camera gets without a configuration file.
#pragma once

#include <array>
#include <cstdint>

#include "camera/usb/range_presets.h"
#include "config_parser/config_parser.h"

namespace Quorvex {

// Interface board commands in the layout of a configuration file's VRCMD entries (request,
// value, index, data length, data bytes), in sending order; variants as in the file's sections.
extern const std::array<ConfigEntry, 24> kDefaultBoardTable;
// Sensor register writes in writing order; later writes to the same address win.
extern const std::array<RegisterWrite, 120> kDefaultRegisterTable;

}  // namespace Quorvex
