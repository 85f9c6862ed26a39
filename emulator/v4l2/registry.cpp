// Process-wide table of the virtual nodes.
#include "emulator/v4l2/registry.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace Quorvex::emulator {
namespace {

// A memory file holding text, read from its start.
int textFile(const std::string &text) {
    Quorvex::UniqueFd file(memfd_create("quorvex-devicetree-model", MFD_CLOEXEC));
    if (!file) return -errno;
    // A short write counts as failure too. Writing leaves the file offset at the end, so without
    // the seek the first read would find no text.
    if (write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(file.get(), 0, SEEK_SET) == -1) {
        return -EIO;
    }
    return file.release();
}

}  // namespace

// Never destroyed: the C library keeps calling close and ioctl after static destructors ran.
Registry &Registry::instance() {
    static Registry *registry = new Registry();
    return *registry;
}

void Registry::addDevice(int index, std::shared_ptr<VideoDevice> device) {
    std::lock_guard<std::mutex> guard(lock);
    devices[index] = std::move(device);
}

void Registry::removeDevice(int index, const VideoDevice *device) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = devices.find(index);
    // The pointer check keeps a newer device that addDevice has since put at the same index.
    if (found != devices.end() && found->second.get() == device) devices.erase(found);
}

int Registry::openNode(int index) {
    std::shared_ptr<VideoDevice> device;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = devices.find(index);
        if (found == devices.end()) return -ENOENT;
        // The shared pointer keeps the device alive once the lock is dropped, even if removeDevice
        // runs before the node is built.
        device = found->second;
    }
    Quorvex::UniqueFd memory(memfd_create("quorvex-video", MFD_CLOEXEC));
    if (!memory) return -errno;
    auto node = std::make_shared<VideoNode>(std::move(device), std::move(memory));
    // Taken before the move below, which leaves node empty.
    const int fd = node->fd();
    std::lock_guard<std::mutex> guard(lock);
    nodes[fd] = std::move(node);
    // Updated under the lock together with the map, so that hasNodes() can read it without
    // locking.
    nodeCount = static_cast<int>(nodes.size());
    return fd;
}

std::shared_ptr<VideoNode> Registry::node(int fd) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = nodes.find(fd);
    // The caller shares ownership, so a request still running keeps its node when takeNode removes
    // the entry.
    return found == nodes.end() ? nullptr : found->second;
}

std::shared_ptr<VideoNode> Registry::takeNode(int fd) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = nodes.find(fd);
    if (found == nodes.end()) return nullptr;
    // Moved out of the map so that erasing the entry cannot destroy the node while the table is
    // locked; its destructor takes the device's lock.
    std::shared_ptr<VideoNode> node = std::move(found->second);
    nodes.erase(found);
    nodeCount = static_cast<int>(nodes.size());
    return node;
}

void Registry::serveBoardModel(const std::optional<std::string> &text) {
    std::lock_guard<std::mutex> guard(lock);
    // Kept apart from the text: served without text means the model file does not exist (ENOENT),
    // while not served sends the caller to the real file.
    modelServed = true;
    modelText = text;
}

std::optional<int> Registry::openBoardModel() {
    std::lock_guard<std::mutex> guard(lock);
    if (!modelServed) return std::nullopt;
    if (!modelText) return -ENOENT;
    // A new memory file for each open, so readers don't share an offset.
    return textFile(*modelText);
}

}  // namespace Quorvex::emulator
