// The process-wide table of virtual capture nodes, their open descriptors, and the device-tree
// model text the emulator serves.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "emulator/v4l2/video_device.h"
#include "emulator/v4l2/video_node.h"

namespace Quorvex::emulator {

class Registry {
  public:
    static Registry &instance();

    void addDevice(int index, std::shared_ptr<VideoDevice> device);
    // Removes the node at index if it is still that device.
    void removeDevice(int index, const VideoDevice *device);

    // Opens /dev/video<index>: a new descriptor, or minus the error number.
    int openNode(int index);
    std::shared_ptr<VideoNode> node(int fd);
    // Removes the descriptor from the table and returns its node (null for other descriptors).
    std::shared_ptr<VideoNode> takeNode(int fd);
    // Cheap check done before every ioctl and close of the process.
    bool hasNodes() const { return nodeCount.load(std::memory_order_relaxed) > 0; }

    void serveBoardModel(const std::optional<std::string> &text);
    // nullopt when the model file is not served; else a descriptor reading the text from its
    // start, or minus the error number.
    std::optional<int> openBoardModel();

  private:
    Registry() = default;

    std::mutex lock;
    std::map<int, std::shared_ptr<VideoDevice>> devices;
    std::map<int, std::shared_ptr<VideoNode>> nodes;
    std::atomic<int> nodeCount{0};
    bool modelServed = false;
    std::optional<std::string> modelText;
};

}  // namespace Quorvex::emulator
