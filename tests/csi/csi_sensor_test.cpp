// The CSI sensor against a virtual capture node: the requests it sends, how it groups frames,
// the board layouts, and its answers to driver faults.
#include "camera/csi/csi_sensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/board_model.h"
#include "camera/depth/depth_compute.h"
#include "camera/depth/depth_parameters.h"
#include "emulator/scene/phase_encoder.h"
#include "emulator/v4l2/frame_schedule.h"
#include "emulator/v4l2/virtual_camera.h"

namespace Quorvex {
namespace {

using Quorvex::emulator::LineLayout;
using Quorvex::emulator::RequestRecord;
using Quorvex::emulator::VirtualCsiCamera;

constexpr int kNodeIndex = 3;
constexpr const char *kNodePath = "/dev/video3";

// A virtual node in a board's layout and a sensor for that board, opened on it.
struct Rig {
    explicit Rig(BoardModel board = BOARD_OTHER, LineLayout layout = LineLayout::Plain)
        : node(kNodeIndex, layout), sensor(kNodePath, board), group(kGroupBytes) {}

    VirtualCsiCamera node;
    QuorvexTOFCSISensor sensor;
    std::vector<uint8_t> group;
    CaptureStamp stamp{};

    int getFrame() { return sensor.getFrame(group.data(), &stamp); }
    // A group lent in place, copied into group to be looked at like getFrame's (plain layout).
    int lendGroup() {
        LentGroup lent{};
        const int result = sensor.lendGroup(lent, &stamp);
        if (result != 0) return result;
        for (int k = 0; k < PHASE_COUNT; ++k) {
            std::memcpy(group.data() + k * PHASE_BYTES, lent.frame[k], PHASE_BYTES);
        }
        return 0;
    }
    // Buffers the sensor took from the driver and has not handed back (all eight were queued
    // at start); failed requests are logged too, so none may be injected.
    int buffersHeld() const {
        return count(VIDIOC_DQBUF) - (count(VIDIOC_QBUF) - CSI_BUFFER_COUNT);
    }
    // The frame number every sample of phase slot k holds (numbered frames), or -1 if mixed.
    int frameAt(int k) const {
        const auto *words = reinterpret_cast<const uint16_t *>(group.data() + k * PHASE_BYTES);
        const bool uniform =
            std::all_of(words, words + PHASE_BYTES / 2, [&](uint16_t w) { return w == words[0]; });
        return uniform ? words[0] : -1;
    }
    int count(unsigned long request) const {
        const std::vector<RequestRecord> log = node.requests();
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const RequestRecord &r) { return r.request == request; }));
    }
};

std::vector<unsigned long> codes(const std::vector<RequestRecord> &log) {
    std::vector<unsigned long> result;
    for (const RequestRecord &record : log) result.push_back(record.request);
    return result;
}

TEST(CsiSensor, OpenStartStopCloseSendTheRequestsInOrder) {
    Rig rig;
    ASSERT_EQ(rig.sensor.open(), 0);
    ASSERT_EQ(rig.sensor.start(), 0);
    std::vector<unsigned long> expected = {VIDIOC_S_INPUT, VIDIOC_TRY_FMT, VIDIOC_S_FMT,
                                           VIDIOC_REQBUFS};
    for (int i = 0; i < CSI_BUFFER_COUNT; ++i) {
        expected.push_back(VIDIOC_QUERYBUF);
        expected.push_back(VIDIOC_QBUF);
    }
    expected.push_back(VIDIOC_STREAMON);
    const std::vector<RequestRecord> log = rig.node.requests();
    EXPECT_EQ(codes(log), expected);
    EXPECT_EQ(log[0].first, 0);  // input 0
    EXPECT_EQ(log[3].first, 8);  // eight buffers asked for
    for (int i = 0; i < CSI_BUFFER_COUNT; ++i) EXPECT_EQ(log[4 + 2 * i].first, i);

    rig.node.clearRequests();
    EXPECT_EQ(rig.sensor.stop(), 0);
    expected.assign({VIDIOC_STREAMOFF});
    expected.insert(expected.end(), CSI_BUFFER_COUNT, VIDIOC_QUERYBUF);
    EXPECT_EQ(codes(rig.node.requests()), expected);
    EXPECT_EQ(rig.node.openNodes(), 1);
    EXPECT_EQ(rig.sensor.close(), 0);
    EXPECT_EQ(rig.node.openNodes(), 0);
}

