/*
 * Predicts when the next burst can be read whole and sleeps until then. The wake-up is the last
 * group's end plus period, delivery and margin, which finished groups correct through their stamps
 * and read times. While no period is known or a fresh delivery sample is due, the caller waits for
 * frames itself.
 */
#include "camera/burst_pacing.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "base/monotonic_clock.h"

namespace Quorvex {

void BurstPacing::restart() {
    havePrevious = false;
    periodUs = 0;
    marginUs = kLeastMarginUs;
    deliveryKnown = false;
    delivery = 0;
    groupsSinceMeasured = 0;
    measureEvery = kFirstRemeasure;
}

void BurstPacing::groupTaken(int64_t endUs, bool afterLoss) {
    if (havePrevious && !afterLoss && endUs > previousEndUs) {
        periodUs = endUs - previousEndUs;
        // A group on time lets the margin shrink back slowly: one late burst under load should
        // not delay every later group for good.
        marginUs = std::max(kLeastMarginUs, marginUs - marginUs / 16);
    }
    // Recorded even after a loss: the old period stays, and the next group measures its distance
    // from this one.
    havePrevious = true;
    previousEndUs = endUs;
    ++groupsSinceMeasured;
}

void BurstPacing::learnDelivery(int64_t endUs, int64_t readUs, bool waited) {
    const int64_t sample = readUs - endUs;
    if (!deliveryKnown || sample < delivery) {
        delivery = sample;
        deliveryKnown = true;
    } else if (waited) {
        // Half way: one frame held up on its way moves the wake-up little.
        delivery += (sample - delivery) / 2;
    }
    if (waited) {
        groupsSinceMeasured = 0;
        measureEvery = std::min(measureEvery * 2, kRemeasureGroups);
    }
}

std::optional<int64_t> BurstPacing::wakeAt() const {
    // Once a sample is due, sleeping stays off until a waited sample or restart() resets the
    // count.
    if (perFrame || periodUs == 0 || groupsSinceMeasured >= measureEvery) return std::nullopt;
    return previousEndUs + periodUs + delivery + marginUs;
}

BurstPacing::Sleep BurstPacing::sleepUntilWhole(int64_t deadlineUs) {
    const std::optional<int64_t> wake = wakeAt();
    const int64_t nowUs = monotonicMicros();
    if (!wake || *wake <= nowUs || *wake > nowUs + 1000000) return Sleep::None;
    const int64_t untilUs = std::min(*wake, deadlineUs);
    const timespec until{static_cast<time_t>(untilUs / 1000000),
                         static_cast<long>(untilUs % 1000000 * 1000)};
    // The time is absolute, so resuming after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    if (*wake > deadlineUs) return Sleep::DeadlineFirst;
    wokeAtUs = *wake;
    return Sleep::Slept;
}

void BurstPacing::endedAfterWake(int64_t endUs) {
    const int64_t readableUs = endUs + delivery;
    // With stamp 50000, delivery 700 and wake-up 50200, the burst is 500 late; a margin of 300
    // becomes 800 if a quarter period allows it.
    if (readableUs > wokeAtUs) cameLate(readableUs - wokeAtUs);
}

void BurstPacing::cameLate(int64_t lateUs) {
    marginUs = std::min(std::max(marginUs, lateUs + kLeastMarginUs), periodUs / 4);
}

}  // namespace Quorvex
