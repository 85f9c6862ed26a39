// Filling a CameraConfig from the events of the sectioned reader.
#pragma once

#include <cstdlib>

#include "config_parser/config_parser.h"
#include "config_parser/config_storage.h"
#include "config_parser/line_source.h"

namespace config_parser {

// Reads source into config (null config: every event is rejected). Returns what
// parse_sections returns; a line is also rejected when memory for it runs out (config stays
// consistent: counts match arrays) or when it gives more than CONFIG_ENTRY_MAX_PARAMS values
// for an entry (the first ones are kept).
int parse_camera_config(LineSource &source, CameraConfig *config,
                        Reallocator reallocate = std::realloc);

}  // namespace config_parser
