// The ring of six frame records: buffer sizing and allocation, and lending frames out.
#include <new>

#include "usbcam/tq_usb_camera_lib.h"

namespace {

// Frame buffer bytes by formatMode, before rounding to the buffer granularity.
uint64_t frameBufferBytes(uint32_t formatMode, uint32_t width, uint32_t height,
                          uint32_t pixelBytes) {
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    switch (formatMode) {
        case 1:
        case 2:
            return pixels * 2;
        case 5:
        case 6:
            return pixels * pixelBytes * 2;
        default:
            return pixels * pixelBytes;
    }
}

}  // namespace

// n rounded up to a multiple of bufferGranularity (unsigned 32-bit arithmetic).
unsigned int TqUsbCameraLib::USB_GetBufferSize(unsigned int n) {
    return (n + bufferGranularity - 1) / bufferGranularity * bufferGranularity;
}

// Sizes and allocates the six frame buffers and empties the ring. Returns
// USB_CAMERA_BUFFER_ERROR when a buffer cannot be had (records done so far keep theirs).
int TqUsbCameraLib::InitVideoBuff() {
    const uint64_t bytes = frameBufferBytes(formatMode, width, height, pixelBytes);
    // Beyond 32 bits no buffer size can be stated, so no buffer can be allocated.
    if (bytes > 0xFFFFFFFFu - bufferGranularity) return USB_CAMERA_BUFFER_ERROR;
    frameBufferSize = USB_GetBufferSize(static_cast<unsigned int>(bytes));
    readIndex = 0;
    writeIndex = 0;
    frameFill = 0;
    for (int i = 0; i < FRAME_SLOTS; ++i) {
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

void TqUsbCameraLib::releaseFrameBuffers() {
    for (int i = 0; i < FRAME_SLOTS; ++i) {
        frameBuffers[i].reset();
        frames[i].data = nullptr;
    }
}

// Lends the oldest unread frame; it stays in the ring until del().
int TqUsbCameraLib::read(QuorvexOutData *&frame) {
    if (readIndex == writeIndex) {
        frame = nullptr;
        return USB_CAMERA_READ_EMPTY_ERROR;
    }
    frame = &frames[readIndex];
    return USB_CAMERA_OK;
}

int TqUsbCameraLib::del() {
    if (readIndex == writeIndex) return USB_CAMERA_DEL_EMPTY_ERROR;
    readIndex = (readIndex + 1) % FRAME_SLOTS;
    return USB_CAMERA_OK;
}

int TqUsbCameraLib::flush() {
    readIndex = writeIndex;
    return USB_CAMERA_OK;
}

// Number of unread frames, 0..5.
int TqUsbCameraLib::available() {
    return static_cast<int>((writeIndex + FRAME_SLOTS - readIndex) % FRAME_SLOTS);
}
