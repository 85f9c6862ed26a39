// A scripted sensor that counts the capture thread's heap allocations from its first frame on.
#pragma once

#include "tests/camera/scripted_sensor.h"
#include "tests/support/allocation_counter.h"

namespace Quorvex::test {

class CountingSensor : public ScriptedSensor {
  public:
    using ScriptedSensor::ScriptedSensor;
    int getFrame(uint8_t *dst, Quorvex::CaptureStamp *stamp) override {
        countAllocationsOnThisThread();
        return ScriptedSensor::getFrame(dst, stamp);
    }
};

// A factory building counting sensors for the CSI connection.
inline Quorvex::SensorFactory countingFactory(const std::shared_ptr<SensorScript> &script) {
    Quorvex::SensorFactory factory;
    factory.csi = [script](const char *, Quorvex::BoardModel) {
        return std::make_unique<CountingSensor>(script);
    };
    return factory;
}

}  // namespace Quorvex::test
