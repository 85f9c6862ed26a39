// Ownership of libusb resources: a driver object's own libusb context and its open device.
#pragma once

#include <libusb.h>

#include "usbcam/plug_order.h"

namespace Quorvex::usbcam {

// A libusb context of one driver object. Every device it finds and opens belongs to it, and
// handling its events runs only the callbacks of its own transfers, on the thread that
// handles them: cameras driven from different threads never run each other's callbacks.
struct LibusbContext {
    LibusbContext() {
        if (libusb_init(&context) != 0) context = nullptr;
    }
    ~LibusbContext() {
        if (context != nullptr) libusb_exit(context);
    }
    LibusbContext(const LibusbContext &) = delete;
    LibusbContext &operator=(const LibusbContext &) = delete;

    // Null when libusb could not be initialised; the device list then fails.
    libusb_context *context = nullptr;
};

// The open device; vendor requests and the capture engine reach the board through it.
struct UsbContext {
    explicit UsbContext(libusb_device_handle *deviceHandle = nullptr) : handle(deviceHandle) {}
    ~UsbContext() { closeHandle(); }
    UsbContext(const UsbContext &) = delete;
    UsbContext &operator=(const UsbContext &) = delete;

    void closeHandle() {
        if (handle != nullptr) libusb_close(handle);
        handle = nullptr;
    }

    libusb_device_handle *handle;
};

// The devices a context sees, in the order they were plugged in, released with the references
// the list holds. A context that failed to initialise gives no list (a negative count).
struct DeviceList {
    explicit DeviceList(const LibusbContext &libusb)
        : count(libusb.context != nullptr ? libusb_get_device_list(libusb.context, &devices)
                                          : ssize_t{LIBUSB_ERROR_OTHER}) {
        if (count > 0) putInPlugOrder(devices, count);
    }
    ~DeviceList() {
        if (count >= 0) libusb_free_device_list(devices, 1);
    }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    libusb_device **devices = nullptr;
    const ssize_t count;
};

}  // namespace Quorvex::usbcam
