// The capture cycle allocates nothing: every buffer exists once the pool is built, and a
// depth filter chain reuses its own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "camera/filters/depth_filter_chain.h"
#include "tests/camera/counting_sensor.h"

using namespace Quorvex;
using namespace Quorvex::test;

namespace {

class CaptureAllocations : public ::testing::TestWithParam<OutputType> {};

TEST_P(CaptureAllocations, NoneAfterThePoolIsBuilt) {
    auto script = std::make_shared<SensorScript>();
    QuorvexTOFCamera camera("/nonexistent", countingFactory(script));
    ASSERT_EQ(camera.init(CSI, GetParam(), 0), 0);
    ASSERT_EQ(camera.start(), 0);
    script->waitForEntered(200);
    camera.stop();
    EXPECT_EQ(countedAllocations(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothOutputs, CaptureAllocations, ::testing::Values(RAW, DEPTH));

const std::vector<FilterSpec> kEveryFilter = {
    AmplitudeThreshold{},   SaturationMask{}, FlyingPixels{}, Median{3}, Median{5},
    EdgePreservingSmooth{}, Temporal{},       FillHoles{},
};

TEST(FilterAllocations, NoneOnTheCaptureThreadWithAChainSet) {
    auto script = std::make_shared<SensorScript>();
    QuorvexTOFCamera camera("/nonexistent", countingFactory(script));
    camera.setFilters(std::make_unique<DepthFilterChain>(kEveryFilter));
    ASSERT_EQ(camera.init(CSI, DEPTH, 0), 0);
    ASSERT_EQ(camera.start(), 0);
    script->waitForEntered(200);
    camera.stop();
    EXPECT_EQ(countedAllocations(), 0);
}

// The scratch and history are made for the first frame of a size and reused after it.
TEST(FilterAllocations, NoneAfterTheFirstFrameOfASize) {
    DepthFilterChain chain(kEveryFilter);
    std::vector<float> depth(61 * 23, 2.0f), amplitude(61 * 23, 900.0f);
    chain.apply(depth.data(), amplitude.data(), 61, 23);
    const long before = countedAllocations();
    std::thread([&] {
        countAllocationsOnThisThread();
        for (int frame = 0; frame < 5; ++frame) {
            chain.apply(depth.data(), amplitude.data(), 61, 23);
        }
        chain.reset();
        chain.apply(depth.data(), amplitude.data(), 61, 23);
    }).join();
    EXPECT_EQ(countedAllocations() - before, 0);
}

}  // namespace
