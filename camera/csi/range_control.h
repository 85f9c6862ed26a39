// The CSI sensor driver's own V4L2 control selecting the measuring range: 1 for 2 m, 0 for
// 4 m. The camera sets it and the emulated capture node accepts it.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>

namespace Quorvex {

constexpr uint32_t kRangeControl = V4L2_CID_USER_BASE + 0x1001;

}  // namespace Quorvex
