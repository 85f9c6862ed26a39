// The capture engine through the real libusb and the emulated board's bulk stream: frames
// of both stream formats, the frame ring, stream faults, transfer sizes, clock sync.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "emulator/board/frame_source.h"
#include "emulator/board/tof_frame_source.h"
#include "tests/usbcam/emulated_boards.h"
#include "usbcam/board_protocol.h"

using Quorvex::emulator::BulkStatus;
using Quorvex::emulator::ControlRecord;
using Quorvex::emulator::CyclingFrameSource;
using Quorvex::emulator::TofFrameSource;

namespace {

constexpr uint32_t kWidth = 240;
constexpr uint32_t kHeight = 180;
constexpr size_t kImageBytes = kWidth * kHeight * 2;

// Images whose every byte is the image number, so a frame tells which image it was.
std::vector<std::vector<uint8_t>> numberedImages(int count, size_t bytes = kImageBytes) {
    std::vector<std::vector<uint8_t>> images;
    for (int i = 0; i < count; ++i) images.emplace_back(bytes, static_cast<uint8_t>(i));
    return images;
}

uint64_t fileTimeNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100 +
           116444736000000000ULL;
}

class CaptureEngine : public EmulatedBoards {
  protected:
    static QuorvexCfg tofConfig() {
        QuorvexCfg cfg = cameraConfig();
        cfg.width = kWidth;
        cfg.height = kHeight;
        cfg.pixelBytes = 2;
        return cfg;
    }

    void openStreaming(BoardProfile profile = BoardProfile{}, QuorvexCfg cfg = tofConfig(),
                       int images = 8) {
        board = plug(profile);
        source = std::make_shared<CyclingFrameSource>(numberedImages(images));
        board->stream().setFrameSource(source);
        ASSERT_EQ(driver.open(&cfg, 0), USB_CAMERA_OK);
    }

    // Captures until a frame is finished; the result of that capture.
    int captureFrame() {
        int r = 0;
        for (int i = 0; i < 100 && r == 0; ++i) r = driver.capture();
        return r;
    }

    // Opens with 2048-byte transfers, so that every capture finishes exactly one frame.
    void openOneFramePerCapture() {
        QuorvexCfg cfg = tofConfig();
        cfg.transferLevel = 1;
        openStreaming(BoardProfile{}, cfg);
    }

    void TearDown() override { driver.close(); }

    std::shared_ptr<CameraBoard> board;
    std::shared_ptr<CyclingFrameSource> source;
    TqUsbCameraLib driver;
};

TEST_F(CaptureEngine, MarkerStreamDeliversFramesWithBoardTimeStamps) {
    openStreaming();
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    for (int expectedImage = 0; expectedImage < 3; ++expectedImage) {
        const uint64_t before = fileTimeNow();
        if (driver.available() == 0) {
            ASSERT_GE(captureFrame(), 1);
        }
        QuorvexOutData *frame = nullptr;
        ASSERT_EQ(driver.read(frame), USB_CAMERA_OK);
        EXPECT_EQ(frame->cfg.size, kImageBytes);
        EXPECT_EQ(frame->cfg.width, kWidth);
        EXPECT_EQ(frame->cfg.usbType, USB_TYPE_USB2);
        EXPECT_EQ(frame->data[0], expectedImage);
        EXPECT_EQ(frame->data[kImageBytes - 1], expectedImage);
        // The board stamps with the clock the host synchronised: FILETIME ticks.
        EXPECT_GT(frame->timestamp, before - 10000000);
        EXPECT_LT(frame->timestamp, fileTimeNow() + 10000000);
        EXPECT_EQ(driver.del(), USB_CAMERA_OK);
    }
}

TEST_F(CaptureEngine, PayloadHeaderStreamDeliversFramesWithHostTimeStamps) {
    openStreaming(payloadHeaderBoard());
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    for (int i = 0; i < 3; ++i) {
        const int64_t before = unixTicksNow();
        ASSERT_GE(captureFrame(), 1);
        QuorvexOutData *frame = nullptr;
        ASSERT_EQ(driver.read(frame), USB_CAMERA_OK);
        EXPECT_EQ(frame->cfg.size, kImageBytes);
        EXPECT_EQ(frame->cfg.usbType, USB_TYPE_USB3);
        EXPECT_EQ(frame->data[0], frame->data[kImageBytes - 1]);
        EXPECT_GE(static_cast<int64_t>(frame->timestamp), before - 10000000);
        EXPECT_LE(static_cast<int64_t>(frame->timestamp), unixTicksNow());
        driver.del();
    }
}

