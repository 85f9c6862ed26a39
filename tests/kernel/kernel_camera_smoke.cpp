// The CSI sensor and the camera against a real kernel's V4L2: /dev/video0 is a v4l2loopback
// node fed by kernel_phase_feeder (started here), inside the virtual machine that
// scripts/kernel-v4l2-smoke.sh boots. The tests run in order: the last ones stop the feeder and
// remove the driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/board_model.h"
#include "camera/csi/csi_sensor.h"
#include "base/geometry.h"
#include "camera/sensor_factory.h"
#include "camera/tof_camera.h"
#include "base/unique_fd.h"
#include "emulator/scene/phase_encoder.h"
#include "tests/kernel/child_program.h"
#include "tests/kernel/scene_checks.h"
#include "tests/kernel/slowdown.h"

namespace Quorvex {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::drainedWait;
using test::expectSceneFrames;
using test::kBurstPeriod;
using test::kSlowdown;

constexpr const char *kNode = "/dev/video0";
constexpr const char *kModelPath = "/tmp/board-model";
constexpr const char *kDriver = "v4l2loopback";
constexpr float kFrequency = 37500000.0f;
constexpr int kGroups = 60;

test::ChildProgram feeder;

// The phases the feeder plays, as the sensor must deliver them.
const std::vector<uint16_t> &shownPhases() {
    static const std::vector<uint16_t> phases =
        emulator::encodePhases(test::shownScene(), kFrequency, 0);
    return phases;
}

int removeDriver() { return static_cast<int>(syscall(SYS_delete_module, kDriver, O_NONBLOCK)); }

class KernelV4l2 : public testing::Test {
  protected:
    QuorvexTOFCamera camera{kModelPath, defaultSensorFactory()};

    void startCamera() {
        ASSERT_EQ(camera.init(CSI, DEPTH, 0), 0) << camera.lastError();
        ASSERT_EQ(camera.start(), 0) << camera.lastError();
    }
};

// What the kernel answers to the sensor's format and buffer requests, printed for the record:
// Y12 in 16-bit words, and buffers that hold a frame (v4l2loopback rounds them up to pages).
TEST_F(KernelV4l2, NodeHandsOutBuffersThatHoldAFrame) {
    UniqueFd fd(::open(kNode, O_RDWR));
    ASSERT_TRUE(fd);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 240;
    format.fmt.pix.height = 180;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_Y12;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    ASSERT_EQ(ioctl(fd.get(), VIDIOC_S_FMT, &format), 0) << std::strerror(errno);
    v4l2_requestbuffers buffers{};
    buffers.count = CSI_BUFFER_COUNT;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ioctl(fd.get(), VIDIOC_REQBUFS, &buffers), 0) << std::strerror(errno);
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = 1;
    ASSERT_EQ(ioctl(fd.get(), VIDIOC_QUERYBUF, &buffer), 0) << std::strerror(errno);
    std::printf(
        "S_FMT: %u bytes a line, image %u bytes; REQBUFS: %u granted; QUERYBUF 1: "
        "length %u, offset %u, flags 0x%x\n",
        format.fmt.pix.bytesperline, format.fmt.pix.sizeimage, buffers.count, buffer.length,
        buffer.m.offset, buffer.flags);
    EXPECT_EQ(format.fmt.pix.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_Y12));
    EXPECT_EQ(format.fmt.pix.bytesperline, 480u);
    EXPECT_EQ(format.fmt.pix.sizeimage, PHASE_BYTES);
    EXPECT_EQ(buffers.count, static_cast<uint32_t>(CSI_BUFFER_COUNT));
    EXPECT_GE(buffer.length, PHASE_BYTES);
    EXPECT_EQ(buffer.m.offset % sysconf(_SC_PAGESIZE), 0);
}

// The sensor alone: each group holds the four phases of one burst, in order, byte for byte, and
// it keeps up with the stream (a loopback reader that falls three frames behind loses frames).
TEST_F(KernelV4l2, SensorDeliversWholeBurstsInPhaseOrder) {
    QuorvexTOFCSISensor sensor(kNode, BOARD_OTHER);
    ASSERT_EQ(sensor.open(), 0) << sensor.failureReason();
    ASSERT_EQ(sensor.start(), 0) << sensor.failureReason();
    std::vector<uint8_t> group(kGroupBytes);
    const auto *expected = reinterpret_cast<const uint8_t *>(shownPhases().data());
    CaptureStamp previous{}, stamp{};
    long missedBursts = 0;
    for (int groups = 0; groups < 10;) {
        const int result = sensor.getFrame(group.data(), &stamp);
        ASSERT_NE(result, kFrameFailed) << sensor.failureReason();
        if (result == kFrameNotYet || result == kFrameDropped) continue;
        EXPECT_EQ(std::memcmp(group.data(), expected, kGroupBytes), 0) << "group " << groups;
        if (groups > 0) {
            // Whole burst periods between the last frames of two groups.
            const double gapMs = (stamp.seconds - previous.seconds) * 1e3 +
                                 (stamp.microseconds - previous.microseconds) / 1e3;
            const double periods = gapMs * 1000 / kBurstPeriod.count();
            EXPECT_NEAR(periods, std::round(periods), 0.05) << gapMs << " ms";
            EXPECT_GE(std::round(periods), 1);
            missedBursts += std::lround(periods) - 1;
        }
        previous = stamp;
        ++groups;
    }
    // One burst is lost when the sensor first sleeps through a burst: v4l2loopback then
    // hands it the newest frame only, and from there on it reads frame by frame.
    EXPECT_LE(missedBursts, 2) << "bursts passed by between 10 groups";
    EXPECT_EQ(sensor.stop(), 0);
    EXPECT_EQ(sensor.close(), 0);
}

