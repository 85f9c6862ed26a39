// Radial distances into z and optical-frame points, and which pixels have no depth.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ros/optical_geometry.h"

using namespace Quorvex::ros2;

namespace {

constexpr int kWidth = 5;
constexpr int kHeight = 3;
// The principal point on pixel (2, 1), 2 pixels of focal length: its neighbours' rays lean
// by half a unit.
constexpr Intrinsics kPinhole{2.0, 2.0, 2.0, 1.0};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Pixel {
    int column, row;
    float radial, amplitude;
    bool hasDepth;
};

class OpticalGeometryCase : public ::testing::TestWithParam<Pixel> {};

TEST_P(OpticalGeometryCase, PointLiesOnThePixelsRayAtTheMeasuredDistance) {
    const Pixel pixel = GetParam();
    std::vector<float> radial(kWidth * kHeight, 1.0f), amplitude(kWidth * kHeight, 1000.0f);
    const int at = pixel.row * kWidth + pixel.column;
    radial[at] = pixel.radial;
    amplitude[at] = pixel.amplitude;
    std::vector<float> z(kWidth * kHeight), points(3 * kWidth * kHeight);
    OpticalGeometry(kPinhole, kWidth, kHeight)
        .project(radial.data(), amplitude.data(), z.data(), points.data());
    const float *point = &points[3 * at];
    if (!pixel.hasDepth) {
        EXPECT_TRUE(std::isnan(z[at]) && std::isnan(point[0]) && std::isnan(point[1]) &&
                    std::isnan(point[2]));
        return;
    }
    const double x = (pixel.column - kPinhole.cx) / kPinhole.fx;
    const double y = (pixel.row - kPinhole.cy) / kPinhole.fy;
    EXPECT_FLOAT_EQ(point[2], pixel.radial / std::sqrt(1 + x * x + y * y));
    EXPECT_EQ(z[at], point[2]) << "the image's z is the cloud's";
    EXPECT_FLOAT_EQ(point[0], x * point[2]) << "x grows to the right";
    EXPECT_FLOAT_EQ(point[1], y * point[2]) << "y grows downwards";
    EXPECT_NEAR(std::hypot(point[0], point[1], point[2]), pixel.radial, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, OpticalGeometryCase,
    ::testing::Values(Pixel{2, 1, 2.0f, 500.0f, true},   // on the axis: z is the distance
                      Pixel{0, 0, 3.0f, 500.0f, true},   // a corner: z shorter than the ray
                      Pixel{4, 2, 1.5f, 100.0f, true},   // amplitude at the threshold
                      Pixel{1, 2, 2.0f, 99.9f, false},   // amplitude below it
                      Pixel{3, 0, kNaN, 500.0f, false},  // a filter's NaN
                      Pixel{3, 1, 0.0f, 500.0f, false},  // no distance
                      Pixel{1, 1, -1.0f, 500.0f, false}));

}  // namespace
