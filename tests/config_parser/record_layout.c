/* Sizes and field offsets of the public records as a C compiler lays them out. */
#include <stddef.h>

#include "config_parser/config_parser.h"

/* The numbers carry no names, so code that compares them must list the same sizes and offsets in
   exactly this order: for each record its size, then its fields. A const array at file scope has
   external linkage in C, unlike in C++, so other translation units can refer to it. */
const size_t c_record_layout[] = {
    sizeof(ConfigEntry),
    offsetof(ConfigEntry, type),
    offsetof(ConfigEntry, params),
    offsetof(ConfigEntry, params_length),
    sizeof(Control),
    offsetof(Control, min_value),
    offsetof(Control, max_value),
    offsetof(Control, step),
    offsetof(Control, def),
    offsetof(Control, reserved),
    offsetof(Control, ctrl_name),
    offsetof(Control, func_name),
    offsetof(Control, code),
    sizeof(CameraConfig),
    offsetof(CameraConfig, cfg_mode),
    offsetof(CameraConfig, type),
    offsetof(CameraConfig, width),
    offsetof(CameraConfig, height),
    offsetof(CameraConfig, bit_width),
    offsetof(CameraConfig, format),
    offsetof(CameraConfig, i2c_mode),
    offsetof(CameraConfig, i2c_addr),
    offsetof(CameraConfig, trans_lvl),
    offsetof(CameraConfig, entries),
    offsetof(CameraConfig, entry_count),
    offsetof(CameraConfig, controls),
    offsetof(CameraConfig, control_count),
};
