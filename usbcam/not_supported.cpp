// Operations of the interface that this build of the driver does not offer yet.
#include "usbcam/tq_usb_camera_lib.h"

// Software trigger: not offered yet.
int TqUsbCameraLib::softTrigger() { return USB_CAMERA_NOT_SUPPORTED_ERROR; }

// Frame-ready query: not offered yet.
int TqUsbCameraLib::isFrameReady() { return USB_CAMERA_NOT_SUPPORTED_ERROR; }

// Single-frame capture: not offered yet.
int TqUsbCameraLib::getSingleFrame(QuorvexOutData *&, int) {
    return USB_CAMERA_NOT_SUPPORTED_ERROR;
}

// Single-shot and continuous mode selection: not offered yet.
int TqUsbCameraLib::setMode(int) { return USB_CAMERA_NOT_SUPPORTED_ERROR; }

// Control scripts: not offered yet.
int TqUsbCameraLib::registerCtrls(Control *, unsigned int) {
    return USB_CAMERA_NOT_SUPPORTED_ERROR;
}

// Control scripts: not offered yet.
int TqUsbCameraLib::setCtrl(char const *, long long, void *) {
    return USB_CAMERA_NOT_SUPPORTED_ERROR;
}
