// Encoding of the emulated board's image stream and its transfers.
#include "emulator/board/bulk_stream.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "usbcam/board_protocol.h"

namespace Quorvex::emulator {

using namespace usbcam::board;

namespace {

// A 16-bit field of the marker block, most significant byte first.
void putBigEndian16(uint8_t *bytes, size_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

// The image as the board sends it: cut or extended (with a byte pattern) by the fault.
std::vector<uint8_t> adjustedImage(std::vector<uint8_t> image, int delta) {
    const long length = std::max(0L, static_cast<long>(image.size()) + delta);
    image.resize(static_cast<size_t>(length), 0x5A);
    return image;
}

// Offsets into pending bytes of which the first `sent` go: those not before it, moved back.
void dropOffsetsBefore(std::vector<size_t> &offsets, size_t sent) {
    offsets.erase(offsets.begin(), std::lower_bound(offsets.begin(), offsets.end(), sent));
    for (size_t &offset : offsets) offset -= sent;
}

}  // namespace

BulkStream::BulkStream(StreamFormat format, size_t heldFrames)
    : format_(format), heldFrames_(heldFrames) {}

void BulkStream::setFrameSource(std::shared_ptr<FrameSource> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = std::move(source);
}

void BulkStream::startClock() {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (source_ != nullptr) source_->startClock(now);
}

void BulkStream::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void BulkStream::failNextTransfer(BulkStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    nextFailure_ = status;
}

void BulkStream::setLengthDelta(int delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    lengthDelta_ = delta;
}

void BulkStream::skipSequence(uint16_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_ = static_cast<uint16_t>(sequence_ + count);
}

void BulkStream::loseFrames(uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    framesToLose_ = count;
}

void BulkStream::markNextAuxiliary() {
    std::lock_guard<std::mutex> lock(mutex_);
    nextAuxiliary_ = true;
}

void BulkStream::endNextTransferAfter(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortTransfer_ = bytes;
    holdTransfer_ = false;
}

void BulkStream::holdNextTransferAfter(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortTransfer_ = bytes;
    holdTransfer_ = true;
}

uint64_t BulkStream::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesSent_;
}

BulkResult BulkStream::fill(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                            Clock::time_point queuedSince) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (source_ != nullptr && source_->nextExposure()) {
        return fillOnClock(buffer, capacity, boardTime, now, queuedSince);
    }
    uint64_t unlimited = UINT64_MAX;
    return fillLocked(buffer, capacity, boardTime, now, unlimited);
}

BulkResult BulkStream::fillFrames(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                                  uint64_t &framesToStart) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    return fillLocked(buffer, capacity, boardTime, now, framesToStart);
}

void BulkStream::discardFrameInProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_ = pending_.size();
}

bool BulkStream::frameInProgress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_ < pending_.size();
}

// Frames as the board asks for them: as many as the transfer holds, while the source has one.
BulkResult BulkStream::fillLocked(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                                  Clock::time_point now, uint64_t &framesToStart) {
    if (const std::optional<BulkResult> refusal = refused()) return *refusal;
    // A transfer fault waits for the next transfer that gets data.
    if (shortTransfer_ != 0) capacity = std::min(capacity, shortTransfer_);
    size_t length = 0;
    while (length < capacity) {
        if (sent_ == pending_.size()) {
            if (framesToStart == 0) break;
            // The transfer ends short with the last frame until the sensor has the next one.
            if (!source_->frameDue()) break;
            --framesToStart;
            for (; framesToLose_ > 0; --framesToLose_) loseFrame();
            encodeNextFrame(boardTime, now);
        }
        if (sendPending(buffer, capacity, length)) break;
    }
    return endTransfer(length);
}

// Frames on the sensor's clock. The board could send into this transfer from when it was
// queued and the one before it had its data; what it exposed before then waited or was lost.
// An empty transfer waits for the next frame, and a board with nothing more to send ends it.
BulkResult BulkStream::fillOnClock(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                                   Clock::time_point now, Clock::time_point queuedSince) {
    if (std::exchange(holding_, false) || silent_) busyUntil_ = now;
    if (const std::optional<BulkResult> refusal = refused()) return *refusal;
    Clock::time_point at = std::max(queuedSince, busyUntil_);
    exposeUntil(at, heldFrames_, boardTime, now);
    while (sent_ == pending_.size()) {
        at = *source_->nextExposure();
        if (at > now) return {BulkStatus::Pending, 0};
        exposeUntil(at, 1, boardTime, now);
    }
    if (shortTransfer_ != 0) capacity = std::min(capacity, shortTransfer_);
    size_t length = 0;
    while (length < capacity && sent_ < pending_.size()) {
        if (sendPending(buffer, capacity, length)) break;
    }
    busyUntil_ = at;
    return endTransfer(length);
}

// The result of a transfer that gets no data, by silence or a failure's turn; nullopt when
// it may take data.
std::optional<BulkResult> BulkStream::refused() {
    if (silent_ || source_ == nullptr) return BulkResult{BulkStatus::Pending, 0};
    if (nextFailure_ == BulkStatus::Completed) return std::nullopt;
    return BulkResult{std::exchange(nextFailure_, BulkStatus::Completed), 0};
}

