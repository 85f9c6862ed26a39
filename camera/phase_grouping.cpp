// Grouping rules for phase frames. A frame breaks the group when
// - it comes more than 5 ms after the previous one (frames of a burst come closer), or
// - frames were lost just before it (the driver's sequence number skipped), or
// - the gap before it is clearly longer than the gap before the group's first frame: then a
//   burst began inside the group, which therefore straddles two bursts. At high rates the
//   pause between bursts is shorter than 5 ms and only this rule sees it.
// Time differences are taken over seconds and microseconds together, so that a burst that
// spans the turn of a second stays one group.
#include "camera/phase_grouping.h"

#include <limits>

namespace Quorvex {
namespace {

constexpr int64_t kGroupGapUs = 5000;
constexpr int64_t kUnknownGap = std::numeric_limits<int64_t>::max();

// A gap that marks the start of a burst when the group began after `before`: a quarter longer,
// well above the jitter of capture timestamps and well below the pause between bursts.
bool clearlyLonger(int64_t gap, int64_t before) {
    return before != kUnknownGap && gap > before + before / 4;
}

}  // namespace

void PhaseGrouping::reset() { havePrevious = false; }

bool PhaseGrouping::startsGroup(const timeval &stamp, uint32_t sequence, int gathered) {
    const int64_t timeUs = static_cast<int64_t>(stamp.tv_sec) * 1000000 + stamp.tv_usec;
    int64_t gap = kUnknownGap;
    bool lost = false;
    if (havePrevious) {
        gap = timeUs - previousUs;
        // Drivers that do not count frames leave the sequence unchanged; only a skip counts.
        lost = sequence != previousSequence && sequence != previousSequence + 1;
    }
    havePrevious = true;
    previousUs = timeUs;
    previousSequence = sequence;

    const bool restart = gathered > 0 && (lost || (gap != kUnknownGap && gap > kGroupGapUs) ||
                                          clearlyLonger(gap, gapBeforeGroup));
    if (gathered == 0 || restart) {
        // After lost frames the position inside the burst is unknown: the next burst start
        // must show itself by its longer gap. A time going backwards tells nothing either.
        gapBeforeGroup = lost ? 0 : gap < 0 ? 0 : gap;
    }
    return restart;
}

}  // namespace Quorvex
