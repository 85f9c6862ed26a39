// Control of the virtual capture nodes.
#include "emulator/v4l2/virtual_camera.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "emulator/v4l2/registry.h"

namespace Quorvex::emulator {

namespace {

// Turns the calls of a test or demo into changes of one VideoDevice, shared with the camera's open
// descriptors and with the inlet of a phase feed. The camera registers that device under its
// index, and the setters then change it under device->lock, notifying device->changed where a
// waiting thread may have to look again. Phases, a feed and a scene are rival image sources, so
// choosing one ends the feed before it. A FeedInlet keeps the number of its own feed and compares
// it under the lock before it acts.
int checkedRate(int groupsPerSecond, int phaseGapUs) {
    // A burst takes 4 * phaseGapUs: at 1500 us that is 6000 us, so 166 groups per second (996000
    // us) pass and 167 (1002000 us) do not. The 64-bit product keeps arguments such as 100000
    // groups and 10000 us from overflowing int.
    if (phaseGapUs < 1 || groupsPerSecond < 1 ||
        static_cast<int64_t>(groupsPerSecond) * 4 * phaseGapUs > 1000000) {
        throw std::invalid_argument(
            "a virtual camera sends bursts of four frames " + std::to_string(phaseGapUs) +
            " us apart, so it runs at 1 to " +
            std::to_string(phaseGapUs < 1 ? 0 : 1000000 / (4 * phaseGapUs)) +
            " groups per second, not " + std::to_string(groupsPerSecond));
    }
    return groupsPerSecond;
}

}  // namespace

VirtualCsiCamera::VirtualCsiCamera(int index, LineLayout layout, int groupsPerSecond,
                                   int phaseGapUs)
    : index(index),
      device(std::make_shared<VideoDevice>(layout, checkedRate(groupsPerSecond, phaseGapUs),
                                           phaseGapUs)) {
    // Registered last: checkedRate throws before a device exists, so a refused rate leaves nothing
    // in the registry.
    Registry::instance().addDevice(index, device);
}

// The node can no longer be opened; descriptors open now keep working, so that a program ending
// without stop() is not told that its camera was unplugged. A feed ends, so that its reader
// does not read on for a camera that is gone.
VirtualCsiCamera::~VirtualCsiCamera() {
    Registry::instance().removeDevice(index, device.get());
    std::lock_guard<std::mutex> guard(device->lock);
    if (device->feed) device->endFeed();
}

void VirtualCsiCamera::unplug() {
    Registry::instance().removeDevice(index, device.get());
    std::lock_guard<std::mutex> guard(device->lock);
    device->removed = true;
    device->changed.notify_all();
}

void VirtualCsiCamera::replug() {
    {
        // The state is made whole before the node is registered again, so a program opening it
        // does not find the device still marked removed.
        std::lock_guard<std::mutex> guard(device->lock);
        // A camera that is still plugged in must not be registered a second time or have its
        // stream taken away.
        if (!device->removed) return;
        device->removed = false;
        // Descriptors remember the count they were opened under, so the new one keeps the older
        // ones dead.
        ++device->plugs;
        // A descriptor from before the unplug may still be entered here, and would make
        // anotherStreams() true for the new ones.
        device->streamer = nullptr;
    }
    Registry::instance().addDevice(index, device);
}

bool VirtualCsiCamera::setPhases(const std::vector<uint16_t> &phases) {
    // Zero is a multiple of everything, so the empty vector needs its own test. With 43200 pixels
    // a frame, a group is 172800 words: 345600 words are two groups, 200000 are refused.
    if (phases.empty() || phases.size() % (4 * kFramePixels) != 0) return false;
    std::lock_guard<std::mutex> guard(device->lock);
    device->phases = phases;
    device->scene.reset();
    device->endFeed();
    return true;
}

FeedInlet VirtualCsiCamera::feedPhases(uint64_t groups, size_t ahead) {
    std::lock_guard<std::mutex> guard(device->lock);
    device->endFeed();
    device->scene.reset();
    device->feed.emplace(groups, ahead);
    // The number is read under the same lock that installed the feed, so it belongs to this feed
    // and no other.
    return FeedInlet(device, device->feedNumber);
}

FeedInlet::FeedInlet(std::shared_ptr<VideoDevice> device, uint64_t feed)
    : device(std::move(device)), feed(feed) {}

std::optional<uint64_t> FeedInlet::wanted() {
    std::unique_lock<std::mutex> guard(device->lock);
    for (;;) {
        // Tested anew after each wakeup, since the feed may have ended or been replaced during the
        // wait, which gives up the lock.
        if (!device->feed || device->feedNumber != feed) return std::nullopt;
        if (device->feed->hasRoom()) return device->feed->wanted();
        device->changed.wait(guard);
    }
}

bool FeedInlet::put(uint64_t group, std::vector<uint16_t> words) {
    std::lock_guard<std::mutex> guard(device->lock);
    if (!device->feed || device->feedNumber != feed) return false;
    if (!device->feed->put(group, std::move(words))) return false;
    device->changed.notify_all();  // a frame may be waiting for this group
    return true;
}

void FeedInlet::end() {
    std::lock_guard<std::mutex> guard(device->lock);
    // A late end() from an older inlet leaves a newer feed running.
    if (device->feed && device->feedNumber == feed) device->endFeed();
}

bool VirtualCsiCamera::showScene(const Scene &scene, uint8_t bitShift, const SensorModel &model) {
    if (scene.depth.size() != kFramePixels || scene.amplitude.size() != kFramePixels) return false;
    std::lock_guard<std::mutex> guard(device->lock);
    device->endFeed();
    device->scene = scene;
    device->sceneBitShift = bitShift;
    device->sensorModel = model;
    // Comes after the scene, bit shift and model are stored, as it is given no arguments.
    device->encodeScene();
    return true;
}

void VirtualCsiCamera::numberFrames(bool on) {
    std::lock_guard<std::mutex> guard(device->lock);
    device->numbered = on;
}

void VirtualCsiCamera::scriptTimestamps(const std::vector<timeval> &stamps) {
    std::lock_guard<std::mutex> guard(device->lock);
    // Appended, so stamps from an earlier call that are still unused come first.
    device->scripted.insert(device->scripted.end(), stamps.begin(), stamps.end());
    device->changed.notify_all();
}

timeval VirtualCsiCamera::clockBase() const { return device->clockBase; }

void VirtualCsiCamera::setSilent(bool silent) {
    std::lock_guard<std::mutex> guard(device->lock);
    // Counts only the change from silent to speaking; setSilent(false) on a camera already
    // speaking starts no new burst.
    if (device->silent && !silent) ++device->resumes;
    device->silent = silent;
    device->changed.notify_all();
}

bool VirtualCsiCamera::countFrames(bool on) {
    const int64_t pauseUs =
        1000000 / device->groupsPerSecond - (PHASE_COUNT - 1) * int64_t{device->phaseGapUs};
    // Compares the pause with 1.4 gaps in whole numbers. With four phases, 100 groups per second
    // and 2500 us gaps leave a pause of 10000 - 7500 = 2500 us, and 25000 < 35000 refuses. Turning
    // the count on is never refused.
    if (!on && pauseUs * 10 < int64_t{device->phaseGapUs} * 14) return false;
    std::lock_guard<std::mutex> guard(device->lock);
    device->counted = on;
    return true;
}

void VirtualCsiCamera::loseFrames(int count) {
    std::lock_guard<std::mutex> guard(device->lock);
    // Adds up: calls with 2 and 3 ask for five lost frames.
    device->framesToLose += count;
}

void VirtualCsiCamera::handNewestWhenLagging(bool on) {
    std::lock_guard<std::mutex> guard(device->lock);
    device->newestWhenLagging = on;
}

void VirtualCsiCamera::stallMidBurst(std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> guard(device->lock);
    device->midBurstStall = pause;
}

void VirtualCsiCamera::grantBuffers(int count) {
    std::lock_guard<std::mutex> guard(device->lock);
    device->grantedBuffers = count;
}

void VirtualCsiCamera::setBufferLength(std::optional<uint32_t> length) {
    std::lock_guard<std::mutex> guard(device->lock);
    device->bufferLength = length;
}

void VirtualCsiCamera::failRequest(unsigned long request, int error, int times) {
    std::lock_guard<std::mutex> guard(device->lock);
    device->faults.push_back(RequestFault{request, error, times});
}

std::vector<RequestRecord> VirtualCsiCamera::requests() const {
    std::lock_guard<std::mutex> guard(device->lock);
    return {device->log.begin(), device->log.end()};
}

void VirtualCsiCamera::clearRequests() {
    std::lock_guard<std::mutex> guard(device->lock);
    device->log.clear();
}

int VirtualCsiCamera::openNodes() const {
    std::lock_guard<std::mutex> guard(device->lock);
    return device->openNodes;
}

void serveBoardModel(const std::optional<std::string> &text) {
    Registry::instance().serveBoardModel(text);
}

}  // namespace Quorvex::emulator
