// The exported entry points: parsing a camera configuration file, with or without its reason.
#include <cstdio>

#include "config_parser/camera_config_builder.h"
#include "config_parser/config_parser.h"
#include "config_parser/diagnostics.h"
#include "config_parser/line_source.h"

namespace {

int parse(const char *path, CameraConfig *config,
          Quorvex::config_parser::Diagnostics &diagnostics) {
    Quorvex::config_parser::FileLineSource source(path);
    if (!source.is_open()) {
        diagnostics.error(0, source.open_failure());
        return -1;
    }
    const int result = Quorvex::config_parser::parse_camera_config(source, config, diagnostics);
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
    return quorvex_parse_config_explained(path, config, nullptr, 0);
}

extern "C" int quorvex_parse_config_explained(const char *path, CameraConfig *config, char *reason,
                                              unsigned int size) {
    if (reason != nullptr && size > 0) reason[0] = '\0';
    if (path == nullptr) {
        return -1;
    }
    // What went wrong, and on which line, goes where diagnostics go, apart from the program's
    // own output.
    Quorvex::config_parser::Diagnostics diagnostics(path, stderr);
    const int result = parse(path, config, diagnostics);
    if (result != 0 && reason != nullptr && size > 0) {
        std::snprintf(reason, size, "%s", diagnostics.first_error().c_str());
    }
    return result;
}
