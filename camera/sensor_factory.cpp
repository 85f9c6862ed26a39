// The sensor back-ends the camera builds for each connection.
#include "camera/csi_sensor.h"
#include "camera/tof_camera.h"
#include "camera/usb_sensor.h"

namespace Quorvex {

SensorFactory defaultSensorFactory() {
    SensorFactory factory;
    factory.csi = [](const char *devicePath, BoardModel board) {
        return std::make_unique<QuorvexTOFCSISensor>(devicePath, board);
    };
    factory.usb = [](const char *configPath, int32_t index) {
        return std::make_unique<QuorvexTOFUSBSensor>(configPath, index);
    };
    return factory;
}

}  // namespace Quorvex
