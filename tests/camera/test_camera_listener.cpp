// The capture thread shows a frame listener every depth frame it hands out, filtered, and
// nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/camera/camera_fixture.h"

using namespace Quorvex;
using namespace Quorvex::test;

namespace {

// One observation of a frame, reduced to its first pixel, which can stand for the rest because the
// scripted frames are flat.
struct Seen {
    uint64_t index;
    int64_t stampMicros;
    float depth;
    float amplitude;
};

// The callback runs on the capture thread while the test reads from its own, so both sides take
// the lock and frames() returns a copy.
class RecordingListener : public FrameListener {
  public:
    void onDepthFrame(const FinishedDepthFrame &frame) noexcept override {
        std::lock_guard<std::mutex> guard(lock);
        // Seconds and microseconds are joined into one number to compare: 2 s and 5 us become
        // 2000005.
        seen.push_back({frame.index, frame.stamp.seconds * 1000000 + frame.stamp.microseconds,
                        frame.depth[0], frame.amplitude[0]});
    }
    std::vector<Seen> frames() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

  private:
    std::mutex lock;
    std::vector<Seen> seen;
};

class CameraListener : public CameraTest {
  protected:
    // Every pixel of the scripted frames: depth 2 m, amplitude 8.
    void SetUp() override {
        CameraTest::SetUp();
        flatFrames();
        camera->setFrameListener(listener);
    }
    // The next frame handed out, as the listener would have recorded it.
    Seen nextFrame() {
        script->allow(1);
        LinkNode *frame = camera->requestFrame(-1);
        // A missing frame gives an all-zero record, which fails the depth check instead of
        // crashing.
        if (frame == nullptr) return {};
        // The values are copied out before releaseFrame, since the buffers belong to the pool
        // again afterwards.
        const Seen handedOut{frame->index,
                             frame->stamp.seconds * 1000000 + frame->stamp.microseconds,
                             static_cast<float *>(frame->data->getData(DEPTH_FRAME))[0],
                             static_cast<float *>(frame->data->getData(AMPLITUDE_FRAME))[0]};
        camera->releaseFrame(frame);
        return handedOut;
    }

    // Shared with the camera, so the test can still read the records after the camera drops the
    // listener.
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

TEST_F(CameraListener, SeesEachDepthFrameAsItIsHandedOut) {
    initAndStart(DEPTH);
    std::vector<Seen> handedOut;
    for (int i = 0; i < 3; ++i) handedOut.push_back(nextFrame());
    const std::vector<Seen> seen = listener->frames();
    // No wait is needed before this check: the listener has to be called before requestFrame can
    // return the same frame.
    ASSERT_EQ(seen.size(), handedOut.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].index, handedOut[i].index) << i;
        EXPECT_EQ(seen[i].stampMicros, handedOut[i].stampMicros) << i;
        EXPECT_EQ(seen[i].depth, 2.0f) << i;
        EXPECT_EQ(seen[i].amplitude, handedOut[i].amplitude) << i;
    }
}

TEST_F(CameraListener, SeesTheFrameAfterTheFilters) {
    camera->setFilters(
        std::make_unique<DepthFilterChain>(std::vector<FilterSpec>{AmplitudeThreshold{10}}));
    initAndStart(DEPTH);
    nextFrame();
    ASSERT_EQ(listener->frames().size(), 1u);
    EXPECT_TRUE(std::isnan(listener->frames()[0].depth)) << "amplitude 8 is below the threshold";
}

TEST_F(CameraListener, SeesNothingOfRawOutputNorOnceRemoved) {
    initAndStart(RAW);
    nextFrame();
    EXPECT_TRUE(listener->frames().empty()) << "raw output has no depth to show";
    openGate();
    camera->stop();
    // stop needed the gate open; closing it again lets the second run hand out one frame per
    // allow.
    script->gated = true;

    initAndStart(DEPTH);
    nextFrame();
    camera->setFrameListener(nullptr);
    // Two further frames are taken because the capture thread may already be at work on the next
    // one when the listener is removed; neither may add a record.
    nextFrame();
    nextFrame();
    EXPECT_EQ(listener->frames().size(), 1u);
}

}  // namespace
