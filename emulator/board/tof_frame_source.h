// The image sensor of a ToF camera board: the four phase images of a measurement sent as four
// frames in quick succession, one such group every frame period, on the sensor's own clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "emulator/board/frame_source.h"

namespace Quorvex::emulator {

class TofFrameSource : public FrameSource {
  public:
    static constexpr size_t kPhaseCount = PHASE_COUNT;
    static constexpr size_t kPhaseWords = kFramePixels;

    // phases: groups of four images of kPhaseWords 16-bit samples, phase 0 first, sent group
    // after group and then from the first again (a recording replays this way), a group every
    // 1 / groupsPerSecond from the start of the clock (startClock, else now). phaseGap is
    // the time from one phase frame to the next within a group; the default keeps a group
    // within 1 ms, so that a host which stamps frames as it decodes them (payload-header
    // stream) still sees them less than 4 ms apart when it is held up for a moment.
    TofFrameSource(const std::vector<uint16_t> &phases, int groupsPerSecond,
                   std::chrono::microseconds phaseGap = std::chrono::microseconds(250));

    // Replaces the groups from the next group on. Throws std::invalid_argument when phases
    // does not hold a whole number of groups.
    void setPhases(const std::vector<uint16_t> &phases);
    std::vector<uint8_t> nextFrame() override;
    void skipFrame() override;
    bool frameDue() override;
    Clock::time_point lastFrameExposure() override;
    std::optional<Clock::time_point> nextExposure() override;
    void startClock(Clock::time_point at) override;

  private:
    using Group = std::array<std::vector<uint8_t>, kPhaseCount>;

    const std::vector<uint8_t> &advanceLocked();

    std::mutex mutex_;
    std::vector<Group> groups_;
    std::vector<Group> nextGroups_;  // empty: no new images since the last group began
    size_t group_ = 0;
    size_t phase_ = 0;  // of the next image
    const Clock::duration period_;
    const Clock::duration phaseGap_;
    Clock::time_point groupStart_;  // exposure of the first phase of the next image's group
    Clock::time_point exposed_{};   // of the image last handed out
};

}  // namespace Quorvex::emulator
