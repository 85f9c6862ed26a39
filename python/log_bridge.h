// The native messages as records of Python's logging.
#pragma once

namespace Quorvex {

// Points the message handlers of the camera code, the driver library and the configuration
// parser at the loggers "quorvex.<category>" (camera, usb, driver, config), with the level
// mapped, and stops logging when the interpreter begins to exit. Needs the interpreter lock.
void routeMessagesToLogging();

}  // namespace Quorvex
