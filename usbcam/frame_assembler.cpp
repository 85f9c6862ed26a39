// The frame ring and what both stream decoders share: the expected frame length, bounded
// copying into the frame under assembly, its parameters and time stamp, JPEG end search and
// finishing a frame.
#include "usbcam/frame_assembler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "usbcam/driver_messages.h"
#include "usbcam/format_mode.h"

namespace Quorvex::usbcam {

unsigned int FrameAssembler::roundedBufferSize(unsigned int n) const {
    const unsigned int granularity = settings.bufferGranularity;
    return (n + granularity - 1) / granularity * granularity;
}

int FrameAssembler::allocate() {
    const QuorvexCfg &p = settings.parameters;
    const uint64_t bytes = imageBytes(p.formatMode, p.width, p.height, p.pixelBytes);
    // Beyond 32 bits no buffer size can be stated, so no buffer can be allocated.
    if (bytes > 0xFFFFFFFFu - settings.bufferGranularity) return USB_CAMERA_BUFFER_ERROR;
    frameBufferSize = roundedBufferSize(static_cast<unsigned int>(bytes));
    readIndex = 0;
    writeIndex = 0;
    fill = 0;
    for (int i = 0; i < kFrameSlots; ++i) {
        frameBuffers[i].reset();
        frames[i].data = nullptr;
        try {
            frameBuffers[i] = std::make_unique<uint8_t[]>(frameBufferSize);
        } catch (const std::bad_alloc &) {
            return USB_CAMERA_BUFFER_ERROR;
        }
        frames[i].data = frameBuffers[i].get();
    }
    return USB_CAMERA_OK;
}

void FrameAssembler::release() {
    for (int i = 0; i < kFrameSlots; ++i) {
        frameBuffers[i].reset();
        frames[i].data = nullptr;
    }
}

int FrameAssembler::read(QuorvexOutData *&frame) {
    if (readIndex == writeIndex) {
        frame = nullptr;
        return USB_CAMERA_READ_EMPTY_ERROR;
    }
    frame = &frames[readIndex];
    return USB_CAMERA_OK;
}

int FrameAssembler::del() {
    if (readIndex == writeIndex) return USB_CAMERA_DEL_EMPTY_ERROR;
    readIndex = (readIndex + 1) % kFrameSlots;
    return USB_CAMERA_OK;
}

int FrameAssembler::flush() {
    readIndex = writeIndex;
    return USB_CAMERA_OK;
}

// Number of unread frames, 0..5.
int FrameAssembler::available() const {
    return static_cast<int>((writeIndex + kFrameSlots - readIndex) % kFrameSlots);
}

int FrameAssembler::decode(bool markerStream, unsigned char *buffer, int length,
                           unsigned char &framesDone) {
    return markerStream ? decodeMarker(buffer, length, fill, framesDone)
                        : decodePayload(buffer, length, fill, framesDone);
}

bool FrameAssembler::lengthMatches(uint64_t length) const {
    const QuorvexCfg &p = settings.parameters;
    return frameLengthMatches(length, p.formatMode, p.width, p.height, p.pixelBytes);
}

// Appends bytes to the frame under assembly; whatever would land beyond the frame buffer
// is not copied. Nothing to copy touches nothing: an empty transfer has no buffer.
void FrameAssembler::copyIntoFrame(unsigned int &fill, const uint8_t *bytes, uint64_t count) {
    if (count == 0 || fill >= frameBufferSize) return;
    const uint64_t room = frameBufferSize - fill;
    const uint64_t n = std::min(count, room);
    std::memcpy(current().data + fill, bytes, n);
    fill += static_cast<unsigned int>(n);
}

void FrameAssembler::finishFrame(uint32_t size, uint32_t formatMode, unsigned char &framesDone) {
    QuorvexOutData &record = current();
    fillRecord(&record.cfg);
    record.cfg.size = size;
    record.cfg.formatMode = formatMode;
    frameNumbers[writeIndex] = streamFrame;
    uncountedBefore[writeIndex] = uncountedLoss;
    ++framesDone;
    const uint32_t next = (writeIndex + 1) % kFrameSlots;
    // A frame overwritten in a full ring passes on what was lost before it.
    if (next != readIndex) {
        writeIndex = next;
        uncountedLoss = false;
    }
}

void FrameAssembler::finishFrame(uint32_t size, unsigned char &framesDone) {
    finishFrame(size, settings.parameters.formatMode, framesDone);
}

void FrameAssembler::reportWrongLength(uint32_t length) {
    char text[64];
    std::snprintf(text, sizeof text, "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:%d",
                  static_cast<int>(length));
    sayDriverMessage(MessageLevel::Warning, stdout, text);
}

int FrameAssembler::isMarker(const unsigned char *block) {
    return std::memcmp(block + board::kMarkerPatternOffset, board::kMarkerPattern,
                       sizeof board::kMarkerPattern) == 0
               ? 1
               : 0;
}

void FrameAssembler::stampFromMarker(const unsigned char *block) {
    uint64_t stamp = 0;
    if (settings.boardStamps) {
        for (int i = 7; i >= 0; --i) stamp = stamp << 8 | block[board::kMarkerBoardTimeOffset + i];
    }
    current().timestamp = stamp;
}

int FrameAssembler::jpegEnd(unsigned int length, const unsigned char *data) {
    if (length < 2 || data[0] != 0xFF || data[1] != 0xD8) return -1;
    for (unsigned int i = length - 1; i >= 1; --i) {
        if (data[i] == 0xD9 && data[i - 1] == 0xFF) return static_cast<int>(i);
    }
    return -1;
}

void FrameAssembler::fillRecord(QuorvexCfg *record) const {
    const QuorvexCfg &p = settings.parameters;
    const uint32_t size = record->size;
    *record = p;
    record->size = size;
}

}  // namespace Quorvex::usbcam
