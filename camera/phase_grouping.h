// Which frames of a phase stream make up one group of four: the sensor sends each measurement
// as a burst of four frames, and a group handed out must hold one whole burst, phase 0 first.
#pragma once

#include <sys/time.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvex {

class PhaseGrouping {
  public:
    // Whether a stream's first frame is phase 0: a capture driver numbers frames from the
    // start of streaming, when the sensor begins with a burst; a camera board may have been
    // streaming long before it was read.
    enum class StreamStart { WithBurst, Anywhere };

    explicit PhaseGrouping(StreamStart start = StreamStart::WithBurst);

    // The stream starts again: nothing is known of earlier frames, a group under way is gone.
    void reset();
    // A read failed: the group under way is gone, but what the stream told so far holds.
    void abandonGroup();
    // Call at the start of every read into dst: a frame kept back by the previous read (it came
    // right after the group it showed to be whole) becomes phase 0 of the next group.
    void resume(uint8_t *dst);
    // The same for a reader that keeps frames where they are (see placeSlot): true when the
    // frame it kept back becomes phase 0.
    bool resumeKept();
    // How the frames placed from now on are stamped: with the time they were captured (the
    // default), or with the time they reached a host that had been waiting for the next one
    // since waitingSince. A time of arrival tells nothing of how close together a burst was
    // captured, and where the frame was there before the host looked, it tells only how long
    // the host was busy: such a frame shows nothing of the stream's timing.
    void stampedAtCapture() { captureStamps = true; }
    void stampedOnArrival(const timeval &waitingSince);
    // Frames may have been lost before the next one that its number does not count: where
    // bursts begin is to be learnt again.
    void countBroken();
    // Where the next frame of the stream, in stream order, is to be copied: its phase slot in
    // dst, or a place of its own when it ends a group and begins the next one. Null when it
    // cannot be part of a whole burst: the caller gives it back uncopied.
    uint8_t *place(const timeval &stamp, uint32_t sequence, uint8_t *dst);
    // The same, told as the frame's phase slot (0 to 3), kNextGroup when it ends a group and
    // begins the next (keep it back), or kNoSlot when it cannot be part of a whole burst. A
    // frame placed in slot k replaces any held in slots k and above.
    static constexpr int kNextGroup = 4;
    static constexpr int kNoSlot = -1;
    int placeSlot(const timeval &stamp, uint32_t sequence);
    // After the frame was copied where place() said: true when dst holds a whole burst.
    bool groupReady();
    // Capture times of the first and the last frame of the group ready in dst.
    const timeval &groupStart() const { return groupFirst; }
    const timeval &groupEnd() const { return lastPlaced; }
    // Bursts the device sent between the previous group handed out and the one ready in dst:
    // lost, or dropped as not whole. Exact from a driver that numbers its frames, else
    // estimated from the pause.
    uint64_t skippedBefore() const { return skipped; }
    // Frames dropped since the stream started, as parts of no whole burst.
    uint64_t framesDropped() const { return droppedFrames; }
    // True once per streak of groups dropped for want of a whole burst; reason() says why.
    bool takeDropNotice();
    const std::string &reason() const { return dropReason; }

  private:
    enum class Mode { Unknown, Counting, Timing };

    // The newest eight values of a quantity, for estimates that one stray value cannot move.
    class Recent {
      public:
        void clear() { count = 0; }
        void add(int64_t value);
        size_t size() const { return count < kSize ? count : kSize; }
        // The k-th smallest value held (0: the smallest); size() must not be 0.
        int64_t nth(size_t k) const;

      private:
        static constexpr size_t kSize = 8;
        std::array<int64_t, kSize> values{};
        size_t count = 0;
    };

    int slotOf(int64_t gapUs, int64_t timeUs, uint32_t sequence);
    int firstSlot(int64_t timeUs, uint32_t sequence);
    int countedSlot(int64_t gapUs, bool timingShown, uint32_t sequence);
    int timedSlot(int64_t gapUs, int64_t timeUs);
    struct Spacing {
        int64_t phaseGap = 0;
        int64_t pause = 0;
    };
    Spacing spacing() const;
    static bool longGap(int64_t gapUs, const Spacing &usual);
    bool pauseGap(int64_t gapUs, const Spacing &usual) const;
    int64_t periodsSince(int64_t timeUs) const;
    bool inRhythm(int64_t timeUs, int64_t slack) const;
    void handOut();
    void drop(int frames, const char *why);

    // What the stream told so far.
    Mode mode = Mode::Unknown;
    bool havePrevious = false;
    int64_t previousUs = 0;
    uint32_t previousSequence = 0;
    // How frames are stamped (see stampedOnArrival).
    bool captureStamps = true;
    int64_t waitingSinceUs = 0;
    // Counting drivers: the sequence number of a burst's phase 0, once known, the frame count
    // from which bursts are numbered, and the last frame that timing showed to begin a burst
    // against the count (or before it was known), with how many such frames in a row agree
    // with each other.
    const StreamStart start;
    bool baseKnown = false;
    uint32_t burstBase = 0;
    uint64_t baseFrameNumber = 0;
    uint32_t beginSequence = 0;
    int agreeing = 0;
    const char *unplacedWhy = "";
    // Drivers that do not count: the run of closely spaced frames under way, the pause before
    // it (-1: not seen), what tells whether it is regular, and when the last whole burst began.
    int run = 0;
    int64_t pause = -1;
    bool runTight = false;
    bool rhythmKept = false;
    bool haveWholeRun = false;
    int64_t wholeRunStartUs = 0;
    // The newest gaps between frames (two bursts' worth), before frames the count places at
    // burst starts, and between starts of runs.
    Recent gaps;
    Recent startGaps;
    Recent runIntervals;
    int64_t runStartUs = 0;

    // Bursts counted from the stream's start: the frame's and the group's.
    uint64_t frameNumber = 0;
    uint64_t burst = 0;
    int64_t burstStartUs = 0;
    uint64_t groupBurst = 0;
    uint64_t lastHandedOut = 0;
    uint64_t skipped = 0;

    // The group under way.
    int gathered = 0;
    bool awaitingEnd = false;
    bool ready = false;
    timeval lastPlaced{};
    timeval groupFirst{};
    timeval keptStamp{};
    std::vector<uint8_t> kept;
    bool haveKept = false;

    // Dropped frames: counted from the stream's start, reported once per streak.
    uint64_t delivered = 0;
    uint64_t droppedAtStart = 0;
    uint64_t droppedFrames = 0;
    bool dropStreak = false;
    bool notice = false;
    std::string dropReason;
};

}  // namespace Quorvex
