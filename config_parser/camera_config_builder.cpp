// Filling a CameraConfig from the events of the sectioned reader: the section table, the keys
// of each section, and the entries of board and register sections.
#include "config_parser/camera_config_builder.h"

#include <cstdint>
#include <cstring>

#include "config_parser/number_reading.h"
#include "config_parser/section_reader.h"
#include "config_parser/text_scan.h"

namespace config_parser {
namespace {

// Section kinds with keys of their own; board (2) and register (3) sections hold entries.
enum SectionKind : std::uint32_t { kCamera = 1, kControl = 4 };

struct SectionRow {
    const char *name;
    std::uint32_t code;  // section kind in bits 24 to 31, interface variant in bits 16 to 23
};

constexpr SectionRow kSections[] = {
    {"camera parameter", 0x01000000},
    {"control parameter", 0x04000000},
    {"board parameter", 0x02000000},
    {"board parameter||dev2", 0x02020000},
    {"board parameter||dev3||inf2", 0x02040000},
    {"board parameter||dev3||inf3", 0x02030000},
    {"register parameter", 0x03000000},
    {"register parameter||dev3||inf2", 0x03040000},
    {"register parameter||dev3||inf3", 0x03030000},
};

struct EntryKey {
    const char *name;
    std::uint32_t kind;
};

constexpr EntryKey kEntryKeys[] = {
    {"REG", CONFIG_ENTRY_REG},
    {"DELAY", CONFIG_ENTRY_DELAY},
    {"VRCMD", CONFIG_ENTRY_VRCMD},
};

struct Builder {
    CameraConfig *config;
    Reallocator reallocate;
};

const SectionRow *find_section(const char *name) {
    for (const SectionRow &row : kSections) {
        if (std::strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// Keys of "camera parameter"; unknown keys and lists of the wrong length change nothing.
int handle_camera_key(CameraConfig &config, const char *name, const char *value) {
    std::uint32_t values[2];
    if (std::strcmp(name, "CFG_MODE") == 0) {
        config.cfg_mode = read_int32(value);
    } else if (std::strcmp(name, "TYPE") == 0) {
        // A fixed-width field: a 50-character type fills it without a terminating NUL.
        std::memset(config.type, 0, sizeof config.type);
        std::memcpy(config.type, value, strnlen(value, sizeof config.type));
    } else if (std::strcmp(name, "BIT_WIDTH") == 0) {
        config.bit_width = static_cast<std::uint8_t>(read_int32(value));
    } else if (std::strcmp(name, "I2C_MODE") == 0) {
        config.i2c_mode = static_cast<std::uint8_t>(read_int32(value));
    } else if (std::strcmp(name, "I2C_ADDR") == 0) {
        config.i2c_addr = static_cast<std::uint16_t>(read_int32(value));
    } else if (std::strcmp(name, "TRANS_LVL") == 0) {
        config.trans_lvl = read_int32(value);
    } else if (std::strcmp(name, "SIZE") == 0) {
        if (read_list(value, values, 2) == 2) {
            config.width = values[0];
            config.height = values[1];
        }
    } else if (std::strcmp(name, "FORMAT") == 0) {
        const std::size_t count = read_list(value, values, 2);
        if (count == 2) {
            config.format = static_cast<std::uint16_t>((values[0] << 8) | values[1]);
        } else if (count == 1) {
            config.format = static_cast<std::uint16_t>(values[0] << 8);
        }
    }
    return 1;
}

// Keys and code block of "control parameter", applied to the control its header appended.
int handle_control_event(const Builder &builder, const char *name, const char *value) {
    CameraConfig &config = *builder.config;
    if (config.control_count == 0) {
        return 0;  // the header's control could not be allocated
    }
    Control &control = config.controls[config.control_count - 1];
    if (name == nullptr) {
        return replace_code(control, value, builder.reallocate) ? 1 : 0;
    }
    if (std::strcmp(name, "MIN_VALUE") == 0) {
        control.min_value = read_int64(value);
    } else if (std::strcmp(name, "MAX_VALUE") == 0) {
        control.max_value = read_int64(value);
    } else if (std::strcmp(name, "STEP") == 0) {
        control.step = static_cast<std::int32_t>(read_int64(value));
    } else if (std::strcmp(name, "DEF") == 0) {
        control.def = read_int64(value);
    } else if (std::strcmp(name, "CTRL_NAME") == 0) {
        copy_text(control.ctrl_name, value);
    } else if (std::strcmp(name, "FUNC_NAME") == 0) {
        copy_text(control.func_name, value);
    }
    return 1;
}

// REG, DELAY and VRCMD lines of board and register sections append one entry each. A list
// longer than an entry holds is kept cut and the line rejected, so that a truncated board
// command never goes out unnoticed.
int handle_entry_key(const Builder &builder, std::uint32_t section_code, const char *name,
                     const char *value) {
    for (const EntryKey &key : kEntryKeys) {
        if (std::strcmp(key.name, name) != 0) {
            continue;
        }
        ConfigEntry *entry = append_entry(*builder.config, builder.reallocate);
        if (entry == nullptr) {
            return 0;
        }
        entry->type = section_code | key.kind;
        const std::size_t count = read_list(value, entry->params, CONFIG_ENTRY_MAX_PARAMS);
        entry->params_length = static_cast<std::uint8_t>(
            count < CONFIG_ENTRY_MAX_PARAMS ? count : CONFIG_ENTRY_MAX_PARAMS);
        return count <= CONFIG_ENTRY_MAX_PARAMS ? 1 : 0;
    }
    return 1;
}

// The reader's handler: user is a Builder. Unknown sections and keys, and code blocks outside
// a control section, are accepted and change nothing.
int handle_event(void *user, const char *section, const char *name, const char *value) {
    const Builder &builder = *static_cast<const Builder *>(user);
    if (builder.config == nullptr) {
        return 0;
    }
    const SectionRow *row = find_section(section);
    if (row == nullptr) {
        return 1;
    }
    const std::uint32_t kind = row->code >> 24;
    if (name == nullptr && value == nullptr) {
        if (kind != kControl) {
            return 1;
        }
        return append_control(*builder.config, builder.reallocate) != nullptr ? 1 : 0;
    }
    if (kind == kControl) {
        return handle_control_event(builder, name, value);
    }
    if (name == nullptr) {
        return 1;
    }
    if (kind == kCamera) {
        return handle_camera_key(*builder.config, name, value);
    }
    return handle_entry_key(builder, row->code, name, value);
}

}  // namespace

int parse_camera_config(LineSource &source, CameraConfig *config, Reallocator reallocate) {
    Builder builder{config, reallocate};
    return parse_sections(source, handle_event, &builder);
}

}  // namespace config_parser
