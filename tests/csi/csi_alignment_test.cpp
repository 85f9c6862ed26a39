// Every depth frame the camera hands out is measured from one whole burst: checked frame by
// frame against the scenes the virtual camera shows, at every rate it offers, on every board
// layout, before and after each kind of fault a capture driver shows.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "base/board_model.h"
#include "camera/tof_camera.h"
#include "emulator/v4l2/virtual_camera.h"
#include "tests/support/scene_oracle.h"

namespace Quorvex {
namespace {

using emulator::LineLayout;
using emulator::Scene;
using emulator::VirtualCsiCamera;

constexpr int kNodeIndex = 5;
constexpr int kGroupsBeforeFault = 6;
constexpr int kGroupsAfterFault = 18;

struct Board {
    const char *name;
    const char *model;
    LineLayout layout;
    uint8_t bitShift;
};

const Board kBoards[] = {
    {"JetsonNano", "NVIDIA Jetson Nano Developer Kit", LineLayout::PaddedLines, 0},
    {"JetsonXavierNx", "NVIDIA Jetson Xavier NX Developer Kit", LineLayout::XavierGroups, 4},
    {"RaspberryPi", "Raspberry Pi 4 Model B Rev 1.4", LineLayout::Plain, 0},
};

// Three scenes taking turns burst by burst: a group mixing two bursts matches none of them.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> shown = {emulator::boxScene(), emulator::planeScene(1.2f, 3000),
                                             emulator::rampScene(0.6f, 3.4f)};
    return shown;
}

enum class Fault {
    None,
    LostDequeue,     // one VIDIOC_DQBUF fails
    FailedRequeue,   // one VIDIOC_QBUF fails: a buffer is out of the queue until retried
    EioStreak,       // five VIDIOC_DQBUF fail in a row
    SequenceJump,    // the hardware loses five frames
    StallMidBurst,   // the sensor stalls after the second frame of a burst, then goes on
    Uncounted,       // the driver leaves sequence numbers at 0 (as v4l2loopback does)
    UncountedStall,  // both
};

const char *faultName(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "None";
        case Fault::LostDequeue:
            return "LostDequeue";
        case Fault::FailedRequeue:
            return "FailedRequeue";
        case Fault::EioStreak:
            return "EioStreak";
        case Fault::SequenceJump:
            return "SequenceJump";
        case Fault::StallMidBurst:
            return "StallMidBurst";
        case Fault::Uncounted:
            return "Uncounted";
        case Fault::UncountedStall:
            return "UncountedStall";
    }
    return "";
}

bool uncounted(Fault fault) { return fault == Fault::Uncounted || fault == Fault::UncountedStall; }

// Faults after which some burst never reaches the caller: the group numbers must show it.
bool losesBursts(Fault fault) {
    return fault == Fault::SequenceJump || fault == Fault::StallMidBurst ||
           fault == Fault::UncountedStall;
}

void inject(VirtualCsiCamera &node, Fault fault) {
    switch (fault) {
        case Fault::LostDequeue:
            node.failRequest(VIDIOC_DQBUF, EIO, 1);
            break;
        case Fault::FailedRequeue:
            node.failRequest(VIDIOC_QBUF, EIO, 1);
            break;
        case Fault::EioStreak:
            node.failRequest(VIDIOC_DQBUF, EIO, 5);
            break;
        case Fault::SequenceJump:
            node.loseFrames(5);
            break;
        case Fault::StallMidBurst:
        case Fault::UncountedStall:
            node.stallMidBurst(std::chrono::milliseconds(300));
            break;
        case Fault::None:
        case Fault::Uncounted:
            break;
    }
}

using AlignmentCase = std::tuple<int, Fault, int>;  // groups per second, fault, board

class CsiAlignment : public testing::TestWithParam<AlignmentCase> {
  protected:
    void SetUp() override {
        const auto [rate, fault, boardIndex] = GetParam();
        const Board &board = kBoards[boardIndex];
        emulator::serveBoardModel(std::string(board.model));
        node = std::make_unique<VirtualCsiCamera>(kNodeIndex, board.layout, rate);
        ASSERT_TRUE(node->setPhases(test::scenePhases(scenes(), board.bitShift)));
        countRefused = !node->countFrames(!uncounted(fault));
        camera = std::make_unique<QuorvexTOFCamera>();
    }
    void TearDown() override {
        camera.reset();
        node.reset();
        emulator::serveBoardModel(std::nullopt);
    }

    // Checks `count` frames against the scenes: how many matched none.
    int checkFrames(int count) {
        int wrong = 0;
        for (int i = 0; i < count; ++i) {
            LinkNode *frame = camera->requestFrame(2000);
            if (frame == nullptr) {
                ADD_FAILURE() << "no frame " << i << ": " << camera->lastError();
                break;
            }
            const auto *depth = static_cast<const float *>(frame->data->getData(DEPTH_FRAME));
            if (!test::showsOneOf(depth, scenes())) ++wrong;
            EXPECT_TRUE(frame->index >= nextIndex) << frame->index;
            if (checked > 0) skippedGroups += frame->index - nextIndex;
            nextIndex = frame->index + 1;
            checked += 1;
            camera->releaseFrame(frame);
        }
        return wrong;
    }

    std::unique_ptr<VirtualCsiCamera> node;
    std::unique_ptr<QuorvexTOFCamera> camera;
    bool countRefused = false;
    uint64_t nextIndex = 0;
    uint64_t skippedGroups = 0;
    int checked = 0;
};

TEST_P(CsiAlignment, EveryFrameIsOneBurst) {
    const auto [rate, fault, boardIndex] = GetParam();
    // Pauses between bursts as short as the gaps between phases and no numbers: nothing would
    // tell where a burst begins, and a lost frame's gap would pass for a pause. The virtual
    // camera refuses to stream so.
    ASSERT_EQ(countRefused, uncounted(fault) && rate >= 160);
    if (countRefused) return;
    ASSERT_EQ(camera->init(CSI, DEPTH, kNodeIndex), 0) << camera->lastError();
    ASSERT_EQ(camera->start(), 0) << camera->lastError();
    int wrong = checkFrames(kGroupsBeforeFault);
    inject(*node, fault);
    skippedGroups = 0;
    wrong += checkFrames(kGroupsAfterFault);
    EXPECT_EQ(wrong, 0) << "of " << checked << " frames";
    if (losesBursts(fault)) {
        EXPECT_GE(skippedGroups, 1u) << "no gap in the group numbers";
    }
    std::printf("%d groups/s, %s, %s: %d frames checked, %d wrong\n", rate, faultName(fault),
                kBoards[boardIndex].name, checked, wrong);
    EXPECT_EQ(camera->stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(RatesFaultsBoards, CsiAlignment,
                         testing::Combine(testing::Values(30, 100, 150, 160, 166),
                                          testing::Values(Fault::None, Fault::LostDequeue,
                                                          Fault::FailedRequeue, Fault::EioStreak,
                                                          Fault::SequenceJump, Fault::StallMidBurst,
                                                          Fault::Uncounted, Fault::UncountedStall),
                                          testing::Range(0, 3)),
                         [](const testing::TestParamInfo<AlignmentCase> &info) {
                             return std::to_string(std::get<0>(info.param)) + "PerSecond_" +
                                    faultName(std::get<1>(info.param)) + "_" +
                                    kBoards[std::get<2>(info.param)].name;
                         });

}  // namespace
}  // namespace Quorvex
