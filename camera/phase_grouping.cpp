// Grouping rules for phase frames. Every signal the stream gives is used:
// - A driver that numbers its frames (V4L2 sequence) tells each frame's place in its burst:
//   streams begin with a burst, so phase = (sequence - first sequence) mod 4, and lost frames
//   cannot shift it. A burst whose phases came more than 5 ms apart was not captured close
//   enough together for one measurement and is dropped.
// - A driver that does not number them (v4l2loopback: always 0) leaves the timing: a burst is
//   a run of frames closer together than a quarter more than the gap between phases, and
//   a run must hold exactly four frames. A group is handed out at once when its run is
//   regular (see timedSlot); otherwise (at the start, after a stall or lost frames, with
//   scattered stamps) only once the next frame shows that the run ended after four. Where the
//   pause between bursts is not clearly longer than the gap between phases, runs never end and
//   no group is handed out.
// Time differences are taken over seconds and microseconds together, so that a burst that
// spans the turn of a second stays one group.
#include "camera/phase_grouping.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/geometry.h"

namespace Quorvex {
namespace {

constexpr int kUnplaced = -1;
constexpr int64_t kGroupGapUs = 5000;
// Frames dropped before a stream's first group that need no word: the rest of a burst that
// was under way when the stream began, and the bursts that show where bursts begin.
constexpr uint64_t kQuietStartFrames = 5 * PHASE_COUNT;
// Frames after long gaps, a whole number of bursts apart, that show where bursts begin.
constexpr int kAgreeingBegins = 3;
constexpr const char *kBurstStartUnknown = "where the stream's bursts begin is not known yet";
constexpr const char *kCountBroken =
    "frames were lost that the stream does not count, and where its bursts begin is being "
    "learnt again";
constexpr const char *kNoBurstStart =
    "the driver does not number its frames, and the pause between bursts is too short to tell "
    "where a burst begins";

}  // namespace

PhaseGrouping::PhaseGrouping(StreamStart start) : start(start), kept(PHASE_BYTES) {}

void PhaseGrouping::reset() {
    mode = Mode::Unknown;
    havePrevious = false;
    gaps.clear();
    gathered = 0;
    awaitingEnd = false;
    ready = false;
    haveKept = false;
    delivered = 0;
    droppedAtStart = 0;
    droppedFrames = 0;
    dropStreak = false;
    notice = false;
}

void PhaseGrouping::abandonGroup() {
    gathered = 0;
    awaitingEnd = false;
    haveKept = false;
}

void PhaseGrouping::stampedOnArrival(const timeval &waitingSince) {
    captureStamps = false;
    waitingSinceUs = static_cast<int64_t>(waitingSince.tv_sec) * 1000000 + waitingSince.tv_usec;
}

void PhaseGrouping::countBroken() {
    baseKnown = false;
    startGaps.clear();
    agreeing = 0;
    unplacedWhy = kCountBroken;
}

void PhaseGrouping::resume(uint8_t *dst) {
    if (resumeKept()) std::memcpy(dst, kept.data(), PHASE_BYTES);
}

bool PhaseGrouping::resumeKept() {
    ready = false;
    if (!haveKept) return false;
    haveKept = false;
    gathered = 1;
    groupFirst = keptStamp;
    return true;
}

void PhaseGrouping::Recent::add(int64_t value) {
    values[count % kSize] = value;
    ++count;
}

int64_t PhaseGrouping::Recent::nth(size_t k) const {
    std::array<int64_t, kSize> sorted = values;
    const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(size());
    const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(std::min(k, size() - 1));
    std::nth_element(sorted.begin(), at, end);
    return *at;
}

// The gap between phases and the pause between bursts, read off the newest gaps, of which three
// in four lie within bursts: the second shortest is a gap between phases, the second longest a
// pause, whatever one late or early stamp does to the others. Zero while no gap is known.
// Once the count placed frames at burst starts, the pause is the median gap before them: a
// host busy through every pause shows gaps within bursts only, which the rule of three in four
// would take for pauses.
PhaseGrouping::Spacing PhaseGrouping::spacing() const {
    const size_t known = gaps.size();
    if (known == 0) return {};
    const size_t outliers = (known - 1) / 4;
    const int64_t pause = startGaps.size() > 0 ? startGaps.nth(startGaps.size() / 2)
                                               : gaps.nth(known - 1 - outliers);
    return {gaps.nth(outliers), pause};
}

// A gap longer than the gaps within a burst: more than 5 ms, or clearly longer than the gap
// between phases (a quarter more is well above the jitter of capture stamps). It is a pause
// between bursts or frames lost.
bool PhaseGrouping::longGap(int64_t gapUs, const Spacing &usual) {
    if (gapUs > kGroupGapUs) return true;
    return usual.phaseGap > 0 && gapUs > usual.phaseGap + usual.phaseGap / 4;
}

// A gap that shows a burst beginning after the one before it, none lost between: a long gap
// nearer the pause between bursts than the gap between phases. Stamps taken as the host decodes
// frames scatter far more than capture stamps; the midpoint keeps them apart. Only frames
// captured more than 5 ms apart are in different bursts whatever the spacing: a host may
// receive the phases of one burst that far apart.
bool PhaseGrouping::pauseGap(int64_t gapUs, const Spacing &usual) const {
    return longGap(gapUs, usual) && ((captureStamps && gapUs > kGroupGapUs) ||
                                     gapUs > (usual.phaseGap + usual.pause) / 2);
}

// By the count. Where the stream begins is the start of a burst if streams begin with one.
// Otherwise, and when the count's start was wrong after all, timing shows where bursts begin:
// three frames in a row that came after a long gap, all a whole number of bursts apart (one
// could be a frame the host stamped late, and a late stamp now and then does not repeat at
// the same place of the burst). A frame that comes more than 5 ms after the previous phase of
// its burst was not captured close enough to it to share a measurement.
int PhaseGrouping::countedSlot(int64_t gapUs, bool timingShown, uint32_t sequence) {
    frameNumber += static_cast<uint32_t>(sequence - previousSequence);
    const bool consecutive = sequence == previousSequence + 1;
    const bool burstBegins = consecutive && timingShown && pauseGap(gapUs, spacing());
    int slot = static_cast<int>((sequence - burstBase) % PHASE_COUNT);
    if (burstBegins && (!baseKnown || slot != 0)) {
        agreeing = agreeing > 0 && (sequence - beginSequence) % PHASE_COUNT == 0 ? agreeing + 1 : 1;
        beginSequence = sequence;
        if (agreeing == kAgreeingBegins) {
            baseKnown = true;
            burstBase = sequence;
            startGaps.clear();
            // Bursts go on being numbered as the count numbered them: this one is the next
            // to begin at or after this frame.
            const uint64_t sinceBase = frameNumber - baseFrameNumber;
            baseFrameNumber = frameNumber - (sinceBase + PHASE_COUNT - 1) / PHASE_COUNT * PHASE_COUNT;
            slot = 0;
        }
    } else if (burstBegins) {
        agreeing = 0;
    }
    if (!baseKnown) return kUnplaced;
    if (slot == 0 && consecutive && timingShown && gapUs >= 0) startGaps.add(gapUs);
    burst = (frameNumber - baseFrameNumber) / PHASE_COUNT;
    if (captureStamps && slot != 0 && consecutive && gapUs > kGroupGapUs) {
        unplacedWhy = "the phases of a burst came more than 5 ms apart";
        return kUnplaced;
    }
    return slot;
}

// How many burst periods lie between the start of the burst under way and a run starting at
// timeUs: 0 when the run goes on with that burst (a frame of it was lost in between). The
// period is the median time from the start of a run of four to the start of the next run,
// which a stall or scattered stamps leave alone; 1 while none is known.
int64_t PhaseGrouping::periodsSince(int64_t timeUs) const {
    if (runIntervals.size() == 0) return 1;
    const int64_t period = runIntervals.nth(runIntervals.size() / 2);
    if (period <= 0) return 1;
    return (timeUs - burstStartUs + period / 2) / period;
}

// Whether a run starting at timeUs begins a whole number of burst periods after the last whole
// burst began, within `slack`.
bool PhaseGrouping::inRhythm(int64_t timeUs, int64_t slack) const {
    if (!haveWholeRun || runIntervals.size() == 0) return false;
    const int64_t period = runIntervals.nth(runIntervals.size() / 2);
    if (period <= 0) return false;
    const int64_t since = timeUs - wholeRunStartUs;
    const int64_t periods = (since + period / 2) / period;
    return periods > 0 && std::llabs(since - periods * period) <= slack;
}

// By runs of closely spaced frames. A run is regular, a burst beyond doubt, when its own gaps
// are all phase gaps and the stream kept its rhythm up to it: the run before it was a whole
// burst and the pause before it is the pause before that one, or it begins whole burst periods
// after the last whole burst, after the usual pause (frames lost in between cost their own
// burst only). A stall or scattered stamps leave it in doubt.
int PhaseGrouping::timedSlot(int64_t gapUs, int64_t timeUs) {
    const Spacing usual = spacing();
    const int64_t slack = usual.phaseGap / 4;
    if (longGap(gapUs, usual)) {
        const int64_t periods = periodsSince(timeUs);
        if (periods > 0) {
            burst += static_cast<uint64_t>(periods);
            burstStartUs = timeUs;
        }
        if (run == PHASE_COUNT) runIntervals.add(timeUs - runStartUs);
        const bool afterWholeBurst = run == PHASE_COUNT && runTight;
        if (afterWholeBurst) {
            haveWholeRun = true;
            wholeRunStartUs = runStartUs;
        }
        runStartUs = timeUs;
        rhythmKept = (afterWholeBurst && pause >= 0 && std::llabs(gapUs - pause) <= slack) ||
                     (std::llabs(gapUs - usual.pause) <= slack && inRhythm(timeUs, slack));
        pause = gapUs;
        run = 1;
        runTight = true;
        return 0;
    }
    if (gapUs > usual.phaseGap + slack) runTight = false;
    ++run;
    if (run <= PHASE_COUNT) return run - 1;
    unplacedWhy = kNoBurstStart;
    return kUnplaced;
}

// The frame's slot in its burst (0..3), or kUnplaced. A frame stamped on arrival shows the
// gap before it only when the host waited through half of it at least: the frame came while
// the host was waiting, not before, when its time would show when the host was done with
// other work. Where the host falls behind, that is every frame after each group it takes: a
// pattern of the host's own making, which must not be taken for where bursts begin. The
// spacing is read off every gap all the same: where the host waits only for each burst's
// first frame, the gaps it waited through are all pauses, and where it waits only for the
// others (its pauses unseen), all gaps within bursts; either alone would make the midpoint
// between the two a pause or a gap within bursts.
int PhaseGrouping::slotOf(int64_t gapUs, int64_t timeUs, uint32_t sequence) {
    if (sequence != previousSequence) {
        mode = Mode::Counting;
    } else if (mode == Mode::Unknown) {
        mode = Mode::Timing;
    }
    const bool timingShown = captureStamps || 2 * (timeUs - waitingSinceUs) >= gapUs;
    const int slot = mode == Mode::Counting ? countedSlot(gapUs, timingShown, sequence)
                                            : timedSlot(gapUs, timeUs);
    if (gapUs >= 0 && (mode == Mode::Timing || sequence == previousSequence + 1)) {
        gaps.add(gapUs);
    }
    return slot;
}

// The stream's first frame begins a burst, and a run, if streams begin with one.
int PhaseGrouping::firstSlot(int64_t timeUs, uint32_t sequence) {
    havePrevious = true;
    burstBase = sequence;
    baseKnown = start == StreamStart::WithBurst;
    baseFrameNumber = 0;
    agreeing = 0;
    startGaps.clear();
    run = 1;
    runTight = true;
    rhythmKept = false;
    haveWholeRun = false;
    pause = -1;
    frameNumber = 0;
    burst = 0;
    burstStartUs = timeUs;
    runStartUs = timeUs;
    runIntervals.clear();
    if (baseKnown) return 0;
    unplacedWhy = kBurstStartUnknown;
    return kUnplaced;
}

void PhaseGrouping::drop(int frames, const char *why) {
    if (frames <= 0) return;
    droppedFrames += static_cast<uint64_t>(frames);
    if (delivered == 0) {
        droppedAtStart += static_cast<uint64_t>(frames);
        if (droppedAtStart <= kQuietStartFrames) return;
    }
    if (!dropStreak) {
        dropStreak = true;
        notice = true;
        dropReason = why;
    }
}

uint8_t *PhaseGrouping::place(const timeval &stamp, uint32_t sequence, uint8_t *dst) {
    const int slot = placeSlot(stamp, sequence);
    if (slot == kNoSlot) return nullptr;
    if (slot == kNextGroup) return kept.data();
    return dst + static_cast<size_t>(slot) * PHASE_BYTES;
}

int PhaseGrouping::placeSlot(const timeval &stamp, uint32_t sequence) {
    const int64_t timeUs = static_cast<int64_t>(stamp.tv_sec) * 1000000 + stamp.tv_usec;
    const int slot =
        havePrevious ? slotOf(timeUs - previousUs, timeUs, sequence) : firstSlot(timeUs, sequence);
    previousUs = timeUs;
    previousSequence = sequence;
    ready = false;

    if (awaitingEnd) {
        awaitingEnd = false;
        gathered = 0;
        if (slot == 0) {
            // The run ended after four frames: the group in dst is a whole burst.
            handOut();
            haveKept = true;
            keptStamp = stamp;
            groupBurst = burst;
            return kNextGroup;
        }
        drop(PHASE_COUNT, kNoBurstStart);
    }
    if (slot == kUnplaced) {
        drop(gathered + 1, unplacedWhy);
        gathered = 0;
        return kNoSlot;
    }
    if (slot == 0) {
        drop(gathered, "frames of a burst were lost");
        gathered = 0;
        groupBurst = burst;
        groupFirst = stamp;
    } else if (slot != gathered || (mode == Mode::Counting && burst != groupBurst)) {
        // A frame of the next phase from a later burst: whole bursts were lost after the
        // frames gathered, which the slot alone cannot tell.
        drop(gathered + 1, "frames of a burst were lost");
        gathered = 0;
        return kNoSlot;
    }
    lastPlaced = stamp;
    if (++gathered == PHASE_COUNT) {
        gathered = 0;
        if (mode == Mode::Counting || (rhythmKept && runTight)) {
            handOut();
        } else {
            awaitingEnd = true;
        }
    }
    return slot;
}

// The group in dst is ready: the bursts between it and the previous one were skipped.
void PhaseGrouping::handOut() {
    ready = true;
    skipped = delivered > 0 && groupBurst > lastHandedOut ? groupBurst - lastHandedOut - 1 : 0;
    lastHandedOut = groupBurst;
    ++delivered;
    dropStreak = false;
}

bool PhaseGrouping::groupReady() { return ready; }

bool PhaseGrouping::takeDropNotice() {
    const bool noticed = notice;
    notice = false;
    return noticed;
}

}  // namespace Quorvex
