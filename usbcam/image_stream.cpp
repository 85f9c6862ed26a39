// The image stream: begun and ended on the board, its transfers' completions recorded by the
// libusb callback, and capture() decoding them on the caller's thread.
#include <libusb.h>

#include <chrono>
#include <thread>
#include <utility>

#include "usbcam/board_protocol.h"
#include "usbcam/failure_text.h"
#include "usbcam/request_direction.h"
#include "usbcam/tq_usb_camera_lib.h"
#include "usbcam/usb_context.h"

using namespace Quorvex::usbcam;
using namespace Quorvex::usbcam::board;

namespace {

constexpr unsigned int kTransferLevelUnit = 2048;

bool isUsb3(uint8_t usbType) {
    return usbType == USB_TYPE_USB3 || usbType == USB_TYPE_USB3_ON_USB2;
}

}  // namespace

// Submits the 32 bulk transfers and starts the board's stream. Only the last submission
// decides the result; USB_CAMERA_CAPTURE_ERROR halts the stream. Needs an open device.
int TqUsbCameraLib::beginCapture() {
    if (streaming) return USB_CAMERA_OK;
    if (!deviceOpen || usbContext == nullptr) {
        return fail(USB_CAMERA_CAPTURE_ERROR, "no camera board is open");
    }
    streaming = true;
    streamStopped = false;
    transferErrorUnexplained = false;
    unplugged = false;
    lastData = {};
    assembler.restartSequence();
    // A board whose stream stops drops the rest of the frame it was sending, so the bytes
    // kept from before would make the first frame of the new stream too long.
    assembler.dropFrameUnderAssembly();
    if (parameters.transferLevel != 0) {
        transferSize = parameters.transferLevel * kTransferLevelUnit;
    }
    libusb_claim_interface(usbContext->handle, 0);
    // Buffers of an earlier size must not be reused.
    engine.release();
    int submitted = LIBUSB_ERROR_NO_MEM;
    for (int i = 0; i < kTransferCount; ++i) submitted = submitBulkTransfer(i, kStreamTimeoutMs);
    if (submitted != LIBUSB_SUCCESS) {
        streamStopped = true;
        return fail(
            USB_CAMERA_CAPTURE_ERROR,
            board + ": the image transfers cannot be submitted: " + usbErrorText(submitted));
    }
    unsigned int transferred = 0;
    if (isUsb3(parameters.usbType))
        SendVRCommand(kRequestStartStream, directionByte(RequestDirection::HostToDevice), 0, 0, 0,
                      nullptr, &transferred);
    for (unsigned int value : kStreamStartSequence) {
        writeReg_8_8(BOARD_CONTROLLER_ADDR, kStreamControlReg, value);
    }
    return USB_CAMERA_OK;
}

// Submits transfer i on the image endpoint with the given time-out. Returns libusb's result.
int TqUsbCameraLib::submitBulkTransfer(int i, unsigned int timeoutMs) {
    return engine.submit(i, usbContext->handle, bulkInEndpoint, transferSize, timeoutMs,
                         &TqUsbCameraLib::read_callback, this);
}

// Runs inside libusb event handling: records the completion in the engine's ring, where it
// waits for capture() to decode it; a failed transfer halts the stream with its reason.
// A transfer that timed out keeps what it received, the board's data like any other. Its
// time-out counts from its submission, and transfers wait in line behind each other: one
// that got nothing times the board out only when nothing at all came for that long, not
// when a slow stream had not reached it yet.
void TqUsbCameraLib::read_callback(libusb_transfer *transfer) {
    auto *self = static_cast<TqUsbCameraLib *>(transfer->user_data);
    const auto now = std::chrono::steady_clock::now();
    switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
        case LIBUSB_TRANSFER_TIMED_OUT:
            if (transfer->actual_length > 0) {
                self->lastData = now;
                self->engine.record(transfer, transfer->actual_length, true);
            } else if (transfer->status == LIBUSB_TRANSFER_TIMED_OUT &&
                       now - self->lastData >= std::chrono::milliseconds(transfer->timeout)) {
                self->engine.record(transfer, CaptureEngine::kTimedOut, true);
            } else {
                self->engine.record(transfer, CaptureEngine::kEmpty, true);
            }
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            self->streamStopped = true;
            self->engine.record(transfer, CaptureEngine::kNotCompleted, false);
            break;
        default:
            if (!self->streamStopped) {
                self->fail(USB_CAMERA_CAPTURE_ERROR,
                           self->board + ": " + transferStatusText(transfer->status));
                self->transferErrorUnexplained = transfer->status == LIBUSB_TRANSFER_ERROR;
                self->unplugged = transfer->status == LIBUSB_TRANSFER_NO_DEVICE;
            }
            self->streamStopped = true;
            self->engine.record(transfer, CaptureEngine::kNotCompleted, true);
            break;
    }
}

// Handles USB events until a completed buffer decodes into at least one frame. Returns 0
// (no frame yet, or the stream stopped), the number of frames finished, or an error code.
int TqUsbCameraLib::capture() { return captureWithin(-1); }

