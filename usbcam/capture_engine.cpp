// The capture engine: 32 asynchronous bulk transfers on the image endpoint, a completion ring
// fed by the libusb callback, and capture() decoding completed buffers on the caller's thread.
#include <libusb.h>

#include <chrono>
#include <new>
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

constexpr int kTimedOut = -1;
constexpr int kEmpty = -2;
constexpr unsigned int kTransferLevelUnit = 2048;
// Bound on waiting for cancelled transfers, in passes of 100 ms of event handling.
constexpr int kCancelPasses = 100;

bool isUsb3(uint8_t usbType) {
    return usbType == USB_TYPE_USB3 || usbType == USB_TYPE_USB3_ON_USB2;
}

}  // namespace

void Quorvex::usbcam::TransferDeleter::operator()(libusb_transfer *transfer) const {
    libusb_free_transfer(transfer);
}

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
    assembler.restartSequence();
    if (parameters.transferLevel != 0) {
        transferSize = parameters.transferLevel * kTransferLevelUnit;
    }
    libusb_claim_interface(usbContext->handle, 0);
    // Buffers of an earlier size must not be reused.
    releaseTransfers();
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

// Creates transfer i and its buffer where missing, fills it for the bulk endpoint with the
// given time-out and submits it. Returns libusb's result.
int TqUsbCameraLib::submitBulkTransfer(int i, unsigned int timeoutMs) {
    if (transferBuffers[i] == nullptr) {
        try {
            transferBuffers[i] = std::make_unique<uint8_t[]>(transferSize);
        } catch (const std::bad_alloc &) {
            return LIBUSB_ERROR_NO_MEM;
        }
    }
    if (transfers[i] == nullptr) transfers[i].reset(libusb_alloc_transfer(0));
    if (transfers[i] == nullptr) return LIBUSB_ERROR_NO_MEM;
    libusb_fill_bulk_transfer(transfers[i].get(), usbContext->handle, bulkInEndpoint,
                              transferBuffers[i].get(), static_cast<int>(transferSize),
                              &TqUsbCameraLib::read_callback, this, timeoutMs);
    const int submitted = libusb_submit_transfer(transfers[i].get());
    if (submitted == LIBUSB_SUCCESS) ++transfersInFlight;
    return submitted;
}

// Runs inside libusb event handling: records the completion; capture() decodes the data and
// then submits the transfer again. Submitted again at once, a transfer whose data waits for
// decoding would be filled anew first whenever the host falls behind: frames would be made of
// data from different times.
void TqUsbCameraLib::read_callback(libusb_transfer *transfer) {
    auto *self = static_cast<TqUsbCameraLib *>(transfer->user_data);
    const uint8_t slot = self->completionSlot;
    self->completedTransfers[slot] = transfer;
    self->completedBuffers[slot] = transfer->buffer;
    --self->transfersInFlight;
    switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            self->completedLengths[slot] =
                transfer->actual_length == 0 ? kEmpty : transfer->actual_length;
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            self->completedLengths[slot] = kTimedOut;
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            self->streamStopped = true;
            self->completedLengths[slot] = 0;
            return;
        default:
            if (!self->streamStopped) {
                self->fail(USB_CAMERA_CAPTURE_ERROR,
                           self->board + ": " + transferStatusText(transfer->status));
                self->transferErrorUnexplained = transfer->status == LIBUSB_TRANSFER_ERROR;
            }
            self->streamStopped = true;
            self->completedLengths[slot] = 0;
            break;
    }
    self->completionSlot = (slot + 1) % kTransferCount;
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
    const auto releaseEntry = [this] {
        completedLengths[decodeSlot] = 0;
        libusb_transfer *done = std::exchange(completedTransfers[decodeSlot], nullptr);
        if (done != nullptr && !cancelling && libusb_submit_transfer(done) == LIBUSB_SUCCESS) {
            ++transfersInFlight;
        }
        decodeSlot = (decodeSlot + 1) % kTransferCount;
    };
    while (framesDone == 0 && !streamStopped) {
        int length = completedLengths[decodeSlot];
        while (length <= 0) {
            if (streamStopped) {
                releaseEntry();
                return 0;
            }
            if (length == kTimedOut) {
                // Whatever the transfer held is gone: markers count what it took, FID bits not.
                if (!markerStream()) assembler.dataLost();
                releaseEntry();
                return fail(USB_CAMERA_TIMEOUT_ERROR,
                            board + ": " + transferStatusText(LIBUSB_TRANSFER_TIMED_OUT));
            }
            if (length == kEmpty) {
                releaseEntry();
            } else if (!handleEventsUntil(eventContext(), bound)) {
                return 0;
            }
            length = completedLengths[decodeSlot];
        }
        uint8_t *buffer = completedBuffers[decodeSlot];
        const int decoded = assembler.decode(markerStream(), buffer, length, framesDone);
        releaseEntry();
        if (decoded > 254) return decoded;
        result = decoded;
    }
    return result;
}

// A board pulled out while it streams fails the transfers in flight as transactions without
// an answer before the hub reports it gone. Once per halt, such a failure asks the board
// itself whether it is still there, so that an unplug is named as one.
int TqUsbCameraLib::haltedStream() {
    if (std::exchange(transferErrorUnexplained, false) && boardVanished()) {
        fail(USB_CAMERA_CAPTURE_ERROR, board + ": " + transferStatusText(LIBUSB_TRANSFER_NO_DEVICE));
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
    releaseTransfers();
    for (int32_t &entry : completedLengths) entry = 0;
    for (libusb_transfer *&done : completedTransfers) done = nullptr;
    completionSlot = 0;
    decodeSlot = 0;
    for (unsigned int value : kStreamStopSequence) {
        writeReg_8_8(BOARD_CONTROLLER_ADDR, kStreamControlReg, value);
    }
    return USB_CAMERA_OK;
}

// Cancels every transfer in flight and handles events until all have reported back (a
// device that is gone reports them at once; a bound keeps a stuck one from hanging).
void TqUsbCameraLib::cancel_libusb_transfer() {
    cancelling = true;
    for (auto &transfer : transfers) {
        if (transfer != nullptr) libusb_cancel_transfer(transfer.get());
    }
    timeval pass{0, 100000};
    for (int i = 0; i < kCancelPasses && transfersInFlight > 0; ++i) {
        libusb_handle_events_timeout_completed(eventContext(), &pass, nullptr);
    }
    cancelling = false;
    completionSlot = 0;
}

// Frees the transfers and their buffers; only transfers no longer in flight are freed.
void TqUsbCameraLib::releaseTransfers() {
    if (transfersInFlight > 0) return;
    for (int i = 0; i < kTransferCount; ++i) {
        transfers[i].reset();
        transferBuffers[i].reset();
    }
}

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
