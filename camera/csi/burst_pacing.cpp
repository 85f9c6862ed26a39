#include "camera/csi/burst_pacing.h"

#include <algorithm>

namespace Quorvex {

void BurstPacing::restart() {
    havePrevious = false;
    periodUs = 0;
    marginUs = kLeastMarginUs;
}

void BurstPacing::groupTaken(int64_t endUs, bool afterLoss) {
    if (havePrevious && !afterLoss && endUs > previousEndUs) {
        periodUs = endUs - previousEndUs;
        // A group on time lets the margin shrink back slowly: one late burst under load should
        // not delay every later group for good.
        marginUs = std::max(kLeastMarginUs, marginUs - marginUs / 16);
    }
    havePrevious = true;
    previousEndUs = endUs;
}

std::optional<int64_t> BurstPacing::wakeAt() const {
    if (perFrame || periodUs == 0) return std::nullopt;
    return previousEndUs + periodUs + marginUs;
}

void BurstPacing::cameLate(int64_t lateUs) {
    marginUs = std::min(std::max(marginUs, lateUs + kLeastMarginUs), periodUs / 4);
}

}  // namespace Quorvex
