// The exported entry points: parsing a camera configuration file, with or without its reason.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config_parser/camera_config_builder.h"
#include "config_parser/config_parser.h"
#include "config_parser/diagnostics.h"
#include "config_parser/line_source.h"

namespace {

int parse(const char *path, CameraConfig *config, Quorvex::config_parser::Diagnostics &diagnostics,
          Quorvex::config_parser::CodeLines *code_lines) {
    Quorvex::config_parser::FileLineSource source(path);
    if (!source.is_open()) {
        diagnostics.error(0, source.open_failure());
        return -1;
    }
    const int result = Quorvex::config_parser::parse_camera_config(source, config, diagnostics,
                                                                   std::realloc, code_lines);
    // A read error (a failing disk), or a pipe that stopped giving bytes, means lines may be
    // lost: not a clean parse.
    if (!source.read_failure().empty()) {
        diagnostics.error(0, source.read_failure());
        return -1;
    }
    return result;
}

}  // namespace

extern "C" int quorvex_parse_config(const char *path, CameraConfig *config) {
    return quorvex_parse_config_explained(path, config, nullptr, 0, nullptr);
}

extern "C" int quorvex_parse_config_explained(const char *path, CameraConfig *config, char *reason,
                                              unsigned int size, uint32_t **code_lines) {
    if (reason != nullptr && size > 0) reason[0] = '\0';
    if (code_lines != nullptr) *code_lines = nullptr;
    if (path == nullptr) {
        return -1;
    }
    // What went wrong, and on which line, goes where diagnostics go, apart from the program's
    // own output.
    Quorvex::config_parser::Diagnostics diagnostics(path, stderr);
    Quorvex::config_parser::CodeLines lines;
    const int result = parse(path, config, diagnostics, code_lines != nullptr ? &lines : nullptr);
    if (result != 0 && reason != nullptr && size > 0) {
        std::snprintf(reason, size, "%s", diagnostics.first_error().c_str());
    }
    if (code_lines != nullptr && config != nullptr && config->control_count != 0) {
        // This parse's controls come after any the record held before.
        const std::uint32_t before = config->control_count - lines.count;
        *code_lines = static_cast<uint32_t *>(std::calloc(config->control_count, sizeof(uint32_t)));
        if (*code_lines != nullptr)
            std::copy(lines.lines, lines.lines + lines.count, *code_lines + before);
    }
    std::free(lines.lines);
    return result;
}