TEST_F(CaptureEngine, StreamStartAndStopRequestsOfAUsb3Board) {
    openStreaming(payloadHeaderBoard());
    board->clearControlLog();
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    ASSERT_EQ(driver.endCapture(), USB_CAMERA_OK);
    std::vector<uint8_t> requests;
    std::vector<uint8_t> streamControl;
    for (const ControlRecord &r : board->controlLog()) {
        requests.push_back(r.request);
        if (r.request == 0xD7 && r.index == 0x0300) streamControl.push_back(r.data[0]);
    }
    EXPECT_EQ(requests.front(), 0xA1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), 0xA2), 1);
    EXPECT_EQ(streamControl, (std::vector<uint8_t>{0xC0, 0x40, 0x00, 0xC0, 0x40}));
}

TEST_F(CaptureEngine, FullRingKeepsTheOldestFive) {
    openOneFramePerCapture();
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(captureFrame(), 1);
    EXPECT_EQ(driver.available(), 5);
    for (int image = 0; image < 5; ++image) {
        QuorvexOutData *frame = nullptr;
        ASSERT_EQ(driver.read(frame), USB_CAMERA_OK);
        EXPECT_EQ(frame->data[0], image);
        ASSERT_EQ(driver.del(), USB_CAMERA_OK);
        if (image == 0) {
            // One slot is free again: the next finished frame is published.
            ASSERT_EQ(captureFrame(), 1);
            EXPECT_EQ(driver.available(), 5);
        }
    }
}

// The frames read from the ring, checked: each whole (one image's bytes, as long as the image)
// and the image after the one before.
struct FramesRead {
    int frames = 0;
    int broken = 0;
    int outOfOrder = 0;
    int previous = -1;

    void readAll(TqUsbCameraLib &driver) {
        QuorvexOutData *frame = nullptr;
        while (driver.read(frame) == USB_CAMERA_OK) {
            const uint8_t image = frame->data[0];
            if (frame->cfg.size != kImageBytes ||
                !std::all_of(frame->data, frame->data + kImageBytes,
                             [&](uint8_t byte) { return byte == image; })) {
                ++broken;
            }
            if (previous >= 0 && image != (previous + 1) % 8) ++outOfOrder;
            previous = image;
            ++frames;
            driver.del();
        }
    }
};

// A host that falls behind (a pause before each capture, while the board goes on sending)
// still gets every frame whole and in order: a transfer is not filled again before its data
// was decoded.
TEST_F(CaptureEngine, AHostThatFallsBehindGetsWholeFramesInOrder) {
    // 2048-byte transfers: the 32 in flight hold less than a frame.
    QuorvexCfg cfg = tofConfig();
    cfg.transferLevel = 1;
    openStreaming(BoardProfile{}, cfg);
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    FramesRead read;
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int k = 0; k < 200 && driver.available() == 0; ++k) driver.capture();
        read.readAll(driver);
    }
    EXPECT_GE(read.frames, 20);
    EXPECT_EQ(read.broken, 0) << "of " << read.frames << " frames";
    EXPECT_EQ(read.outOfOrder, 0) << "of " << read.frames << " frames";
}

// A board that stops part-way through a transfer for longer than its time-out (a slow host's
// board, or one at a low frame rate): the transfer comes back timed out with what it received,
// which belongs to the stream like any other data. The transfers queued behind it time out
// with nothing, which is no silence of the board. Every frame stays whole and in order, and
// no capture reports a fault.
TEST_F(CaptureEngine, ATransferTimedOutPartWayKeepsWhatItReceived) {
    for (const bool payloadHeaders : {false, true}) {
        SCOPED_TRACE(payloadHeaders ? "payload headers" : "marker blocks");
        openStreaming(payloadHeaders ? payloadHeaderBoard() : BoardProfile{});
        // The first transfer: those after it wait behind it, as on the bus.
        board->stream().holdNextTransferAfter(Quorvex::usbcam::board::kPayloadSize);
        ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
        const auto began = std::chrono::steady_clock::now();
        FramesRead read;
        std::vector<int> faults;
        for (int round = 0; round < 24; ++round) {
            for (int k = 0; k < 200 && driver.available() == 0; ++k) {
                const int r = driver.capture();
                if (r > 254) faults.push_back(r);
            }
            read.readAll(driver);
        }
        // The stalled transfer was waited for until its time-out (5 s).
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
        EXPECT_GE(read.frames, 24);
        EXPECT_EQ(read.broken, 0) << "of " << read.frames << " frames";
        EXPECT_EQ(read.outOfOrder, 0) << "of " << read.frames << " frames";
        EXPECT_TRUE(faults.empty()) << "first fault " << faults.front();
        driver.close();
        unplugAll();
    }
}

