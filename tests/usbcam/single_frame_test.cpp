// Single frames and triggers through the real libusb and the emulated board controller:
// support detection, mode and trigger writes, single-shot capture and the short stream.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "emulator/board/frame_source.h"
#include "tests/usbcam/emulated_boards.h"

using Quorvex::emulator::BulkStatus;
using Quorvex::emulator::ControlRecord;
using Quorvex::emulator::CyclingFrameSource;

namespace {

constexpr size_t kImageBytes = 240 * 180 * 2;
constexpr int kTimeoutMs = 2000;

class SingleFrame : public EmulatedBoards {
  protected:
    // Opens a board that streams images numbered 0, 1, 2, ... in every byte.
    void open(BoardProfile profile = BoardProfile{}) {
        board = plug(profile);
        std::vector<std::vector<uint8_t>> images;
        for (int i = 0; i < 8; ++i) images.emplace_back(kImageBytes, static_cast<uint8_t>(i));
        board->stream().setFrameSource(std::make_shared<CyclingFrameSource>(images));
        QuorvexCfg cfg = cameraConfig();
        cfg.width = 240;
        cfg.height = 180;
        cfg.pixelBytes = 2;
        driver = std::make_unique<TqUsbCameraLib>();
        ASSERT_EQ(driver->open(&cfg, 0), USB_CAMERA_OK);
        board->clearControlLog();
    }
    void TearDown() override {
        if (driver != nullptr) driver->close();
    }

    // Values written to one board controller register, in order.
    std::vector<uint8_t> controllerWrites(uint16_t reg) const {
        std::vector<uint8_t> values;
        for (const ControlRecord &r : board->controlLog()) {
            if (r.request == 0xD7 && r.value == 0x4600 && r.index == reg << 8) {
                values.push_back(r.data.at(0));
            }
        }
        return values;
    }

    // The image number of a single frame, or -1 with the failing result printed.
    int singleFrameImage(int timeout = kTimeoutMs) {
        QuorvexOutData *frame = nullptr;
        const int r = driver->getSingleFrame(frame, timeout);
        if (r != USB_CAMERA_OK || frame == nullptr) {
            ADD_FAILURE() << "getSingleFrame gave 0x" << std::hex << r;
            return -1;
        }
        EXPECT_EQ(frame->cfg.size, kImageBytes);
        EXPECT_EQ(frame->data[0], frame->data[kImageBytes - 1]);
        const int image = frame->data[0];
        driver->del();
        return image;
    }

    static BoardProfile controller(uint8_t version, std::array<uint8_t, 3> id) {
        BoardProfile profile;
        profile.controllerVersion = version;
        profile.controllerId = id;
        return profile;
    }

