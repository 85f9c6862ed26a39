// Control of the virtual V4L2 capture nodes served by the preload library: what a test or the
// demo sets up before the camera opens /dev/videoN, and what it reads back afterwards.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/scene/scene.h"
#include "emulator/scene/sensor_model.h"
#include "emulator/v4l2/line_layout.h"

namespace Quorvex::emulator {

// One request a node received: its code and the values that identify it (REQBUFS: count;
// QUERYBUF, QBUF: index; S_INPUT: input; S_CTRL: id and value; others: 0).
struct RequestRecord {
    unsigned long request;
    int64_t first;
    int64_t second;
};

struct VideoDevice;

// The reader's end of a camera's phase feed (VirtualCsiCamera::feedPhases). It outlives the
// camera, and then tells the reader that the feed has ended.
class FeedInlet {
  public:
    FeedInlet(std::shared_ptr<VideoDevice> device, uint64_t feed);
    // Waits until the feed has room: the group it wants next, or nullopt once it has ended
    // (the camera's phases were set anew, the camera went, or end() was called).
    std::optional<uint64_t> wanted();
    // Hands in a group of four phase images (phase 0 first, kFramePixels words each); false,
    // and nothing changes, when it is not the group wanted or not four images.
    bool put(uint64_t group, std::vector<uint16_t> words);
    // Ends the feed, if it still runs.
    void end();

  private:
    std::shared_ptr<VideoDevice> device;
    const uint64_t feed;
};

// A CSI camera at /dev/video<index> while the object lives.
class VirtualCsiCamera {
  public:
    // Throws std::invalid_argument for a rate whose bursts of four would not fit a frame period
    // (groupsPerSecond 1 to 1000000 / (4 * phaseGapUs), phaseGapUs at least 1).
    VirtualCsiCamera(int index, LineLayout layout, int groupsPerSecond = 30, int phaseGapUs = 1500);
    ~VirtualCsiCamera();
    VirtualCsiCamera(const VirtualCsiCamera &) = delete;
    VirtualCsiCamera &operator=(const VirtualCsiCamera &) = delete;

    // Groups of four phase images (phase 0 first, kFramePixels words each): frames 4k+p carry
    // phase p of group k, the groups taking turns (a recording replays this way). Returns false
    // (nothing changes) for a size that is not a whole number of groups.
    bool setPhases(const std::vector<uint16_t> &phases);
    // As setPhases with `groups` groups, which a reader hands in through the returned inlet a
    // few at a time (at most `ahead` held), in the order the frames ask for them; a frame whose
    // group has not come yet waits for it. A long recording replays this way in bounded memory.
    FeedInlet feedPhases(uint64_t groups, size_t ahead);
    // Shows the scene as the sensor's controls make it see it (Range: the modulation; Exposure:
    // the signal), encoded anew whenever a control changes, through the sensor model (noise,
    // mixed pixels at edges, saturation). Returns false (nothing changes) for maps that are
    // not 240 x 180.
    bool showScene(const Scene &scene, uint8_t bitShift, const SensorModel &model = {});
    // Fills every sample of frame n with n + 1 instead, to see which frame went where.
    void numberFrames(bool on);
    // The next frames arrive at once with these timestamps, counted from clockBase(); then the
    // clock takes over again.
    void scriptTimestamps(const std::vector<timeval> &stamps);
    // The monotonic time the camera was made.
    timeval clockBase() const;
    // A silent camera delivers nothing; frames resume with a new burst when it speaks again.
    void setSilent(bool silent);
    // Whether frames carry the driver's running count in their sequence number (a capture
    // driver's do; v4l2loopback's stay 0). Without the count only timing tells where a burst
    // begins, which needs a pause between bursts clearly longer than the gap between phases:
    // false (nothing changes) at rates whose pause is shorter than 1.4 phase gaps.
    bool countFrames(bool on);
    // The next `count` frames are captured but lost before a buffer gets them, as when the
    // capture hardware overruns: their sequence numbers are skipped.
    void loseFrames(int count);
    // A reader three frames behind is handed the newest frame and loses the ones before it,
    // as v4l2loopback does, instead of having every queued buffer filled in order.
    void handNewestWhenLagging(bool on);
    // The next burst stalls after its second frame for `pause`: its third frame comes then,
    // stamped when it comes, its fourth never, and a new burst follows a phase gap later.
    void stallMidBurst(std::chrono::milliseconds pause);
    // REQBUFS grants this many buffers whatever is asked (0: what is asked, up to 32).
    void grantBuffers(int count);
    // Buffers get this length (nullopt: the layout's frame size).
    void setBufferLength(std::optional<uint32_t> length);
    // The next `times` requests with that code (0: any code; times -1: all of them) fail with
    // the error number.
    void failRequest(unsigned long request, int error, int times);

    // The node disappears as when the camera is unplugged: it can no longer be opened, and
    // every request on a descriptor still open fails with ENODEV.
    void unplug();
    // The camera comes back after an unplug: the node can be opened again, with the same
    // scene, controls and faults; descriptors opened before the unplug stay dead.
    void replug();

    // The newest requests received (at most kRequestLogLimit), oldest first.
    std::vector<RequestRecord> requests() const;
    void clearRequests();
    // Descriptors of this node open now.
    int openNodes() const;

  private:
    int index;
    std::shared_ptr<VideoDevice> device;
};

// Serves the device-tree model file with this text (nullopt: the file does not exist).
void serveBoardModel(const std::optional<std::string> &text);

// True when the preload library intercepts this process's system calls.
bool interposed();

}  // namespace Quorvex::emulator
