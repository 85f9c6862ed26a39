// Pool construction: the cache buffer, then three nodes appended in order.
#include "camera/frame_pool.h"

namespace Quorvex {

namespace {
constexpr int kPoolNodes = 3;
}

FramePool::FramePool(OutputType type, int32_t width, int32_t height)
    : outputType(type),
      width(width),
      height(height),
      list(std::make_unique<LinkList>()),
      cache(std::make_unique<CacheData>(width, height)) {
    for (int i = 0; i < kPoolNodes; ++i) {
        if (type == RAW) {
            list->addNode(std::make_unique<RawData>(width, height));
        } else {
            list->addNode(std::make_unique<DepthData>(width, height));
        }
    }
}

}  // namespace Quorvex
