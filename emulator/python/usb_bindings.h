// The virtual USB cameras of the QuorvexEmulator module.
#pragma once

#include <pybind11/pybind11.h>

// Adds VirtualUsbCameras and VirtualUsbBoard to the module. A process that plugs boards must
// run under libumockdev-preload.so.0.
void bindVirtualUsbCameras(pybind11::module_ &m);
