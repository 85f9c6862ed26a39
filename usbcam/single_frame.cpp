// Single frames and triggers: single-shot mode on boards whose board controller has it,
// a short continuous stream otherwise, the software trigger and the frame-ready flag.
#include <libusb.h>

#include <ctime>

#include "usbcam/board_protocol.h"
#include "usbcam/tq_usb_camera_lib.h"
#include "usbcam/usb_context.h"

using namespace Quorvex::usbcam;
using namespace Quorvex::usbcam::board;

namespace {

// Controllers up to these version and identification numbers lack single-shot mode.
constexpr unsigned int kLastVersionWithoutSingleShot = 22;
constexpr uint32_t kLastIdWithoutSingleShot = 18816;
// Single-shot mode selected with the frame-ready flag cleared, then the flag left alone.
constexpr uint8_t kSingleShotSequence[] = {kModeSingleShot | kModeClearFrameReady, kModeSingleShot};
constexpr uint8_t kTriggerPulse[] = {kStreamHold, kStreamHold | kStreamTriggerBit, kStreamHold};

}  // namespace

int TqUsbCameraLib::writeController(unsigned int reg, unsigned int value) {
    return writeReg_8_8(BOARD_CONTROLLER_ADDR, reg, value);
}

// 1 when the board controller supports single-shot mode: a USB 2 board whose controller
// open found, with version above 22 and identification above 18816. A failed read counts
// as not supported.
int TqUsbCameraLib::supportSingleMode() {
    if (parameters.usbType != USB_TYPE_USB2 || deviceInfo.cpldPresent == 0) return 0;
    unsigned int version = 0;
    if (readReg_8_8(BOARD_CONTROLLER_ADDR, kControllerVersionReg, &version) != USB_CAMERA_OK ||
        version <= kLastVersionWithoutSingleShot) {
        return 0;
    }
    uint32_t id = 0;
    constexpr uint32_t kIdWeights[] = {1000, 100, 1};
    for (unsigned int i = 0; i < 3; ++i) {
        unsigned int part = 0;
        if (readReg_8_8(BOARD_CONTROLLER_ADDR, kControllerIdReg + i, &part) != USB_CAMERA_OK) {
            return 0;
        }
        id += part * kIdWeights[i];
    }
    return id > kLastIdWithoutSingleShot ? 1 : 0;
}

// Mode 1 selects single-shot capture, anything else continuous streaming. Returns the
// first failing write's result; single-shot mode stays selected even where the board
// cannot do it (USB_CAMERA_NOT_SUPPORTED_ERROR).
int TqUsbCameraLib::setMode(int mode) {
    for (unsigned int value : kStreamStopSequence) {
        const int r = writeController(kStreamControlReg, value);
        if (r != USB_CAMERA_OK) return r;
    }
    if (mode != 1) {
        stream.singleShotMode = false;
        return writeController(kModeReg, kModeContinuous);
    }
    stream.singleShotMode = true;
    if (supportSingleMode() == 0) return USB_CAMERA_NOT_SUPPORTED_ERROR;
    for (unsigned int value : kSingleShotSequence) {
        const int r = writeController(kModeReg, value);
        if (r != USB_CAMERA_OK) return r;
    }
    return USB_CAMERA_OK;
}

// Pulses the trigger bit of the stream control register.
int TqUsbCameraLib::softTrigger() {
    if (supportSingleMode() == 0) return USB_CAMERA_NOT_SUPPORTED_ERROR;
    for (unsigned int value : kTriggerPulse) writeController(kStreamControlReg, value);
    return USB_CAMERA_OK;
}

// The frame-ready register's value, or the failing read's result.
int TqUsbCameraLib::isFrameReady() {
    if (supportSingleMode() == 0) return USB_CAMERA_NOT_SUPPORTED_ERROR;
    unsigned int ready = 0;
    const int r = readReg_8_8(BOARD_CONTROLLER_ADDR, kFrameReadyReg, &ready);
    return r != USB_CAMERA_OK ? r : static_cast<int>(ready);
}

// Clears the frame-ready flag and resets the stream control; write failures are ignored.
int TqUsbCameraLib::clearImageFlag() {
    for (unsigned int value : kSingleShotSequence) writeController(kModeReg, value);
    for (unsigned int value : kStreamStopSequence) writeController(kStreamControlReg, value);
    return USB_CAMERA_OK;
}

// Arms the 32 transfers with the given time-out for single-shot capture, creating those
// that do not exist yet. The last submission decides the result.
int TqUsbCameraLib::beginCaptureOneShot(int timeout) {
    if (oneShotArmed || !deviceOpen || usbContext == nullptr) return USB_CAMERA_CAPTURE_ERROR;
    oneShotArmed = true;
    streamStopped = false;
    libusb_claim_interface(usbContext->handle, 0);
    int submitted = LIBUSB_ERROR_NO_MEM;
    for (int i = 0; i < kTransferCount; ++i) {
        submitted = submitBulkTransfer(i, static_cast<unsigned int>(timeout));
    }
    return submitted == LIBUSB_SUCCESS ? USB_CAMERA_OK : USB_CAMERA_CAPTURE_ERROR;
}

// Captures one frame: in single-shot mode through the armed transfers (the board sends one
// frame when its mode register is written), else through getSingleFrame2. The result is
// read()'s, or the capture's error code. The frame stays in the ring until del().
int TqUsbCameraLib::getSingleFrame(QuorvexOutData *&frame, int timeout) {
    if (streaming) endCapture();
    if (!stream.singleShotMode) return getSingleFrame2(frame, timeout);
    streamStopped = false;
    engine.reset();
    if (!oneShotArmed) {
        const int r = beginCaptureOneShot(timeout);
        if (r != USB_CAMERA_OK) {
            streamStopped = true;
            return r;
        }
    } else if (!engine.resubmitAll()) {
        streamStopped = true;
        return USB_CAMERA_CAPTURE_ERROR;
    }
    flush();
    // The board starts the triggered frame afresh: what a stream stopped in the middle of a
    // frame left under assembly is no part of it.
    assembler.dropFrameUnderAssembly();
    writeController(kModeReg, kModeContinuous);
    const int r = capture();
    if (isFrameReady() != 0) clearImageFlag();
    streamStopped = true;
    cancel_libusb_transfer();
    return r > 255 ? r : read(frame);
}

// Captures one frame from a continuous stream begun and ended for it. A time-out above 0
// bounds the wait in processor time (clock()); otherwise it lasts until a frame arrives or
// the stream fails.
int TqUsbCameraLib::getSingleFrame2(QuorvexOutData *&frame, int timeout) {
    stream.singleShotMode = true;
    if (streaming) endCapture();
    flush();
    if (beginCapture() != USB_CAMERA_OK) {
        stream.singleShotMode = false;
        return USB_CAMERA_CAPTURE_ERROR;
    }
    const clock_t start = clock();
    for (;;) {
        if (available() != 0 || (timeout > 0 && clock() - start >= timeout)) {
            endCapture();
            stream.singleShotMode = false;
            return read(frame);
        }
        if (capture() == USB_CAMERA_CAPTURE_ERROR) {
            stream.singleShotMode = false;
            return USB_CAMERA_CAPTURE_ERROR;
        }
    }
}
