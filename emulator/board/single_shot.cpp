// The emulated board controller's single-shot mode and software trigger.
#include "emulator/board/single_shot.h"

#include "usbcam/board_protocol.h"

namespace Quorvex::emulator {

using namespace usbcam::board;

void SingleShot::controllerWritten(uint8_t reg, uint8_t value,
                                   std::array<uint8_t, 256> &registers) {
    if (reg == kModeReg) {
        const bool wasSelected = selected_;
        selected_ = (value & kModeSingleShot) != 0;
        if ((value & kModeClearFrameReady) != 0) {
            registers[kFrameReadyReg] = 0;
            framesOwed_ = 0;
            sending_ = false;
        }
        if (wasSelected && !selected_) trigger(registers);
    } else if (reg == kStreamControlReg) {
        const bool rising =
            (value & kStreamTriggerBit) != 0 && (streamControl_ & kStreamTriggerBit) == 0;
        streamControl_ = value;
        if (selected_ && rising) trigger(registers);
    }
}

// The sensor is busy while a frame is owed: a second trigger then does nothing.
void SingleShot::trigger(std::array<uint8_t, 256> &registers) {
    if (framesOwed_ != 0) return;
    framesOwed_ = 1;
    restartFrame_ = true;
    registers[kFrameReadyReg] = 1;
}

BulkResult SingleShot::send(BulkStream &stream, uint8_t *buffer, size_t capacity,
                            uint64_t boardTime) {
    // Between triggered frames nothing goes out, not even the rest of a frame that continuous
    // streaming left unfinished: the next trigger starts its frame afresh.
    if (framesOwed_ == 0 && !sending_) return {BulkStatus::Pending, 0};
    if (restartFrame_) {
        stream.discardFrameInProgress();
        stream.startClock();  // the trigger exposes the frame
    }
    restartFrame_ = false;
    const BulkResult result = stream.fillFrames(buffer, capacity, boardTime, framesOwed_);
    sending_ = stream.frameInProgress();
    return result;
}

}  // namespace Quorvex::emulator
