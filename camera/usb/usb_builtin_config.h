// The configuration a USB ToF camera gets without a configuration file, and the register
// presets of its measuring ranges.
#pragma once

#include <array>
#include <cstdint>

#include "config_parser/config_parser.h"

namespace Quorvex {

// One sensor register write: 16-bit address, 8-bit value.
struct RegisterWrite {
    uint16_t address;
    uint8_t value;
};

// Interface board commands in the layout of a configuration file's VRCMD entries (request,
// value, index, data length, data bytes), in sending order; variants as in the file's sections.
extern const std::array<ConfigEntry, 24> kDefaultBoardTable;
// Sensor register writes in writing order; later writes to the same address win.
extern const std::array<RegisterWrite, 120> kDefaultRegisterTable;
// Range presets: the 2-metre range, and the 4-metre range that the default table selects.
extern const std::array<RegisterWrite, 4> kRangePreset2m;
extern const std::array<RegisterWrite, 4> kRangePreset4m;

}  // namespace Quorvex
