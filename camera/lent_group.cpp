/*
 * Computes depth and amplitude straight from a lent group's capture buffers, one pixel run at a
 * time.
 */
#include "camera/lent_group.h"

namespace Quorvex {

void computeDepth(const LentGroup &group, float *depth, float *amplitude,
                  const DepthParams &params) {
    for (const PixelRun &run : *group.runs) {
        PhaseImages phases{};
        // One sourceOffset serves all four phases, while the outputs advance by firstPixel.
        for (int k = 0; k < 4; ++k) phases.phase[k] = group.frame[k] + run.sourceOffset;
        computeDepth(phases, depth + run.firstPixel, amplitude + run.firstPixel,
                     static_cast<int>(run.pixels), params);
    }
}

}  // namespace Quorvex
