// Where the capture hardware of each board kind puts the lines of one 240 x 180 frame.
#pragma once

#include <cstdint>

#include "base/geometry.h"

namespace Quorvex::emulator {

enum class LineLayout {
    Plain,         // lines back to back (Raspberry Pi and other boards)
    PaddedLines,   // each 480-byte line padded to 512 bytes (Jetson Nano)
    XavierGroups,  // line pairs in 960-byte groups (Jetson Xavier NX)
};

// Bytes one frame takes in that layout.
uint32_t layoutFrameBytes(LineLayout layout);
// Bytes per line reported with the format.
uint32_t layoutBytesPerLine(LineLayout layout);
// Writes image (kFramePixels words, row-major) into out (layoutFrameBytes bytes).
void layOutFrame(LineLayout layout, const uint16_t *image, uint8_t *out);

}  // namespace Quorvex::emulator
