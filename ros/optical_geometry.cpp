// Radial distances turned into z and optical-frame points.
#include "ros/optical_geometry.h"

#include <cmath>
#include <limits>

namespace Quorvex::ros2 {

// Computes each pixel's ray once, leaving one division and two multiplications per pixel for
// project().
OpticalGeometry::OpticalGeometry(Intrinsics intrinsics, int width, int height)
    : pinhole(intrinsics) {
    const size_t pixels = static_cast<size_t>(width) * height;
    rayLength.resize(pixels);
    rayX.resize(pixels);
    rayY.resize(pixels);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const size_t pixel = static_cast<size_t>(row) * width + column;
            // With fx 200 and cx 120, column 220 gives x = 0.5: the ray moves half a unit sideways
            // for each unit of depth.
            const double x = (column - pinhole.cx) / pinhole.fx;
            const double y = (row - pinhole.cy) / pinhole.fy;
            rayX[pixel] = x;
            rayY[pixel] = y;
            rayLength[pixel] = std::sqrt(1.0 + x * x + y * y);
        }
    }
}

// Reads one radial and one amplitude value per pixel, row by row, and needs room for as many z
// values and three times as many point floats.
void OpticalGeometry::project(const float *radial, const float *amplitude, float *z,
                              float *points) const {
    constexpr float kNoDepth = std::numeric_limits<float>::quiet_NaN();
    for (size_t pixel = 0; pixel < rayLength.size(); ++pixel) {
        float *point = points + 3 * pixel;
        // Written so that NaN distances fail the test too.
        if (!(radial[pixel] > 0.0f && amplitude[pixel] >= kMinAmplitude)) {
            z[pixel] = point[0] = point[1] = point[2] = kNoDepth;
            continue;
        }
        // A ray with x = 2 and y = 2 has length 3, so a radial distance of 3 gives depth 1 and the
        // point (2, 2, 1).
        const double depth = radial[pixel] / rayLength[pixel];
        z[pixel] = point[2] = static_cast<float>(depth);
        point[0] = static_cast<float>(rayX[pixel] * depth);
        point[1] = static_cast<float>(rayY[pixel] * depth);
    }
}

}  // namespace Quorvex::ros2
