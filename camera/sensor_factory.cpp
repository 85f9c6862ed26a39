// The sensor back-ends the camera builds for each connection.
#include "camera/tof_camera.h"

namespace Quorvex {

SensorFactory defaultSensorFactory() { return SensorFactory{}; }

}  // namespace Quorvex
