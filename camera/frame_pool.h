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
    // Written by the sensor with each group it gives (and kept between getFrame calls); the
    // camera copies it into the frame it publishes.
    CaptureStamp lastStamp{};
};

}  // namespace Quorvex
