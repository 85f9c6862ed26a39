// Encoding of the emulated board's image stream and its transfers.
#include "emulator/board/bulk_stream.h"

#include <algorithm>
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

}  // namespace

BulkStream::BulkStream(StreamFormat format) : format_(format) {}

void BulkStream::setFrameSource(std::shared_ptr<FrameSource> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = std::move(source);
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

BulkResult BulkStream::fill(uint8_t *buffer, size_t capacity, uint64_t boardTime) {
    uint64_t unlimited = UINT64_MAX;
    return fillFrames(buffer, capacity, boardTime, unlimited);
}

void BulkStream::discardFrameInProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_ = pending_.size();
}

bool BulkStream::frameInProgress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_ < pending_.size();
}

BulkResult BulkStream::fillFrames(uint8_t *buffer, size_t capacity, uint64_t boardTime,
                                  uint64_t &framesToStart) {
    const auto fillStart = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent_ || source_ == nullptr) return {BulkStatus::Pending, 0};
    if (nextFailure_ != BulkStatus::Completed) {
        const BulkStatus failure = nextFailure_;
        nextFailure_ = BulkStatus::Completed;
        return {failure, 0};
    }
    // A transfer fault waits for the next transfer that gets data.
    if (shortTransfer_ != 0) capacity = std::min(capacity, shortTransfer_);
    size_t length = 0;
    while (length < capacity) {
        if (sent_ == pending_.size()) {
            if (framesToStart == 0) break;
            // The transfer ends short with the last frame until the sensor has the next one.
            if (!source_->frameDue()) break;
            --framesToStart;
            encodeNextFrame(boardTime, fillStart);
        }
        const auto nextBreak = std::upper_bound(breaks_.begin(), breaks_.end(), sent_);
        const size_t end = nextBreak == breaks_.end() ? pending_.size() : *nextBreak;
        const size_t n = std::min(capacity - length, end - sent_);
        std::copy_n(pending_.begin() + sent_, n, buffer + length);
        length += n;
        sent_ += n;
        if (nextBreak != breaks_.end() && sent_ == *nextBreak) break;
    }
    if (length == 0) return {BulkStatus::Pending, 0};
    shortTransfer_ = 0;
    return {std::exchange(holdTransfer_, false) ? BulkStatus::Held : BulkStatus::Completed, length};
}

// Replaces the sent bytes by the encoding of the source's next frame, stamped with the
// board time of its exposure when the source tells it.
void BulkStream::encodeNextFrame(uint64_t boardTime,
                                 std::chrono::steady_clock::time_point fillStart) {
    pending_.clear();
    breaks_.clear();
    sent_ = 0;
    // A lost frame was numbered and flagged as sent; none of its bytes arrive.
    for (; framesToLose_ > 0; --framesToLose_) {
        source_->nextFrame();
        ++sequence_;
        fid_ ^= kPayloadFid;
    }
    const std::vector<uint8_t> image = adjustedImage(source_->nextFrame(), lengthDelta_);
    if (format_ == StreamFormat::Marker) {
        const auto exposed = source_->lastFrameExposure();
        const int64_t sinceFill =
            exposed == std::chrono::steady_clock::time_point{}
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
    pending_.assign(blocks * kMarkerBlockSize + kMarkerBlockSize, 0);
    std::copy(image.begin(), image.end(), pending_.begin());
    uint8_t *marker = pending_.data() + blocks * kMarkerBlockSize;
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
