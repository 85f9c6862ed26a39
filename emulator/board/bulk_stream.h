// The emulated board's image stream on the bulk IN endpoint: frames from a source, encoded
// in the board's stream format (marker blocks or payload headers), cut into transfers,
// with faults on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "emulator/board/frame_source.h"

namespace Quorvex::emulator {

enum class StreamFormat { Marker, PayloadHeader };

// Held: the transfer received `length` bytes and waits for more that do not come, until the
// host gives up on it (its time-out discards it with what it holds).
enum class BulkStatus { Pending, Completed, Error, Stall, Held };

struct BulkResult {
    BulkStatus status;
    size_t length;
};

class BulkStream {
  public:
    explicit BulkStream(StreamFormat format);

    void setFrameSource(std::shared_ptr<FrameSource> source);

    // Faults.
    void setSilent(bool silent);               // no transfer completes; the host times out
    void failNextTransfer(BulkStatus status);  // Error or Stall for the next transfer
    void setLengthDelta(int delta);           // frames shorter (< 0) or longer (> 0) than the image
    void skipSequence(uint16_t count);        // the next frame's sequence number jumps ahead
    void loseFrames(uint32_t count);          // the sensor's next frames are lost on the way
    void markNextAuxiliary();                 // the next frame's marker flags it auxiliary
    void endNextTransferAfter(size_t bytes);  // the next transfer ends short after these bytes
    void holdNextTransferAfter(size_t bytes); // the next transfer stalls after these bytes

    uint64_t framesSent() const;

    // Fills one bulk IN transfer of `capacity` bytes; `boardTime`, the board's clock at the
    // call, stamps marker blocks.
    BulkResult fill(uint8_t *buffer, size_t capacity, uint64_t boardTime);
    // As fill, but starts at most `framesToStart` new frames, counting it down; pending
    // when there is nothing left to send.
    BulkResult fillFrames(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                          uint64_t &framesToStart);
    // Drops the unsent rest of the frame being sent.
    void discardFrameInProgress();
    // Whether a frame has been begun and not sent to its end.
    bool frameInProgress() const;

  private:
    void encodeNextFrame(uint64_t boardTime, std::chrono::steady_clock::time_point fillStart);
    void encodeMarkerFrame(const std::vector<uint8_t> &image, uint64_t boardTime);
    void encodePayloadFrame(const std::vector<uint8_t> &image);

    const StreamFormat format_;
    mutable std::mutex mutex_;
    std::shared_ptr<FrameSource> source_;
    std::vector<uint8_t> pending_;  // encoded bytes not yet sent
    size_t sent_ = 0;               // bytes of pending_ already sent
    std::vector<size_t> breaks_;    // offsets in pending_ where a transfer must end
    bool silent_ = false;
    BulkStatus nextFailure_ = BulkStatus::Completed;
    int lengthDelta_ = 0;
    uint32_t framesToLose_ = 0;
    uint16_t sequence_ = 0;
    bool nextAuxiliary_ = false;
    size_t shortTransfer_ = 0;
    bool holdTransfer_ = false;
    uint8_t fid_ = 0;
    uint64_t framesSent_ = 0;
};

}  // namespace Quorvex::emulator
