// The camera's pool: three frame nodes of one output type and the sensor's cache buffer.
#pragma once

#include <memory>

#include "camera/frame_data.h"
#include "camera/link_list.h"
#include "camera/tof_sensor.h"

namespace Quorvex {

enum OutputType : int32_t {
    RAW = 0,
    DEPTH = 1,
};

struct FramePool {
    // Allocates every buffer of the pool for frames of the sensor's geometry; nothing is
    // allocated per frame afterwards.
    explicit FramePool(OutputType type);

    std::unique_ptr<LinkList> list;
    std::unique_ptr<CacheData> cache;
    // Kept by the sensor between getFrame calls; the camera never reads it.
    CaptureStamp lastStamp{};
};

}  // namespace Quorvex