struct PlacesCase {
    const char *name;
    bool usb3;
    uint32_t lost;                    // frames the board loses on the way after the second
    std::vector<unsigned int> steps;  // between the numbers of the frames read, other than 1
    bool flagged;                     // the frame after the loss says frames went uncounted
};

class StreamPlaces : public CaptureEngine, public testing::WithParamInterface<PlacesCase> {};

// Every frame read tells its place in the stream: numbers one apart, and as far apart as the
// board's sequence numbers where frames were lost on the way. Payload headers show a lost frame
// only by a FID bit that did not turn over: an odd number lost is guessed as one and flagged,
// an even number leaves no trace.
TEST_P(StreamPlaces, FramesTellTheirPlaceInTheStream) {
    const PlacesCase &c = GetParam();
    QuorvexCfg cfg = tofConfig();
    // Marker blocks in 2048-byte transfers: the loss lands on a frame not yet begun.
    if (!c.usb3) cfg.transferLevel = 1;
    openStreaming(c.usb3 ? payloadHeaderBoard() : BoardProfile{}, cfg);
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    std::vector<unsigned int> steps;
    unsigned int previous = 0;
    int flagged = 0;
    // The frames already in the ring and in the 32 transfers in flight come before the loss:
    // read well beyond them.
    for (int i = 0; i < 40; ++i) {
        if (i == 2) board->stream().loseFrames(c.lost);
        for (int k = 0; k < 200 && driver.available() == 0; ++k) driver.capture();
        QuorvexOutData *frame = nullptr;
        ASSERT_EQ(driver.read(frame), USB_CAMERA_OK);
        unsigned int number = 0;
        int uncounted = 0;
        ASSERT_EQ(driver.lentFrameNumber(&number, &uncounted), USB_CAMERA_OK);
        if (i > 0) steps.push_back(number - previous);
        flagged += uncounted;
        previous = number;
        ASSERT_EQ(driver.del(), USB_CAMERA_OK);
    }
    std::sort(steps.begin(), steps.end());
    steps.erase(std::remove(steps.begin(), steps.end(), 1u), steps.end());
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(flagged, c.flagged ? 1 : 0);
    unsigned int number = 0;
    int uncounted = 0;
    EXPECT_EQ(driver.lentFrameNumber(&number, &uncounted), USB_CAMERA_READ_EMPTY_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamPlaces,
                         testing::Values(PlacesCase{"MarkerBlocksTwoLost", false, 2, {3}, false},
                                         PlacesCase{"PayloadHeadersNoneLost", true, 0, {}, false},
                                         PlacesCase{"PayloadHeadersOneLost", true, 1, {2}, true},
                                         PlacesCase{"PayloadHeadersTwoLost", true, 2, {}, false},
                                         PlacesCase{"PayloadHeadersThreeLost", true, 3, {2}, true}),
                         [](const testing::TestParamInfo<PlacesCase> &info) {
                             return info.param.name;
                         });

struct PauseCase {
    const char *name;
    uint32_t transferLevel;  // 0: the default 128 KiB transfers
    int framesHeld;          // frames that the 32 transfers in flight hold at most
};

class HostPause : public CaptureEngine, public testing::WithParamInterface<PauseCase> {};

// The board runs on its own clock: while the host stops reading for a second, the frames due
// fill the transfers it had queued, each stamped when it was exposed, and the others are lost,
// their numbers used up, so the numbers after the pause show the gap.
TEST_P(HostPause, FramesBeyondTheQueuedTransfersAreLost) {
    const PauseCase &c = GetParam();
    constexpr int kGroupsPerSecond = 30;
    constexpr int kFramesPerSecond = 4 * kGroupsPerSecond;
    constexpr auto kPause = std::chrono::seconds(1);
    board = plug();
    board->stream().setFrameSource(std::make_shared<TofFrameSource>(
        std::vector<uint16_t>(4 * TofFrameSource::kPhaseWords), kGroupsPerSecond));
    QuorvexCfg cfg = tofConfig();
    cfg.transferLevel = c.transferLevel;
    ASSERT_EQ(driver.open(&cfg, 0), USB_CAMERA_OK);
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    struct Read {
        unsigned int number;
        uint64_t stamp;
    };
    const auto readFrames = [&](int count, std::vector<Read> &frames) {
        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < 200 && driver.available() == 0; ++k) driver.capture();
            QuorvexOutData *frame = nullptr;
            ASSERT_EQ(driver.read(frame), USB_CAMERA_OK);
            Read r{0, frame->timestamp};
            int uncounted = 0;
            ASSERT_EQ(driver.lentFrameNumber(&r.number, &uncounted), USB_CAMERA_OK);
            frames.push_back(r);
            ASSERT_EQ(driver.del(), USB_CAMERA_OK);
        }
    };
    std::vector<Read> before;
    readFrames(12, before);
    const auto paused = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kPause);
    const uint64_t resumedAt = fileTimeNow();
    std::vector<Read> after;
    readFrames(c.framesHeld + 12, after);
    const double pausedFor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - paused).count();
    // The frames that the queued transfers took in, then the first one after the loss.
    int held = 0;
    unsigned int previous = before.back().number;
    while (held < static_cast<int>(after.size()) && after[held].number == previous + 1) {
        previous = after[held++].number;
    }
    ASSERT_LT(held, static_cast<int>(after.size())) << "no frame was lost";
    const int lost = static_cast<int>(after[held].number - previous - 1);
    std::printf("%d frames held, %d lost over %.2f s\n", held, lost, pausedFor);
    EXPECT_GE(held, c.framesHeld / 2);
    EXPECT_LE(held, c.framesHeld);
    const int dueInPause = kFramesPerSecond * static_cast<int>(kPause.count());
    EXPECT_GE(lost, dueInPause - held - 8);
    EXPECT_LE(lost, pausedFor * kFramesPerSecond + 8);
    for (int i = 0; i < held; ++i) {
        SCOPED_TRACE(i);
        // Exposed in the first groups of the pause, long before the host came back for it,
        // and on the sensor's schedule: four phases within a period.
        EXPECT_LT(after[i].stamp, resumedAt - 5000000);
        if (i > 0) {
            EXPECT_LT(after[i].stamp - after[i - 1].stamp, 10000000u / kGroupsPerSecond + 10000);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transfers, HostPause,
                         testing::Values(PauseCase{"OneFrameEach", 0, 32},
                                         PauseCase{"HalfAFrameEach", 22, 16}),
                         [](const testing::TestParamInfo<PauseCase> &info) {
                             return info.param.name;
                         });

TEST_F(CaptureEngine, AvailableCountsAcrossTheRingEnd) {
    openOneFramePerCapture();
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(captureFrame(), 1);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(driver.del(), USB_CAMERA_OK);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(captureFrame(), 1);
    EXPECT_EQ(driver.available(), 3);  // read index 4, write index 1
    EXPECT_EQ(driver.flush(), USB_CAMERA_OK);
    EXPECT_EQ(driver.available(), 0);
}

TEST_F(CaptureEngine, ReadAndDelOnAnEmptyRing) {
    openStreaming();
    QuorvexOutData *frame = reinterpret_cast<QuorvexOutData *>(&driver);
    EXPECT_EQ(driver.read(frame), USB_CAMERA_READ_EMPTY_ERROR);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(driver.del(), USB_CAMERA_DEL_EMPTY_ERROR);
    EXPECT_EQ(driver.flush(), USB_CAMERA_OK);
    EXPECT_EQ(driver.available(), 0);
}

TEST_F(CaptureEngine, CaptureNeedsARunningStream) {
    openStreaming();
    EXPECT_EQ(driver.capture(), USB_CAMERA_CAPTURE_ERROR);
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    board->clearControlLog();
    EXPECT_EQ(driver.beginCapture(), USB_CAMERA_OK);  // a second begin does nothing
    EXPECT_TRUE(board->controlLog().empty());
    EXPECT_EQ(driver.endCapture(), USB_CAMERA_OK);
    EXPECT_EQ(driver.capture(), USB_CAMERA_CAPTURE_ERROR);
}

TEST_F(CaptureEngine, ShotCapturesOnceAndLeavesTheStreamHalted) {
    openOneFramePerCapture();
    int first = 0;
    for (int i = 0; i < 100 && first == 0; ++i) first = driver.shot();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(driver.capture(), USB_CAMERA_CAPTURE_ERROR);
    int r = 0;
    for (int i = 0; i < 100 && r == 0; ++i) r = driver.shot();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(driver.available(), 2);
}

TEST_F(CaptureEngine, SilentBoardTimesOut) {
    openStreaming();
    board->stream().setSilent(true);
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.capture(), USB_CAMERA_TIMEOUT_ERROR);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("timed out after %.2f s\n", seconds);
    // Every transfer timed out at about the same time: their timeouts follow at once.
    int r = USB_CAMERA_TIMEOUT_ERROR;
    int timeouts = 1;
    board->stream().setSilent(false);
    while (r == USB_CAMERA_TIMEOUT_ERROR && timeouts <= 32) {
        r = driver.capture();
        if (r == USB_CAMERA_TIMEOUT_ERROR) ++timeouts;
    }
    EXPECT_LE(timeouts, 32);
    if (r == 0) r = captureFrame();
    EXPECT_GE(r, 1);
}

