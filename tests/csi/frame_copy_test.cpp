// The per-board copy routines, byte for byte, on buffers whose bytes name their own offset.
#include "camera/csi/frame_copy.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/board_model.h"
#include "base/unique_fd.h"
#include "camera/depth/depth_parameters.h"
#include "camera/lent_group.h"
#include "camera/tof_sensor.h"

namespace Quorvex {
namespace {

// A mapped buffer of length bytes whose 16-bit word at byte offset a holds a / 2.
MappedBuffer numberedBuffer(size_t length) {
    UniqueFd file(memfd_create("frame-copy-test", 0));
    // A fresh memfd is empty, and touching mapped pages past the end of a file raises SIGBUS, so
    // the file gets its length before it is mapped.
    EXPECT_EQ(ftruncate(file.get(), static_cast<off_t>(length)), 0);
    MappedBuffer buffer = MappedBuffer::map(file.get(), length, 0);
    auto *words = reinterpret_cast<uint16_t *>(buffer.data());
    // With 4096-byte pages the longest buffer here is 94208 bytes, so the numbers stop at 47103:
    // no wrap-around, and no copied word can look like the 0xFFFF fill in copyOut.
    for (size_t w = 0; w < length / 2; ++w) words[w] = static_cast<uint16_t>(w);
    return buffer;
}

// Runs one copy routine on a numbered buffer and returns the whole group as 16-bit words. The
// offset counts bytes, both as the place to start writing and as the advanced position handed
// back, so byte offset PHASE_BYTES is word PHASE_BYTES / 2 of the result.
std::vector<uint16_t> copyOut(FrameCopyFn copy, size_t length, size_t &offset) {
    // Only slot 5 is filled, so a routine that ignores buffer.index cannot produce the expected
    // numbers.
    MappedBuffer buffers[CSI_BUFFER_COUNT];
    buffers[5] = numberedBuffer(length);
    v4l2_buffer buffer{};
    buffer.index = 5;
    buffer.length = static_cast<uint32_t>(length);
    std::vector<uint16_t> out(kGroupBytes / 2, 0xFFFF);
    copy(buffer, reinterpret_cast<uint8_t *>(out.data()), offset, buffers);
    return out;
}

TEST(FrameCopy, PaddedLinesDropTheLast32BytesOfEach512) {
    size_t offset = 0;
    const std::vector<uint16_t> out = copyOut(copyPaddedLines, 512 * 180, offset);
    EXPECT_EQ(offset, PHASE_BYTES);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[239], 239);
    EXPECT_EQ(out[240], 256);  // second line starts at source byte 512
    // Each line keeps 240 of its 256 words, so words 240 to 255 are skipped. The last line starts
    // at source word 179 * 256 and lands at output word 179 * 240.
    EXPECT_EQ(out[179 * 240 + 239], 179 * 256 + 239);
    EXPECT_EQ(out[PHASE_BYTES / 2], 0xFFFF);
}

TEST(FrameCopy, XavierGroupsMakeTwoLinesOf480Pixels) {
    size_t offset = 0;
    const std::vector<uint16_t> out = copyOut(copyXavierGroups, 960 * 90, offset);
    EXPECT_EQ(offset, PHASE_BYTES);
    for (int pair : {0, 89}) {
        // A group is 480 pixels both in the source and in the output, so one number serves as
        // output index and expected value; for pair 89 it is 42720.
        const int first = pair * 480;  // pixel number of the group's first source pixel
        const uint16_t *even = &out[pair * 480];
        const uint16_t *odd = even + 240;
        EXPECT_EQ(even[0], first);
        EXPECT_EQ(even[223], first + 223);
        // The even line jumps from source pixel 223 to 448, because pixel 224 opens the odd line.
        // Both lines end on source pixel 463.
        EXPECT_EQ(even[224], first + 448);
        EXPECT_EQ(even[239], first + 463);
        EXPECT_EQ(odd[0], first + 224);
        EXPECT_EQ(odd[239], first + 463);
    }
    EXPECT_EQ(out[PHASE_BYTES / 2], 0xFFFF);
}

TEST(FrameCopy, WholeBufferAtTheWriteOffset) {
    size_t offset = PHASE_BYTES;
    const std::vector<uint16_t> out = copyOut(copyWholeBuffer, PHASE_BYTES, offset);
    EXPECT_EQ(offset, 2 * PHASE_BYTES);
    // The first phase slot keeps its fill, which shows that writing began at the offset and not at
    // the start of the group.
    EXPECT_EQ(out[PHASE_BYTES / 2 - 1], 0xFFFF);
    EXPECT_EQ(out[PHASE_BYTES / 2], 0);
    EXPECT_EQ(out[PHASE_BYTES - 1], PHASE_BYTES / 2 - 1);
}

struct LongBufferCase {
    const char *name;
    FrameCopyFn copy;
    size_t frameBytes;
};

class FrameCopyLongBuffer : public testing::TestWithParam<LongBufferCase> {};

// Drivers may round buffers up (v4l2loopback to whole pages): one frame is copied, not the rest.
TEST_P(FrameCopyLongBuffer, CopiesOneFrameOnly) {
    const LongBufferCase &c = GetParam();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t offset = 0;
    // Adding a page after the division makes the buffer longer than the frame even when the frame
    // fills whole pages. With 4096-byte pages, 92160 bytes become 94208 and 86400 become 90112.
    const std::vector<uint16_t> out = copyOut(c.copy, (c.frameBytes / page + 1) * page, offset);
    EXPECT_EQ(offset, PHASE_BYTES);
    EXPECT_EQ(out[PHASE_BYTES / 2], 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FrameCopyLongBuffer,
                         testing::Values(LongBufferCase{"PaddedLines", copyPaddedLines, 512 * 180},
                                         LongBufferCase{"XavierGroups", copyXavierGroups, 960 * 90},
                                         LongBufferCase{"Whole", copyWholeBuffer, PHASE_BYTES}),
                         [](const testing::TestParamInfo<LongBufferCase> &info) {
                             return info.param.name;
                         });

struct InPlaceCase {
    const char *name;
    BoardModel board;
    uint8_t bitShift;
};

class DepthInPlace : public testing::TestWithParam<InPlaceCase> {};

// Depth computed where the capture buffers hold the frames is bit for bit the reference depth
// of the group the board's copy routine makes of them, on random samples of every value.
TEST_P(DepthInPlace, EqualsTheReferenceOfTheCopiedGroup) {
    const InPlaceCase &c = GetParam();
    const FrameLayout layout = frameLayoutFor(c.board);
    // Rounds up to whole output units, then converts them to source bytes: 480 output bytes per
    // 512 source bytes would give 180 units and 92160 bytes.
    const size_t length = (PHASE_BYTES + layout.outputUnit - 1) / layout.outputUnit *
                          layout.sourceUnit;
    MappedBuffer buffers[CSI_BUFFER_COUNT];
    std::vector<uint8_t> group(kGroupBytes);
    size_t offset = 0;
    std::mt19937 random(7);
    // The group only points at the runs in layout and at the mapped buffers, so both must outlive
    // it.
    LentGroup lent{{}, &layout.runs};
    for (uint32_t k = 0; k < PHASE_COUNT; ++k) {
        buffers[k] = numberedBuffer(length);
        auto *words = reinterpret_cast<uint16_t *>(buffers[k].data());
        // The cast keeps the low 16 bits of each random number, and the fixed seed repeats the
        // same samples on every run.
        for (size_t w = 0; w < length / 2; ++w) words[w] = static_cast<uint16_t>(random());
        v4l2_buffer buffer{};
        buffer.index = k;
        buffer.length = static_cast<uint32_t>(length);
        // The offset carries over from one call to the next, which packs the phases one after
        // another in the group.
        layout.copyFrame(buffer, group.data(), offset, buffers);
        lent.frame[k] = buffers[k].data();
    }
    for (const float frequency : {37500000.0f, 75000000.0f}) {
        const DepthParams params{c.bitShift, frequency, kLightSpeed, kPi};
        std::vector<float> depth(kFramePixels), amplitude(kFramePixels);
        std::vector<float> expectedDepth(kFramePixels), expectedAmplitude(kFramePixels);
        computeDepth(lent, depth.data(), amplitude.data(), params);
        computeDepthReference(group.data(), expectedDepth.data(), expectedAmplitude.data(),
                              kFramePixels, params);
        // Comparing bytes is stricter than comparing floats: it tells 0.0 from -0.0 and accepts a
        // NaN only with the same bits.
        EXPECT_EQ(std::memcmp(depth.data(), expectedDepth.data(), depth.size() * 4), 0);
        EXPECT_EQ(std::memcmp(amplitude.data(), expectedAmplitude.data(), depth.size() * 4), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DepthInPlace,
                         testing::Values(InPlaceCase{"PaddedLines", BOARD_JETSON_NANO, 0},
                                         InPlaceCase{"XavierGroups", BOARD_JETSON_XAVIER_NX, 4},
                                         InPlaceCase{"Whole", BOARD_OTHER, 0}),
                         [](const testing::TestParamInfo<InPlaceCase> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace Quorvex
