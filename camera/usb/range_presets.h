// The sensor register writes that select a USB ToF camera's measuring range, shared by the
// camera and the emulated board that models their effect.
#pragma once

#include <array>
#include <cstdint>

namespace Quorvex {

// One sensor register write: 16-bit address, 8-bit value.
struct RegisterWrite {
    uint16_t address;
    uint8_t value;
};

// The 2-metre range (75 MHz modulation), and the 4-metre range (37.5 MHz) that the built-in
// configuration and the example file select.
constexpr std::array<RegisterWrite, 4> kRangePreset2m = {
    {{0x216C, 0x08}, {0x2179, 0x0A}, {0x217A, 0x0E}, {0x217B, 0x12}}};
constexpr std::array<RegisterWrite, 4> kRangePreset4m = {
    {{0x216C, 0x10}, {0x2179, 0x0E}, {0x217A, 0x16}, {0x217B, 0x1E}}};

}  // namespace Quorvex
