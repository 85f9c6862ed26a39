// usbdevfs on top of the board model: URBs are answered when libusb reaps them, control
// URBs at once, bulk IN URBs as soon as the board has stream data for them. A board on its
// own clock fills them as it would have since they were submitted, whenever the reap comes.
#include "emulator/usb/usbdevfs_handler.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "usbcam/request_direction.h"

namespace Quorvex::emulator {

namespace {

constexpr size_t kSetupSize = 8;
// libusb reaps until nothing is left, and a resubmitted transfer could be answered at
// once, so an instant board would complete transfers endlessly within one pass of event
// handling. A board whose data arrives over a wire completes a few per pass.
constexpr int kBulkCompletionsPerPass = 8;
// One URB per libusb transfer, whatever its length.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET;

template <typename T>
void updateField(UMockdevIoctlData *data, size_t offset, T value) {
    umockdev_ioctl_data_update(data, offset, reinterpret_cast<guint8 *>(&value), sizeof value);
}

// The client's memory behind a pointer argument, or null when it cannot be read.
UMockdevIoctlData *resolve(UMockdevIoctlData *pointer, size_t offset, size_t length) {
    GError *error = nullptr;
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(pointer, offset, length, &error);
    g_clear_error(&error);
    return data;
}

// The argument of an ioctl that passes a plain value (the address of a URB to discard).
unsigned long pointerValue(UMockdevIoctlData *arg) {
    unsigned long value = 0;
    std::memcpy(&value, arg->data, std::min<size_t>(sizeof value, arg->data_len));
    return value;
}

}  // namespace

UsbdevfsHandler::UsbdevfsHandler(std::shared_ptr<CameraBoard> board)
    : board_(std::move(board)), base_(umockdev_ioctl_base_new()) {
    g_signal_connect(base_, "handle-ioctl", G_CALLBACK(&UsbdevfsHandler::onIoctl), this);
    g_signal_connect(base_, "client-vanished", G_CALLBACK(&UsbdevfsHandler::onClientVanished),
                     this);
}

UsbdevfsHandler::~UsbdevfsHandler() {
    g_signal_handlers_disconnect_by_data(base_, this);
    for (Urb &urb : urbs_) release(urb);
    g_object_unref(base_);
}

gboolean UsbdevfsHandler::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self) {
    static_cast<UsbdevfsHandler *>(self)->handle(client);
    return TRUE;
}

// Drops the URBs and interface claims of a process or file handle that went away, as the
// kernel does when the file is closed.
void UsbdevfsHandler::onClientVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                                       gpointer self) {
    auto &claims = static_cast<UsbdevfsHandler *>(self)->claims_;
    for (auto it = claims.begin(); it != claims.end();) {
        it = it->second == client ? claims.erase(it) : std::next(it);
    }
    auto &urbs = static_cast<UsbdevfsHandler *>(self)->urbs_;
    for (auto it = urbs.begin(); it != urbs.end();) {
        if (it->client == client) {
            static_cast<UsbdevfsHandler *>(self)->release(*it);
            it = urbs.erase(it);
        } else {
            ++it;
        }
    }
}

void UsbdevfsHandler::handle(UMockdevIoctlClient *client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    if (board_->unplugged()) {
        // As a host controller does when a device goes: URBs in flight fail as transactions
        // that got no answer (EPROTO), before the hub reports the device gone; everything
        // after that fails for lack of a device.
        if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
            shutDownUrbs(client);
            if (reapDone(client, arg)) return;
        }
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData *caps = resolve(arg, 0, sizeof kCapabilities);
            if (caps == nullptr) break;
            updateField(caps, 0, kCapabilities);
            g_object_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        case USBDEVFS_SUBMITURB:
            submit(client, arg);
            return;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reap(client, arg);
            return;
        case USBDEVFS_DISCARDURB:
            discard(client, pointerValue(arg));
            return;
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
            claim(client, arg, request == USBDEVFS_CLAIMINTERFACE);
            return;
        default:
            // Kernel driver queries and the like need no model.
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
    }
    umockdev_ioctl_client_complete(client, -1, EFAULT);
}

