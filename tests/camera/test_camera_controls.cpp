// The camera's controls over a scripted sensor: what is offered, what is refused before the
// sensor sees it, the modulation frequency a range selects, and the thread that sets them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/camera/camera_fixture.h"

using namespace Quorvex;
using namespace Quorvex::test;

namespace {

class CameraControls : public CameraTest {
  protected:
    void SetUp() override {
        CameraTest::SetUp();
        script->controls = {{"Range", 2, 4, 2, 4, 4}, {"Exposure", 1, 1000, 1, 100, 100}};
    }
};

TEST_F(CameraControls, NothingIsOfferedBeforeACameraOpens) {
    EXPECT_TRUE(camera->controls().empty());
    EXPECT_EQ(camera->setControl("Range", 2), "no camera is open; call init() first");
    EXPECT_TRUE(script->controlsSet.empty());
}

struct SetCase {
    const char *name;
    int64_t value;
    const char *refusal;  // empty: set
};

TEST_F(CameraControls, ValuesOutsideTheRangeOrStepsAndUnknownNamesAreRefused) {
    ASSERT_EQ(camera->init(CSI, DEPTH, 0), 0);
    const std::vector<SetCase> cases = {
        {"Gain", 1, "no control named 'Gain'; /dev/video0 has Range, Exposure"},
        {"Range", 3, "Range goes from 2 to 4 in steps of 2, not 3"},
        {"Range", 0, "Range goes from 2 to 4, not 0"},
        {"Exposure", 1001, "Exposure goes from 1 to 1000, not 1001"},
        {"Exposure", 1, ""},
        {"Exposure", 1000, ""},
        {"Range", 2, ""},
    };
    for (const SetCase &c : cases) {
        EXPECT_EQ(camera->setControl(c.name, c.value), c.refusal) << c.name << " " << c.value;
    }
    const std::vector<std::pair<std::string, int64_t>> reached = {
        {"Exposure", 1}, {"Exposure", 1000}, {"Range", 2}};
    EXPECT_EQ(script->controlsSet, reached);
    EXPECT_EQ(camera->controls()[1].value, 1000);
}

// The depth arithmetic follows the range: c / 2f is the range measured.
TEST_F(CameraControls, TheRangeSelectsTheModulationFrequency) {
    script->controls[0].value = 2;  // left so by an earlier program
    ASSERT_EQ(camera->init(CSI, DEPTH, 0), 0);
    EXPECT_EQ(camera->modulationFrequency(), 75e6f);
    ASSERT_EQ(camera->setControl("Range", 4), "");
    EXPECT_EQ(camera->modulationFrequency(), 37.5e6f);
    script->controls.clear();  // a sensor without a range: the default
    ASSERT_EQ(camera->init(CSI, DEPTH, 0), 0);
    EXPECT_EQ(camera->modulationFrequency(), 37.5e6f);
}

TEST_F(CameraControls, WhileCapturingTheCaptureThreadSetsThem) {
    openGate();
    initAndStart(DEPTH);
    script->waitForEntered(1);
    EXPECT_EQ(camera->setControl("Exposure", 300), "");
    EXPECT_EQ(script->controlThread, script->frameThread);
    EXPECT_EQ(camera->controls()[1].value, 300);
    camera->stop();
}

// Frames stamped before a change are not handed out, but only those from the moments before
// it: a sensor whose frames carry no capture time (stamped 0 here) still delivers.
TEST_F(CameraControls, FramesWithoutACaptureTimeStillComeAfterAChange) {
    openGate();
    initAndStart(DEPTH);
    ASSERT_EQ(camera->setControl("Exposure", 300), "");
    for (int i = 0; i < 3; ++i) {
        LinkNode *node = camera->requestFrame(2000);
        ASSERT_NE(node, nullptr) << "frame " << i;
        camera->releaseFrame(node);
    }
    camera->stop();
}

// A capture thread held up (here in a read that never ends) does not take the control: the
// caller hears so after its wait, and the control is not set behind its back later.
TEST_F(CameraControls, AControlTheCaptureThreadDoesNotTakeIsWithdrawn) {
    initAndStart(DEPTH);
    script->waitForEntered(1);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(camera->setControl("Exposure", 300),
              "the capture thread did not take the control within 2 s (are all frames held?)");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    script->allow(3);
    script->waitForEntered(3);
    openGate();  // the capture thread may be in a read again: let it end
    camera->stop();
    EXPECT_TRUE(script->controlsSet.empty());
}

}  // namespace
