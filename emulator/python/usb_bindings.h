// The virtual USB cameras of the QuorvexEmulator module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "emulator/scene/scene.h"

// A scene's depth and amplitude maps from two (180, 240) arrays; ValueError for other shapes.
using FloatImage = pybind11::array_t<float, pybind11::array::c_style | pybind11::array::forcecast>;
Quorvex::emulator::Scene sceneOf(const FloatImage &depth, const FloatImage &amplitude);

// Adds VirtualUsbCameras and VirtualUsbBoard to the module. A process that plugs boards must
// run under libumockdev-preload.so.0.
void bindVirtualUsbCameras(pybind11::module_ &m);
