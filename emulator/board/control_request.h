// One control transfer as the board sees it on endpoint 0, and the board's answer.
#pragma once

#include <cstdint>
#include <vector>

namespace Quorvex::emulator {

struct ControlRecord {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    std::vector<uint8_t> data;  // bytes sent by the host (OUT) or by the board (IN)
};

struct ControlReply {
    bool stalled = false;
    std::vector<uint8_t> data;  // IN data stage; at most the requested length
};

}  // namespace Quorvex::emulator
