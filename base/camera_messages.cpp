/*
 * Holds the camera code's single sink, built on first use.
 */
#include "base/camera_messages.h"

namespace Quorvex {

MessageSink &cameraMessages() {
    static MessageSink sink;
    return sink;
}

}  // namespace Quorvex
