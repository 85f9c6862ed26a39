// Validity checks for lent frames.
#include "python/frame_handle.h"

#include <stdexcept>

namespace Quorvex {

// Hands out the node only while its camera still exists and the camera's current lease for that
// node equals the one this handle holds; otherwise it throws.
LinkNode *FrameHandle::checkedNode() const {
    const std::shared_ptr<QuorvexTOFCamera> owner = camera.lock();
    if (!owner)
        throw std::runtime_error("QuorvexFrame is no longer valid: its camera was destroyed");
    if (owner->leaseOf(node) != lease) {
        throw std::runtime_error(
            "QuorvexFrame is no longer valid: it was released or its camera was re-initialised");
    }
    return node;
}

}  // namespace Quorvex
