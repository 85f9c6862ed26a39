// Frame buffers: which buffers each data object holds and how it describes them.
#include <gtest/gtest.h>

#include <memory>

#include "camera/frame_data.h"

using namespace Quorvex;

namespace {

// Each table row pairs a factory with a buffer type and the format expected for it. The
// parameterized test builds a new object per row and checks that getData and getFormat agree on
// whether that buffer exists. A separate test takes both DepthData buffers at once and checks
// their spacing and their last elements.
struct FormatCase {
    const char *name;
    std::function<std::unique_ptr<AbstractData>()> make;
    int32_t type;
    FrameFormat expected;  // type -1: the object holds no such buffer
};

class FrameDataFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FrameDataFormats, ReportsBufferAndFormat) {
    const FormatCase &c = GetParam();
    auto data = c.make();
    // No row expects -7, so a field that getFormat leaves unwritten shows up in either branch.
    FrameFormat out{-7, -7, -7};
    // Rows with a negative expected type take the refusal path; their zero width and height are
    // never compared.
    if (c.expected.type < 0) {
        EXPECT_EQ(data->getData(c.type), nullptr);
        EXPECT_EQ(data->getFormat(c.type, &out), -1);
        EXPECT_EQ(out.width, -7) << "a refused getFormat must leave out alone";
        return;
    }
    EXPECT_NE(data->getData(c.type), nullptr);
    ASSERT_EQ(data->getFormat(c.type, &out), 0);
    EXPECT_EQ(out.width, c.expected.width);
    EXPECT_EQ(out.height, c.expected.height);
    EXPECT_EQ(out.type, c.expected.type);
}

auto raw = [] { return std::make_unique<RawData>(240, 180); };
auto depth = [] { return std::make_unique<DepthData>(240, 180); };
auto cache = [] { return std::make_unique<CacheData>(240, 180); };

// Widths count elements per row, not pixels: for 240 pixels raw expects 4 * 240 = 960 and cache 8
// * 240 = 1920. Row names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    All, FrameDataFormats,
    ::testing::Values(FormatCase{"raw", raw, RAW_FRAME, {960, 180, RAW_FRAME}},
                      FormatCase{"raw_depth", raw, DEPTH_FRAME, {0, 0, -1}},
                      FormatCase{"raw_7", raw, 7, {0, 0, -1}},
                      FormatCase{"depth", depth, DEPTH_FRAME, {240, 180, DEPTH_FRAME}},
                      FormatCase{"amplitude", depth, AMPLITUDE_FRAME, {240, 180, AMPLITUDE_FRAME}},
                      FormatCase{"depth_raw", depth, RAW_FRAME, {0, 0, -1}},
                      FormatCase{"depth_cache", depth, CACHE_FRAME, {0, 0, -1}},
                      FormatCase{"cache", cache, CACHE_FRAME, {1920, 180, CACHE_FRAME}},
                      FormatCase{"cache_negative", cache, -1, {0, 0, -1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FrameData, DepthAndAmplitudeAreSeparateBuffersOfFullSize) {
    DepthData data(240, 180);
    auto *d = static_cast<float *>(data.getData(DEPTH_FRAME));
    auto *a = static_cast<float *>(data.getData(AMPLITUDE_FRAME));
    // The difference counts floats, so at least 43200 in either direction means the buffers cannot
    // overlap.
    EXPECT_GE(std::abs(d - a), 240 * 180);
    d[240 * 180 - 1] = 1.0f;  // the last element of each is writable (checked under ASan)
    a[240 * 180 - 1] = 1.0f;
}

}  // namespace
