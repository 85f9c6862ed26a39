// Ownership of libusb resources: a reference on the default context and the open device.
#pragma once

#include <libusb.h>

namespace Quorvex::usbcam {

// One reference on libusb's default context, which libusb counts.
struct LibusbReference {
    LibusbReference() : initialised(libusb_init(nullptr) == 0) {}
    ~LibusbReference() {
        if (initialised) libusb_exit(nullptr);
    }
    LibusbReference(const LibusbReference &) = delete;
    LibusbReference &operator=(const LibusbReference &) = delete;

    const bool initialised;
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

// The system's USB device list, released with the references it holds.
struct DeviceList {
    DeviceList() : count(libusb_get_device_list(nullptr, &devices)) {}
    ~DeviceList() {
        if (count >= 0) libusb_free_device_list(devices, 1);
    }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    libusb_device **devices = nullptr;
    const ssize_t count;
};

}  // namespace Quorvex::usbcam
