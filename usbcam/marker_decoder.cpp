// Decoder of the marker stream: image data in 512-byte blocks, each frame closed by a
// 512-byte marker block carrying its sequence number, board time and valid-byte count.
#include <algorithm>

#include "usbcam/host_clock.h"
#include "usbcam/tq_usb_camera_lib.h"

namespace {

constexpr uint32_t kAuxiliaryFormatMode = 8;
constexpr uint32_t kJpegFormatMode = 3;

uint16_t bigEndian16(const unsigned char *bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

// Decodes one completed transfer. Data blocks are copied as one run when a marker or the
// end of the buffer is reached; no copy goes beyond the frame buffer. Returns the number
// of frames finished (published or not) or the last error raised in this buffer.
int TqUsbCameraLib::DecodeFrameUseMarker(unsigned char *buffer, int length, unsigned int &fill,
                                         unsigned char &framesDone) {
    framesDone = 0;
    int result = 0;
    uint32_t run = 0;
    uint32_t cursor = 0;
    uint32_t remaining = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (fill == 0) frames[writeIndex].timestamp = static_cast<uint64_t>(hostTimeTicks());
    while (remaining >= MARKER_BLOCK_SIZE) {
        unsigned char *block = buffer + cursor;
        if (IsMarker(block) == 0) {
            run += MARKER_BLOCK_SIZE;
            cursor += MARKER_BLOCK_SIZE;
            remaining -= MARKER_BLOCK_SIZE;
            continue;
        }
        AssignTimeStamp(block);
        const uint32_t count = bigEndian16(block + 510);
        const uint32_t accumulated = fill + run;
        const uint32_t frameLength =
            count == 0 ? accumulated : accumulated + count - MARKER_BLOCK_SIZE;
        const uint16_t sequence = bigEndian16(block + 14);
        const bool auxiliary = block[11] != 0;
        QuorvexOutData &record = frames[writeIndex];
        if (auxiliary) {
            copyIntoFrame(fill, block - run, run);
            ++framesDone;
            FillImagePara(&record.cfg, block);
            record.cfg.size = std::min(frameLength, frameBufferSize);
            record.cfg.formatMode = kAuxiliaryFormatMode;
            publishFrame();
        } else if (lengthMatches(frameLength)) {
            if (!singleShotMode && sequenceKnown &&
                sequence != static_cast<uint16_t>(lastSequence + 1)) {
                result = USB_CAMERA_FRAME_INDEX_ERROR;
            }
            copyIntoFrame(fill, block - run, run);
            ++framesDone;
            FillImagePara(&record.cfg, block);
            const unsigned int inBuffer = std::min(frameLength, frameBufferSize);
            record.cfg.size = formatMode == kJpegFormatMode
                                  ? static_cast<uint32_t>(checkJPG(inBuffer, record.data) + 1)
                                  : frameLength;
            publishFrame();
        } else if (forceRead != 0) {
            const uint32_t kept = std::min(frameLength, frameBufferSize);
            int64_t n = static_cast<int64_t>(kept) - fill;
            if (count != 0) n += MARKER_BLOCK_SIZE - count;
            n = std::clamp<int64_t>(n, 0, run);
            copyIntoFrame(fill, block - n, static_cast<uint64_t>(n));
            record.cfg.size = kept;
            FillImagePara(&record.cfg, block);
            ++framesDone;
            publishFrame();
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
    } else if (forceRead != 0) {
        copyIntoFrame(fill, pendingBytes, pending);
        QuorvexOutData &record = frames[writeIndex];
        FillImagePara(&record.cfg, nullptr);
        record.cfg.size = frameBufferSize;
        ++framesDone;
        publishFrame();
        fill = 0;
        result = USB_CAMERA_DATA_LEN_ERROR;
    } else {
        fill = 0;
        ++framesDone;
        result = USB_CAMERA_DATA_LEN_ERROR;
    }
    return result > 255 ? result : framesDone;
}
