// Checks of depth frames against the box scene, shared by the kernel smoke tests.
#include "tests/kernel/scene_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/kernel/slowdown.h"
#include "tests/support/scene_oracle.h"

namespace Quorvex::test {

namespace {

// Both bounds are on the largest error of a frame: an amplitude error of exactly 8 still passes,
// while a depth error must stay below kDepthTolerance.
constexpr float kAmplitudeTolerance = 8.0f;
// Bursts come kSlowdown times slower in sanitizer builds, and a stream whose bursts are learnt
// from their timing needs a few of them before its first group.
constexpr int16_t kGroupWaitMs = 3000 * kSlowdown;

}  // namespace

// The scene is built on the first call and then shared, so the returned reference stays good until
// the program exits.
const emulator::Scene &shownScene() {
    static const emulator::Scene scene = emulator::boxScene();
    return scene;
}

void expectSceneDepth(LinkNode *node) {
    // A null node ends only this function; the caller runs on.
    ASSERT_NE(node, nullptr);
    const auto *depth = static_cast<const float *>(node->data->getData(DEPTH_FRAME));
    const auto *amplitude = static_cast<const float *>(node->data->getData(AMPLITUDE_FRAME));
    const emulator::Scene &scene = shownScene();
    float worstDepth = 0, worstAmplitude = 0;
    for (int p = 0; p < kFramePixels; ++p) {
        worstAmplitude = std::max(worstAmplitude, std::fabs(amplitude[p] - scene.amplitude[p]));
        // The scene's own amplitude decides which pixels count, so a frame that comes out too dark
        // cannot excuse its depth errors.
        if (scene.amplitude[p] >= kLitAmplitude) {
            worstDepth = std::max(worstDepth, std::fabs(depth[p] - scene.depth[p]));
        }
    }
    EXPECT_LT(worstDepth, kDepthTolerance) << "group " << node->index;
    EXPECT_LE(worstAmplitude, kAmplitudeTolerance) << "group " << node->index;
}

uint64_t expectSceneFrames(QuorvexTOFCamera &camera, int count) {
    uint64_t dropped = 0, expectedIndex = 0;
    for (int i = 0; i < count; ++i) {
        LinkNode *node = camera.requestFrame(kGroupWaitMs);
        // ASSERT macros cannot return a value, so the failure is recorded by hand and the loop
        // left, rather than waiting out kGroupWaitMs for each remaining frame.
        if (node == nullptr) {
            ADD_FAILURE() << "no frame " << i << ": " << camera.lastError();
            break;
        }
        expectSceneDepth(node);
        // Indices 5, 6, 9 give 9 - 7 = 2 dropped; the first frame only sets the starting point.
        if (i > 0) dropped += node->index - expectedIndex;
        // Read before releaseFrame, after which the node is the camera's again.
        expectedIndex = node->index + 1;
        EXPECT_EQ(camera.releaseFrame(node), 0);
    }
    return dropped;
}

std::chrono::milliseconds drainedWait(QuorvexTOFCamera &camera, std::chrono::milliseconds timeout) {
    // Takes at most eight leftover frames, stopping at the first 300 ms without one.
    for (int i = 0; i < 8; ++i) {
        LinkNode *node = camera.requestFrame(300);
        if (node == nullptr) break;
        camera.releaseFrame(node);
    }
    // The clock starts after the draining, so its waits are not counted.
    const auto begin = std::chrono::steady_clock::now();
    // requestFrame takes 16 bits, so the timeout must not exceed 32767 ms.
    EXPECT_EQ(camera.requestFrame(static_cast<int16_t>(timeout.count())), nullptr);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begin);
}

}  // namespace Quorvex::test
