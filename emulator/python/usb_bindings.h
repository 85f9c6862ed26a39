// The virtual USB cameras of the QuorvexEmulator module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>

#include "emulator/scene/scene.h"
#include "emulator/scene/sensor_model.h"

// A scene's depth and amplitude maps from two (180, 240) arrays, with its fine maps from two
// (720, 960) arrays when given; ValueError for other shapes.
using FloatImage = pybind11::array_t<float, pybind11::array::c_style | pybind11::array::forcecast>;
using FineMaps = std::optional<std::pair<FloatImage, FloatImage>>;
Quorvex::emulator::Scene sceneOf(const FloatImage &depth, const FloatImage &amplitude,
                                 const FineMaps &fine = std::nullopt);
// The sensor model of a noise level's name ("off", "low", "realistic", "high"); ValueError
// for another name.
Quorvex::emulator::SensorModel sensorModelNamed(const std::string &noise, uint64_t seed);

// Adds VirtualUsbCameras and VirtualUsbBoard to the module. A process that plugs boards must
// run under libumockdev-preload.so.0.
void bindVirtualUsbCameras(pybind11::module_ &m);
