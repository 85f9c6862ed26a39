// Host board detection from the device-tree model text.
#pragma once

#include <cstdint>

namespace Quorvex {

enum BoardModel : int32_t {
    BOARD_UNKNOWN = 0,           // model file unreadable
    BOARD_JETSON_NANO = 1,       // Jetson Nano or TX1
    BOARD_JETSON_XAVIER_NX = 2,  // samples sit 4 bits up in their words
    BOARD_JETSON_OTHER = 3,
    BOARD_OTHER = 4,  // Raspberry Pi, or any model text without "Jetson"
};

constexpr const char *kDeviceTreeModelPath = "/sys/firmware/devicetree/base/model";

// Reads the first line of the model file and classifies it, printing what was found.
// A missing file gives BOARD_UNKNOWN silently.
BoardModel detectBoardModel(const char *modelPath);

// Bit position of the sample inside each 16-bit word on that board.
inline uint8_t sampleBitShift(BoardModel model) { return model == BOARD_JETSON_XAVIER_NX ? 4 : 0; }

}  // namespace Quorvex
