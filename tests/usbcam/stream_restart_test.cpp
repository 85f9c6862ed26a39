// The image stream stopped and started again on a streaming board, as a control change does:
// the new stream's frames come whole, and a frame that does not says why.
#include <memory>
#include <vector>

#include "emulator/board/frame_source.h"
#include "tests/usbcam/emulated_boards.h"

namespace {

using Quorvex::emulator::CyclingFrameSource;

constexpr uint32_t kWidth = 240;
constexpr uint32_t kHeight = 180;
constexpr size_t kImageBytes = kWidth * kHeight * 2;

class StreamRestart : public EmulatedBoards, public testing::WithParamInterface<bool> {
  protected:
    // A board of the stream format under test whose frames are filled with their number.
    void SetUp() override {
        board = plug(GetParam() ? payloadHeaderBoard() : BoardProfile{});
        std::vector<std::vector<uint8_t>> images;
        for (int n = 0; n < 8; ++n) images.emplace_back(kImageBytes, static_cast<uint8_t>(n));
        board->stream().setFrameSource(std::make_shared<CyclingFrameSource>(images));
        QuorvexCfg cfg = cameraConfig();
        cfg.width = kWidth;
        cfg.height = kHeight;
        cfg.pixelBytes = 2;
        ASSERT_EQ(driver.open(&cfg, 0), USB_CAMERA_OK);
    }

    void TearDown() override { driver.close(); }

    // Captures until a frame is finished; the result of that capture.
    int captureFrame() {
        int r = 0;
        for (int i = 0; i < 100 && r == 0; ++i) r = driver.capture();
        return r;
    }

    std::shared_ptr<CameraBoard> board;
    TqUsbCameraLib driver;
};

// 128 KiB transfers end within frames, so each stop finds a frame under assembly; the board
// drops the rest of the frame it was sending, and the new stream begins with a whole one.
TEST_P(StreamRestart, EveryFrameAfterARestartIsWhole) {
    for (int restart = 0; restart < 5; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
        for (int frame = 0; frame < 3; ++frame) {
            const int captured = captureFrame();
            ASSERT_GT(captured, 0);
            ASSERT_LE(captured, 254) << driver.lastFailureText();
            QuorvexOutData *out = nullptr;
            while (driver.read(out) == USB_CAMERA_OK) {
                ASSERT_EQ(out->cfg.size, kImageBytes);
                const std::vector<uint8_t> bytes(out->data, out->data + kImageBytes);
                EXPECT_EQ(bytes, std::vector<uint8_t>(kImageBytes, bytes[0]));
                driver.del();
            }
        }
        ASSERT_EQ(driver.endCapture(), USB_CAMERA_OK);
        board->stream().discardFrameInProgress();
    }
    EXPECT_EQ(driver.lastFailureText(), "");
}

TEST_P(StreamRestart, AFrameOfTheWrongLengthSaysWhy) {
    board->stream().setLengthDelta(-1024);
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    EXPECT_EQ(captureFrame(), USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(driver.lastFailureText(),
              "USB board /dev/bus/usb/001/002: a frame of the wrong length came (image data was "
              "lost on the way)");
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamRestart, testing::Bool(), [](const auto &info) {
    return std::string(info.param ? "PayloadHeaders" : "MarkerBlocks");
});

}  // namespace