// The frames exposed up to `at` while no transfer took them: kept while fewer than `room`
// wait to be sent, else lost, as are those the loss fault takes.
void BulkStream::exposeUntil(Clock::time_point at, size_t room, uint64_t boardTime,
                             Clock::time_point now) {
    while (*source_->nextExposure() <= at) {
        if (framesToLose_ > 0) {
            --framesToLose_;
            loseFrame();
        } else if (framesWaiting() < room) {
            encodeNextFrame(boardTime, now);
        } else {
            loseFrame();
        }
    }
}

// Copies pending bytes into the transfer, up to its capacity or the next break; true when it
// reached a break, which ends the transfer.
bool BulkStream::sendPending(uint8_t *buffer, size_t capacity, size_t &length) {
    const auto nextBreak = std::upper_bound(breaks_.begin(), breaks_.end(), sent_);
    const size_t end = nextBreak == breaks_.end() ? pending_.size() : *nextBreak;
    const size_t n = std::min(capacity - length, end - sent_);
    std::copy_n(pending_.begin() + sent_, n, buffer + length);
    length += n;
    sent_ += n;
    return nextBreak != breaks_.end() && sent_ == *nextBreak;
}

// The result of a transfer that got `length` bytes: pending with none, else completed or, by
// the fault, held.
BulkResult BulkStream::endTransfer(size_t length) {
    if (length == 0) return {BulkStatus::Pending, 0};
    shortTransfer_ = 0;
    holding_ = std::exchange(holdTransfer_, false);
    return {holding_ ? BulkStatus::Held : BulkStatus::Completed, length};
}

// Frames encoded in pending_ of which nothing was sent yet.
size_t BulkStream::framesWaiting() const {
    return static_cast<size_t>(frameStarts_.end() -
                               std::lower_bound(frameStarts_.begin(), frameStarts_.end(), sent_));
}

// A lost frame was numbered and flagged as sent; none of its bytes arrive.
void BulkStream::loseFrame() {
    source_->skipFrame();
    ++sequence_;
    fid_ ^= kPayloadFid;
}

// Appends the encoding of the source's next frame, stamped with the board time of its
// exposure when the source tells it, after dropping the bytes already sent.
void BulkStream::encodeNextFrame(uint64_t boardTime, Clock::time_point fillStart) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent_));
    dropOffsetsBefore(breaks_, sent_);
    dropOffsetsBefore(frameStarts_, sent_);
    sent_ = 0;
    frameStarts_.push_back(pending_.size());
    const std::vector<uint8_t> image = adjustedImage(source_->nextFrame(), lengthDelta_);
    if (format_ == StreamFormat::Marker) {
        const auto exposed = source_->lastFrameExposure();
        const int64_t sinceFill =
            exposed == Clock::time_point{}
                ? 0
                : std::chrono::duration_cast<std::chrono::nanoseconds>(exposed - fillStart).count();
        encodeMarkerFrame(image, boardTime + static_cast<uint64_t>(sinceFill / 100));
    } else {
        encodePayloadFrame(image);
    }
    ++framesSent_;
}

// Image bytes padded to whole blocks, then the marker block.
void BulkStream::encodeMarkerFrame(const std::vector<uint8_t> &image, uint64_t boardTime) {
    const size_t blocks = (image.size() + kMarkerBlockSize - 1) / kMarkerBlockSize;
    const size_t start = pending_.size();
    pending_.resize(start + blocks * kMarkerBlockSize + kMarkerBlockSize, 0);
    std::copy(image.begin(), image.end(), pending_.begin() + start);
    uint8_t *marker = pending_.data() + start + blocks * kMarkerBlockSize;
    std::copy(std::begin(kMarkerPattern), std::end(kMarkerPattern), marker + kMarkerPatternOffset);
    marker[kMarkerAuxiliaryOffset] = nextAuxiliary_ ? 1 : 0;
    putBigEndian16(marker + kMarkerSequenceOffset, sequence_);
    for (int i = 0; i < 8; ++i) {
        marker[kMarkerBoardTimeOffset + i] = static_cast<uint8_t>(boardTime >> (8 * i));
    }
    putBigEndian16(marker + kMarkerValidCountOffset, image.size() % kMarkerBlockSize);
    if (!nextAuxiliary_) ++sequence_;
    nextAuxiliary_ = false;
}

// Whole payloads with the frame's FID; EOF on the last. A shorter payload ends its transfer,
// as a short packet ends a bulk transfer.
void BulkStream::encodePayloadFrame(const std::vector<uint8_t> &image) {
    fid_ ^= kPayloadFid;
    const size_t perPayload = kPayloadSize - kPayloadDataOffset;
    size_t offset = 0;
    do {
        const size_t n = std::min(perPayload, image.size() - offset);
        const bool last = offset + n == image.size();
        const size_t start = pending_.size();
        pending_.resize(start + kPayloadDataOffset, 0);
        pending_[start] = kPayloadHeaderLength;
        pending_[start + kPayloadFlagsOffset] =
            static_cast<uint8_t>(fid_ | (last ? kPayloadEof : 0));
        pending_.insert(pending_.end(), image.begin() + offset, image.begin() + offset + n);
        if (n < perPayload) breaks_.push_back(pending_.size());
        offset += n;
    } while (offset < image.size());
}

}  // namespace Quorvex::emulator
