// The groups a reader hands in ahead of the frames that carry them.
#include "emulator/v4l2/phase_feed.h"

#include <algorithm>

#include "base/geometry.h"

namespace Quorvex::emulator {

PhaseFeed::PhaseFeed(uint64_t groups, size_t ahead)
    : total(std::max<uint64_t>(groups, 1)), ahead(std::max<size_t>(ahead, 1)) {}

const uint16_t *PhaseFeed::image(uint64_t frame) {
    const uint64_t group = frame / 4 % total;
    // Frames only go forwards: a group further on than those held means the ones before it are
    // done with, and one not held at all is read next.
    const uint64_t later = queue.empty() ? 0 : (group + total - queue.front().first) % total;
    if (queue.empty() || later >= queue.size()) {
        queue.clear();
        next = group;
        return nullptr;
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(later));
    return queue.front().second.data() + frame % 4 * kFramePixels;
}

bool PhaseFeed::put(uint64_t group, std::vector<uint16_t> words) {
    if (group != next || words.size() != 4 * kFramePixels || !hasRoom()) return false;
    queue.emplace_back(group, std::move(words));
    next = (next + 1) % total;
    return true;
}

}  // namespace Quorvex::emulator
