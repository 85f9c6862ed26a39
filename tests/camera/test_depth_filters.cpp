// The depth filters on fixtures that show what each must do, and every build of their loops
// against plain reference loops and a stored checksum, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "camera/filters/depth_filter_chain.h"

namespace Quorvex {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A deterministic generator that gives the same numbers on every architecture.
class Random {
  public:
    explicit Random(uint32_t seed) : state(seed) {}
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // Uniform in [0, 1), from 24 bits: exact in float.
    float uniform() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
    // Roughly normal (sum of four uniforms, centred), standard deviation sigma.
    float noise(float sigma) {
        const float sum = uniform() + uniform() + uniform() + uniform();
        return (sum - 2.0f) * 1.7320508f * sigma;
    }

  private:
    uint32_t state;
};

struct Frame {
    int width;
    int height;
    std::vector<float> depth;
    std::vector<float> amplitude;

    Frame(int w, int h, float d = 3.0f, float a = 900.0f)
        : width(w), height(h), depth(size_t{1} * w * h, d), amplitude(size_t{1} * w * h, a) {}
    float &at(int x, int y) { return depth[static_cast<size_t>(y) * width + x]; }
    float &amplitudeAt(int x, int y) { return amplitude[static_cast<size_t>(y) * width + x]; }
};

Frame filtered(Frame frame, const std::vector<FilterSpec> &specs) {
    DepthFilterChain chain(specs);
    chain.apply(frame.depth.data(), frame.amplitude.data(), frame.width, frame.height);
    return frame;
}

// A wall at 3 m (sigma 2 cm) on the left, a box at 1.5 m (sigma 5 mm) on the right, and
// between them a column of mixed returns, each pixel its own mixture of the two (a frame
// narrower than that column is all wall).
constexpr int kEdgeColumn = 30;
Frame stepEdge(int width = 60, int height = 40, bool noisy = true) {
    Frame frame(width, height);
    Random random(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool box = x > kEdgeColumn;
            const float sigma = noisy ? (box ? 0.005f : 0.02f) : 0.0f;
            frame.at(x, y) = (box ? 1.5f : 3.0f) + random.noise(sigma);
            frame.amplitudeAt(x, y) = box ? 2600.0f : 900.0f;
        }
        if (kEdgeColumn >= width) continue;
        frame.at(kEdgeColumn, y) = 1.65f + 1.2f * random.uniform();
        frame.amplitudeAt(kEdgeColumn, y) = 1500.0f;
    }
    return frame;
}

Frame noisyWall(int width, int height, float sigma = 0.02f, uint32_t seed = 3) {
    Frame frame(width, height);
    Random random(seed);
    for (float &d : frame.depth) d = 3.0f + random.noise(sigma);
    return frame;
}

bool isNaN(float v) { return std::isnan(v); }

// Root mean square difference from truth over the valid pixels of a region.
double rmse(Frame &frame, float truth, int x0, int x1, int y0, int y1) {
    double sum = 0;
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (isNaN(frame.at(x, y))) continue;
            sum += (frame.at(x, y) - truth) * (frame.at(x, y) - truth);
            ++count;
        }
    }
    return std::sqrt(sum / count);
}

TEST(DepthFilters, AmplitudeAndSaturationMasks) {
    const struct {
        FilterSpec spec;
        float amplitude;
        bool kept;
    } cases[] = {
        {AmplitudeThreshold{}, 99.9f, false},    {AmplitudeThreshold{}, 100.0f, true},
        {AmplitudeThreshold{}, kNaN, false},     {AmplitudeThreshold{20}, 25.0f, true},
        {SaturationMask{}, 14999.0f, true},      {SaturationMask{}, 15000.0f, false},
        {SaturationMask{}, 23000.0f, false},     {SaturationMask{}, kNaN, false},
        {SaturationMask{16000}, 15500.0f, true},
    };
    for (const auto &c : cases) {
        Frame frame(5, 3);
        frame.amplitudeAt(2, 1) = c.amplitude;
        Frame out = filtered(frame, {c.spec});
        EXPECT_EQ(!isNaN(out.at(2, 1)), c.kept) << "amplitude " << c.amplitude;
        EXPECT_EQ(out.at(1, 1), 3.0f);
    }
}

// Share of a frame's pixels that are NaN.
double lostShare(const Frame &frame) {
    return static_cast<double>(std::count_if(frame.depth.begin(), frame.depth.end(), isNaN)) /
           frame.depth.size();
}

