// The cameras a program made, closed when it exits. Python tears its objects down in no
// order of ours: a camera left open can outlive the virtual boards its driver talks to, and
// its last requests then wait for an answer that never comes. Closing every camera at exit,
// before the teardown, ends their streams while the devices are still there.
#pragma once

#include <memory>

#include "camera/tof_camera.h"

namespace Quorvex::python {

// A new camera, closed at exit if it is still alive then.
std::shared_ptr<QuorvexTOFCamera> makeClosedAtExit();

// Registers the closing with the interpreter's exit handlers (the module does at import).
void closeCamerasAtExit();

}  // namespace Quorvex::python
