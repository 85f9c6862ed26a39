// The driver library's message channel (category "driver"), which Quorvex_setMessageHandler
// points elsewhere.
#pragma once

#include <string>

#include "base/message_sink.h"

namespace Quorvex::usbcam {

MessageSink &driverMessages();

// A message of the library, on `unhandled` (stdout or stderr) without a message handler.
inline void sayDriverMessage(MessageLevel level, std::FILE *unhandled, const std::string &text) {
    driverMessages().emit(level, "driver", unhandled, text);
}

}  // namespace Quorvex::usbcam
