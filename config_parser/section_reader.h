// The sectioned configuration reader: splits a file into section, key, continuation and code
// block events.
#pragma once

#include "config_parser/diagnostics.h"
#include "config_parser/line_source.h"

namespace Quorvex::config_parser {

// Receives one event of the given line; the strings are valid only during the call. Returns
// nonzero to accept the event, 0 to reject it (the handler says why through its own means).
using ConfigHandler = int (*)(void *user, int line, const char *section, const char *name,
                              const char *value);

// Reads every line of source and hands its events to handler in file order. Returns 0 when
// every line was accepted, otherwise the number of the first line that was malformed or
// rejected; a code block cut short by a section header or the end of the input, and input
// beyond the reader's limits, report that line instead. Reading goes on after errors, except
// at the end of the input and at a limit. Each malformed line is described to diagnostics.
int parse_sections(LineSource &source, ConfigHandler handler, void *user, Diagnostics &diagnostics);

}  // namespace Quorvex::config_parser
