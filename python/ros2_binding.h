// The ROS 2 publisher in the module, as the private class _Ros2Publisher that quorvex.ros2
// wraps; absent from a build without Cyclone DDS.
#pragma once

#include <pybind11/pybind11.h>

namespace Quorvex::python {

void defineRos2Publisher(pybind11::module_ &m);

}  // namespace Quorvex::python