// The bounded capture gives up on a silent board after its time, and a frame cut by the
// deadline is finished by the next call.
TEST_F(CaptureEngine, BoundedCaptureReturnsNothingAfterItsTimeout) {
    openOneFramePerCapture();
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    ASSERT_GE(captureFrame(), 1);
    board->stream().setSilent(true);
    for (int timeoutMs : {0, 50, 200}) {
        SCOPED_TRACE(timeoutMs);
        int r = 1;
        auto start = std::chrono::steady_clock::now();
        while (r != 0) {  // frames already in flight come first
            start = std::chrono::steady_clock::now();
            r = driver.captureWithin(timeoutMs);
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(timeoutMs));
        EXPECT_LT(waited, std::chrono::milliseconds(timeoutMs + 1000));
    }
    driver.flush();
    board->stream().setSilent(false);
    int r = 0;
    for (int i = 0; i < 1000 && r == 0; ++i) r = driver.captureWithin(1);
    EXPECT_EQ(r, 1);
    QuorvexOutData *frame = nullptr;
    ASSERT_EQ(driver.read(frame), USB_CAMERA_OK);
    EXPECT_EQ(frame->cfg.size, kImageBytes);
}

TEST_F(CaptureEngine, TransferErrorsHaltTheStreamUntilRestarted) {
    for (BulkStatus failure : {BulkStatus::Error, BulkStatus::Stall}) {
        SCOPED_TRACE(failure == BulkStatus::Error ? "error" : "stall");
        openStreaming();
        ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
        ASSERT_GE(captureFrame(), 1);
        board->stream().failNextTransfer(failure);
        int r = 0;
        for (int i = 0; i < 200 && r != USB_CAMERA_CAPTURE_ERROR; ++i) r = driver.capture();
        EXPECT_EQ(r, USB_CAMERA_CAPTURE_ERROR);
        EXPECT_EQ(driver.capture(), USB_CAMERA_CAPTURE_ERROR);
        ASSERT_EQ(driver.endCapture(), USB_CAMERA_OK);
        ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
        // Frames cut by the failure are rejected by their length; then frames flow again.
        r = captureFrame();
        for (int i = 0; i < 3 && r == USB_CAMERA_DATA_LEN_ERROR; ++i) r = captureFrame();
        EXPECT_GE(r, 1);
        EXPECT_LE(r, 254);
        driver.close();
        unplugAll();
    }
}