    std::shared_ptr<CameraBoard> board;
    std::unique_ptr<TqUsbCameraLib> driver;
};

TEST_F(SingleFrame, SupportFollowsTheControllerVersionAndIdentification) {
    struct Case {
        std::string name;
        BoardProfile profile;
        int supported;
    };
    BoardProfile noController;
    noController.controllerPresent = false;
    const std::vector<Case> cases = {
        {"version 22", controller(22, {18, 8, 17}), 0},
        {"version 23, id 18817", controller(23, {18, 8, 17}), 1},
        {"version 23, id 18816", controller(23, {18, 8, 16}), 0},
        {"default board", BoardProfile{}, 1},
        {"no board controller", noController, 0},
        {"USB 3 board", payloadHeaderBoard(), 0},
    };
    for (const Case &c : cases) {
        open(c.profile);
        EXPECT_EQ(driver->supportSingleMode(), c.supported) << c.name;
        EXPECT_EQ(driver->softTrigger(),
                  c.supported ? USB_CAMERA_OK : USB_CAMERA_NOT_SUPPORTED_ERROR)
            << c.name;
        EXPECT_EQ(driver->isFrameReady() == USB_CAMERA_NOT_SUPPORTED_ERROR, !c.supported) << c.name;
        driver->close();
        unplugAll();
    }
}

TEST_F(SingleFrame, FailedControllerReadCountsAsNotSupported) {
    open();
    board->stallRequest(0xD6);
    EXPECT_EQ(driver->supportSingleMode(), 0);
    EXPECT_EQ(driver->setMode(1), USB_CAMERA_NOT_SUPPORTED_ERROR);
}

TEST_F(SingleFrame, SoftTriggerPulsesTheTriggerBitAndRaisesFrameReady) {
    open();
    ASSERT_EQ(driver->setMode(1), USB_CAMERA_OK);
    EXPECT_EQ(driver->isFrameReady(), 0);
    board->clearControlLog();
    EXPECT_EQ(driver->softTrigger(), USB_CAMERA_OK);
    EXPECT_EQ(controllerWrites(3), (std::vector<uint8_t>{0x40, 0x60, 0x40}));
    EXPECT_EQ(driver->isFrameReady(), 1);
    EXPECT_EQ(driver->clearImageFlag(), USB_CAMERA_OK);
    EXPECT_EQ(driver->isFrameReady(), 0);
}

TEST_F(SingleFrame, SetModeWritesStreamControlThenMode) {
    open();
    EXPECT_EQ(driver->setMode(1), USB_CAMERA_OK);
    EXPECT_EQ(controllerWrites(3), (std::vector<uint8_t>{0xC0, 0x40}));
    EXPECT_EQ(controllerWrites(8), (std::vector<uint8_t>{0x81, 0x80}));
    board->clearControlLog();
    EXPECT_EQ(driver->setMode(0), USB_CAMERA_OK);
    EXPECT_EQ(controllerWrites(3), (std::vector<uint8_t>{0xC0, 0x40}));
    EXPECT_EQ(controllerWrites(8), (std::vector<uint8_t>{0x00}));
}

TEST_F(SingleFrame, SetModeReturnsTheFirstFailingWrite) {
    open();
    board->stallRequest(0xD7);
    EXPECT_EQ(driver->setMode(1), USB_CAMERA_TRANSFER_ERROR);
    EXPECT_EQ(board->controlLog().size(), 1u);
}

// Each call triggers the board once and takes the one frame it sends; the board sends
// nothing between calls. A host reading in short transfers (a gadget's 16 KiB writes on a real
// bus) takes the frame in several of them.
TEST_F(SingleFrame, SingleShotCapturesOneFramePerCall) {
    const struct {
        const char *name;
        size_t firstTransferBytes;  // 0: the whole frame in one transfer
    } readings[] = {{"one transfer", 0}, {"several transfers", 16384}};
    for (const auto &reading : readings) {
        SCOPED_TRACE(reading.name);
        open();
        ASSERT_EQ(driver->setMode(1), USB_CAMERA_OK);
        for (int expected = 0; expected < 3; ++expected) {
            if (reading.firstTransferBytes != 0) {
                board->stream().endNextTransferAfter(reading.firstTransferBytes);
            }
            EXPECT_EQ(singleFrameImage(), expected);
            EXPECT_EQ(board->stream().framesSent(), static_cast<uint64_t>(expected + 1));
            EXPECT_EQ(driver->available(), 0);
        }
        const std::vector<uint8_t> streamControl = controllerWrites(3);
        EXPECT_EQ(std::count(streamControl.begin(), streamControl.end(), 0x00), 0)
            << "no continuous stream was started";
        driver->close();
        unplugAll();
    }
}

// A stream stopped in the middle of a frame leaves the rest of it unsent on the board and its
// start under assembly in the driver. In single-shot mode the board sends nothing of it, even
// to a device controller that asks for data whether or not the host reads (a gadget on a real
// bus), and the driver takes the triggered frame, which begins afresh, whole.
TEST_F(SingleFrame, SingleShotSendsNothingOfAFrameAStreamLeftUnfinished) {
    open();
    ASSERT_EQ(driver->beginCapture(), USB_CAMERA_OK);
    ASSERT_GT(driver->captureWithin(kTimeoutMs), 0);
    ASSERT_TRUE(board->stream().frameInProgress());
    ASSERT_EQ(driver->endCapture(), USB_CAMERA_OK);
    ASSERT_EQ(driver->setMode(1), USB_CAMERA_OK);
    std::vector<uint8_t> buffer(16384);
    EXPECT_EQ(board->bulkIn(buffer.data(), buffer.size()).status, BulkStatus::Pending);
    const uint64_t sent = board->stream().framesSent();
    EXPECT_EQ(singleFrameImage(), static_cast<int>(sent % 8));
}

// The transfers armed by the first call keep its time-out: a later call with time-out 0
// (none) on a silent board still ends when they time out.
TEST_F(SingleFrame, LaterCallsReuseTheArmedTransfers) {
    open();
    ASSERT_EQ(driver->setMode(1), USB_CAMERA_OK);
    EXPECT_EQ(singleFrameImage(1500), 0);
    board->stream().setSilent(true);
    QuorvexOutData *frame = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->getSingleFrame(frame, 0), USB_CAMERA_TIMEOUT_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    board->stream().setSilent(false);
    EXPECT_EQ(singleFrameImage(0), 1);
}

// setMode(1) is refused on a board that is not USB 2, yet the mode stays selected: the
// single-frame call writes the mode register instead of starting a stream, and the board,
// never switched to single-shot mode, sends nothing.
TEST_F(SingleFrame, SingleShotPathOnABoardWithoutSupport) {
    open(payloadHeaderBoard());
    EXPECT_EQ(driver->setMode(1), USB_CAMERA_NOT_SUPPORTED_ERROR);
    board->clearControlLog();
    QuorvexOutData *frame = nullptr;
    EXPECT_EQ(driver->getSingleFrame(frame, 200), USB_CAMERA_TIMEOUT_ERROR);
    const std::vector<uint8_t> mode = controllerWrites(8);
    ASSERT_FALSE(mode.empty());
    EXPECT_EQ(mode.front(), 0x00);
    for (const ControlRecord &r : board->controlLog()) EXPECT_NE(r.request, 0xA1);
    EXPECT_EQ(board->stream().framesSent(), 0u);
}

TEST_F(SingleFrame, ContinuousModeTakesOneFrameFromAShortStream) {
    for (const BoardProfile &profile : {BoardProfile{}, payloadHeaderBoard()}) {
        open(profile);
        EXPECT_GE(singleFrameImage(0), 0);
        EXPECT_EQ(driver->capture(), USB_CAMERA_CAPTURE_ERROR) << "stream ended";
        EXPECT_GE(singleFrameImage(0), 0) << "a second call streams again";
        driver->close();
        unplugAll();
    }
}

TEST_F(SingleFrame, ContinuousModeWithoutTimeOutEndsWhenTheStreamFails) {
    open();
    board->stream().failNextTransfer(BulkStatus::Error);
    QuorvexOutData *frame = nullptr;
    EXPECT_EQ(driver->getSingleFrame(frame, 0), USB_CAMERA_CAPTURE_ERROR);
}

TEST_F(SingleFrame, ArmingTwiceIsRefused) {
    open();
    ASSERT_EQ(driver->beginCaptureOneShot(kTimeoutMs), USB_CAMERA_OK);
    EXPECT_EQ(driver->beginCaptureOneShot(kTimeoutMs), USB_CAMERA_CAPTURE_ERROR);
    EXPECT_EQ(driver->endCapture(), USB_CAMERA_OK);
    EXPECT_EQ(driver->beginCaptureOneShot(kTimeoutMs), USB_CAMERA_OK);
}

}  // namespace
