// The sensor on the board's CSI camera port, driven through a V4L2 capture node.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "camera/burst_pacing.h"
#include "camera/csi/frame_copy.h"
#include "base/mapped_buffer.h"
#include "camera/phase_grouping.h"
#include "camera/tof_sensor.h"
#include "base/unique_fd.h"

namespace Quorvex {

class QuorvexTOFCSISensor : public QuorvexTOFSensor {
  public:
    // Picks the frame layout of the board; opens nothing.
    QuorvexTOFCSISensor(const char *devicePath, int boardModel);
    // Releases the node and its mappings (whether or not stop and close ran).
    ~QuorvexTOFCSISensor() override = default;

    int open() override;
    int close() override;
    int start() override;
    int stop() override;
    int getFrame(uint8_t *dst, CaptureStamp *stamp) override;
    bool lendsGroups() const override { return true; }
    int lendGroup(LentGroup &group, CaptureStamp *stamp) override;
    void giveBackGroup() override;
    int setControl(int control, int value) override;
    std::vector<ControlInfo> controls() override;
    int setNamedControl(const std::string &name, int64_t value) override;
    std::string failureReason() const override { return reason; }
    uint64_t groupsSkipped() const override { return grouping.skippedBefore(); }

  private:
    int request(unsigned long code, void *argument);
    int mapAndQueue(uint32_t index);
    int checkFormat(const v4l2_format &format);
    int waitForBuffer(std::chrono::steady_clock::time_point deadline, bool &blocked);
    int sleepUntilBurstWhole(int64_t deadlineUs, bool &slept);
    void learnPace(bool slept, bool blocked, bool droppedAfterSleep);
    int requeueHeldBuffers();
    int readGroup(uint8_t *dst, CaptureStamp *stamp);
    bool placeFrame(const v4l2_buffer &buffer, uint8_t *dst);
    void giveBack(int first, int last);
    void abandonGroup();
    // Record why an operation failed and return -1.
    int fail(const std::string &why);
    int failRequest(const char *name);

    UniqueFd fd;
    int inputIndex = 0;
    int boardModel;
    char devicePath[80];
    MappedBuffer mappedBuffers[CSI_BUFFER_COUNT];
    FrameLayout layout;
    // Keeps a group under way when a wait slice ends: the next call goes on with it.
    PhaseGrouping grouping;
    BurstPacing pacing;
    // Whether the frames carry monotonic times.
    bool monotonicStamps = true;
    // Monotonic time just before streaming began: frames stamped earlier are stale.
    timeval streamStart{};
    // Buffers the driver did not take back; handed to it again before the next wait.
    bool unqueued[CSI_BUFFER_COUNT] = {};
    // Reading in place: the buffer holding each phase slot of the group under way or lent, and
    // the frame kept back for the next group (PhaseGrouping::kNextGroup); -1 where none is.
    static constexpr int kHeldSlots = PHASE_COUNT + 1;
    int held[kHeldSlots] = {-1, -1, -1, -1, -1};
    bool groupLent = false;
    std::string reason;
};

}  // namespace Quorvex