// A new reader gets the loopback's newest buffer first, restamped when the buffers were
// requested: whenever that falls just before a burst, the first group would take it for phase 0.
TEST_F(KernelV4l2, FirstGroupAfterEveryStartIsWhole) {
    const auto *expected = reinterpret_cast<const uint8_t *>(shownPhases().data());
    std::vector<uint8_t> group(kGroupBytes);
    for (int start = 0; start < 30; ++start) {
        QuorvexTOFCSISensor sensor(kNode, BOARD_OTHER);
        ASSERT_EQ(sensor.open(), 0) << sensor.failureReason();
        // A start at a different point of the burst period each time.
        usleep(static_cast<useconds_t>((start * 7 % 33 * 1000 + start * 100) * kSlowdown));
        ASSERT_EQ(sensor.start(), 0) << sensor.failureReason();
        CaptureStamp stamp{};
        int result;
        while ((result = sensor.getFrame(group.data(), &stamp)) == kFrameNotYet ||
               result == kFrameDropped) {
        }
        ASSERT_EQ(result, 0) << sensor.failureReason();
        EXPECT_EQ(std::memcmp(group.data(), expected, kGroupBytes), 0) << "start " << start;
        EXPECT_EQ(sensor.stop(), 0);
        EXPECT_EQ(sensor.close(), 0);
    }
}

// Open, start, 60 groups, stop (which closes), then the same on the node opened again.
TEST_F(KernelV4l2, CameraMeasuresTheSceneAgainAfterStopAndOpen) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        startCamera();
        const auto begin = Clock::now();
        const uint64_t dropped = expectSceneFrames(camera, kGroups);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
        std::printf("round %d: %d groups checked in %lld ms, %llu dropped between them\n", round,
                    kGroups, static_cast<long long>(took.count()),
                    static_cast<unsigned long long>(dropped));
        // 60 bursts come in 60 periods (2 s in a plain build); the guest's clock counts
        // instructions, so it does not depend on the host's load.
        EXPECT_LT(took, 2 * kGroups * kBurstPeriod);
        EXPECT_EQ(camera.stop(), 0);
    }
}

// A feeder that pauses: waits end at their time-out, stop does not hang, frames come back.
TEST_F(KernelV4l2, StalledFeedEndsWaitsAtTheirTimeOut) {
    startCamera();
    expectSceneFrames(camera, 3);
    EXPECT_TRUE(feeder.signal(SIGSTOP));
    const milliseconds waited = drainedWait(camera, milliseconds(500));
    EXPECT_GE(waited, milliseconds(450));
    EXPECT_LT(waited, milliseconds(1500));
    EXPECT_TRUE(feeder.signal(SIGCONT));
    expectSceneFrames(camera, 5);

    EXPECT_TRUE(feeder.signal(SIGSTOP));
    drainedWait(camera, milliseconds(200));
    const auto begin = Clock::now();
    EXPECT_EQ(camera.stop(), 0);
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));
    EXPECT_TRUE(feeder.signal(SIGCONT));
}

// v4l2loopback numbers no frames, so after a pause only timing tells where a burst begins: the
// feeder stops at a different point of the burst period each time, for a different while, and
// every frame after it is still measured from one whole burst.
TEST_F(KernelV4l2, PausesAtAnyPointOfABurstNeverMixTwoBursts) {
    startCamera();
    expectSceneFrames(camera, 3);
    for (int pause = 0; pause < 30; ++pause) {
        SCOPED_TRACE(pause);
        usleep(static_cast<useconds_t>(pause * 2700 % 33000 * kSlowdown));
        EXPECT_TRUE(feeder.signal(SIGSTOP));
        usleep(static_cast<useconds_t>((5000 + pause * 3100) * kSlowdown));
        EXPECT_TRUE(feeder.signal(SIGCONT));
        expectSceneFrames(camera, 3);
    }
    EXPECT_EQ(camera.stop(), 0);
}

// The driver cannot go while the camera holds the node; the producer can, and then the camera
// waits no longer than asked. Once the driver went, init says why it fails.
TEST_F(KernelV4l2, RemovedDriverFailsInitCleanly) {
    startCamera();
    expectSceneFrames(camera, 3);
    EXPECT_EQ(removeDriver(), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    expectSceneFrames(camera, 3);
    feeder.end();
    const milliseconds waited = drainedWait(camera, milliseconds(500));
    EXPECT_GE(waited, milliseconds(450));
    EXPECT_LT(waited, milliseconds(1500));
    const auto begin = Clock::now();
    EXPECT_EQ(camera.stop(), 0);
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));

    // No producer any more: the loopback node opens but has no format to capture.
    ASSERT_EQ(camera.init(CSI, DEPTH, 0), 0) << camera.lastError();
    EXPECT_EQ(camera.start(), -1);
    EXPECT_NE(camera.lastError().find(std::string("VIDIOC_TRY_FMT on ") + kNode), std::string::npos)
        << camera.lastError();
    EXPECT_EQ(camera.stop(), 0);

    ASSERT_EQ(removeDriver(), 0) << std::strerror(errno);
    EXPECT_EQ(camera.init(CSI, DEPTH, 0), -1);
    EXPECT_NE(camera.lastError().find(std::string("cannot open ") + kNode +
                                      ": No such file or directory"),
              std::string::npos)
        << camera.lastError();
}

}  // namespace
}  // namespace Quorvex

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    std::ofstream(Quorvex::kModelPath) << "Raspberry Pi 4 Model B Rev 1.4\n";
    if (!Quorvex::feeder.start("kernel_phase_feeder", {Quorvex::kNode}, "streaming")) return 1;
    const int result = RUN_ALL_TESTS();
    Quorvex::feeder.end();
    return result;
}
