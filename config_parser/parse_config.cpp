// The exported entry point: parsing a camera configuration file.
#include "config_parser/camera_config_builder.h"
#include "config_parser/config_parser.h"
#include "config_parser/diagnostics.h"
#include "config_parser/line_source.h"

extern "C" int quorvex_parse_config(const char *path, CameraConfig *config) {
    if (path == nullptr) {
        return -1;
    }
    // What went wrong, and on which line, goes where diagnostics go, apart from the program's
    // own output.
    Quorvex::config_parser::Diagnostics diagnostics(path, stderr);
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