TEST(CsiSensor, OpenFailsWithoutNodeOrInput) {
    QuorvexTOFCSISensor missing("/dev/video9", BOARD_OTHER);
    EXPECT_EQ(missing.open(), -1);

    Rig rig;
    rig.node.failRequest(VIDIOC_S_INPUT, EINVAL, 1);
    EXPECT_EQ(rig.sensor.open(), -1);
    EXPECT_EQ(rig.node.openNodes(), 1);  // left open until close
    EXPECT_EQ(rig.sensor.close(), 0);
    EXPECT_EQ(rig.node.openNodes(), 0);
}

TEST(CsiSensor, DestroyingAStartedSensorReleasesTheNode) {
    VirtualCsiCamera node(kNodeIndex, LineLayout::Plain);
    {
        QuorvexTOFCSISensor sensor(kNodePath, BOARD_OTHER);
        ASSERT_EQ(sensor.open(), 0);
        ASSERT_EQ(sensor.start(), 0);
        EXPECT_EQ(node.openNodes(), 1);
    }
    EXPECT_EQ(node.openNodes(), 0);
}

struct GroupingCase {
    const char *name;
    std::vector<timeval> stamps;
    int firstFrame;  // number of the frame written at offset 0 (the others follow it)
};

// Each case read as a copied group and as a group lent in place.
class CsiGrouping : public testing::TestWithParam<std::tuple<GroupingCase, bool>> {};

