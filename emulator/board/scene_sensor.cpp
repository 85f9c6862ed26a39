// The emulated ToF sensor's range registers and what they do to its phase images.
#include "emulator/board/scene_sensor.h"

#include <utility>

#include "camera/usb/range_presets.h"

namespace Quorvex::emulator {
namespace {

constexpr float kLongRangeFrequency = 37500000.0f;
constexpr float kShortRangeFrequency = 75000000.0f;

}  // namespace

SceneSensor::SceneSensor(Scene scene, int groupsPerSecond, const SensorModel &model)
    : scene_(std::move(scene)),
      model_(model),
      frequency_(kLongRangeFrequency),
      source_(std::make_shared<TofFrameSource>(sensePhases(scene_, frequency_, 0, 1.0f, model_),
                                               groupsPerSecond)) {}

// The presets differ in each of their registers; the first tells them apart.
void SceneSensor::registerWritten(uint16_t reg, uint32_t value) {
    if (reg != kRangePreset2m[0].address) return;
    const float frequency =
        value == kRangePreset2m[0].value ? kShortRangeFrequency : kLongRangeFrequency;
    if (frequency == frequency_) return;
    frequency_ = frequency;
    source_->setPhases(sensePhases(scene_, frequency_, 0, 1.0f, model_));
}

}  // namespace Quorvex::emulator
