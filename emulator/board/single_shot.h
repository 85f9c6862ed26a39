// The board controller's single-shot mode: the mode register selects it, and each trigger
// makes the board capture one frame, raise the frame-ready flag and send that frame alone on
// the bulk endpoint; continuous streaming is off meanwhile.
#pragma once

#include <array>
#include <cstdint>

#include "emulator/board/bulk_stream.h"

namespace Quorvex::emulator {

class SingleShot {
  public:
    // Sees every write to a board controller register (already stored in `registers`).
    // Mode register: the single-shot bit selects the mode, the clearing bit clears the
    // frame-ready flag and a frame not yet sent; leaving single-shot mode releases one frame.
    // Stream control register: a rising edge of the trigger bit in single-shot mode is the
    // software trigger.
    void controllerWritten(uint8_t reg, uint8_t value, std::array<uint8_t, 256> &registers);

    // Whether single-shot mode governs the bulk stream: selected, or a triggered frame not
    // yet sent whole (a host reading in short transfers takes it in several).
    bool engaged() const { return selected_ || framesOwed_ != 0 || sending_; }
    bool selected() const { return selected_; }

    // Fills one bulk IN transfer with the rest of the triggered frame, or leaves it pending
    // when no triggered frame is owed or under way.
    BulkResult send(BulkStream &stream, uint8_t *buffer, size_t capacity, uint64_t boardTime);

  private:
    void trigger(std::array<uint8_t, 256> &registers);

    bool selected_ = false;
    uint64_t framesOwed_ = 0;
    bool restartFrame_ = false;  // a triggered frame starts afresh, not after a cut one
    bool sending_ = false;       // a triggered frame has been begun and not ended
    uint8_t streamControl_ = 0;
};

}  // namespace Quorvex::emulator
