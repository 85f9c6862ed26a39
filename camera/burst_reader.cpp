// The burst reader: one loop for every sensor, so that grouping, pacing and stamps follow the
// same rules whatever the connection.
#include "camera/burst_reader.h"

#include "base/monotonic_clock.h"

namespace Quorvex {
namespace {

int64_t microseconds(const timeval &time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}

}  // namespace

void BurstReader::restart() {
    grouping.reset();
    pacing.restart();
}

// Once the pace of bursts is known, sleeps first until the next burst should be whole, and
// takes its four frames in one wake-up. A group is stamped with its last phase's time: the
// measurement is whole then, so that the time from stamp to hand-out is what the host adds.
int BurstReader::read(PhaseFrameSource &source, uint8_t *dst, CaptureStamp *stamp) {
    const auto deadline = std::chrono::steady_clock::now() + kFrameWaitSlice;
    const int64_t deadlineUs =
        monotonicMicros() +
        std::chrono::duration_cast<std::chrono::microseconds>(kFrameWaitSlice).count();
    if (dst != nullptr) {
        grouping.resume(dst);
    } else if (grouping.resumeKept()) {
        source.keptBecomesFirst();
    }
    const BurstPacing::Sleep sleep =
        source.frameWaiting() ? BurstPacing::Sleep::None : pacing.sleepUntilWhole(deadlineUs);
    if (sleep == BurstPacing::Sleep::DeadlineFirst) return kFrameNotYet;
    const bool slept = sleep == BurstPacing::Sleep::Slept;
    const uint64_t droppedBefore = grouping.framesDropped();
    for (;;) {
        PhaseFrame frame;
        switch (source.nextFrame(deadline, frame)) {
            case PhaseFrameSource::Next::NotYet:
                return kFrameNotYet;
            case PhaseFrameSource::Next::Unusable:
                continue;
            case PhaseFrameSource::Next::Failed:
                grouping.abandonGroup();
                source.abandonHeld();
                return kFrameFailed;
            case PhaseFrameSource::Next::Gone:
                grouping.abandonGroup();
                source.abandonHeld();
                return kFrameGone;
            case PhaseFrameSource::Next::Frame:
                break;
        }
        if (place(source, frame, dst) != 0) {
            grouping.abandonGroup();
            source.abandonHeld();
            return kFrameFailed;
        }
        const bool droppedAfterSleep = slept && grouping.framesDropped() != droppedBefore;
        if (grouping.groupReady()) {
            learnPace(frame, slept, droppedAfterSleep);
            stamp->seconds = grouping.groupEnd().tv_sec;
            stamp->microseconds = grouping.groupEnd().tv_usec;
            return 0;
        }
        if (grouping.takeDropNotice()) {
            if (droppedAfterSleep) pacing.brokenAfterSleep();
            return kFrameDropped;
        }
    }
}

// Places the frame held by the source in the group under way (see PhaseGrouping): copied to
// its slot of dst, or held in its slot by the source; a frame that is part of no whole burst
// goes back to the device. 0, or kFrameFailed when the device refuses a frame back.
int BurstReader::place(PhaseFrameSource &source, const PhaseFrame &frame, uint8_t *dst) {
    if (frame.captureStamped) {
        grouping.stampedAtCapture();
    } else {
        grouping.stampedOnArrival(frame.waitingSince);
    }
    if (frame.countBroken) grouping.countBroken();
    if (dst == nullptr) return source.holdFrame(grouping.placeSlot(frame.stamp, frame.sequence));
    if (uint8_t *target = grouping.place(frame.stamp, frame.sequence, dst)) {
        source.copyFrame(target);
    }
    return source.releaseFrame();
}

// What a group read tells the pacing: a read after sleeping that lost frames marks a device
// that drops them while its reader lags (it is waited for frame by frame from then on); one
// whose last frame was captured too late to be read at the wake-up came late; the last
// frame's stamp against the time it was read shows the delivery. Frames stamped as they arrived
// show nothing of the stream's pace.
void BurstReader::learnPace(const PhaseFrame &last, bool slept, bool droppedAfterSleep) {
    const bool afterLoss = grouping.skippedBefore() > 0;
    if (slept && (droppedAfterSleep || afterLoss)) pacing.brokenAfterSleep();
    if (!last.captureStamped || !last.onHostClock) {
        pacing.restart();
        return;
    }
    const int64_t endUs = microseconds(grouping.groupEnd());
    // After a sleep a frame may have been there before the reader looked although the reader
    // saw none yet (a USB transfer done but not yet reaped): only a frame waited for without
    // sleeping first shows its delivery, and a late wake-up can never make the next one later.
    pacing.learnDelivery(endUs, monotonicMicros(), last.waitedFor && !slept);
    pacing.groupTaken(endUs, afterLoss);
    // A group that was not whole on waking leaves that much more room, from this group on.
    if (slept) pacing.endedAfterWake(endUs);
}

}  // namespace Quorvex
