// The exported entry point: parsing a camera configuration file.
#include "config_parser/camera_config_builder.h"
#include "config_parser/config_parser.h"
#include "config_parser/diagnostics.h"
#include "config_parser/line_source.h"

extern "C" int quorvex_parse_config(const char *path, CameraConfig *config) {
    if (path == nullptr) {
        return -1;
    }
    // The user's program reads what went wrong, and on which line, on its standard output.
    Quorvex::config_parser::Diagnostics diagnostics(path, stdout);
    Quorvex::config_parser::FileLineSource source(path);
    if (!source.is_open()) {
        diagnostics.error(0, source.open_failure());
        return -1;
    }
    const int result = Quorvex::config_parser::parse_camera_config(source, config, diagnostics);
    // A read error (a failing disk) means lines were lost: not a clean parse.
    if (source.failed()) {
        diagnostics.error(0, "read error");
        return -1;
    }
    return result;
}
