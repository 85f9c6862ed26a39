// The driver settings a parsed camera configuration file asks for: one mapping for every
// program that opens a board from a file.
#pragma once

#include "config_parser/config_parser.h"
#include "usbcam/usb_camera_lib.h"

namespace Quorvex {

// Geometry, sample width, I2C mode and address, image format and transfer level of config.
// Values the driver has no meaning for become 0, which it refuses or treats as its default:
// an I2C mode or format mode beyond the driver's table, a sample width above 16 bits (no
// whole number of bytes holds it).
QuorvexCfg usbSettingsOf(const CameraConfig &config);

}  // namespace Quorvex
