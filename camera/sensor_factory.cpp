// The sensor back-ends the camera builds for each connection.
#include "camera/csi_sensor.h"
#include "camera/tof_camera.h"

namespace Quorvex {

SensorFactory defaultSensorFactory() {
    SensorFactory factory;
    factory.csi = [](const char *devicePath, BoardModel board) {
        return std::make_unique<QuorvexTOFCSISensor>(devicePath, board);
    };
    return factory;
}

}  // namespace Quorvex
