// Construction and destruction of the driver object, its parameters and switches.
#include "usbcam/tq_usb_camera_lib.h"

#include "usbcam/controller.h"
#include "usbcam/live_drivers.h"
#include "usbcam/usb_context.h"

UsbCameraLib::~UsbCameraLib() = default;

// Touches no USB resource.
TqUsbCameraLib::TqUsbCameraLib() {
    createController();
    live_drivers::add(this);
}

// Frees what the object still owns; the device is closed by close().
TqUsbCameraLib::~TqUsbCameraLib() { live_drivers::remove(this); }

// Copies the current parameters; cameraType and size stay as the caller had them.
int TqUsbCameraLib::getSensorCfg(QuorvexCfg *cfg) {
    cfg->width = width;
    cfg->height = height;
    cfg->pixelBytes = pixelBytes;
    cfg->pixelBits = pixelBits;
    cfg->i2cMode = i2cMode;
    cfg->formatMode = formatMode;
    cfg->i2cAddr = i2cAddr;
    cfg->vid = vid;
    cfg->usbType = usbType;
    cfg->transferLevel = transferLevel;
    return USB_CAMERA_OK;
}

void TqUsbCameraLib::enableForceRead() { forceRead = 1; }

void TqUsbCameraLib::disableForceRead() { forceRead = 0; }
