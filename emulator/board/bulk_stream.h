// The emulated board's image stream on the bulk IN endpoint: frames from a source, encoded
// in the board's stream format (marker blocks or payload headers), cut into transfers,
// with faults on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
    using Clock = std::chrono::steady_clock;

    // heldFrames: frames from a sensor on its own clock that the board keeps, besides the one it
    // is sending, while no transfer takes them; later ones are lost.
    explicit BulkStream(StreamFormat format, size_t heldFrames = 0);

    void setFrameSource(std::shared_ptr<FrameSource> source);
    // The sensor starts exposing now, as it does when the stream starts or a trigger comes.
    void startClock();

    // Faults.
    void setSilent(bool silent);               // no transfer completes; the host times out
    void failNextTransfer(BulkStatus status);  // Error or Stall for the next transfer
    void setLengthDelta(int delta);           // frames shorter (< 0) or longer (> 0) than the image
    void skipSequence(uint16_t count);        // the next frame's sequence number jumps ahead
    void loseFrames(uint32_t count);          // the sensor's next frames are lost on the way
    void markNextAuxiliary();                 // the next frame's marker flags it auxiliary
    void endNextTransferAfter(size_t bytes);  // the next transfer ends short after these bytes
    void holdNextTransferAfter(size_t bytes);  // the next transfer stalls after these bytes

    uint64_t framesSent() const;

    // Fills one bulk IN transfer of `capacity` bytes, which the host queued at `queuedSince`
    // (the default: long before); `boardTime`, the board's clock at the call, stamps marker
    // blocks. A sensor on its own clock went on exposing meanwhile: the transfer takes what
    // the board holds, else the first frame exposed since it was queued, and frames exposed
    // while no transfer could take them are lost beyond those the board holds. A source
    // without a clock gives its frames now, as many as fit.
    BulkResult fill(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                    Clock::time_point queuedSince = {});
    // As fill for a source without a clock, whatever the source: starts at most
    // `framesToStart` new frames, counting it down; pending when there is nothing to send.
    BulkResult fillFrames(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                          uint64_t &framesToStart);
    // Drops the unsent rest of the frame being sent and the frames held behind it.
    void discardFrameInProgress();
    // Whether a frame has been begun and not sent to its end.
    bool frameInProgress() const;

  private:
    BulkResult fillLocked(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                          Clock::time_point now, uint64_t &framesToStart);
    BulkResult fillOnClock(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                           Clock::time_point now, Clock::time_point queuedSince);
    std::optional<BulkResult> refused();
    void exposeUntil(Clock::time_point at, size_t room, uint64_t boardTime, Clock::time_point now);
    bool sendPending(uint8_t *buffer, size_t capacity, size_t &length);
    BulkResult endTransfer(size_t length);
    size_t framesWaiting() const;
    void loseFrame();
    void encodeNextFrame(uint64_t boardTime, Clock::time_point fillStart);
    void encodeMarkerFrame(const std::vector<uint8_t> &image, uint64_t boardTime);
    void encodePayloadFrame(const std::vector<uint8_t> &image);

    const StreamFormat format_;
    const size_t heldFrames_;
    mutable std::mutex mutex_;
    std::shared_ptr<FrameSource> source_;
    std::vector<uint8_t> pending_;     // encoded bytes not yet sent
    size_t sent_ = 0;                  // bytes of pending_ already sent
    std::vector<size_t> breaks_;       // offsets in pending_ where a transfer must end
    std::vector<size_t> frameStarts_;  // offsets in pending_ where its frames begin
    // Until when the board could send nothing more: the last transfer got its data then, or
    // silence or a held transfer kept the frames from going.
    Clock::time_point busyUntil_{};
    bool silent_ = false;
    BulkStatus nextFailure_ = BulkStatus::Completed;
    int lengthDelta_ = 0;
    uint32_t framesToLose_ = 0;
    uint16_t sequence_ = 0;
    bool nextAuxiliary_ = false;
    size_t shortTransfer_ = 0;
    bool holdTransfer_ = false;
    bool holding_ = false;  // the last transfer was held: the board sent nothing since
    uint8_t fid_ = 0;
    uint64_t framesSent_ = 0;
};

}  // namespace Quorvex::emulator
