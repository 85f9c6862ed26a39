// Control of the virtual capture nodes.
#include "emulator/v4l2/virtual_camera.h"

#include "emulator/v4l2/registry.h"

namespace QuorvexEmulator {

VirtualCsiCamera::VirtualCsiCamera(int index, LineLayout layout, int groupsPerSecond,
                                   int phaseGapUs)
    : index(index), device(std::make_shared<VideoDevice>(layout, groupsPerSecond, phaseGapUs)) {
    Registry::instance().addDevice(index, device);
}

VirtualCsiCamera::~VirtualCsiCamera() { Registry::instance().removeDevice(index, device.get()); }

bool VirtualCsiCamera::setPhases(const std::vector<uint16_t> &phases) {
    if (phases.size() != device->phases.size()) return false;
    std::lock_guard<std::mutex> guard(device->lock);
    device->phases = phases;
    return true;
}

void VirtualCsiCamera::numberFrames(bool on) {
    std::lock_guard<std::mutex> guard(device->lock);
    device->numbered = on;
}

void VirtualCsiCamera::scriptTimestamps(const std::vector<timeval> &stamps) {
    std::lock_guard<std::mutex> guard(device->lock);
    device->scripted.insert(device->scripted.end(), stamps.begin(), stamps.end());
    device->changed.notify_all();
}

void VirtualCsiCamera::setSilent(bool silent) {
    std::lock_guard<std::mutex> guard(device->lock);
    if (device->silent && !silent) ++device->resumes;
    device->silent = silent;
    device->changed.notify_all();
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
    return device->log;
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

}  // namespace QuorvexEmulator
