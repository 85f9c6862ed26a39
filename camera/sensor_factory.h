// The sensors of the product: V4L2 for CSI, the driver library for USB. The one place that
// knows both back-ends, above them and the camera core.
#pragma once

#include "camera/tof_camera.h"

namespace Quorvex {

SensorFactory defaultSensorFactory();

}  // namespace Quorvex