TEST_F(CaptureEngine, UnplugMidStreamStopsCaptureAndCloseStillWorks) {
    openStreaming();
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    ASSERT_GE(captureFrame(), 1);
    board->unplug();
    int r = 0;
    for (int i = 0; i < 200 && r != USB_CAMERA_CAPTURE_ERROR; ++i) r = driver.capture();
    EXPECT_EQ(r, USB_CAMERA_CAPTURE_ERROR);
    EXPECT_EQ(driver.close(), USB_CAMERA_OK);
}

TEST_F(CaptureEngine, CloseWhileCapturingEndsTheCaptureFirst) {
    openStreaming();
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    ASSERT_GE(captureFrame(), 1);
    EXPECT_EQ(driver.close(), USB_CAMERA_OK);
    EXPECT_EQ(driver.capture(), USB_CAMERA_CAPTURE_ERROR);
}

TEST_F(CaptureEngine, TransferLevelSetsTheTransferLength) {
    const std::pair<uint32_t, size_t> cases[] = {{0, 131072}, {1, 2048}, {128, 262144}};
    for (const auto &[level, length] : cases) {
        SCOPED_TRACE(level);
        QuorvexCfg cfg = tofConfig();
        cfg.transferLevel = level;
        openStreaming(BoardProfile{}, cfg);
        ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
        ASSERT_GE(captureFrame(), 1);
        EXPECT_EQ(board->lastBulkCapacity(), length);
        driver.close();
        unplugAll();
    }
}

