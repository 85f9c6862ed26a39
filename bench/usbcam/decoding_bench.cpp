// Both frame decoders on realistic transfers (131072-byte transfers of 240 x 180 x 2 frames)
// against a plain memcpy of the same bytes, and frames per second through libusb and the
// emulated board. Prints each decoder's throughput as a ratio of memcpy's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/board/camera_board.h"
#include "emulator/usb/usb_testbed.h"
#include "usbcam/board_protocol.h"
#include "usbcam/tq_usb_camera_lib.h"

namespace {

using namespace Quorvex::emulator;

constexpr uint32_t kWidth = 240;
constexpr uint32_t kHeight = 180;
constexpr size_t kImageBytes = kWidth * kHeight * 2;
constexpr size_t kTransferLength = 131072;
// 128 marker-stream frames (170 blocks each) fill exactly 85 transfers, so every round of
// decoding starts at a frame start; payload-header frames end their transfer anyway.
constexpr int kFramesPerRound = 128;

using Transfers = std::vector<std::vector<uint8_t>>;

// The transfers a board of this kind sends for a round of frames.
Transfers boardTransfers(StreamFormat format) {
    BulkStream stream(format);
    std::vector<uint8_t> image(kImageBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    stream.setFrameSource(
        std::make_shared<CyclingFrameSource>(std::vector<std::vector<uint8_t>>{image}));
    const int count = format == StreamFormat::Marker ? 85 : kFramesPerRound;
    Transfers transfers;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> transfer(kTransferLength);
        transfer.resize(stream.fill(transfer.data(), transfer.size(), 0).length);
        transfers.push_back(std::move(transfer));
    }
    return transfers;
}

int64_t totalBytes(const Transfers &transfers) {
    int64_t bytes = 0;
    for (const auto &t : transfers) bytes += static_cast<int64_t>(t.size());
    return bytes;
}

// An emulated board with a driver opened on it, shared by the benchmarks.
struct OpenBoard {
    explicit OpenBoard(BoardProfile profile) : board(std::make_shared<CameraBoard>(profile)) {
        testbed.plug(board);
        QuorvexCfg cfg{};
        cfg.width = kWidth;
        cfg.height = kHeight;
        cfg.pixelBytes = 2;
        if (driver.open(&cfg, 0) != USB_CAMERA_OK) std::fprintf(stderr, "open failed\n");
    }
    ~OpenBoard() { driver.close(); }

    UsbTestbed testbed;
    std::shared_ptr<CameraBoard> board;
    TqUsbCameraLib driver;
};

BoardProfile boardOf(StreamFormat format) {
    BoardProfile profile;
    if (format == StreamFormat::PayloadHeader) {
        profile.productId = Quorvex::usbcam::board::kPayloadHeaderProduct;
        profile.linkSpeed = LinkSpeed::Super;
    }
    return profile;
}

void BM_Memcpy(benchmark::State &state) {
    const Transfers transfers = boardTransfers(StreamFormat::Marker);
    std::vector<uint8_t> frame(kTransferLength);
    for (auto _ : state) {
        for (const auto &t : transfers) {
            std::memcpy(frame.data(), t.data(), t.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(transfers));
}

void decodeBenchmark(benchmark::State &state, StreamFormat format) {
    Transfers transfers = boardTransfers(format);
    OpenBoard open(boardOf(format));
    unsigned int fill = 0;
    for (auto _ : state) {
        int frames = 0;
        for (auto &t : transfers) {
            unsigned char done = 0;
            const int length = static_cast<int>(t.size());
            // Replayed rounds restart the sequence numbers: count frames, not results.
            if (format == StreamFormat::Marker) {
                open.driver.DecodeFrameUseMarker(t.data(), length, fill, done);
            } else {
                open.driver.DecodeFrameUseUVC(t.data(), length, fill, done);
            }
            frames += done;
        }
        open.driver.flush();
        if (frames != kFramesPerRound) state.SkipWithError("frames lost in decoding");
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(transfers));
}

void BM_MarkerDecoder(benchmark::State &state) { decodeBenchmark(state, StreamFormat::Marker); }

void BM_PayloadDecoder(benchmark::State &state) {
    decodeBenchmark(state, StreamFormat::PayloadHeader);
}

// Frames per second from the emulated board through libusb, capture, read and del.
void BM_EndToEnd(benchmark::State &state, StreamFormat format) {
    OpenBoard open(boardOf(format));
    std::vector<uint8_t> image(kImageBytes, 0x3C);
    open.board->stream().setFrameSource(
        std::make_shared<CyclingFrameSource>(std::vector<std::vector<uint8_t>>{image}));
    open.driver.beginCapture();
    int64_t frames = 0;
    for (auto _ : state) {
        int r = 0;
        while (r == 0) r = open.driver.capture();
        if (r > 254) {
            state.SkipWithError("capture failed");
            break;
        }
        QuorvexOutData *frame = nullptr;
        while (open.driver.read(frame) == USB_CAMERA_OK) {
            benchmark::DoNotOptimize(frame->data[0]);
            open.driver.del();
            ++frames;
        }
    }
    open.driver.endCapture();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_MarkerDecoder);
BENCHMARK(BM_PayloadDecoder);
BENCHMARK_CAPTURE(BM_EndToEnd, marker, StreamFormat::Marker)->UseRealTime();
BENCHMARK_CAPTURE(BM_EndToEnd, payload, StreamFormat::PayloadHeader)->UseRealTime();

// Console output plus the decoders' throughput relative to memcpy in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the benchmark.
        for (const Run &run : runs) {
            if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates_[run.run_name.str()] = it->second.value;
        }
    }

    void printRatios() const {
        const auto memcpy = rates_.find("BM_Memcpy");
        if (memcpy == rates_.end()) return;
        for (const char *name : {"BM_MarkerDecoder", "BM_PayloadDecoder"}) {
            const auto decoder = rates_.find(name);
            if (decoder == rates_.end()) continue;
            std::printf("%s / memcpy throughput: %.2f\n", name, decoder->second / memcpy->second);
        }
    }

  private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char **argv) {
    reexecUnderUmockdev(argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
