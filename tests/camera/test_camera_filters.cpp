// The capture thread runs the camera's filter chain on each depth frame, and only on depth.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/camera/camera_fixture.h"

using namespace Quorvex;
using namespace Quorvex::test;

namespace {

class CameraFilters : public CameraTest {
  protected:
    // Every pixel of the scripted frames: depth 2 m, amplitude 8.
    void SetUp() override {
        CameraTest::SetUp();
        flatFrames();
    }
    // The first depth pixel of the next frame.
    float nextDepth() {
        script->allow(1);
        LinkNode *frame = camera->requestFrame(-1);
        if (frame == nullptr) return -1.0f;
        const float depth = static_cast<float *>(frame->data->getData(DEPTH_FRAME))[0];
        camera->releaseFrame(frame);
        return depth;
    }
    static std::unique_ptr<DepthFilterChain> chainOf(FilterSpec spec) {
        return std::make_unique<DepthFilterChain>(std::vector<FilterSpec>{spec});
    }
};

TEST_F(CameraFilters, EachDepthFrameIsFilteredFromTheNextGroupOn) {
    camera->setFilters(chainOf(AmplitudeThreshold{10}));
    initAndStart(DEPTH);
    EXPECT_TRUE(std::isnan(nextDepth())) << "amplitude 8 is below the threshold";
    camera->setFilters(chainOf(AmplitudeThreshold{5}));
    nextDepth();  // may have been captured before the change
    EXPECT_EQ(nextDepth(), 2.0f);
    camera->setFilters(chainOf(AmplitudeThreshold{10}));
    nextDepth();
    EXPECT_TRUE(std::isnan(nextDepth()));
    camera->setFilters(nullptr);
    nextDepth();
    EXPECT_EQ(nextDepth(), 2.0f);
}

TEST_F(CameraFilters, TheChainIsKeptAcrossStopAndInit) {
    camera->setFilters(chainOf(AmplitudeThreshold{10}));
    for (int run = 0; run < 2; ++run) {
        initAndStart(DEPTH);
        EXPECT_TRUE(std::isnan(nextDepth())) << "run " << run;
        // stop() waits for the sensor call in progress, so with the gate shut it would hang.
        openGate();
        camera->stop();
        script->gated = true;
    }
}

TEST_F(CameraFilters, RawOutputIsNotFiltered) {
    camera->setFilters(chainOf(AmplitudeThreshold{10}));
    initAndStart(RAW);
    script->allow(1);
    LinkNode *frame = camera->requestFrame(-1);
    ASSERT_NE(frame, nullptr);
    // Word 1 converts to 16. Phase 1 of row 0 starts one frame width in, because a row's four
    // phases lie one after another.
    EXPECT_EQ(static_cast<int16_t *>(frame->data->getData(RAW_FRAME))[0 + kFrameWidth], 16)
        << "phase 1 of the first row, as the sensor gave it";
}

}  // namespace