TEST_F(CaptureEngine, StreamFaultsReachTheCaller) {
    struct Case {
        const char *name;
        std::function<void(Quorvex::emulator::BulkStream &)> fault;
        int result;
        int published;  // frames in the ring after the faulty one
        uint32_t formatMode;
    };
    const Case cases[] = {
        {"sequence gap", [](auto &s) { s.skipSequence(3); }, USB_CAMERA_FRAME_INDEX_ERROR, 1, 0},
        {"auxiliary marker", [](auto &s) { s.markNextAuxiliary(); }, 1, 1, 8},
        {"frame too short", [](auto &s) { s.setLengthDelta(-100); }, USB_CAMERA_DATA_LEN_ERROR, 0,
         0},
        {"frame too long", [](auto &s) { s.setLengthDelta(600); }, USB_CAMERA_DATA_LEN_ERROR, 0, 0},
        {"transfer ending inside a block", [](auto &s) { s.endNextTransferAfter(300); },
         USB_CAMERA_DATA_LEN_ERROR, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openOneFramePerCapture();
        ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
        ASSERT_EQ(captureFrame(), 1);
        driver.flush();
        c.fault(board->stream());
        // The board has already encoded a frame or two ahead: the fault shows up within a few.
        int r = 1;
        uint32_t formatMode = 0;
        for (int i = 0; i < 4 && r == 1 && formatMode == 0; ++i) {
            driver.flush();
            r = captureFrame();
            QuorvexOutData *frame = nullptr;
            if (driver.read(frame) == USB_CAMERA_OK) formatMode = frame->cfg.formatMode;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(driver.available(), c.published);
        EXPECT_EQ(formatMode, c.formatMode);
        driver.close();
        unplugAll();
    }
}

// The driver's synchronisation clock, moved by the tests: 100-ns ticks.
int64_t testTicks = 0;
int64_t testClock() { return testTicks; }
constexpr int64_t kTicksPerSecond = 10000000;

TEST_F(CaptureEngine, SyncTimerSendsAtMostOnePairASecondUnlessForced) {
    driver.setSyncClock(&testClock);
    openStreaming();
    const auto syncRequests = [&] {
        const auto log = board->controlLog();
        return std::count_if(log.begin(), log.end(),
                             [](const ControlRecord &r) { return r.request == 0xB0; });
    };
    const struct {
        int64_t ticksLater;
        bool force;
        long requestsAfter;
    } steps[] = {{kTicksPerSecond / 2, false, 0},
                 {kTicksPerSecond / 2, false, 0},  // exactly a second: not yet
                 {1, false, 1},
                 {0, false, 1},
                 {0, true, 2}};
    board->clearControlLog();
    for (const auto &step : steps) {
        testTicks += step.ticksLater;
        driver.syncTimer(step.force);
        EXPECT_EQ(syncRequests(), step.requestsAfter) << "at tick " << testTicks;
    }
}

// Capture keeps the board's clock in step only where frames carry the board's time: on a
// stream stamped by the host, a synchronisation would only hold up the frames behind it.
TEST_F(CaptureEngine, CaptureSynchronisesTheClockOnlyForBoardTimeStamps) {
    BoardProfile oldController;
    oldController.controllerId = {21, 6, 5};
    const std::pair<BoardProfile, bool> cases[] = {
        {BoardProfile{}, true}, {oldController, false}, {payloadHeaderBoard(), false}};
    for (const auto &[profile, synchronised] : cases) {
        SCOPED_TRACE(profile.productId);
        driver.setSyncClock(&testClock);
        openStreaming(profile);
        ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
        testTicks += 2 * kTicksPerSecond;
        board->clearControlLog();
        ASSERT_GE(captureFrame(), 1);
        const auto log = board->controlLog();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const ControlRecord &r) { return r.request == 0xB0; }),
                  synchronised ? 1 : 0);
        driver.close();
        unplugAll();
    }
}

}  // namespace

