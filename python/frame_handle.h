// QuorvexFrame: a lent pool frame that knows whether it may still be read.
#pragma once

#include <cstdint>
#include <memory>

#include "camera/tof_camera.h"

namespace Quorvex {

// A frame is usable while its camera exists and still lends it under the same lease; the
// lease changes when the frame is released, handed out again or its pool is rebuilt.
struct FrameHandle {
    std::weak_ptr<QuorvexTOFCamera> camera;
    LinkNode *node;
    uint64_t lease;

    // The node, or throws a Python-visible error when the frame is no longer lent.
    LinkNode *checkedNode() const;
};

}  // namespace Quorvex
