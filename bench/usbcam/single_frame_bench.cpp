// Single-frame latency through libusb and the emulated board: from the trigger (the mode
// register write inside getSingleFrame, or softTrigger) to the frame in the ring, against
// the interval between frames of a running continuous stream, a single frame taken from a
// short continuous stream and one control transfer, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/board/camera_board.h"
#include "emulator/board/frame_source.h"
#include "emulator/usb/usb_testbed.h"
#include "usbcam/board_protocol.h"
#include "usbcam/tq_usb_camera_lib.h"

namespace {

using namespace Quorvex::emulator;

constexpr uint32_t kWidth = 240;
constexpr uint32_t kHeight = 180;
constexpr size_t kImageBytes = kWidth * kHeight * 2;
constexpr int kTimeoutMs = 1000;

// A USB 2 board with a single-shot capable controller and a driver opened on it.
struct OpenBoard {
    OpenBoard() : board(std::make_shared<CameraBoard>(BoardProfile{})) {
        board->stream().setFrameSource(std::make_shared<CyclingFrameSource>(
            std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(kImageBytes, 0x3C)}));
        testbed.plug(board);
        QuorvexCfg cfg{};
        cfg.width = kWidth;
        cfg.height = kHeight;
        cfg.pixelBytes = 2;
        cfg.i2cAddr = 0x34;
        if (driver.open(&cfg, 0) != USB_CAMERA_OK) std::fprintf(stderr, "open failed\n");
    }
    ~OpenBoard() { driver.close(); }

    // Takes the frame getSingleFrame left in the ring; false when there is none.
    bool takeFrame(int result) {
        QuorvexOutData *frame = nullptr;
        if (result != USB_CAMERA_OK || driver.read(frame) != USB_CAMERA_OK) return false;
        benchmark::DoNotOptimize(frame->data[0]);
        driver.del();
        return true;
    }

    UsbTestbed testbed;
    std::shared_ptr<CameraBoard> board;
    TqUsbCameraLib driver;
};

void BM_SingleShot(benchmark::State &state) {
    OpenBoard open;
    open.driver.setMode(1);
    for (auto _ : state) {
        QuorvexOutData *frame = nullptr;
        if (!open.takeFrame(open.driver.getSingleFrame(frame, kTimeoutMs))) {
            state.SkipWithError("no single-shot frame");
            break;
        }
    }
}

void BM_SoftTriggerThenSingleShot(benchmark::State &state) {
    OpenBoard open;
    open.driver.setMode(1);
    for (auto _ : state) {
        QuorvexOutData *frame = nullptr;
        open.driver.softTrigger();
        if (!open.takeFrame(open.driver.getSingleFrame(frame, kTimeoutMs))) {
            state.SkipWithError("no triggered frame");
            break;
        }
    }
}

void BM_ShortStream(benchmark::State &state) {
    OpenBoard open;
    for (auto _ : state) {
        QuorvexOutData *frame = nullptr;
        if (!open.takeFrame(open.driver.getSingleFrame(frame, 0))) {
            state.SkipWithError("no frame from the short stream");
            break;
        }
    }
}

// The reference: one frame of a stream that keeps running.
void BM_ContinuousFrame(benchmark::State &state) {
    OpenBoard open;
    open.driver.beginCapture();
    for (auto _ : state) {
        int r = 0;
        while (r == 0 && open.driver.available() == 0) r = open.driver.capture();
        if (r > 254 || !open.takeFrame(USB_CAMERA_OK)) {
            state.SkipWithError("capture failed");
            break;
        }
    }
    open.driver.endCapture();
}

// The cost of one board-controller register read, of which a single-shot frame needs several.
void BM_ControllerRead(benchmark::State &state) {
    OpenBoard open;
    unsigned int value = 0;
    for (auto _ : state) {
        if (open.driver.readReg_8_8(BOARD_CONTROLLER_ADDR, Quorvex::usbcam::board::kFrameReadyReg,
                                    &value) != USB_CAMERA_OK) {
            state.SkipWithError("register read failed");
            break;
        }
    }
}

void configure(benchmark::internal::Benchmark *b) {
    b->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ContinuousFrame)->Apply(configure);
BENCHMARK(BM_ControllerRead)->Apply(configure);
BENCHMARK(BM_SingleShot)->Apply(configure);
BENCHMARK(BM_SoftTriggerThenSingleShot)->Apply(configure);
BENCHMARK(BM_ShortStream)->Apply(configure);

// Console output plus each single-frame path's median CPU time relative to a frame of the
// running stream.
class LatencyReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }

    void printRatios() const {
        const auto reference = medians_.find("BM_ContinuousFrame");
        if (reference == medians_.end()) return;
        for (const auto &[name, cpu] : medians_) {
            if (name == reference->first) continue;
            std::printf("%s / continuous frame (median CPU time): %.2f\n", name.c_str(),
                        cpu / reference->second);
        }
    }

  private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    reexecUnderUmockdev(argv);
    benchmark::Initialize(&argc, argv);
    LatencyReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
