// CaptureEngine: the bulk transfers on the image endpoint and the ring in which their
// completions wait, in completion order, for the driver to decode them.
//
// The driver's libusb callback records each completion (record); the driver looks at the
// oldest waiting one and hands it back once decoded (releaseOldest), which submits that
// transfer again. Handing back before resubmitting keeps a transfer's data in place until it
// is decoded: submitted at once, a transfer would be filled anew whenever the host falls
// behind, and frames would be made of data from different times. Every member runs on the
// thread that handles the context's events (see tq_usb_camera_lib.h), so nothing is locked.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>

namespace Quorvex::usbcam {

class CaptureEngine {
  public:
    static constexpr int kTransferCount = 32;
    // A ring entry holds the length of data received, or one of these.
    static constexpr int32_t kNotCompleted = 0;
    static constexpr int32_t kTimedOut = -1;
    static constexpr int32_t kEmpty = -2;

    // Frees no transfer still in flight: the driver cancels them first (cancelAll).
    ~CaptureEngine() = default;

    // Fills transfer i, created with a buffer of `size` bytes where missing, as a bulk IN
    // transfer on `endpoint` with the callback and its user data, and submits it. Returns
    // libusb's result.
    int submit(int i, libusb_device_handle *handle, unsigned char endpoint, uint32_t size,
               unsigned int timeoutMs, libusb_transfer_cb_fn callback, void *user);
    // Submits every existing transfer again as it was filled; false when the last one fails.
    bool resubmitAll();

    // Records a completion of `transfer` with `length` (data, kTimedOut, kEmpty or
    // kNotCompleted) in the next entry; `advance` moves on to the entry after it.
    void record(libusb_transfer *transfer, int32_t length, bool advance);

    // The oldest entry not yet handed back, and its buffer.
    int32_t oldestLength() const { return lengths_[decodeSlot_]; }
    uint8_t *oldestBuffer() const { return buffers_[decodeSlot_]; }
    // Hands the oldest entry back: clears it and submits its transfer again unless a
    // cancellation is under way.
    void releaseOldest();

    // Cancels every transfer in flight and handles `context`'s events until all have
    // reported back, within a bound (a device that is gone reports them at once).
    void cancelAll(libusb_context *context);
    // Frees the transfers and their buffers, unless some are still in flight.
    void release();
    // Empties the ring: every entry not completed, both positions at the start.
    void reset();

    int inFlight() const { return inFlight_; }

  private:
    struct TransferDeleter {
        void operator()(libusb_transfer *transfer) const { libusb_free_transfer(transfer); }
    };

    std::unique_ptr<libusb_transfer, TransferDeleter> transfers_[kTransferCount];
    std::unique_ptr<uint8_t[]> transferBuffers_[kTransferCount];
    libusb_transfer *completed_[kTransferCount]{};
    uint8_t *buffers_[kTransferCount]{};
    int32_t lengths_[kTransferCount]{};
    int completionSlot_ = 0;
    int decodeSlot_ = 0;
    // Transfers submitted and not yet reported back; cancellation waits for them.
    int inFlight_ = 0;
    bool cancelling_ = false;
};

}  // namespace Quorvex::usbcam
