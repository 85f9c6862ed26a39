// Timing and images of the emulated ToF image sensor.
#include "emulator/board/tof_frame_source.h"

#include <stdexcept>

namespace Quorvex::emulator {

TofFrameSource::TofFrameSource(const std::vector<uint16_t> &phases, int groupsPerSecond,
                               std::chrono::microseconds phaseGap)
    : period_(std::chrono::microseconds(1000000 / (groupsPerSecond > 0 ? groupsPerSecond : 1))),
      phaseGap_(phaseGap) {
    setPhases(phases);
    images_ = nextImages_;
}

void TofFrameSource::setPhases(const std::vector<uint16_t> &phases) {
    if (phases.size() != kPhaseCount * kPhaseWords) {
        throw std::invalid_argument("phases must hold four 240 x 180 images");
    }
    std::array<std::vector<uint8_t>, kPhaseCount> images;
    for (size_t p = 0; p < kPhaseCount; ++p) {
        images[p].reserve(kPhaseWords * 2);
        for (size_t i = 0; i < kPhaseWords; ++i) {
            const uint16_t word = phases[p * kPhaseWords + i];
            images[p].push_back(static_cast<uint8_t>(word));  // little-endian samples
            images[p].push_back(static_cast<uint8_t>(word >> 8));
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    nextImages_ = std::move(images);
}

bool TofFrameSource::frameDue() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Clock::now() >= due_;
}

std::chrono::steady_clock::time_point TofFrameSource::lastFrameExposure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exposed_;
}

// The next phase image; schedules the one after it. A host that fell more than a period
// behind gets the next group at once rather than a burst of old ones.
std::vector<uint8_t> TofFrameSource::nextFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (phase_ == 0) {
        images_ = nextImages_;
        groupStart_ = now - due_ > period_ ? now : due_;
    }
    std::vector<uint8_t> image = images_[phase_];
    exposed_ = groupStart_ + phaseGap_ * static_cast<int>(phase_);
    phase_ = (phase_ + 1) % kPhaseCount;
    due_ = phase_ == 0 ? groupStart_ + period_ : groupStart_ + phaseGap_ * static_cast<int>(phase_);
    return image;
}

}  // namespace Quorvex::emulator
