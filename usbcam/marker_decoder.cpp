// Decoder of the marker stream: image data in 512-byte blocks, each frame closed by a
// 512-byte marker block carrying its sequence number, board time and valid-byte count.
#include <algorithm>

#include "usbcam/format_mode.h"
#include "usbcam/frame_assembler.h"
#include "usbcam/host_clock.h"

namespace Quorvex::usbcam {
namespace {

uint16_t bigEndian16(const unsigned char *bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

// Data blocks are copied as one run when a marker or the end of the buffer is reached; no
// copy goes beyond the frame buffer.
int FrameAssembler::decodeMarker(unsigned char *buffer, int length, unsigned int &fill,
                                 unsigned char &framesDone) {
    framesDone = 0;
    int result = 0;
    uint32_t run = 0;
    uint32_t cursor = 0;
    uint32_t remaining = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (fill == 0) current().timestamp = static_cast<uint64_t>(hostTimeTicks());
    while (remaining >= MARKER_BLOCK_SIZE) {
        unsigned char *block = buffer + cursor;
        if (isMarker(block) == 0) {
            run += MARKER_BLOCK_SIZE;
            cursor += MARKER_BLOCK_SIZE;
            remaining -= MARKER_BLOCK_SIZE;
            continue;
        }
        stampFromMarker(block);
        const uint32_t count = bigEndian16(block + board::kMarkerValidCountOffset);
        const uint32_t accumulated = fill + run;
        const uint32_t frameLength =
            count == 0 ? accumulated : accumulated + count - MARKER_BLOCK_SIZE;
        const uint32_t inBuffer = std::min(frameLength, frameBufferSize);
        const uint16_t sequence = bigEndian16(block + board::kMarkerSequenceOffset);
        const bool auxiliary = block[board::kMarkerAuxiliaryOffset] != 0;
        if (!auxiliary) {
            streamFrame += sequenceKnown ? static_cast<uint16_t>(sequence - lastSequence) : 1u;
        }
        if (auxiliary) {
            copyIntoFrame(fill, block - run, run);
            finishFrame(inBuffer, kAuxiliaryFormatMode, framesDone);
        } else if (lengthMatches(frameLength)) {
            if (!settings.singleShotMode && sequenceKnown &&
                sequence != static_cast<uint16_t>(lastSequence + 1)) {
                result = USB_CAMERA_FRAME_INDEX_ERROR;
            }
            copyIntoFrame(fill, block - run, run);
            const bool jpeg = settings.parameters.formatMode == kJpegFormatMode;
            finishFrame(
                jpeg ? static_cast<uint32_t>(jpegEnd(inBuffer, current().data) + 1) : frameLength,
                framesDone);
        } else if (settings.forceRead) {
            int64_t n = static_cast<int64_t>(inBuffer) - fill;
            if (count != 0) n += MARKER_BLOCK_SIZE - count;
            n = std::clamp<int64_t>(n, 0, run);
            copyIntoFrame(fill, block - n, static_cast<uint64_t>(n));
            finishFrame(inBuffer, framesDone);
            result = USB_CAMERA_DATA_LEN_ERROR;
        } else {
            ++framesDone;
            result = USB_CAMERA_DATA_LEN_ERROR;
            reportWrongLength(frameLength);
        }
        if (!auxiliary) {
            lastSequence = sequence;
            sequenceKnown = true;
        }
        fill = 0;
        run = 0;
        cursor += MARKER_BLOCK_SIZE;
        remaining -= MARKER_BLOCK_SIZE;
    }
    // The run and the tail of fewer than 512 bytes lie together at the end of the buffer.
    const uint32_t pending = run + remaining;
    unsigned char *pendingBytes = buffer + cursor - run;
    if (static_cast<uint64_t>(fill) + pending <= frameBufferSize) {
        copyIntoFrame(fill, pendingBytes, pending);
    } else if (settings.forceRead) {
        copyIntoFrame(fill, pendingBytes, pending);
        finishFrame(frameBufferSize, framesDone);
        fill = 0;
        result = USB_CAMERA_DATA_LEN_ERROR;
    } else {
        fill = 0;
        ++framesDone;
        result = USB_CAMERA_DATA_LEN_ERROR;
    }
    return result > 255 ? result : framesDone;
}

}  // namespace Quorvex::usbcam
