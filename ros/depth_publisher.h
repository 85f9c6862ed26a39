// A camera's depth on ROS 2 over plain Cyclone DDS: images, camera info, the point cloud and
// the optical frame's static transform, written by a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ros/dds_entity.h"
#include "ros/depth_messages.h"
#include "ros/frame_mailbox.h"
#include "ros/optical_geometry.h"

namespace Quorvex::ros2 {

enum class Reliability { Reliable, BestEffort };

struct PublisherOptions {
    // A ROS namespace (checked by the caller): topics are <ns>/depth/image_raw, ...
    std::string rosNamespace;
    Intrinsics intrinsics;
    uint32_t domain = 0;
    // Reliable is ROS 2's default; best effort is its sensor-data profile.
    Reliability reliability = Reliability::Reliable;
    int32_t historyDepth = 5;
};

// Creates the participant, its writers and the static transform at once (throwing
// std::runtime_error saying why it could not) and publishes every frame the mailbox
// (listener()) is given until destroyed.
class DepthPublisher {
  public:
    explicit DepthPublisher(const PublisherOptions &options);
    // Ends the thread (within one write's blocking time) and deletes the participant.
    ~DepthPublisher();
    DepthPublisher(const DepthPublisher &) = delete;
    DepthPublisher &operator=(const DepthPublisher &) = delete;

    // What a camera calls with each frame.
    std::shared_ptr<FrameListener> listener() const { return mailbox; }
    // Groups whose every topic was written.
    uint64_t published() const { return groupsPublished; }
    // Frames the thread could not take in time, replaced by newer ones.
    uint64_t dropped() const { return mailbox->dropped(); }

  private:
    void run();
    void publish(const CopiedFrame &frame);
    void sayDropsOnce();

    // How messages name it: the namespace.
    std::string name;
    OpticalGeometry geometry;
    DepthMessages messages;
    std::shared_ptr<FrameMailbox> mailbox = std::make_shared<FrameMailbox>();
    DdsEntity participant;
    DdsEntity depthImage, depthInfo, amplitudeImage, amplitudeInfo, points, staticTransform;
    // Where each frame's z and points are made, sized once.
    std::vector<float> z;
    std::vector<float> cloud;
    std::atomic<uint64_t> groupsPublished{0};
    bool dropsSaid = false;
    bool failedWriteSaid = false;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace Quorvex::ros2
