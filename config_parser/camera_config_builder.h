// Filling a CameraConfig from the events of the sectioned reader.
#pragma once

#include <cstdlib>

#include "config_parser/config_parser.h"
#include "config_parser/config_storage.h"
#include "config_parser/diagnostics.h"
#include "config_parser/line_source.h"

namespace Quorvex::config_parser {

// Reads source into config (null config: every event is rejected). Returns what
// parse_sections returns; a line is also rejected when memory for it runs out (config stays
// consistent: counts match arrays), when it gives more than CONFIG_ENTRY_MAX_PARAMS values for
// an entry (the first ones are kept), or when one of its numbers has no digits or does not fit
// its field (nothing of the line is stored). A number followed by other text is stored and
// warned about. Rejected lines and warnings are described to diagnostics.
int parse_camera_config(LineSource &source, CameraConfig *config, Diagnostics &diagnostics,
                        Reallocator reallocate = std::realloc);

}  // namespace Quorvex::config_parser
