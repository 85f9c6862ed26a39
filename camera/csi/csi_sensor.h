// The sensor on the board's CSI camera port, driven through a V4L2 capture node.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "base/mapped_buffer.h"
#include "base/unique_fd.h"
#include "camera/burst_reader.h"
#include "camera/csi/frame_copy.h"
#include "camera/phase_frame_source.h"
#include "camera/tof_sensor.h"

namespace Quorvex {

class QuorvexTOFCSISensor : public QuorvexTOFSensor, private PhaseFrameSource {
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
    uint64_t groupsSkipped() const override { return reader.groupsSkipped(); }

  private:
    int request(unsigned long code, void *argument);
    int mapAndQueue(uint32_t index);
    int checkFormat(const v4l2_format &format);
    int waitForBuffer(std::chrono::steady_clock::time_point deadline, bool &blocked);
    int requeueHeldBuffers();
    int readGroup(uint8_t *dst, CaptureStamp *stamp);
    void giveBack(int first, int last);
    // The capture buffers as the burst reader's source of phase frames.
    Next nextFrame(std::chrono::steady_clock::time_point deadline, PhaseFrame &frame) override;
    bool frameWaiting() override;
    void copyFrame(uint8_t *target) override;
    int releaseFrame() override;
    int holdFrame(int slot) override;
    void abandonHeld() override;
    void keptBecomesFirst() override;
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
    BurstReader reader{PhaseGrouping::StreamStart::WithBurst};
    // The buffer the reader was handed last, until it is copied, held or given back.
    v4l2_buffer current{};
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
