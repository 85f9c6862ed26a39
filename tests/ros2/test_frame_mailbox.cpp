// The hand-over from the capture thread: the newest frame waits, a replaced one is counted.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/geometry.h"
#include "ros/frame_mailbox.h"

using namespace Quorvex;
using namespace Quorvex::ros2;

namespace {

// Drives a FrameMailbox from a single thread, putting frames in through onDepthFrame and getting
// them out through take. Pixel values follow from the frame's index, so a stale or mixed-up copy
// shows in the comparison. The cases cover a whole hand-over, replacement of waiting frames and
// closing.
constexpr auto kNoWait = std::chrono::milliseconds(0);

// A frame whose every pixel is its index.
struct Frame {
    explicit Frame(uint64_t index)
        : depth(kFramePixels, float(index)),
          amplitude(kFramePixels, float(index) + 0.5f),
          index(index) {}
    // The result points into this Frame's vectors. The tests call it on temporaries that die with
    // the statement, so the mailbox must have copied the pixels before onDepthFrame returns.
    FinishedDepthFrame finished() const {
        return {depth.data(), amplitude.data(), index, {int64_t(index), 7}};
    }
    std::vector<float> depth, amplitude;
    uint64_t index;
};

bool takeNow(FrameMailbox &mailbox, CopiedFrame &out) {
    return mailbox.take(out, std::chrono::steady_clock::now() + kNoWait);
}

TEST(FrameMailbox, HandsOverTheFrameWhole) {
    FrameMailbox mailbox;
    mailbox.onDepthFrame(Frame(3).finished());
    CopiedFrame taken;
    ASSERT_TRUE(takeNow(mailbox, taken));
    EXPECT_EQ(taken.index, 3u);
    EXPECT_EQ(taken.stamp.seconds, 3);
    EXPECT_EQ(taken.stamp.microseconds, 7);
    EXPECT_EQ(taken.depth, Frame(3).depth);
    EXPECT_EQ(taken.amplitude, Frame(3).amplitude);
    EXPECT_FALSE(takeNow(mailbox, taken)) << "a frame is handed over once";
    EXPECT_EQ(mailbox.dropped(), 0u);
}

TEST(FrameMailbox, AFrameNotTakenInTimeIsReplacedAndCounted) {
    FrameMailbox mailbox;
    // Nothing is taken in between, so frames 2, 3 and 4 each replace their predecessor: three
    // drops.
    for (uint64_t index = 1; index <= 4; ++index) mailbox.onDepthFrame(Frame(index).finished());
    CopiedFrame taken;
    ASSERT_TRUE(takeNow(mailbox, taken));
    EXPECT_EQ(taken.index, 4u) << "the newest frame waits";
    EXPECT_EQ(taken.depth, Frame(4).depth);
    EXPECT_EQ(mailbox.dropped(), 3u);
}

TEST(FrameMailbox, CloseEndsAWaitAndRefusesLaterFrames) {
    FrameMailbox mailbox;
    mailbox.close();
    CopiedFrame taken;
    const auto began = std::chrono::steady_clock::now();
    // The mailbox is already closed, so take must return long before its 30-second deadline.
    EXPECT_FALSE(mailbox.take(taken, began + std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    mailbox.onDepthFrame(Frame(1).finished());
    EXPECT_FALSE(takeNow(mailbox, taken));
}

}  // namespace
