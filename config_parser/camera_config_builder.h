// Filling a CameraConfig from the events of the sectioned reader.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "config_parser/config_parser.h"
#include "config_parser/config_storage.h"
#include "config_parser/diagnostics.h"
#include "config_parser/line_source.h"

namespace Quorvex::config_parser {

// Returned for an input in which every line was accepted but none opened a section this format
// knows (an empty file, a file of another kind).
constexpr int kNotAConfiguration = -1;

// Lines of a file by control, in an array from the parse's Reallocator that becomes its
// caller's. (A plain array: a container instantiated here would be exported with the library.)
struct CodeLines {
    std::uint32_t *lines = nullptr;
    std::uint32_t count = 0;
};

// Reads source into config (null config: every event is rejected). Returns what
// parse_sections returns, or kNotAConfiguration; a line is also rejected when memory for it
// runs out (config stays consistent: counts match arrays), when it gives more than
// CONFIG_ENTRY_MAX_PARAMS values for an entry (the first ones are kept), when one of its numbers
// is negative for an unsigned field or does not fit its field, or when its entry would make the
// camera do what the line does not say: a REG without exactly two values, a DELAY above 10 s,
// a VRCMD whose fields do not fit the request or whose data length is not the number of data
// bytes given (nothing of the line is stored). Warned about and otherwise ignored: text after a
// number, a number without digits (read as 0), unknown sections and keys, keys of another
// section, code blocks outside a control section. Rejected lines and warnings are described to
// diagnostics. code_lines, when given, receives for each control appended, in order, the line
// of its first line of code, or of its header when it has none.
int parse_camera_config(LineSource &source, CameraConfig *config, Diagnostics &diagnostics,
                        Reallocator reallocate = std::realloc, CodeLines *code_lines = nullptr);

}  // namespace Quorvex::config_parser
