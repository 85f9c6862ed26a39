// The ROS messages of one camera, filled once with what never changes; each frame only sets
// their stamp and points their data at its buffers (nothing is copied or allocated).
#pragma once

#include <string>
#include <vector>

#include "CameraInfo.h"
#include "Image.h"
#include "PointCloud2.h"
#include "TFMessage.h"
#include "ros/optical_geometry.h"

namespace Quorvex::ros2 {

class DepthMessages {
  public:
    // Frame names of the namespace: <prefix>_link and <prefix>_depth_optical_frame.
    DepthMessages(const std::string &framePrefix, const Intrinsics &intrinsics, int width,
                  int height);
    DepthMessages(const DepthMessages &) = delete;
    DepthMessages &operator=(const DepthMessages &) = delete;

    // Stamps every message and points them at these buffers of width x height pixels: z and
    // amplitude floats, x y z float triples; they must outlive the writes.
    void setFrame(const builtin_interfaces_msg_dds__Time_ &stamp, const float *z,
                  const float *amplitude, const float *points);
    // The transform from the base frame to the optical frame, stamped.
    tf2_msgs_msg_dds__TFMessage_ &staticTransform(const builtin_interfaces_msg_dds__Time_ &stamp);

    sensor_msgs_msg_dds__Image_ depth{};
    sensor_msgs_msg_dds__Image_ amplitude{};
    sensor_msgs_msg_dds__CameraInfo_ info{};
    sensor_msgs_msg_dds__PointCloud2_ cloud{};
    const std::string baseFrame;
    const std::string opticalFrame;

  private:
    std::string encoding = "32FC1";
    std::string distortionModel = "plumb_bob";
    std::vector<double> distortion;
    std::vector<std::string> fieldNames{"x", "y", "z"};
    std::vector<sensor_msgs_msg_dds__PointField_> fields;
    geometry_msgs_msg_dds__TransformStamped_ transform{};
    tf2_msgs_msg_dds__TFMessage_ transforms{};
};

}  // namespace Quorvex::ros2
