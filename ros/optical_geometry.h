// From the camera's radial distances to what ROS expects: z along the optical axis (REP 118)
// and points in the optical frame (x right, y down, z forward).
#pragma once

#include <vector>

namespace Quorvex::ros2 {

// A pinhole camera: focal lengths and principal point in pixels.
struct Intrinsics {
    double fx;
    double fy;
    double cx;
    double cy;
};

// Below this amplitude a pixel carries too little signal for a trustworthy depth.
constexpr float kMinAmplitude = 100.0f;

// The arithmetic of the package's point_cloud() (in double, in its order), so that the two
// give the same floats for the same frame.
class OpticalGeometry {
  public:
    OpticalGeometry(Intrinsics intrinsics, int width, int height);
    const Intrinsics &intrinsics() const { return pinhole; }
    // z per pixel and x, y, z per pixel (3 floats each); NaN wherever the pixel has no
    // depth: amplitude below kMinAmplitude, a distance not above 0, or NaN.
    void project(const float *radial, const float *amplitude, float *z, float *points) const;

  private:
    Intrinsics pinhole;
    // Per pixel: the length of its ray to z = 1, and that ray's x and y there.
    std::vector<double> rayLength;
    std::vector<double> rayX;
    std::vector<double> rayY;
};

}  // namespace Quorvex::ros2