namespace {

// What one camera's thread saw: frames read, and frames that were not its board's next
// image whole (mixed bytes, another board's image, or an image out of turn).
struct StreamCheck {
    int frames = 0;
    int wrong = 0;
    int failures = 0;
};

// Captures `count` frames and compares each with the image its board must have sent next.
// The board's images are numbered first, first + 1, ... first + 7, every byte the number.
StreamCheck captureAndCheck(TqUsbCameraLib &driver, uint8_t first, int count) {
    StreamCheck check;
    int expected = -1;
    while (check.frames < count && check.failures < 100) {
        if (driver.available() == 0 && driver.capture() > 255) {
            ++check.failures;
            continue;
        }
        QuorvexOutData *frame = nullptr;
        if (driver.read(frame) != USB_CAMERA_OK) continue;
        const uint8_t value = frame->data[0];
        const bool whole = frame->cfg.size == kImageBytes &&
                           std::all_of(frame->data, frame->data + kImageBytes,
                                       [value](uint8_t byte) { return byte == value; });
        const bool inTurn = expected < 0 ? value >= first && value < first + 8
                                         : value == first + (expected - first + 1) % 8;
        if (!whole || !inTurn) ++check.wrong;
        expected = value;
        ++check.frames;
        driver.del();
    }
    return check;
}

// Two boards streaming at once, each driven from its own thread: every frame must be its
// own board's image, whole and in turn.
class TwoBoardsAtOnce : public CaptureEngine,
                        public ::testing::WithParamInterface<std::pair<bool, bool>> {};

TEST_P(TwoBoardsAtOnce, EveryFrameIsItsOwnBoardsNextImage) {
    constexpr int kFrames = 1500;
    const uint8_t firstImage[2] = {0, 100};
    const bool usb3[2] = {GetParam().first, GetParam().second};
    TqUsbCameraLib drivers[2];
    for (int i = 0; i < 2; ++i) {
        auto board = plug(usb3[i] ? payloadHeaderBoard() : BoardProfile{});
        std::vector<std::vector<uint8_t>> images;
        for (int n = 0; n < 8; ++n) images.emplace_back(kImageBytes, firstImage[i] + n);
        board->stream().setFrameSource(std::make_shared<CyclingFrameSource>(images));
    }
    for (int i = 0; i < 2; ++i) {
        QuorvexCfg cfg = tofConfig();
        ASSERT_EQ(drivers[i].open(&cfg, i), USB_CAMERA_OK);
        ASSERT_EQ(drivers[i].beginCapture(), USB_CAMERA_OK);
    }
    StreamCheck checks[2];
    std::thread other([&] { checks[1] = captureAndCheck(drivers[1], firstImage[1], kFrames); });
    checks[0] = captureAndCheck(drivers[0], firstImage[0], kFrames);
    other.join();
    for (int i = 0; i < 2; ++i) {
        drivers[i].close();
        EXPECT_EQ(checks[i].frames, kFrames) << "board " << i;
        EXPECT_EQ(checks[i].wrong, 0) << "board " << i << " of " << checks[i].frames;
        EXPECT_EQ(checks[i].failures, 0) << "board " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, TwoBoardsAtOnce,
                         ::testing::Values(std::make_pair(false, true), std::make_pair(true, true)),
                         [](const auto &info) {
                             return std::string(info.param.first ? "Usb3" : "Usb2") + "AndUsb3";
                         });

}  // namespace
