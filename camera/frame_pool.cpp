// Pool construction: the cache buffer, then three nodes appended in order.
#include "camera/frame_pool.h"

namespace Quorvex {

namespace {
constexpr int kPoolNodes = 3;
}

FramePool::FramePool(OutputType type)
    : list(std::make_unique<LinkList>()),
      cache(std::make_unique<CacheData>(kFrameWidth, kFrameHeight)) {
    for (int i = 0; i < kPoolNodes; ++i) {
        if (type == RAW) {
            list->addNode(std::make_unique<RawData>(kFrameWidth, kFrameHeight));
        } else {
            list->addNode(std::make_unique<DepthData>(kFrameWidth, kFrameHeight));
        }
    }
}

}  // namespace Quorvex