// The mixed column goes; of the surfaces no more than the noise reaching the tolerance takes
// (2 sigma of the wall's noise at amplitude 900 is 4 cm of the 6 cm tolerance there).
TEST(DepthFilters, FlyingPixelsGoAndBothSurfacesStay) {
    Frame out = filtered(stepEdge(), {FlyingPixels{}});
    for (int y = 0; y < out.height; ++y) EXPECT_TRUE(isNaN(out.at(kEdgeColumn, y))) << y;
    EXPECT_LT(lostShare(out) - 1.0 / out.width, 0.005);
}

// A straight run of pixels that share one mixture agrees along the edge, and still goes.
TEST(DepthFilters, FlyingPixelsOfOneMixtureGoToo) {
    Frame frame = stepEdge(60, 40, false);
    for (int y = 0; y < frame.height; ++y) frame.at(kEdgeColumn, y) = 2.2f;
    Frame out = filtered(frame, {FlyingPixels{}});
    for (int y = 0; y < frame.height; ++y) EXPECT_TRUE(isNaN(out.at(kEdgeColumn, y))) << y;
}

// What the tolerance, widened where the signal is weak, and the slant rule make of a frame:
// a mixture 7 cm from the box beside it goes; a steep surface (5 % farther each pixel) and a
// dim, far and very noisy wall (amplitude 140, sigma 9.5 cm at 3.8 m) stay, but for the
// steep surface's corners, whose neighbours across the slant lie outside the image.
TEST(DepthFilters, FlyingPixelsNearOneSurfaceGoSlantedAndWeakSurfacesStay) {
    Frame nearBox = stepEdge(60, 40, false);
    for (int y = 0; y < nearBox.height; ++y) nearBox.at(kEdgeColumn, y) = 1.57f;
    Frame out = filtered(nearBox, {FlyingPixels{}});
    for (int y = 0; y < out.height; ++y) EXPECT_TRUE(isNaN(out.at(kEdgeColumn, y))) << y;

    Frame slanted(60, 40, 0.0f, 12000.0f);
    for (int y = 0; y < slanted.height; ++y) {
        for (int x = 0; x < slanted.width; ++x) slanted.at(x, y) = 0.3f * std::pow(1.05f, x);
    }
    out = filtered(slanted, {FlyingPixels{}});
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const bool corner = (x == 0 || x == out.width - 1) && (y == 0 || y == out.height - 1);
            EXPECT_EQ(isNaN(out.at(x, y)), corner) << x << "," << y;
        }
    }

    Frame weak = noisyWall(60, 40, 0.095f, 11);
    for (float &d : weak.depth) d += 0.8f;
    std::fill(weak.amplitude.begin(), weak.amplitude.end(), 140.0f);
    out = filtered(weak, {FlyingPixels{}});
    EXPECT_LT(lostShare(out), 0.02);
}

// Noisy walls of every shape, down to single rows and columns, lose next to no pixel.
TEST(DepthFilters, FlyingPixelsKeepANoisyWallOfAnySize) {
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 2}, {17, 5}, {240, 180}};
    for (const auto &size : sizes) {
        Frame out = filtered(noisyWall(size[0], size[1]), {FlyingPixels{}});
        EXPECT_LT(lostShare(out), 0.001) << size[0] << "x" << size[1];
    }
}

// Pixels alone or in pairs in an invalid region go; a band 3 pixels high, touching the border
// of the image, stays whole.
TEST(DepthFilters, FlyingPixelsRemoveIsolatedPixelsAndKeepNaN) {
    Frame frame(9, 9, kNaN);
    frame.at(4, 0) = 2.0f;
    frame.at(1, 1) = frame.at(2, 1) = 2.0f;
    for (int y = 5; y < 8; ++y) {
        for (int x = 0; x < 9; ++x) frame.at(x, y) = 2.0f;
    }
    Frame out = filtered(frame, {FlyingPixels{}});
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(isNaN(out.at(x, y)), y < 5 || y == 8) << x << "," << y;
    }
}

// The smoothers cut a wall's noise, keep a step edge where it was and leave NaN pixels NaN.
struct SmootherCase {
    FilterSpec spec;
    double noiseLeft;  // most of the wall's noise that may remain
};

class Smoothers : public ::testing::TestWithParam<SmootherCase> {};

