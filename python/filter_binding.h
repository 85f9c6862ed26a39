// The depth filter chain as the module's class DepthFilters.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>

#include "camera/filters/depth_filter_chain.h"

namespace Quorvex {

// A chain as Python holds it: apply may be called from several threads, which take turns.
struct PythonFilterChain {
    explicit PythonFilterChain(std::vector<FilterSpec> specs) : chain(std::move(specs)) {}
    DepthFilterChain chain;
    std::mutex turn;
};

// Adds the class DepthFilters to the module.
void defineDepthFilters(pybind11::module_ &module);

}  // namespace Quorvex
