// The message channel of the camera code (base, camera core and sensors), which the Python
// module routes into its logger.
#pragma once

#include "base/message_sink.h"

namespace Quorvex {

MessageSink &cameraMessages();

}  // namespace Quorvex
