// The exported entry point: parsing a camera configuration file.
#include "config_parser/camera_config_builder.h"
#include "config_parser/config_parser.h"
#include "config_parser/line_source.h"

extern "C" int quorvex_parse_config(const char *path, CameraConfig *config) {
    if (path == nullptr) {
        return -1;
    }
    config_parser::FileLineSource source(path);
    if (!source.is_open()) {
        return -1;
    }
    const int result = config_parser::parse_camera_config(source, config);
    // A read error (a directory, a failing disk) means lines were lost: not a clean parse.
    return source.failed() ? -1 : result;
}
