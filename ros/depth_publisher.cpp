// The publisher thread and the DDS entities of one camera's topics.
#include "ros/depth_publisher.h"

#include <pthread.h>

#include <chrono>

#include "CameraInfo.h"
#include "Image.h"
#include "PointCloud2.h"
#include "TFMessage.h"
#include "base/camera_messages.h"
#include "base/geometry.h"
#include "ros/ros_time.h"

namespace Quorvex::ros2 {
namespace {

// How long the thread waits for a frame before it looks whether it should end.
constexpr auto kTakeSlice = std::chrono::milliseconds(100);
// A reliable write waits at most this long for a slow reader before it gives the sample up:
// within the publisher's stop time, and never the capture thread's concern.
constexpr dds_duration_t kMaxBlocking = DDS_MSECS(100);

void say(MessageLevel level, const std::string &text) {
    cameraMessages().emit(level, "ros2", stderr, "ROS 2 publisher: " + text);
}

// "robot/front" -> frames robot_front_link, ...: tf2 frame names take no slashes.
std::string framePrefix(const std::string &rosNamespace) {
    // Leading slashes are dropped, so "/robot/front" and "robot/front" both give robot_front. The
    // namespace needs at least one other character: without one the search returns npos and substr
    // throws std::out_of_range.
    std::string prefix = rosNamespace.substr(rosNamespace.find_first_not_of('/'));
    for (char &c : prefix) {
        if (c == '/') c = '_';
    }
    return prefix;
}

// ROS 2's DDS name of a topic of the namespace.
std::string ddsTopic(const std::string &rosNamespace, const char *topic) {
    // Unlike in the frame names, inner slashes stay: "/robot/front" with "points" becomes
    // rt/robot/front/points.
    return "rt/" + rosNamespace.substr(rosNamespace.find_first_not_of('/')) + "/" + topic;
}

// Throws std::runtime_error when either step fails. The topic and its writer get the same QoS, and
// a topic whose writer could not be made stays with the participant until that is deleted.
DdsEntity writer(dds_entity_t participant, const dds_topic_descriptor_t &type,
                 const std::string &topicName, const DdsQos &qos) {
    // The topic belongs to the participant, which deletes it.
    const dds_entity_t topic =
        created(dds_create_topic(participant, &type, topicName.c_str(), qos.get(), nullptr),
                "creating the topic " + topicName);
    return DdsEntity(dds_create_writer(participant, topic, qos.get(), nullptr),
                     "creating the writer of " + topicName);
}

// The caller's flag is never cleared here, so after the first failure later ones stay silent, on
// whichever topic they occur and even if writes succeeded in between.
void checkWrite(dds_return_t result, const char *what, bool &said) {
    if (result == DDS_RETCODE_OK || said) return;
    said = true;
    say(MessageLevel::Warning, std::string("writing ") + what +
                                   " failed: " + dds_strretcode(result) +
                                   " (a reader that takes nothing holds reliable writes up; "
                                   "said once)");
}

}  // namespace

DepthPublisher::DepthPublisher(const PublisherOptions &options)
    : name(options.rosNamespace),
      geometry(options.intrinsics, kFrameWidth, kFrameHeight),
      messages(framePrefix(options.rosNamespace), options.intrinsics, kFrameWidth, kFrameHeight),
      participant(dds_create_participant(options.domain, nullptr, nullptr),
                  "creating the DDS participant on domain " + std::to_string(options.domain)),
      z(kFramePixels),
      cloud(3 * kFramePixels) {
    DdsQos stream;
    if (options.reliability == Reliability::Reliable) {
        dds_qset_reliability(stream.get(), DDS_RELIABILITY_RELIABLE, kMaxBlocking);
    } else {
        dds_qset_reliability(stream.get(), DDS_RELIABILITY_BEST_EFFORT, 0);
    }
    // Each writer keeps its newest historyDepth samples. Being volatile, they are not replayed to
    // a reader that joins later, which simply starts with the next frame.
    dds_qset_history(stream.get(), DDS_HISTORY_KEEP_LAST, options.historyDepth);
    dds_qset_durability(stream.get(), DDS_DURABILITY_VOLATILE);
    const dds_entity_t owner = participant.get();
    // Move assignment swaps the handles, so the temporary leaves with the empty 0 and deletes
    // nothing. The writers are declared after the participant and thus destroyed before it, while
    // their handles are still valid.
    depthImage =
        writer(owner, sensor_msgs_msg_dds__Image__desc, ddsTopic(name, "depth/image_raw"), stream);
    depthInfo = writer(owner, sensor_msgs_msg_dds__CameraInfo__desc,
                       ddsTopic(name, "depth/camera_info"), stream);
    amplitudeImage = writer(owner, sensor_msgs_msg_dds__Image__desc,
                            ddsTopic(name, "amplitude/image_raw"), stream);
    amplitudeInfo = writer(owner, sensor_msgs_msg_dds__CameraInfo__desc,
                           ddsTopic(name, "amplitude/camera_info"), stream);
    points =
        writer(owner, sensor_msgs_msg_dds__PointCloud2__desc, ddsTopic(name, "points"), stream);

    // As ROS 2's static broadcaster: a late joiner still gets the transform.
    DdsQos latched;
    dds_qset_reliability(latched.get(), DDS_RELIABILITY_RELIABLE, kMaxBlocking);
    dds_qset_history(latched.get(), DDS_HISTORY_KEEP_LAST, 1);
    dds_qset_durability(latched.get(), DDS_DURABILITY_TRANSIENT_LOCAL);
    // The topic is outside the camera's namespace, as tf2 listens on one name for all transforms.
    // The writer is a member although it writes once: a transient-local sample is offered to late
    // readers only while its writer exists.
    staticTransform = writer(owner, tf2_msgs_msg_dds__TFMessage__desc, "rt/tf_static", latched);
    const dds_return_t written = dds_write(
        staticTransform.get(), &messages.staticTransform(rosTime(clockNanos(CLOCK_REALTIME))));
    if (written != DDS_RETCODE_OK) {
        throw std::runtime_error(std::string("writing /tf_static: ") + dds_strretcode(written));
    }
    // Started last, because run() uses the members set up above, and because an exception before
    // this point skips the destructor: a thread already running would then be destroyed unjoined
    // and terminate the process.
    thread = std::thread(&DepthPublisher::run, this);
}

DepthPublisher::~DepthPublisher() {
    // Set before close() wakes the thread, so that the loop ends at its next check. The other way
    // round, take() would keep returning false at once and the loop would spin until the flag was
    // set. The join must come before the members that the thread uses are destroyed.
    stopping = true;
    mailbox->close();
    thread.join();
}

void DepthPublisher::run() {
    // Named so that tools and benchmarks tell it from the capture thread.
    pthread_setname_np(pthread_self(), "qvx-ros2");
    // Lives outside the loop because take() swaps its buffers with the mailbox's slot, so the same
    // two sets are reused from frame to frame.
    CopiedFrame frame;
    while (!stopping) {
        if (!mailbox->take(frame, std::chrono::steady_clock::now() + kTakeSlice)) continue;
        publish(frame);
        sayDropsOnce();
    }
}

void DepthPublisher::publish(const CopiedFrame &frame) {
    // The projection fills z and cloud before the messages are pointed at them. The amplitude goes
    // out straight from the frame, unmasked, so frame must stay untouched until the writes below
    // return; run() takes the next one only after that.
    geometry.project(frame.depth.data(), frame.amplitude.data(), z.data(), cloud.data());
    messages.setFrame(rosTimeOf(frame.stamp), z.data(), frame.amplitude.data(), cloud.data());
    // dds_write takes an untyped pointer, so the compiler cannot check that each message matches
    // its writer's type. One info message serves both images, and all five carry the same stamp.
    const std::pair<const DdsEntity &, const void *> writes[] = {
        {depthImage, &messages.depth},
        {depthInfo, &messages.info},
        {amplitudeImage, &messages.amplitude},
        {amplitudeInfo, &messages.info},
        {points, &messages.cloud}};
    bool whole = true;
    for (const auto &[target, message] : writes) {
        const dds_return_t result = dds_write(target.get(), message);
        checkWrite(result, "a group", failedWriteSaid);
        // A failed write does not stop the remaining ones, but the group then goes uncounted: four
        // topics written out of five add nothing to published().
        whole = whole && result == DDS_RETCODE_OK;
    }
    if (whole) ++groupsPublished;
}

void DepthPublisher::sayDropsOnce() {
    // Checked first, so that the mailbox's lock is no longer taken for this once the warning is
    // out.
    if (dropsSaid) return;
    const uint64_t dropped = mailbox->dropped();
    if (dropped == 0) return;
    dropsSaid = true;
    say(MessageLevel::Warning,
        name +
            " cannot keep up with the camera: frames are dropped for it, not for capture "
            "(counted in dropped; said once)");
}

}  // namespace Quorvex::ros2
