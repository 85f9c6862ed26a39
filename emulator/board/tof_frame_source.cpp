// Timing and images of the emulated ToF image sensor.
#include "emulator/board/tof_frame_source.h"

#include <stdexcept>

namespace Quorvex::emulator {

// A rate of 0 or below counts as 1 group per second; 30 gives a period of 33,333 µs by integer
// division. Phases that setPhases refuses make the constructor throw.
TofFrameSource::TofFrameSource(const std::vector<uint16_t> &phases, int groupsPerSecond,
                               std::chrono::microseconds phaseGap)
    : period_(std::chrono::microseconds(1000000 / (groupsPerSecond > 0 ? groupsPerSecond : 1))),
      phaseGap_(phaseGap),
      groupStart_(Clock::now()) {
    setPhases(phases);
}

// Checks and converts before locking, so a throw leaves the current images alone. The result waits
// in nextGroups_ until advanceLocked begins a group, and replaces a set still waiting there.
void TofFrameSource::setPhases(const std::vector<uint16_t> &phases) {
    const size_t groupWords = kPhaseCount * kPhaseWords;
    if (phases.empty() || phases.size() % groupWords != 0) {
        throw std::invalid_argument("phases must hold groups of four 240 x 180 images");
    }
    std::vector<Group> groups(phases.size() / groupWords);
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t p = 0; p < kPhaseCount; ++p) {
            std::vector<uint8_t> &image = groups[g][p];
            image.reserve(kPhaseWords * 2);
            for (size_t i = 0; i < kPhaseWords; ++i) {
                // One image is 43,200 words, so group 1, phase 2 is image 6 and starts at word
                // 259,200.
                const uint16_t word = phases[(g * kPhaseCount + p) * kPhaseWords + i];
                image.push_back(static_cast<uint8_t>(word));  // little-endian samples
                image.push_back(static_cast<uint8_t>(word >> 8));
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    nextGroups_ = std::move(groups);
}

bool TofFrameSource::frameDue() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Clock::now() >= groupStart_ + phaseGap_ * static_cast<int>(phase_);
}

std::chrono::steady_clock::time_point TofFrameSource::lastFrameExposure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exposed_;
}

std::optional<std::chrono::steady_clock::time_point> TofFrameSource::nextExposure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return groupStart_ + phaseGap_ * static_cast<int>(phase_);
}

void TofFrameSource::startClock(Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moves the group's start back so that the next image falls at `at` even within a group: at
    // phase 2 the start lies two gaps earlier.
    groupStart_ = at - phaseGap_ * static_cast<int>(phase_);
}

std::vector<uint8_t> TofFrameSource::nextFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The image is copied before the lock is released, because advanceLocked returns a reference
    // into groups_, which a later call may replace.
    return advanceLocked();
}

void TofFrameSource::skipFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    advanceLocked();
}

// The next phase image, exposed on the schedule whatever the host did meanwhile; a group
// begins with the images set since the last one, if any.
const std::vector<uint8_t> &TofFrameSource::advanceLocked() {
    // Sets change only at phase 0, so the four phases of a group come from the same scene.
    if (phase_ == 0) {
        if (!nextGroups_.empty()) {
            groups_ = std::move(nextGroups_);
            nextGroups_.clear();
            group_ = 0;
        } else {
            group_ = (group_ + 1) % groups_.size();
        }
    }
    const std::vector<uint8_t> &image = groups_[group_][phase_];
    exposed_ = groupStart_ + phaseGap_ * static_cast<int>(phase_);
    phase_ = (phase_ + 1) % kPhaseCount;
    // Counts from the scheduled start, not from the current time, so late reads cause no drift.
    if (phase_ == 0) groupStart_ += period_;
    return image;
}

}  // namespace Quorvex::emulator
