// The sensor back-ends the camera builds for each connection.
#include "camera/csi/csi_sensor.h"
#include "camera/sensor_factory.h"
#include "camera/usb/usb_sensor.h"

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

// The camera as the product builds it: the board read from the device tree, the product's
// sensors. Defined here so that the camera core does not depend on the back-ends.
QuorvexTOFCamera::QuorvexTOFCamera()
    : QuorvexTOFCamera(kDeviceTreeModelPath, defaultSensorFactory()) {}

}  // namespace Quorvex
