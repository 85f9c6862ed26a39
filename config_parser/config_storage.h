// Growing the caller's entry and control arrays of a CameraConfig, with malloc-family memory
// that the caller releases.
#pragma once

#include <cstddef>

#include "config_parser/config_parser.h"

namespace Quorvex::config_parser {

// realloc, or a stand-in with its contract (tests use one that fails on demand).
using Reallocator = void *(*)(void *block, std::size_t size);

// Appends a zero-filled entry and returns it; entries grow by 100 records at a time. Returns
// null, with config unchanged, when memory runs out.
ConfigEntry *append_entry(CameraConfig &config, Reallocator reallocate);

// Appends a zero-filled control and returns it; controls grow by one record at a time. Returns
// null, with config unchanged, when memory runs out.
Control *append_control(CameraConfig &config, Reallocator reallocate);

// Gives control a fresh copy of text as its code, releasing the code it had. Returns false,
// with control unchanged, when memory runs out.
bool replace_code(Control &control, const char *text, Reallocator reallocate);

}  // namespace Quorvex::config_parser
