// The image sensor of a ToF camera board: the four phase images of a measurement sent as four
// frames in quick succession, one such group every frame period.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/geometry.h"
#include "emulator/board/frame_source.h"

namespace Quorvex::emulator {

class TofFrameSource : public FrameSource {
  public:
    static constexpr size_t kPhaseCount = PHASE_COUNT;
    static constexpr size_t kPhaseWords = kFramePixels;

    // phases: groups of four images of kPhaseWords 16-bit samples, phase 0 first, sent group
    // after group and then from the first again (a recording replays this way). phaseGap is
    // the time from one phase frame to the next within a group; the default keeps a group
    // within 1 ms, so that a host which stamps frames as it decodes them (payload-header
    // stream) still sees them less than 4 ms apart when it is held up for a moment.
    TofFrameSource(const std::vector<uint16_t> &phases, int groupsPerSecond,
                   std::chrono::microseconds phaseGap = std::chrono::microseconds(250));

    // Replaces the groups from the next group on. Throws std::invalid_argument when phases
    // does not hold a whole number of groups.
    void setPhases(const std::vector<uint16_t> &phases);
    std::vector<uint8_t> nextFrame() override;
    bool frameDue() override;
    std::chrono::steady_clock::time_point lastFrameExposure() override;

  private:
    using Clock = std::chrono::steady_clock;

    std::mutex mutex_;
    using Group = std::array<std::vector<uint8_t>, kPhaseCount>;
    std::vector<Group> groups_;
    std::vector<Group> nextGroups_;  // empty: no new images since the last group began
    size_t group_ = 0;
    size_t phase_ = 0;
    const Clock::duration period_;
    const Clock::duration phaseGap_;
    Clock::time_point groupStart_{};
    Clock::time_point due_{};
    Clock::time_point exposed_{};  // of the image last handed out
};

}  // namespace Quorvex::emulator
