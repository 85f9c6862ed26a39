// When the capture thread looks for the next burst. The sensor sends a burst of four phase
// frames a few milliseconds apart once a period; waking for each frame costs four wake-ups a
// group, and waking an idle core is most of what capture costs. Once two groups in a row show
// the period, the thread sleeps until the next burst should be whole and takes its four
// frames in one wake-up.
#pragma once

#include <cstdint>
#include <optional>

namespace Quorvex {

class BurstPacing {
  public:
    // A new stream: frames are waited for one by one until two groups show the period. A
    // device found to drop frames while its reader sleeps stays waited for frame by frame.
    void restart();
    // A group was handed out whose last phase was captured at endUs (monotonic microseconds);
    // afterLoss when bursts were lost before it, so that the distance is no period.
    void groupTaken(int64_t endUs, bool afterLoss);
    // When to sleep until before looking for frames (monotonic microseconds), or nothing:
    // wait for each frame as it comes.
    std::optional<int64_t> wakeAt() const;
    // Sleeps until wakeAt() when there is one ahead, but not past deadlineUs (monotonic
    // microseconds); a time more than a second off, as a clock step gives, is not slept for.
    // Frames stamped on another clock (a board's) give their times shifted by stampToHostUs.
    enum class Sleep { None, Slept, DeadlineFirst };
    Sleep sleepUntilWhole(int64_t deadlineUs, int64_t stampToHostUs = 0);
    // The burst was not whole on waking: its last frame came lateUs after the wake-up. Later
    // wake-ups leave that much more room, up to a quarter period.
    void cameLate(int64_t lateUs);
    // The same, the last frame having come now, after the last sleep.
    void cameLateAfterSleep();
    // The same for a burst whose last frame was captured at endUs, if that was after the
    // last wake-up.
    void endedAfterWake(int64_t endUs);
    // Frames were lost or dropped in a burst read after sleeping. Capture drivers fill queued
    // buffers in order and lose frames only when none is queued; a device that drops frames
    // whenever its reader lags (v4l2loopback hands a late reader its newest frame) is waited
    // for frame by frame from now on.
    void brokenAfterSleep() { perFrame = true; }
    bool waitsPerFrame() const { return perFrame; }

  private:
    bool perFrame = false;
    bool havePrevious = false;
    int64_t previousEndUs = 0;
    int64_t periodUs = 0;
    int64_t marginUs = kLeastMarginUs;
    int64_t wokeForUs = 0;

    static constexpr int64_t kLeastMarginUs = 300;
};

}  // namespace Quorvex