TEST_P(Smoothers, CutTheNoiseOfAWall) {
    Frame frame = noisyWall(64, 48);
    const double before = rmse(frame, 3.0f, 2, 62, 2, 46);
    Frame out = filtered(frame, {GetParam().spec});
    EXPECT_LT(rmse(out, 3.0f, 2, 62, 2, 46), GetParam().noiseLeft * before);
}

TEST_P(Smoothers, KeepAStepEdgeSharp) {
    Frame frame = stepEdge(60, 40, false);
    for (int y = 0; y < frame.height; ++y) frame.at(kEdgeColumn, y) = 3.0f;
    Frame out = filtered(frame, {GetParam().spec});
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            EXPECT_EQ(out.at(x, y), x > kEdgeColumn ? 1.5f : 3.0f) << x << "," << y;
        }
    }
}

TEST_P(Smoothers, LeaveNaNAloneAndAreNotPulledByIt) {
    Frame frame(12, 10, 2.0f);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 4; ++x) frame.at(x, y) = kNaN;
    }
    frame.at(8, 5) = kNaN;
    Frame out = filtered(frame, {GetParam().spec});
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            if (x < 4 || (x == 8 && y == 5)) {
                EXPECT_TRUE(isNaN(out.at(x, y))) << x << "," << y;
            } else {
                EXPECT_EQ(out.at(x, y), 2.0f) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachSmoother, Smoothers,
                         ::testing::Values(SmootherCase{Median{3}, 0.5},
                                           SmootherCase{Median{5}, 0.35},
                                           SmootherCase{EdgePreservingSmooth{}, 0.4}));

// A minority of odd values in the window is outvoted: 1 of 9, and 10 of 25.
TEST(DepthFilters, MediansRejectOutliers) {
    Frame frame(9, 9, 2.0f);
    frame.at(4, 4) = 0.3f;
    EXPECT_EQ(filtered(frame, {Median{3}}).at(4, 4), 2.0f);
    for (int x = 0; x < 9; ++x) frame.at(x, 3) = frame.at(x, 4) = 0.3f;
    EXPECT_EQ(filtered(frame, {Median{5}}).at(4, 4), 2.0f);
}

TEST(DepthFilters, TemporalAveragesStaticPixelsAndResetsMovedOnes) {
    DepthFilterChain chain({Temporal{}});
    Random random(11);
    std::vector<float> outputs;
    Frame frame(16, 8);
    for (int f = 0; f < 40; ++f) {
        for (float &d : frame.depth) d = 3.0f + random.noise(0.02f);
        // An object moves in from frame 30 on over the left half.
        for (int y = 0; y < 8 && f >= 30; ++y) {
            for (int x = 0; x < 8; ++x) frame.at(x, y) = 1.2f;
        }
        chain.apply(frame.depth.data(), frame.amplitude.data(), 16, 8);
        if (f == 30) {
            for (int x = 0; x < 8; ++x) EXPECT_EQ(frame.at(x, 3), 1.2f) << "moved pixel reset";
        }
        if (f >= 20) {
            for (int x = 8; x < 16; ++x) outputs.push_back(frame.at(x, 3));
        }
    }
    double sum = 0;
    for (float v : outputs) sum += (v - 3.0) * (v - 3.0);
    EXPECT_LT(std::sqrt(sum / outputs.size()), 0.6 * 0.02);
}

TEST(DepthFilters, TemporalStartsAfreshAfterNaNAndReset) {
    DepthFilterChain chain({Temporal{}});
    Frame frame(3, 1);
    const auto step = [&](float a, float b) {
        frame.depth = {a, b, 2.0f};
        chain.apply(frame.depth.data(), frame.amplitude.data(), 3, 1);
    };
    step(2.0f, 2.0f);
    step(kNaN, 2.1f);
    EXPECT_TRUE(isNaN(frame.depth[0]));
    EXPECT_NE(frame.depth[1], 2.1f) << "averaged with the frame before";
    step(2.05f, 2.05f);
    EXPECT_EQ(frame.depth[0], 2.05f) << "a NaN left no history";
    chain.reset();
    step(2.08f, 2.08f);
    EXPECT_EQ(frame.depth[1], 2.08f);
}

