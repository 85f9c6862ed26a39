// The capture cycle allocates nothing: every buffer exists once the pool is built.
#include <gtest/gtest.h>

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

}  // namespace
