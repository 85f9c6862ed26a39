// Frame sources of the emulated board.
#include "emulator/board/frame_source.h"

namespace Quorvex::emulator {

CyclingFrameSource::CyclingFrameSource(std::vector<std::vector<uint8_t>> images)
    : images_(std::move(images)) {}

void CyclingFrameSource::setImages(std::vector<std::vector<uint8_t>> images) {
    std::lock_guard<std::mutex> lock(mutex_);
    images_ = std::move(images);
    // The new list starts from its first image.
    next_ = 0;
}

std::vector<uint8_t> CyclingFrameSource::nextFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty list yields an empty image and must return before the modulo by its size.
    if (images_.empty()) return {};
    const std::vector<uint8_t> &image = images_[next_ % images_.size()];
    ++next_;
    // Copied under the lock, so setImages cannot replace it meanwhile.
    return image;
}

}  // namespace Quorvex::emulator