void UsbdevfsHandler::submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    UMockdevIoctlData *urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (urbData == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_urb header;
    std::memcpy(&header, urbData->data, sizeof header);
    UMockdevIoctlData *buffer =
        resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(header.buffer_length));
    if (buffer == nullptr) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    Urb urb{client, urbData, buffer, header.type, header.endpoint};
    urb.submitted = std::chrono::steady_clock::now();
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL) runControl(urb);
    urbs_.push_back(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Runs a control URB: setup packet in the first 8 buffer bytes, data stage after it.
void UsbdevfsHandler::runControl(Urb &urb) {
    urb.done = true;
    if (urb.buffer->data_len < static_cast<gint>(kSetupSize)) {
        urb.status = -EINVAL;
        return;
    }
    const guint8 *setup = urb.buffer->data;
    const uint8_t requestType = setup[0];
    const uint16_t value = setup[2] | setup[3] << 8;
    const uint16_t index = setup[4] | setup[5] << 8;
    uint16_t length = setup[6] | setup[7] << 8;
    if (length > urb.buffer->data_len - kSetupSize) length = urb.buffer->data_len - kSetupSize;
    const ControlReply reply =
        board_->control(requestType, setup[1], value, index, length, setup + kSetupSize);
    if (reply.stalled) {
        urb.status = -EPIPE;
        return;
    }
    if (usbcam::isDeviceToHost(requestType)) {
        std::vector<guint8> bytes(reply.data.begin(), reply.data.end());
        umockdev_ioctl_data_update(urb.buffer, kSetupSize, bytes.data(),
                                   static_cast<gint>(bytes.size()));
        urb.actualLength = static_cast<int>(bytes.size());
    } else {
        urb.actualLength = length;
    }
}

// Completes a bulk IN URB from the board's stream, or leaves it pending while the board
// has nothing to send (libusb then times it out and discards it).
void UsbdevfsHandler::fillBulk(Urb &urb) {
    if (!usbcam::isDeviceToHost(urb.endpoint)) {
        urb.done = true;
        urb.status = -EPIPE;
        return;
    }
    scratch_.resize(static_cast<size_t>(urb.buffer->data_len));
    const BulkResult result = board_->bulkIn(scratch_.data(), scratch_.size(), urb.submitted);
    switch (result.status) {
        case BulkStatus::Pending:
            return;
        case BulkStatus::Completed:
        case BulkStatus::Held:
            umockdev_ioctl_data_update(urb.buffer, 0, scratch_.data(),
                                       static_cast<gint>(result.length));
            urb.actualLength = static_cast<int>(result.length);
            if (result.status == BulkStatus::Held) {
                urb.held = true;
                return;
            }
            break;
        case BulkStatus::Error:
            urb.status = -EPROTO;
            break;
        case BulkStatus::Stall:
            urb.status = -EPIPE;
            break;
    }
    urb.done = true;
}

// Answers pending bulk URBs in order, a few per pass, then hands back the oldest finished URB.
void UsbdevfsHandler::reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    for (Urb &urb : urbs_) {
        if (urb.client != client || urb.done || urb.type != USBDEVFS_URB_TYPE_BULK) continue;
        if (bulkCompletionsThisPass_ >= kBulkCompletionsPerPass || urb.held) break;
        fillBulk(urb);
        if (!urb.done) break;  // later URBs of the endpoint wait behind this one
        ++bulkCompletionsThisPass_;
    }
    if (reapDone(client, arg)) return;
    bulkCompletionsThisPass_ = 0;
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
}

void UsbdevfsHandler::shutDownUrbs(UMockdevIoctlClient *client) {
    for (Urb &urb : urbs_) {
        if (urb.client == client && !urb.done) {
            urb.done = true;
            urb.status = -EPROTO;
            urb.actualLength = 0;
        }
    }
}

// Hands back the oldest finished URB by writing its address into the caller's pointer;
// false when none is finished.
bool UsbdevfsHandler::reapDone(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    for (auto it = urbs_.begin(); it != urbs_.end(); ++it) {
        if (it->client != client || !it->done) continue;
        UMockdevIoctlData *target = resolve(arg, 0, sizeof(void *));
        if (target == nullptr) return false;
        updateField(it->urb, offsetof(usbdevfs_urb, status), it->status);
        updateField(it->urb, offsetof(usbdevfs_urb, actual_length), it->actualLength);
        umockdev_ioctl_data_set_ptr(target, 0, it->urb);
        g_object_unref(target);
        umockdev_ioctl_client_complete(client, 0, 0);
        release(*it);
        urbs_.erase(it);
        return true;
    }
    return false;
}

void UsbdevfsHandler::discard(UMockdevIoctlClient *client, unsigned long urbAddress) {
    for (Urb &urb : urbs_) {
        if (urb.client == client && urb.urb->client_addr == urbAddress && !urb.done) {
            // As the kernel does, a discarded URB keeps what it received.
            urb.done = true;
            urb.status = -ENOENT;
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// Interface claims are exclusive, as in the kernel: claiming an interface that another open
// file holds fails with EBUSY; claiming it again through the same file succeeds. Releasing
// an interface the file does not hold fails with EINVAL.
void UsbdevfsHandler::claim(UMockdevIoctlClient *client, UMockdevIoctlData *arg, bool take) {
    UMockdevIoctlData *number = resolve(arg, 0, sizeof(unsigned int));
    if (number == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    unsigned int interface = 0;
    std::memcpy(&interface, number->data, sizeof interface);
    g_object_unref(number);
    const auto held = claims_.find(interface);
    const bool mine = held != claims_.end() && held->second == client;
    if (take && held != claims_.end() && !mine) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return;
    }
    if (!take && !mine) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    if (take) {
        claims_[interface] = client;
    } else {
        claims_.erase(held);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbdevfsHandler::release(Urb &urb) {
    g_object_unref(urb.buffer);
    g_object_unref(urb.urb);
}

}  // namespace Quorvex::emulator
