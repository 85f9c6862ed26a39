// Plays a Raspberry Pi's CSI receiver into the output side of a v4l2loopback node: the box scene
// as 240 x 180 Y12 phase frames, in bursts of four 1.5 ms apart at 30 bursts a second (fewer in
// sanitizer builds, see slowdown.h), each frame stamped with its own monotonic capture time. Runs until killed; prints "streaming"
// once the first burst is out, so that a reader knows the node is ready.
//
//   kernel_phase_feeder /dev/video0
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/geometry.h"
#include "base/mapped_buffer.h"
#include "base/unique_fd.h"
#include "emulator/scene/phase_encoder.h"
#include "emulator/v4l2/line_layout.h"
#include "tests/kernel/slowdown.h"

namespace {

using Quorvex::emulator::LineLayout;

constexpr uint32_t kBuffers = 8;
constexpr int64_t kBurstPeriodNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(Quorvex::test::kBurstPeriod).count();
constexpr int64_t kPhaseGapNs = 1500000;
constexpr float kFrequency = 37500000.0f;
constexpr uint8_t kRaspberryPiBitShift = 0;

int request(int fd, unsigned long code, void *argument, const char *name) {
    int result;
    do {
        result = ::ioctl(fd, code, argument);
    } while (result == -1 && errno == EINTR);
    if (result == -1) std::fprintf(stderr, "feeder: %s: %s\n", name, std::strerror(errno));
    return result;
}

v4l2_buffer outputBuffer(uint32_t index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepUntil(int64_t ns) {
    const timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// The four phase frames of the scene in the Raspberry Pi's line layout.
std::array<std::vector<uint8_t>, 4> sceneFrames() {
    const std::vector<uint16_t> phases = Quorvex::emulator::encodePhases(
        Quorvex::emulator::boxScene(), kFrequency, kRaspberryPiBitShift);
    std::array<std::vector<uint8_t>, 4> frames;
    for (size_t phase = 0; phase < frames.size(); ++phase) {
        frames[phase].resize(Quorvex::emulator::layoutFrameBytes(LineLayout::Plain));
        Quorvex::emulator::layOutFrame(
            LineLayout::Plain, phases.data() + phase * Quorvex::kFramePixels, frames[phase].data());
    }
    return frames;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s /dev/videoN\n", argv[0]);
        return 2;
    }
    // Wake-ups within a microsecond of the plan, or the bursts smear.
    prctl(PR_SET_TIMERSLACK, 1UL);
    Quorvex::UniqueFd fd(::open(argv[1], O_RDWR));
    if (!fd) {
        std::fprintf(stderr, "feeder: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = Quorvex::kFrameWidth;
    format.fmt.pix.height = Quorvex::kFrameHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_Y12;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (request(fd.get(), VIDIOC_S_FMT, &format, "VIDIOC_S_FMT") == -1) return 1;
    v4l2_requestbuffers buffers{};
    buffers.count = kBuffers;
    buffers.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffers.memory = V4L2_MEMORY_MMAP;
    if (request(fd.get(), VIDIOC_REQBUFS, &buffers, "VIDIOC_REQBUFS") == -1) return 1;
    if (buffers.count != kBuffers) {
        std::fprintf(stderr, "feeder: %u output buffers granted, %u needed\n", buffers.count,
                     kBuffers);
        return 1;
    }
    const std::array<std::vector<uint8_t>, 4> frames = sceneFrames();
    std::array<Quorvex::MappedBuffer, kBuffers> mapped;
    for (uint32_t index = 0; index < kBuffers; ++index) {
        v4l2_buffer buffer = outputBuffer(index);
        if (request(fd.get(), VIDIOC_QUERYBUF, &buffer, "VIDIOC_QUERYBUF") == -1) return 1;
        mapped[index] = Quorvex::MappedBuffer::map(fd.get(), buffer.length, buffer.m.offset);
        if (!mapped[index] || buffer.length < frames[0].size()) {
            std::fprintf(stderr, "feeder: output buffer %u (%u bytes) unusable\n", index,
                         buffer.length);
            return 1;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (request(fd.get(), VIDIOC_STREAMON, &type, "VIDIOC_STREAMON") == -1) return 1;

    const int64_t start = nowNs();
    for (uint64_t frame = 0;; ++frame) {
        uint64_t burst = frame / 4;
        const size_t phase = frame % 4;
        const int64_t due = start + static_cast<int64_t>(burst) * kBurstPeriodNs +
                            static_cast<int64_t>(phase) * kPhaseGapNs;
        // After a pause (SIGSTOP) the sensor goes on with the next burst, as a camera does:
        // the frames it missed are not sent late and back to back.
        if (nowNs() > due + kPhaseGapNs) {
            burst = static_cast<uint64_t>((nowNs() - start) / kBurstPeriodNs + 1);
            frame = burst * 4 - 1;
            continue;
        }
        sleepUntil(due);
        const uint32_t index = static_cast<uint32_t>(frame % kBuffers);
        std::memcpy(mapped[index].data(), frames[phase].data(), frames[phase].size());
        v4l2_buffer buffer = outputBuffer(index);
        buffer.bytesused = static_cast<uint32_t>(frames[phase].size());
        const int64_t stamp = nowNs();
        buffer.timestamp.tv_sec = static_cast<time_t>(stamp / 1000000000);
        buffer.timestamp.tv_usec = static_cast<suseconds_t>(stamp % 1000000000 / 1000);
        if (request(fd.get(), VIDIOC_QBUF, &buffer, "VIDIOC_QBUF") == -1) return 1;
        if (frame == 3) {
            std::printf("streaming\n");
            std::fflush(stdout);
        }
    }
}
