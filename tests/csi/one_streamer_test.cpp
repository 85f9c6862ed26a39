// One capture node, two open descriptors: only the one holding the buffers streams, as with a
// capture driver, and the CSI sensor that is turned away says who is in the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/board_model.h"
#include "base/unique_fd.h"
#include "camera/csi/csi_sensor.h"
#include "emulator/v4l2/virtual_camera.h"

namespace Quorvex {
namespace {

using Quorvex::emulator::LineLayout;
using Quorvex::emulator::VirtualCsiCamera;

// Each parameterized case takes two descriptors of one virtual node through three steps: the first
// claims buffers and perhaps streams, it then lets go in some way or not at all, and the second
// makes one request whose error number is compared with the table. The helpers fold ioctl's result
// and errno into one value, so success and a particular failure are checked alike. The last test
// repeats the conflict one layer up, between two sensor objects, and checks the wording of the
// refusal. The virtual camera is declared before its users in both tests, so it outlives them.
constexpr int kNodeIndex = 4;
constexpr const char *kNodePath = "/dev/video4";

// 0, or the error number of the request.
int requestError(const UniqueFd &fd, unsigned long code, void *argument) {
    // errno is read only after a failure, since a successful call need not clear an older value.
    return ::ioctl(fd.get(), code, argument) == 0 ? 0 : errno;
}

// A count of 0 frees the descriptor's buffers through the same request, so this helper both claims
// and gives up the node.
int requestBuffers(const UniqueFd &fd, uint32_t count) {
    v4l2_requestbuffers buffers{};
    buffers.count = count;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    return requestError(fd, VIDIOC_REQBUFS, &buffers);
}

// STREAMON or STREAMOFF.
int stream(const UniqueFd &fd, unsigned long code) {
    // Both requests take a pointer to the buffer type, hence the local variable.
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return requestError(fd, code, &type);
}

enum class Holding { Buffers, Stream };
// StopAndFreeBuffers suits a streaming holder and stops before it frees. Close does neither and
// leaves the clean-up to the closing of the descriptor.
enum class LetGo { Not, FreeBuffers, StopAndFreeBuffers, Close };
enum class Second { AskForBuffers, AskForNoBuffers, StreamOn, SetFormat };

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct StreamerCase {
    const char *name;
    Holding first;
    LetGo release;
    Second second;
    int error;  // the second descriptor's error number, 0 for success
};

class OneStreamer : public testing::TestWithParam<StreamerCase> {};

TEST_P(OneStreamer, SecondDescriptorIsBusyUntilTheFirstLetsGo) {
    const StreamerCase &c = GetParam();
    VirtualCsiCamera node(kNodeIndex, LineLayout::Plain);
    // Both opens must succeed: the node is claimed by asking for buffers, not by opening it.
    UniqueFd first(::open(kNodePath, O_RDWR));
    UniqueFd second(::open(kNodePath, O_RDWR));
    ASSERT_TRUE(first && second);

    ASSERT_EQ(requestBuffers(first, 4), 0);
    if (c.first == Holding::Stream) {
        ASSERT_EQ(stream(first, VIDIOC_STREAMON), 0);
    }
    switch (c.release) {
        case LetGo::Not:
            break;
        case LetGo::FreeBuffers:
            ASSERT_EQ(requestBuffers(first, 0), 0);
            break;
        case LetGo::StopAndFreeBuffers:
            ASSERT_EQ(stream(first, VIDIOC_STREAMOFF), 0);
            ASSERT_EQ(requestBuffers(first, 0), 0);
            break;
        case LetGo::Close:
            // No STREAMOFF and no request for 0 buffers come first, so the node itself must drop
            // the stream and the buffers with the descriptor.
            first.reset();
            break;
    }

    switch (c.second) {
        case Second::AskForBuffers:
            EXPECT_EQ(requestBuffers(second, 4), c.error);
            break;
        case Second::AskForNoBuffers:
            EXPECT_EQ(requestBuffers(second, 0), c.error);
            break;
        case Second::StreamOn:
            EXPECT_EQ(stream(second, VIDIOC_STREAMON), c.error);
            break;
        case Second::SetFormat: {
            // Size and pixel format stay 0; an expected error of 0 means the node takes even such
            // a request while the other descriptor streams.
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            EXPECT_EQ(requestError(second, VIDIOC_S_FMT, &format), c.error);
            break;
        }
    }
    // Asks again after the second's own request, to show that neither a refused call nor a
    // permitted format change loosened the first one's hold. In FreeingBuffersItDoesNotHold, the
    // request for 0 buffers gives EBUSY, and so must this one for 4.
    if (c.release == LetGo::Not) {
        EXPECT_EQ(requestBuffers(second, 4), EBUSY) << "the first still holds the node";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneStreamer,
    testing::Values(
        StreamerCase{"BuffersWhileAnotherHoldsBuffers", Holding::Buffers, LetGo::Not,
                     Second::AskForBuffers, EBUSY},
        StreamerCase{"BuffersWhileAnotherStreams", Holding::Stream, LetGo::Not,
                     Second::AskForBuffers, EBUSY},
        StreamerCase{"FreeingBuffersItDoesNotHold", Holding::Buffers, LetGo::Not,
                     Second::AskForNoBuffers, EBUSY},
        StreamerCase{"StreamOnWhileAnotherHoldsBuffers", Holding::Buffers, LetGo::Not,
                     Second::StreamOn, EBUSY},
        StreamerCase{"StreamOnWhileAnotherStreams", Holding::Stream, LetGo::Not,
                     Second::StreamOn, EBUSY},
        // Asking for the format is no claim on the buffers.
        StreamerCase{"FormatWhileAnotherStreams", Holding::Stream, LetGo::Not, Second::SetFormat,
                     0},
        StreamerCase{"BuffersOnceTheOtherFreedThem", Holding::Buffers, LetGo::FreeBuffers,
                     Second::AskForBuffers, 0},
        StreamerCase{"BuffersOnceTheOtherStoppedAndFreedThem", Holding::Stream,
                     LetGo::StopAndFreeBuffers, Second::AskForBuffers, 0},
        StreamerCase{"BuffersOnceTheStreamerClosed", Holding::Stream, LetGo::Close,
                     Second::AskForBuffers, 0},
        // Free to stream, but with no buffers of its own yet.
        StreamerCase{"StreamOnWithoutBuffersOnceTheStreamerClosed", Holding::Stream,
                     LetGo::Close, Second::StreamOn, EINVAL}),
    [](const testing::TestParamInfo<StreamerCase> &info) { return info.param.name; });

// A second sensor on a streaming node is refused with the reason a user can act on; the first
// goes on capturing, and once it closes the second starts.
TEST(OneStreamer, SecondSensorIsToldTheNodeIsBusy) {
    VirtualCsiCamera node(kNodeIndex, LineLayout::Plain);
    QuorvexTOFCSISensor first(kNodePath, BOARD_OTHER);
    QuorvexTOFCSISensor second(kNodePath, BOARD_OTHER);
    ASSERT_EQ(first.open(), 0);
    ASSERT_EQ(first.start(), 0);
    // Opening works on a node that is already streaming; the refusal comes from start(), at
    // VIDIOC_REQBUFS as the message below shows.
    ASSERT_EQ(second.open(), 0);

    EXPECT_EQ(second.start(), -1);
    EXPECT_EQ(second.failureReason(),
              std::string("busy: another program or camera object is streaming from ") +
                  kNodePath + " (VIDIOC_REQBUFS: " + std::strerror(EBUSY) + ")");

    std::vector<uint8_t> group(kGroupBytes);
    CaptureStamp stamp{};
    // A frame fetched after the refusal shows that the failed start did not disturb the running
    // stream.
    EXPECT_EQ(first.getFrame(group.data(), &stamp), 0) << first.failureReason();

    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(first.close(), 0);
    // The refused sensor was neither closed nor reopened, so a failed start must leave it able to
    // try again.
    EXPECT_EQ(second.start(), 0) << second.failureReason();
    EXPECT_EQ(second.stop(), 0);
}

}  // namespace
}  // namespace Quorvex