// One pass of event handling in `context`: unbounded without a deadline, else at most until
// the deadline. False once the deadline has passed.
static bool handleEventsUntil(libusb_context *context,
                              const std::chrono::steady_clock::time_point *deadline) {
    if (deadline == nullptr) {
        libusb_handle_events_completed(context, nullptr);
        return true;
    }
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    timeval pass{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    libusb_handle_events_timeout_completed(context, &pass, nullptr);
    return true;
}

// capture() with a bound on waiting: with timeoutMs >= 0 it returns 0 once no completed
// transfer arrived within that time. A frame under assembly stays and is continued by the
// next call, so a caller can look at other things between calls without losing data.
int TqUsbCameraLib::captureWithin(int timeoutMs) {
    // A stream halted by a failed transfer keeps that transfer's reason.
    if (streamStopped && !streaming) {
        return fail(USB_CAMERA_CAPTURE_ERROR, board + ": capture asked for while not streaming");
    }
    if (streamStopped) return haltedStream();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const auto *bound = timeoutMs < 0 ? nullptr : &deadline;
    // Frames stamped by the host need no board clock, and a synchronisation's two requests
    // would only hold up the frames behind them.
    if (stream.boardStamps && markerStream()) syncTimer(false);
    unsigned char framesDone = 0;
    int result = 0;
    while (framesDone == 0 && !streamStopped) {
        int length = engine.oldestLength();
        while (length <= 0) {
            if (streamStopped) {
                engine.releaseOldest();
                return 0;
            }
            if (length == CaptureEngine::kTimedOut) {
                engine.releaseOldest();
                return fail(USB_CAMERA_TIMEOUT_ERROR,
                            board + ": " + transferStatusText(LIBUSB_TRANSFER_TIMED_OUT));
            }
            if (length == CaptureEngine::kEmpty) {
                engine.releaseOldest();
            } else if (!handleEventsUntil(eventContext(), bound)) {
                return 0;
            }
            length = engine.oldestLength();
        }
        const int decoded =
            assembler.decode(markerStream(), engine.oldestBuffer(), length, framesDone);
        engine.releaseOldest();
        if (decoded > 254) return fail(decoded, board + ": " + streamErrorText(decoded));
        result = decoded;
    }
    return result;
}

// A board pulled out while it streams fails the transfers in flight as transactions without
// an answer before the hub reports it gone. Once per halt, such a failure asks the board
// itself whether it is still there, so that an unplug is named as one.
int TqUsbCameraLib::haltedStream() {
    if (std::exchange(transferErrorUnexplained, false) && boardVanished()) {
        unplugged = true;
        fail(USB_CAMERA_CAPTURE_ERROR,
             board + ": " + transferStatusText(LIBUSB_TRANSFER_NO_DEVICE));
    }
    return USB_CAMERA_CAPTURE_ERROR;
}

// True once the board is gone; false as soon as it answers at all (a stall is an answer), or
// when it neither answers nor goes within half a second.
bool TqUsbCameraLib::boardVanished() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    do {
        unsigned char status[2];
        const int result = libusb_control_transfer(
            usbContext->handle, LIBUSB_ENDPOINT_IN | LIBUSB_RECIPIENT_DEVICE,
            LIBUSB_REQUEST_GET_STATUS, 0, 0, status, sizeof status, 50);
        if (result == LIBUSB_ERROR_NO_DEVICE) return true;
        if (result >= 0 || result == LIBUSB_ERROR_PIPE) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Boards of other kinds, USB 2 boards and the USB 3 marker product send marker blocks; the
// other USB 3 boards send payload headers.
bool TqUsbCameraLib::markerStream() const {
    return parameters.usbType == USB_TYPE_OTHER || parameters.usbType == USB_TYPE_USB2 ||
           productId == kUsb3MarkerProduct;
}

// Stops the board's stream, cancels and frees the transfers and empties the completion
// ring. The frame ring and the decoder state stay as they are.
int TqUsbCameraLib::endCapture() {
    unsigned int transferred = 0;
    if (parameters.usbType == USB_TYPE_USB3)
        SendVRCommand(kRequestStopStream, directionByte(RequestDirection::HostToDevice), 0, 0, 0,
                      nullptr, &transferred);
    streamStopped = true;
    streaming = false;
    oneShotArmed = false;
    cancel_libusb_transfer();
    engine.release();
    engine.reset();
    for (unsigned int value : kStreamStopSequence) {
        writeReg_8_8(BOARD_CONTROLLER_ADDR, kStreamControlReg, value);
    }
    return USB_CAMERA_OK;
}

// Cancels every transfer in flight and waits, within a bound, until all have reported back.
void TqUsbCameraLib::cancel_libusb_transfer() { engine.cancelAll(eventContext()); }

// One capture step, beginning streaming first if needed; the stream is halted afterwards.
int TqUsbCameraLib::shot() {
    if (!streaming) {
        const int r = beginCapture();
        if (r != USB_CAMERA_OK) return r;
    }
    streamStopped = false;
    transferErrorUnexplained = false;
    const int r = capture();
    streamStopped = true;
    return r;
}