TEST_P(CsiGrouping, FourFramesInARowWithinFiveMilliseconds) {
    const auto &[c, lend] = GetParam();
    Rig rig;
    rig.node.numberFrames(true);
    rig.node.scriptTimestamps(c.stamps);
    ASSERT_EQ(rig.sensor.open(), 0);
    ASSERT_EQ(rig.sensor.start(), 0);
    ASSERT_EQ(lend ? rig.lendGroup() : rig.getFrame(), 0);
    EXPECT_EQ(rig.buffersHeld(), lend ? PHASE_COUNT : 0);
    rig.sensor.giveBackGroup();
    for (int k = 0; k < PHASE_COUNT; ++k) EXPECT_EQ(rig.frameAt(k), c.firstFrame + k) << k;
    const timeval base = rig.node.clockBase();
    timeval last{};
    timeradd(&base, &c.stamps.back(), &last);
    EXPECT_EQ(rig.stamp.seconds, last.tv_sec);
    EXPECT_EQ(rig.stamp.microseconds, last.tv_usec);
    EXPECT_EQ(rig.count(VIDIOC_DQBUF), static_cast<int>(c.stamps.size()));
    EXPECT_EQ(rig.count(VIDIOC_QBUF), CSI_BUFFER_COUNT + static_cast<int>(c.stamps.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsiGrouping,
    testing::Combine(testing::Values(
        GroupingCase{"InOneBurst", {{100, 1000}, {100, 2000}, {100, 3000}, {100, 4000}}, 1},
        // A frame too late for its burst breaks it: the group is the next burst (the node
        // numbers its frames, so the late one is still known as phase 2).
        GroupingCase{"ThirdFrame6msLate",
                     {{100, 1000},
                      {100, 2000},
                      {100, 8000},
                      {100, 9000},
                      {100, 10000},
                      {100, 11000},
                      {100, 12000},
                      {100, 13000}},
                     5},
        GroupingCase{"BurstAcrossTheTurnOfASecond",
                     {{100, 999000}, {101, 1000}, {101, 3000}, {101, 5000}},
                     1},
        GroupingCase{"Exactly5msApart", {{100, 1000}, {100, 6000}, {100, 11000}, {100, 16000}}, 1},
        GroupingCase{"OneMicrosecondMore",
                     {{100, 1000},
                      {100, 6001},
                      {100, 7000},
                      {100, 8000},
                      {100, 9000},
                      {100, 10000},
                      {100, 11000},
                      {100, 12000}},
                     5},
        GroupingCase{
            "EarlierTimeKeepsTheGroup", {{100, 9000}, {100, 1000}, {100, 2000}, {100, 3000}}, 1}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<GroupingCase, bool>> &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Lent" : "_Copied");
    });

// Lent groups hold their four buffers until given back, and no buffer stays out of the
// driver's hands when frames are lost, bursts stall or a group is never given back.
TEST(CsiSensor, LentGroupsGoBackToTheDriver) {
    Rig rig;
    rig.node.numberFrames(true);
    ASSERT_EQ(rig.sensor.open(), 0);
    ASSERT_EQ(rig.sensor.start(), 0);
    int previousFirst = 0;
    for (int round = 0; round < 12; ++round) {
        if (round == 3) rig.node.loseFrames(2);
        if (round == 6) rig.node.stallMidBurst(std::chrono::milliseconds(60));
        int result;
        while ((result = rig.lendGroup()) == kFrameNotYet || result == kFrameDropped) {
        }
        ASSERT_EQ(result, 0) << rig.sensor.failureReason();
        const int first = rig.frameAt(0);
        EXPECT_EQ((first - 1) % PHASE_COUNT, 0) << "phase 0 first, round " << round;
        for (int k = 1; k < PHASE_COUNT; ++k) EXPECT_EQ(rig.frameAt(k), first + k);
        EXPECT_GT(first, previousFirst);
        previousFirst = first;
        EXPECT_EQ(rig.buffersHeld(), PHASE_COUNT) << "round " << round;
        // Every third group is not given back: the next read gives it back itself.
        if (round % 3 != 2) rig.sensor.giveBackGroup();
    }
    rig.sensor.giveBackGroup();
    EXPECT_EQ(rig.buffersHeld(), 0);
    EXPECT_EQ(rig.sensor.stop(), 0);
}

// The stamp of the previous call is only overwritten by the first frame of the next one.
TEST(CsiSensor, FirstFrameOfACallIsNotCompared) {
    Rig rig;
    rig.node.numberFrames(true);
    rig.node.scriptTimestamps({{100, 1000},
                               {100, 2000},
                               {100, 3000},
                               {100, 4000},
                               {250, 900000},
                               {250, 901000},
                               {250, 902000},
                               {250, 903000}});
    ASSERT_EQ(rig.sensor.open(), 0);
    ASSERT_EQ(rig.sensor.start(), 0);
    ASSERT_EQ(rig.getFrame(), 0);
    ASSERT_EQ(rig.getFrame(), 0);
    EXPECT_EQ(rig.frameAt(0), 5);
    EXPECT_EQ(rig.frameAt(3), 8);
}

// A buffer stamped before streaming began (v4l2loopback hands out its newest one first, stamped
// at REQBUFS) is given back and not grouped, even when the burst follows it closely.
TEST(CsiSensor, FramesCapturedBeforeStreamingAreDropped) {
    Rig rig;
    rig.node.numberFrames(true);
    ASSERT_EQ(rig.sensor.open(), 0);
    const timeval base = rig.node.clockBase();
    // Times on the node's clock: just before start, and just after it.
    timeval before = Quorvex::emulator::monotonicTimestamp(std::chrono::steady_clock::now());
    ASSERT_EQ(rig.sensor.start(), 0);
    timeval after = Quorvex::emulator::monotonicTimestamp(std::chrono::steady_clock::now());
    timersub(&before, &base, &before);
    timersub(&after, &base, &after);
    std::vector<timeval> stamps = {before};
    for (int k = 0; k < PHASE_COUNT; ++k) {
        timeval gap{0, 100 + 1000 * k}, stamp{};
        timeradd(&after, &gap, &stamp);
        stamps.push_back(stamp);
    }
    rig.node.scriptTimestamps(stamps);
    ASSERT_EQ(rig.getFrame(), 0);
    for (int k = 0; k < PHASE_COUNT; ++k) EXPECT_EQ(rig.frameAt(k), 2 + k) << k;
    EXPECT_EQ(rig.count(VIDIOC_DQBUF), 5);
    EXPECT_EQ(rig.count(VIDIOC_QBUF), CSI_BUFFER_COUNT + 5);
}

TEST(CsiSensor, FramesOnTheCameraClockFormGroups) {
    Rig rig;
    rig.node.numberFrames(true);
    ASSERT_EQ(rig.sensor.open(), 0);
    ASSERT_EQ(rig.sensor.start(), 0);
    for (int call = 0; call < 3; ++call) {
        ASSERT_EQ(rig.getFrame(), 0);
        for (int k = 1; k < PHASE_COUNT; ++k) EXPECT_EQ(rig.frameAt(k), rig.frameAt(0) + k);
    }
}

TEST(CsiSensor, SixBuffersGrantedFailBeforeMapping) {
    Rig rig;
    rig.node.grantBuffers(6);
    ASSERT_EQ(rig.sensor.open(), 0);
    EXPECT_EQ(rig.sensor.start(), -1);
    EXPECT_EQ(rig.count(VIDIOC_QUERYBUF), 0);
    EXPECT_EQ(rig.count(VIDIOC_STREAMON), 0);
}

TEST(CsiSensor, MoreThanEightBuffersAreReleasedAndRefused) {
    Rig rig;
    rig.node.grantBuffers(9);
    ASSERT_EQ(rig.sensor.open(), 0);
    EXPECT_EQ(rig.sensor.start(), -1);
    const std::vector<RequestRecord> log = rig.node.requests();
    ASSERT_EQ(log.back().request, static_cast<unsigned long>(VIDIOC_REQBUFS));
    EXPECT_EQ(log.back().first, 0);
    EXPECT_EQ(rig.count(VIDIOC_QUERYBUF), 0);
}

struct LengthCase {
    BoardModel board;
    LineLayout layout;
    uint32_t length;
    bool accepted;
};

class CsiBufferLength : public testing::TestWithParam<LengthCase> {};

// Accepted buffers hold one phase image (longer ones too: drivers round them up, v4l2loopback
// to whole pages); shorter ones are refused at start.
TEST_P(CsiBufferLength, AtLeastOnePhaseImage) {
    const LengthCase &c = GetParam();
    Rig rig(c.board, c.layout);
    rig.node.setBufferLength(c.length);
    ASSERT_EQ(rig.sensor.open(), 0);
    if (!c.accepted) {
        EXPECT_EQ(rig.sensor.start(), -1);
        EXPECT_EQ(rig.count(VIDIOC_STREAMON), 0);
        return;
    }
    ASSERT_EQ(rig.sensor.start(), 0);
    rig.group.push_back(0xA5);  // a guard byte just past the camera's buffer
    EXPECT_EQ(rig.getFrame(), 0);
    EXPECT_EQ(rig.group.back(), 0xA5);
    EXPECT_EQ(rig.sensor.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsiBufferLength,
    testing::Values(LengthCase{BOARD_JETSON_NANO, LineLayout::PaddedLines, 512 * 180, true},
                    LengthCase{BOARD_JETSON_NANO, LineLayout::PaddedLines, 512 * 90, false},
                    LengthCase{BOARD_JETSON_NANO, LineLayout::PaddedLines, 86400, false},
                    LengthCase{BOARD_JETSON_NANO, LineLayout::PaddedLines, 512 * 181, true},
                    LengthCase{BOARD_JETSON_NANO, LineLayout::PaddedLines, 94208, true},
                    LengthCase{BOARD_JETSON_NANO, LineLayout::PaddedLines, 512 * 180 - 1, false},
                    LengthCase{BOARD_JETSON_XAVIER_NX, LineLayout::XavierGroups, 86400, true},
                    LengthCase{BOARD_JETSON_XAVIER_NX, LineLayout::XavierGroups, 90112, true},
                    LengthCase{BOARD_JETSON_XAVIER_NX, LineLayout::XavierGroups, 86399, false},
                    LengthCase{BOARD_JETSON_XAVIER_NX, LineLayout::XavierGroups, 960, false},
                    LengthCase{BOARD_JETSON_XAVIER_NX, LineLayout::XavierGroups, 86401, true},
                    LengthCase{BOARD_JETSON_XAVIER_NX, LineLayout::XavierGroups, 960 * 91, true},
                    LengthCase{BOARD_OTHER, LineLayout::Plain, 86400, true},
                    LengthCase{BOARD_OTHER, LineLayout::Plain, 90112, true},
                    LengthCase{BOARD_OTHER, LineLayout::Plain, 86399, false},
                    LengthCase{BOARD_OTHER, LineLayout::Plain, 1000, false},
                    LengthCase{BOARD_OTHER, LineLayout::Plain, 43200, false},
                    LengthCase{BOARD_OTHER, LineLayout::Plain, 86402, true},
                    LengthCase{BOARD_UNKNOWN, LineLayout::Plain, 0, false}));

struct ControlCase {
    int control;
    int value;
    int result;
    bool sent;
    uint32_t id;
    int32_t sentValue;
};

class CsiControl : public testing::TestWithParam<ControlCase> {};

TEST_P(CsiControl, OneRequestForKnownSettingsOnly) {
    const ControlCase &c = GetParam();
    Rig rig;
    ASSERT_EQ(rig.sensor.open(), 0);
    rig.node.clearRequests();
    EXPECT_EQ(rig.sensor.setControl(c.control, c.value), c.result);
    const std::vector<RequestRecord> log = rig.node.requests();
    ASSERT_EQ(log.size(), c.sent ? 1u : 0u);
    if (c.sent) {
        EXPECT_EQ(log[0].request, static_cast<unsigned long>(VIDIOC_S_CTRL));
        EXPECT_EQ(log[0].first, c.id);
        EXPECT_EQ(log[0].second, c.sentValue);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CsiControl,
                         testing::Values(ControlCase{Range, 2, 0, true, 0x00981901, 1},
                                         ControlCase{Range, 4, 0, true, 0x00981901, 0},
                                         ControlCase{Range, 3, -1, false, 0, 0},
                                         ControlCase{Exposure, 1234, 0, true, 0x00980911, 1234},
                                         ControlCase{Exposure, -7, 0, true, 0x00980911, -7},
                                         ControlCase{5, 2, -1, false, 0, 0}));

// A refused control is reported once, in perror form, and not retried even when interrupted.
TEST(CsiSensor, RefusedControlPrintsTheSystemError) {
    for (int error : {EIO, EINTR}) {
        Rig rig;
        ASSERT_EQ(rig.sensor.open(), 0);
        rig.node.failRequest(VIDIOC_S_CTRL, error, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.sensor.setControl(Exposure, 10), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("VIDIOC_S_CTRL: ") + std::strerror(error) + "\n");
        EXPECT_EQ(rig.count(VIDIOC_S_CTRL), 1);
    }
}

TEST(CsiSensor, InterruptedRequestsAreRepeated) {
    Rig rig;
    rig.node.numberFrames(true);
    rig.node.failRequest(0, EINTR, 25);  // a storm on whatever comes first
    for (unsigned long request :
         {VIDIOC_REQBUFS, VIDIOC_QUERYBUF, VIDIOC_STREAMON, VIDIOC_DQBUF, VIDIOC_QBUF}) {
        rig.node.failRequest(request, EINTR, 3);
    }
    ASSERT_EQ(rig.sensor.open(), 0);
    ASSERT_EQ(rig.sensor.start(), 0);
    ASSERT_EQ(rig.getFrame(), 0);
    for (int k = 1; k < PHASE_COUNT; ++k) EXPECT_EQ(rig.frameAt(k), rig.frameAt(0) + k);
    rig.node.failRequest(VIDIOC_QUERYBUF, EINTR, 3);
    EXPECT_EQ(rig.sensor.stop(), 0);
}

// STREAMOFF is sent once and its failure does not stop the buffers from being released.
TEST(CsiSensor, StreamOffIsNotRepeated) {
    Rig rig;
    ASSERT_EQ(rig.sensor.open(), 0);
    ASSERT_EQ(rig.sensor.start(), 0);
    rig.node.failRequest(VIDIOC_STREAMOFF, EINTR, 1);
    EXPECT_EQ(rig.sensor.stop(), 0);
    EXPECT_EQ(rig.count(VIDIOC_STREAMOFF), 1);
}

// The reason names the failing request, the node and the system's text for errno, also when
// stopping fails.
TEST(CsiSensor, FailedRequestsKeepTheirNameAndError) {
    Rig rig;
    ASSERT_EQ(rig.sensor.open(), 0);
    rig.node.failRequest(VIDIOC_S_FMT, EIO, 1);
    EXPECT_EQ(rig.sensor.start(), -1);
    EXPECT_EQ(rig.sensor.failureReason(),
              std::string("VIDIOC_S_FMT on ") + kNodePath + ": " + std::strerror(EIO));

    // EBUSY means another streamer only from requests that claim the buffers: v4l2loopback
    // answers a format request so while no producer is there.
    const struct {
        unsigned long request;
        std::string reason;
    } busy[] = {
        {VIDIOC_TRY_FMT, std::string("VIDIOC_TRY_FMT on ") + kNodePath + ": " + std::strerror(EBUSY)},
        {VIDIOC_REQBUFS, std::string("busy: another program or camera object is streaming from ") +
                             kNodePath + " (VIDIOC_REQBUFS: " + std::strerror(EBUSY) + ")"},
    };
    for (const auto &row : busy) {
        rig.node.failRequest(row.request, EBUSY, 1);
        EXPECT_EQ(rig.sensor.start(), -1);
        EXPECT_EQ(rig.sensor.failureReason().rfind(row.reason, 0), 0u) << rig.sensor.failureReason();
    }

    ASSERT_EQ(rig.sensor.start(), 0);
    rig.node.failRequest(VIDIOC_QUERYBUF, ENODEV, 1);
    EXPECT_EQ(rig.sensor.stop(), -1);
    EXPECT_EQ(rig.sensor.failureReason().rfind(
                  std::string("VIDIOC_QUERYBUF on ") + kNodePath + ": " + std::strerror(ENODEV), 0),
              0u);
}

struct FailureCase {
    const char *name;
    unsigned long request;
    int afterStart;  // the failure is planned once start has succeeded
    int operation;   // 0 start, 1 getFrame, 2 stop
};

class CsiFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CsiFailure, DriverErrorsEndTheOperationWithMinusOne) {
    const FailureCase &c = GetParam();
    Rig rig;
    ASSERT_EQ(rig.sensor.open(), 0);
    if (!c.afterStart) rig.node.failRequest(c.request, EIO, 1);
    const int started = rig.sensor.start();
    if (c.operation == 0) {
        EXPECT_EQ(started, -1);
        return;
    }
    ASSERT_EQ(started, 0);
    rig.node.failRequest(c.request, EIO, 1);
    EXPECT_EQ(c.operation == 1 ? rig.getFrame() : rig.sensor.stop(), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CsiFailure,
                         testing::Values(FailureCase{"TryFormat", VIDIOC_TRY_FMT, 0, 0},
                                         FailureCase{"SetFormat", VIDIOC_S_FMT, 0, 0},
                                         FailureCase{"RequestBuffers", VIDIOC_REQBUFS, 0, 0},
                                         FailureCase{"QueryBuffer", VIDIOC_QUERYBUF, 0, 0},
                                         FailureCase{"QueueBuffer", VIDIOC_QBUF, 0, 0},
                                         FailureCase{"StreamOn", VIDIOC_STREAMON, 0, 0},
                                         FailureCase{"Dequeue", VIDIOC_DQBUF, 1, 1},
                                         FailureCase{"Requeue", VIDIOC_QBUF, 1, 1},
                                         FailureCase{"QueryOnStop", VIDIOC_QUERYBUF, 1, 2}),
                         [](const testing::TestParamInfo<FailureCase> &info) {
                             return info.param.name;
                         });

struct BoardCase {
    BoardModel board;
    LineLayout layout;
};

class CsiBoardLayout : public testing::TestWithParam<BoardCase> {};

// Every board's layout and sample position give the camera the same depth for one scene.
TEST_P(CsiBoardLayout, SameDepthFromEveryLayout) {
    const BoardCase &c = GetParam();
    const DepthParams params{sampleBitShift(c.board), 37500000.0f, kLightSpeed, kPi};
    const Quorvex::emulator::Scene scene = Quorvex::emulator::boxScene();
    Rig rig(c.board, c.layout);
    ASSERT_TRUE(rig.node.setPhases(
        Quorvex::emulator::encodePhases(scene, params.frequency, params.bitShift)));
    ASSERT_EQ(rig.sensor.open(), 0);
    ASSERT_EQ(rig.sensor.start(), 0);
    ASSERT_EQ(rig.getFrame(), 0);

    // The plain layout's depth from the same scene is the reference.
    const std::vector<uint16_t> reference =
        Quorvex::emulator::encodePhases(scene, params.frequency, 0);
    std::vector<float> depth(Quorvex::kFramePixels), amplitude(Quorvex::kFramePixels);
    std::vector<float> expectedDepth(Quorvex::kFramePixels),
        expectedAmplitude(Quorvex::kFramePixels);
    computeDepth(rig.group.data(), depth.data(), amplitude.data(), Quorvex::kFramePixels, params);
    DepthParams plain = params;
    plain.bitShift = 0;
    computeDepth(reinterpret_cast<const uint8_t *>(reference.data()), expectedDepth.data(),
                 expectedAmplitude.data(), Quorvex::kFramePixels, plain);
    EXPECT_EQ(depth, expectedDepth);
    EXPECT_EQ(amplitude, expectedAmplitude);
}

INSTANTIATE_TEST_SUITE_P(Boards, CsiBoardLayout,
                         testing::Values(BoardCase{BOARD_JETSON_NANO, LineLayout::PaddedLines},
                                         BoardCase{BOARD_JETSON_XAVIER_NX,
                                                   LineLayout::XavierGroups},
                                         BoardCase{BOARD_OTHER, LineLayout::Plain},
                                         BoardCase{BOARD_JETSON_OTHER, LineLayout::Plain},
                                         BoardCase{BOARD_UNKNOWN, LineLayout::Plain}));

}  // namespace
}  // namespace Quorvex
