// The messages of one camera's topics, after the ROS message definitions.
#include "ros/depth_messages.h"

#include <cstdint>

namespace Quorvex::ros2 {
namespace {

// sensor_msgs/PointField's FLOAT32.
constexpr uint8_t kFloat32 = 7;
// plumb_bob's k1, k2, t1, t2, k3: all zero for the nominal model, which has no distortion.
constexpr size_t kPlumbBobCoefficients = 5;

char *text(std::string &owned) { return owned.data(); }

template <typename Sequence, typename Element>
void pointAt(Sequence &sequence, Element *elements, size_t count) {
    sequence._buffer = elements;
    sequence._length = sequence._maximum = static_cast<uint32_t>(count);
    sequence._release = false;  // the buffers are ours, not Cyclone's to free
}

void bytesAt(dds_sequence_uint8 &sequence, const float *values, size_t count) {
    // Cyclone only reads what it writes; its sequences have no const element type.
    pointAt(sequence, reinterpret_cast<uint8_t *>(const_cast<float *>(values)),
            count * sizeof(float));
}

void fillImage(sensor_msgs_msg_dds__Image_ &image, char *frame, char *encoding, int width,
               int height) {
    image.header.frame_id = frame;
    image.height = static_cast<uint32_t>(height);
    image.width = static_cast<uint32_t>(width);
    image.encoding = encoding;
    image.is_bigendian = 0;  // the host's order: the boards are little-endian
    image.step = static_cast<uint32_t>(width * sizeof(float));
}

}  // namespace

DepthMessages::DepthMessages(const std::string &framePrefix, const Intrinsics &intrinsics,
                             int width, int height)
    : baseFrame(framePrefix + "_link"),
      opticalFrame(framePrefix + "_depth_optical_frame"),
      distortion(kPlumbBobCoefficients, 0.0) {
    char *frame = const_cast<char *>(opticalFrame.c_str());
    fillImage(depth, frame, text(encoding), width, height);
    fillImage(amplitude, frame, text(encoding), width, height);

    info.header.frame_id = frame;
    info.height = static_cast<uint32_t>(height);
    info.width = static_cast<uint32_t>(width);
    info.distortion_model = text(distortionModel);
    pointAt(info.d, distortion.data(), distortion.size());
    const double k[9] = {intrinsics.fx, 0, intrinsics.cx, 0, intrinsics.fy, intrinsics.cy, 0, 0, 1};
    const double p[12] = {
        intrinsics.fx, 0, intrinsics.cx, 0, 0, intrinsics.fy, intrinsics.cy, 0, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i) info.k[i] = k[i];
    for (int i = 0; i < 9; ++i) info.r[i] = i % 4 == 0 ? 1.0 : 0.0;
    for (int i = 0; i < 12; ++i) info.p[i] = p[i];

    for (size_t i = 0; i < fieldNames.size(); ++i) {
        fields.push_back(
            {text(fieldNames[i]), static_cast<uint32_t>(i * sizeof(float)), kFloat32, 1});
    }
    cloud.header.frame_id = frame;
    cloud.height = static_cast<uint32_t>(height);
    cloud.width = static_cast<uint32_t>(width);
    pointAt(cloud.fields, fields.data(), fields.size());
    cloud.is_bigendian = false;
    cloud.point_step = static_cast<uint32_t>(3 * sizeof(float));
    cloud.row_step = cloud.point_step * cloud.width;
    cloud.is_dense = false;  // pixels without depth are NaN points

    transform.header.frame_id = const_cast<char *>(baseFrame.c_str());
    transform.child_frame_id = frame;
    // REP 103's optical frame (x right, y down, z forward) in a body frame (x forward, y left,
    // z up).
    transform.transform.rotation = {-0.5, 0.5, -0.5, 0.5};
    pointAt(transforms.transforms, &transform, 1);
}

void DepthMessages::setFrame(const builtin_interfaces_msg_dds__Time_ &stamp, const float *z,
                             const float *amplitudes, const float *points) {
    const size_t pixels = static_cast<size_t>(depth.width) * depth.height;
    depth.header.stamp = amplitude.header.stamp = info.header.stamp = cloud.header.stamp = stamp;
    bytesAt(depth.data, z, pixels);
    bytesAt(amplitude.data, amplitudes, pixels);
    bytesAt(cloud.data, points, 3 * pixels);
}

tf2_msgs_msg_dds__TFMessage_ &DepthMessages::staticTransform(
    const builtin_interfaces_msg_dds__Time_ &stamp) {
    transform.header.stamp = stamp;
    return transforms;
}

}  // namespace Quorvex::ros2
