// The sensor on the board's CSI camera port, driven through a V4L2 capture node.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "camera/frame_copy.h"
#include "camera/mapped_buffer.h"
#include "camera/tof_sensor.h"
#include "camera/unique_fd.h"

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
    int setControl(int control, int value) override;

  private:
    int request(unsigned long code, void *argument);
    int mapAndQueue(uint32_t index);

    UniqueFd fd;
    int inputIndex = 0;
    int boardModel;
    char devicePath[80];
    MappedBuffer mappedBuffers[CSI_BUFFER_COUNT];
    FrameLayout layout;
};

}  // namespace Quorvex
