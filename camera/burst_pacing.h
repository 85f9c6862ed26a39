// When the capture thread looks for the next burst. The sensor sends a burst of four phase
// frames a few milliseconds apart once a period; waking for each frame costs four wake-ups a
// group, and waking an idle core is most of what capture costs. Once two groups in a row show
// the period, the thread sleeps until the next burst should be whole and takes its four
// frames in one wake-up.
// Every estimate that steers the sleep converges: a sample that the sleep itself made late
// (a frame found waiting on waking) may lower an estimate, never raise it.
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
    // A group's last frame, stamped endUs, was read at readUs (monotonic microseconds); waited
    // when the reader was waiting for it as it came, so that readUs is when it could first be
    // read, not when the reader looked. How long after its stamp a burst can be read (the
    // delivery: a board's clock runs apart from the host's, a driver stamps a frame before it
    // is done) is the least distance seen lately: any sample lowers it, a waited one raises it
    // half way to it. A frame found waiting shows only that it came before: it may lower the
    // estimate, never raise it. So that the estimate follows a delivery that changed either
    // way, a group is waited for frame by frame now and then, without a sleep: after 4 groups
    // of a new stream, then after twice as many each time, up to every 256th.
    void learnDelivery(int64_t endUs, int64_t readUs, bool waited);
    // When to sleep until before looking for frames (monotonic microseconds), or nothing:
    // wait for each frame as it comes.
    std::optional<int64_t> wakeAt() const;
    // Sleeps until wakeAt() when there is one ahead, but not past deadlineUs (monotonic
    // microseconds); a time more than a second off, as a clock step gives, is not slept for.
    enum class Sleep { None, Slept, DeadlineFirst };
    Sleep sleepUntilWhole(int64_t deadlineUs);
    // The burst was not whole on waking: its last frame came lateUs after the wake-up. Later
    // wake-ups leave that much more room, up to a quarter period.
    void cameLate(int64_t lateUs);
    // The same for a burst whose last frame, stamped endUs, could not be read by the last
    // wake-up as the delivery estimate tells: judged by the stamp, so that the time the reader
    // takes to decode frames that were already there never counts as lateness.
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
    int64_t wokeAtUs = 0;
    bool deliveryKnown = false;
    int64_t delivery = 0;
    int groupsSinceMeasured = 0;
    int measureEvery = kFirstRemeasure;

    static constexpr int64_t kLeastMarginUs = 300;
    static constexpr int kFirstRemeasure = 4;
    static constexpr int kRemeasureGroups = 256;
};

}  // namespace Quorvex
