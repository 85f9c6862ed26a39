// The ToF sensor of an emulated board looking at a scene: its phase images are the scene
// encoded at the modulation frequency that the sensor's range registers select.
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/board/tof_frame_source.h"
#include "emulator/scene/scene.h"
#include "emulator/scene/sensor_model.h"

namespace Quorvex::emulator {

class SceneSensor {
  public:
    // Starts at the 4-metre range (37.5 MHz), as the board powers up.
    SceneSensor(Scene scene, int groupsPerSecond, const SensorModel &model = {});

    const std::shared_ptr<TofFrameSource> &source() const { return source_; }
    // A sensor register written by the host: a range preset changes the modulation, from the
    // next group on.
    void registerWritten(uint16_t reg, uint32_t value);
    float frequency() const { return frequency_; }

  private:
    const Scene scene_;
    const SensorModel model_;
    float frequency_;
    std::shared_ptr<TofFrameSource> source_;
};

}  // namespace Quorvex::emulator
