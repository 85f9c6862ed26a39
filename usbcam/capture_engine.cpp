// The capture engine's transfers and completion ring.
#include "usbcam/capture_engine.h"

#include <new>
#include <utility>

namespace Quorvex::usbcam {

namespace {

// Bound on waiting for cancelled transfers, in passes of 100 ms of event handling.
constexpr int kCancelPasses = 100;

}  // namespace

int CaptureEngine::submit(int i, libusb_device_handle *handle, unsigned char endpoint,
                          uint32_t size, unsigned int timeoutMs, libusb_transfer_cb_fn callback,
                          void *user) {
    // A buffer from an earlier call is reused whatever its length, so until release() frees it,
    // size must not exceed the size it was created with.
    if (transferBuffers_[i] == nullptr) {
        try {
            transferBuffers_[i] = std::make_unique<uint8_t[]>(size);
        } catch (const std::bad_alloc &) {
            return LIBUSB_ERROR_NO_MEM;
        }
    }
    if (transfers_[i] == nullptr) transfers_[i].reset(libusb_alloc_transfer(0));
    if (transfers_[i] == nullptr) return LIBUSB_ERROR_NO_MEM;
    libusb_fill_bulk_transfer(transfers_[i].get(), handle, endpoint, transferBuffers_[i].get(),
                              static_cast<int>(size), callback, user, timeoutMs);
    const int submitted = libusb_submit_transfer(transfers_[i].get());
    // Only an accepted transfer will report back through its callback, so a refused one must not
    // be counted or cancelAll would wait for it in vain.
    if (submitted == LIBUSB_SUCCESS) ++inFlight_;
    return submitted;
}

bool CaptureEngine::resubmitAll() {
    // Starting from an error makes the result false when no transfer exists.
    int submitted = LIBUSB_ERROR_NO_MEM;
    for (auto &transfer : transfers_) {
        if (transfer == nullptr) continue;
        submitted = libusb_submit_transfer(transfer.get());
        if (submitted == LIBUSB_SUCCESS) ++inFlight_;
    }
    return submitted == LIBUSB_SUCCESS;
}

void CaptureEngine::record(libusb_transfer *transfer, int32_t length, bool advance) {
    completed_[completionSlot_] = transfer;
    buffers_[completionSlot_] = transfer->buffer;
    lengths_[completionSlot_] = length;
    --inFlight_;
    // Without advance the next completion overwrites this entry. Positions wrap, so slot 31 is
    // followed by slot 0.
    if (advance) completionSlot_ = (completionSlot_ + 1) % kTransferCount;
}

void CaptureEngine::releaseOldest() {
    lengths_[decodeSlot_] = kNotCompleted;
    // Taking the pointer out leaves null behind, so passing this slot again before a new
    // completion cannot submit the transfer twice.
    libusb_transfer *done = std::exchange(completed_[decodeSlot_], nullptr);
    if (done != nullptr && !cancelling_ && libusb_submit_transfer(done) == LIBUSB_SUCCESS) {
        ++inFlight_;
    }
    decodeSlot_ = (decodeSlot_ + 1) % kTransferCount;
}

void CaptureEngine::cancelAll(libusb_context *context) {
    cancelling_ = true;
    for (auto &transfer : transfers_) {
        if (transfer != nullptr) libusb_cancel_transfer(transfer.get());
    }
    timeval pass{0, 100000};
    // Cancellation is asynchronous: inFlight_ falls only as callbacks run in here and call
    // record(). 100 passes of up to 100 ms limit the wait to about 10 seconds.
    for (int i = 0; i < kCancelPasses && inFlight_ > 0; ++i) {
        libusb_handle_events_timeout_completed(context, &pass, nullptr);
    }
    cancelling_ = false;
    completionSlot_ = 0;
}

void CaptureEngine::release() {
    // libusb may still write to the buffer of a transfer in flight, so a single one keeps them all
    // allocated.
    if (inFlight_ > 0) return;
    for (int i = 0; i < kTransferCount; ++i) {
        transfers_[i].reset();
        transferBuffers_[i].reset();
    }
}

void CaptureEngine::reset() {
    for (int32_t &entry : lengths_) entry = kNotCompleted;
    // Transfers forgotten here are no longer resubmitted by releaseOldest(); they need submit() or
    // resubmitAll().
    for (libusb_transfer *&done : completed_) done = nullptr;
    completionSlot_ = 0;
    decodeSlot_ = 0;
}

}  // namespace Quorvex::usbcam
