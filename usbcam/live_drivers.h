// The driver objects that currently exist. The exported functions check every handle
// against them, so that a closed or unknown handle is refused instead of used.
#pragma once

class TqUsbCameraLib;

namespace Quorvex::usbcam::live_drivers {

void add(const TqUsbCameraLib *driver);
void remove(const TqUsbCameraLib *driver);
// The driver object behind a handle, or null when no such object exists.
TqUsbCameraLib *find(void *handle);

}  // namespace Quorvex::usbcam::live_drivers
