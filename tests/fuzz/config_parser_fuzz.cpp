// libFuzzer target: any bytes as a configuration text, read into a camera configuration and
// released again; the records must stay within their arrays and limits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "config_parser/camera_config_builder.h"
#include "config_parser/config_parser.h"
#include "config_parser/diagnostics.h"
#include "config_parser/line_source.h"

// Parses the input into a zeroed configuration, checks the counted records and frees them, then
// parses the same text again with no configuration to fill. A broken rule ends in a trap, which
// the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    CameraConfig config{};
    Quorvex::config_parser::Diagnostics silent("fuzz", nullptr);
    Quorvex::config_parser::MemoryLineSource source(text);
    Quorvex::config_parser::parse_camera_config(source, &config, silent);
    for (std::uint32_t i = 0; i < config.entry_count; ++i) {
        if (config.entries[i].params_length > CONFIG_ENTRY_MAX_PARAMS) {
            __builtin_trap();
        }
    }
    for (std::uint32_t i = 0; i < config.control_count; ++i) {
        const Control &control = config.controls[i];
        // A length equal to the field's size means that the name has no terminator. Code may be
        // null, but it cannot be longer than the text it came from.
        if (strnlen(control.ctrl_name, CONTROL_NAME_SIZE) == CONTROL_NAME_SIZE ||
            strnlen(control.func_name, CONTROL_NAME_SIZE) == CONTROL_NAME_SIZE ||
            (control.code != nullptr && std::strlen(control.code) > size)) {
            __builtin_trap();
        }
    }
    quorvex_free_config(&config);

    Quorvex::config_parser::MemoryLineSource again(text);
    Quorvex::config_parser::parse_camera_config(again, nullptr, silent);
    return 0;
}