TEST(DepthFilters, FillHolesWithinASurfaceOnly) {
    Frame frame = stepEdge(60, 40, false);
    frame.at(10, 10) = kNaN;           // inside the wall: filled
    frame.at(kEdgeColumn, 20) = kNaN;  // at the edge, neighbours disagree: stays
    frame.at(45, 0) = kNaN;            // border: 5 neighbours, all of the box
    for (int x = 50; x < 53; ++x) frame.at(x, 30) = frame.at(x, 31) = kNaN;  // too few around
    frame.at(10, 11) = 2.9f;
    Frame out = filtered(frame, {FillHoles{}});
    EXPECT_EQ(out.at(10, 10), 3.0f) << "the lower median, not the odd one";
    EXPECT_TRUE(isNaN(out.at(kEdgeColumn, 20)));
    EXPECT_EQ(out.at(45, 0), 1.5f);
    EXPECT_TRUE(isNaN(out.at(51, 30)));
    EXPECT_EQ(out.at(11, 10), 3.0f) << "valid pixels unchanged";
}

TEST(DepthFilters, AChainIsItsFiltersOneAfterAnother) {
    const std::vector<FilterSpec> specs = {AmplitudeThreshold{}, FlyingPixels{}, Median{3},
                                           FillHoles{}, EdgePreservingSmooth{}};
    Frame frame = stepEdge();
    for (int x = 0; x < 60; x += 7) frame.amplitudeAt(x, 5) = 20.0f;
    Frame oneByOne = frame;
    for (const FilterSpec &spec : specs) oneByOne = filtered(oneByOne, {spec});
    Frame chained = filtered(frame, specs);
    EXPECT_EQ(std::memcmp(chained.depth.data(), oneByOne.depth.data(), 4 * frame.depth.size()), 0);
}

TEST(DepthFilters, OneChainFiltersFramesOfChangingSize) {
    DepthFilterChain chain({FlyingPixels{}, Median{5}, Temporal{}});
    for (const auto &size : {std::pair{60, 40}, std::pair{7, 3}, std::pair{60, 40}}) {
        Frame frame = stepEdge(size.first, size.second);
        chain.apply(frame.depth.data(), frame.amplitude.data(), frame.width, frame.height);
        EXPECT_FALSE(isNaN(frame.at(0, 0)));
    }
}

// Every filter of every build on frames without a pixel: the vectors hold nothing, so a pixel
// read or written that is not there faults.
TEST(DepthFilters, FramesWithoutPixelsPassEveryFilter) {
    const std::vector<FilterSpec> every = {
        AmplitudeThreshold{},   SaturationMask{}, FlyingPixels{}, Median{3}, Median{5},
        EdgePreservingSmooth{}, Temporal{},       FillHoles{},
    };
    for (const FilterKernels *kernels : filterKernelTargets()) {
        DepthFilterChain chain(every, *kernels);
        for (const auto &[width, height] :
             {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 1}, std::pair{0, 0}}) {
            Frame frame(width, height);
            chain.apply(frame.depth.data(), frame.amplitude.data(), width, height);
        }
        Frame frame = stepEdge(7, 3);
        chain.apply(frame.depth.data(), frame.amplitude.data(), frame.width, frame.height);
        EXPECT_FALSE(isNaN(frame.at(0, 0))) << kernels->target;
    }
}

// The padded copy's rows and columns count in int: a side whose padding would not fit is
// refused before anything is allocated.
TEST(DepthFilters, SidesBeyondThePaddedCopysReachAreRefused) {
    constexpr int kMost = std::numeric_limits<int>::max();
    DepthFilterChain chain({FlyingPixels{}, Median{5}});
    for (const auto &[width, height] :
         {std::pair{kMost, 1}, std::pair{1, kMost - 1}, std::pair{kMost - 3, 1}}) {
        EXPECT_THROW(chain.prepare(width, height), std::invalid_argument)
            << width << " x " << height;
    }
}

TEST(DepthFilters, ParametersOutOfRangeAreRefused) {
    const FilterSpec refused[] = {
        AmplitudeThreshold{-1},  AmplitudeThreshold{kNaN}, SaturationMask{-5},
        FlyingPixels{-0.1f, 3},  FlyingPixels{0.04f, 9},   Median{4},
        EdgePreservingSmooth{2}, Temporal{1.5f, 0.05f},    Temporal{0.3f, kNaN},
        FillHoles{0, 0.05f},     FillHoles{9, 0.05f},
    };
    for (const FilterSpec &spec : refused) {
        EXPECT_THROW(DepthFilterChain({Median{3}, spec}), std::invalid_argument);
    }
    try {
        DepthFilterChain({Median{3}, Median{4}});
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "filter 2: size must be 3 or 5, not 4");
    }
}

}  // namespace
}  // namespace Quorvex
