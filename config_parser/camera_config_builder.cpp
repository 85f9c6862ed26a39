// Filling a CameraConfig from the events of the sectioned reader: the section table, the keys
// of each section, and the entries of board and register sections.
#include "config_parser/camera_config_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "config_parser/number_reading.h"
#include "config_parser/section_reader.h"
#include "config_parser/text_scan.h"

namespace Quorvex::config_parser {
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

// Entries keep their values in uint32 slots; FORMAT gives one byte each.
constexpr unsigned kParamBits = 32;
constexpr unsigned kFormatBits = 8;
// A board command goes out as an 8-bit request, a 16-bit value and index, a data length and at
// most ten data bytes.
constexpr std::uint32_t kVrcmdHeader = 4;
constexpr std::uint32_t kVrcmdMaxData = 10;
// A pause while the camera is set up: a second is a long one for a sensor; beyond ten the
// file most likely means something else, and the user waits for nothing.
constexpr std::uint32_t kMaxDelayMs = 10000;

// A key whose value is one integer, stored into a field of Record; the field's width and sign
// decide which numbers fit.
template <typename Record>
struct IntegerKey {
    const char *name;
    Field field;
    void (*store)(Record &record, std::int64_t value);
};

// The record and field types of a pointer to a data member.
template <typename Member>
struct MemberTraits;
template <typename Record, typename Field>
struct MemberTraits<Field Record::*> {
    using RecordType = Record;
    using FieldType = Field;
};

// The key that stores into member, with the member's width and sign.
template <auto member>
constexpr auto integer_key(const char *name) {
    using Record = typename MemberTraits<decltype(member)>::RecordType;
    using Type = typename MemberTraits<decltype(member)>::FieldType;
    return IntegerKey<Record>{
        name, Field{8 * sizeof(Type), std::is_signed_v<Type>},
        [](Record &record, std::int64_t value) { record.*member = static_cast<Type>(value); }};
}

constexpr IntegerKey<CameraConfig> kCameraIntegers[] = {
    integer_key<&CameraConfig::cfg_mode>("CFG_MODE"),
    integer_key<&CameraConfig::bit_width>("BIT_WIDTH"),
    integer_key<&CameraConfig::i2c_mode>("I2C_MODE"),
    integer_key<&CameraConfig::i2c_addr>("I2C_ADDR"),
    integer_key<&CameraConfig::trans_lvl>("TRANS_LVL"),
};

constexpr IntegerKey<Control> kControlIntegers[] = {
    integer_key<&Control::min_value>("MIN_VALUE"),
    integer_key<&Control::max_value>("MAX_VALUE"),
    integer_key<&Control::step>("STEP"),
    integer_key<&Control::def>("DEF"),
};

template <typename Row, std::size_t count>
const Row *find_row(const Row (&rows)[count], const char *name) {
    for (const Row &row : rows) {
        if (std::strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// The handler's state: the record being filled, the line of the current event, and whether a
// section this format knows was seen.
struct Builder {
    CameraConfig *config;
    Reallocator reallocate;
    Diagnostics &diagnostics;
    int line;
    CodeLines *code_lines;
    bool known_section_seen = false;
    // Which ends of its range the control being filled was given.
    bool minimum_given = false;
    bool maximum_given = false;

    // Returns 0: the line is rejected.
    int error(const char *name, const char *value, const std::string &what) {
        diagnostics.error(line, std::string(name) + " = " + value + ": " + what);
        return 0;
    }
    // Returns 1: the line is accepted, and changes nothing.
    int ignored(const std::string &what) {
        diagnostics.warning(line, what + "; ignored");
        return 1;
    }

    // Describes a number fault of the line; true when the line may still be stored.
    bool accepts(NumberFault fault, const char *name, const char *value) {
        switch (fault) {
            case NumberFault::kNone:
                break;
            case NumberFault::kTrailingText:
                diagnostics.warning(
                    line, std::string(name) + " = " + value + ": text after a number is ignored");
                break;
            case NumberFault::kNoDigits:
                diagnostics.warning(line, std::string(name) + " = " + value +
                                              ": a value without digits reads as 0");
                break;
            case NumberFault::kNegative:
                error(name, value, "a negative value for a field that holds no sign");
                break;
            case NumberFault::kOutOfRange:
                error(name, value, "a value is too large for its field");
                break;
        }
        return !rejects(fault);
    }

    // Reads an integer key into record; 0 when the line is rejected.
    template <typename Record>
    int store(Record &record, const IntegerKey<Record> &key, const char *value) {
        const Number number = read_integer(value, key.field);
        if (!accepts(number.fault, key.name, value)) {
            return 0;
        }
        key.store(record, number.value);
        return 1;
    }
};

// Keys of "camera parameter"; lists of the wrong length change nothing.
int handle_camera_key(Builder &builder, const char *name, const char *value) {
    CameraConfig &config = *builder.config;
    if (const IntegerKey<CameraConfig> *key = find_row(kCameraIntegers, name)) {
        return builder.store(config, *key, value);
    }
    if (std::strcmp(name, "TYPE") == 0) {
        // A fixed-width field: a 50-character type fills it without a terminating NUL.
        std::memset(config.type, 0, sizeof config.type);
        std::memcpy(config.type, value, strnlen(value, sizeof config.type));
        return 1;
    }
    const bool size = std::strcmp(name, "SIZE") == 0;
    if (!size && std::strcmp(name, "FORMAT") != 0) {
        return builder.ignored(std::string(name) + " is not a key of [camera parameter]");
    }
    std::uint32_t values[2];
    const List list = read_list(value, values, 2, size ? kParamBits : kFormatBits);
    if (!builder.accepts(list.fault, name, value)) {
        return 0;
    }
    if (size && list.count == 2) {
        config.width = values[0];
        config.height = values[1];
    } else if (!size && list.count == 2) {
        config.format = static_cast<std::uint16_t>((values[0] & 0xFF) << 8 | (values[1] & 0xFF));
    } else if (!size && list.count == 1) {
        config.format = static_cast<std::uint16_t>((values[0] & 0xFF) << 8);
    }
    return 1;
}

// 1 when the line that set name leaves some value the control can be set to, else 0 (the line
// is rejected): a step of 0, or a range whose minimum lies above its maximum, once both are
// given.
int settable(Builder &builder, const Control &control, const char *name, const char *value) {
    if (std::strcmp(name, "STEP") == 0 && control.step == 0) {
        return builder.error(name, value, "a control's step cannot be 0");
    }
    builder.minimum_given = builder.minimum_given || std::strcmp(name, "MIN_VALUE") == 0;
    builder.maximum_given = builder.maximum_given || std::strcmp(name, "MAX_VALUE") == 0;
    if (builder.minimum_given && builder.maximum_given && control.min_value > control.max_value) {
        char range[96];
        std::snprintf(range, sizeof range, "MIN_VALUE %lld lies above MAX_VALUE %lld",
                      static_cast<long long>(control.min_value),
                      static_cast<long long>(control.max_value));
        return builder.error(name, value, std::string(range) + ": the control takes no value");
    }
    return 1;
}

// Keys and code block of "control parameter", applied to the control its header appended.
int handle_control_event(Builder &builder, const char *name, const char *value) {
    CameraConfig &config = *builder.config;
    if (config.control_count == 0) {
        builder.diagnostics.error(builder.line, "out of memory");
        return 0;  // the header's control could not be allocated
    }
    Control &control = config.controls[config.control_count - 1];
    if (name == nullptr) {
        if (!replace_code(control, value, builder.reallocate)) {
            builder.diagnostics.error(builder.line, "out of memory");
            return 0;
        }
        // A block comes whole at its end marker, one line of the file to each of its lines.
        CodeLines *code_lines = builder.code_lines;
        if (code_lines != nullptr && code_lines->count != 0) {
            const auto lines = std::count(value, value + std::strlen(value), '\n');
            code_lines->lines[code_lines->count - 1] =
                static_cast<std::uint32_t>(builder.line - lines);
        }
        return 1;
    }
    if (const IntegerKey<Control> *key = find_row(kControlIntegers, name)) {
        return builder.store(control, *key, value) != 0 ? settable(builder, control, name, value)
                                                        : 0;
    }
    if (std::strcmp(name, "CTRL_NAME") == 0) {
        copy_text(control.ctrl_name, value);
    } else if (std::strcmp(name, "FUNC_NAME") == 0) {
        copy_text(control.func_name, value);
    } else {
        return builder.ignored(std::string(name) + " is not a key of [control parameter]");
    }
    return 1;
}

// Why an entry would make the camera do what its line does not say, or null when it would not.
const char *entry_fault(std::uint32_t kind, const std::uint32_t *params, std::size_t count) {
    switch (kind) {
        case CONFIG_ENTRY_REG:
            return count == 2 ? nullptr : "REG takes two values: a register and its value";
        case CONFIG_ENTRY_DELAY:
            return count <= 1 && params[0] <= kMaxDelayMs
                       ? nullptr
                       : "DELAY takes one value, at most 10000 (milliseconds)";
        default:
            break;
    }
    if (count < kVrcmdHeader) {
        return "VRCMD takes a request, a value, an index, a data length and the data bytes";
    }
    if (params[0] > 0xFF || params[1] > 0xFFFF || params[2] > 0xFFFF) {
        return "the request is 8 bits, the value and the index 16 bits wide";
    }
    if (params[3] != count - kVrcmdHeader || params[3] > kVrcmdMaxData) {
        return "the data length must be the number of data bytes given, at most 10";
    }
    for (std::size_t i = kVrcmdHeader; i < count; ++i) {
        if (params[i] > 0xFF) {
            return "a data byte is 8 bits wide";
        }
    }
    return nullptr;
}

// REG, DELAY and VRCMD lines of board and register sections append one entry each. A list
// longer than an entry holds is kept cut and the line rejected, so that a truncated board
// command never goes out unnoticed; a list with a bad number, or an entry that would make the
// camera do what the line does not say, appends nothing.
int handle_entry_key(Builder &builder, std::uint32_t section_code, const char *section,
                     const char *name, const char *value) {
    const EntryKey *key = find_row(kEntryKeys, name);
    if (key == nullptr) {
        return builder.ignored(std::string(name) + " is not a key of [" + section + "]");
    }
    std::uint32_t params[CONFIG_ENTRY_MAX_PARAMS] = {};
    const List list = read_list(value, params, CONFIG_ENTRY_MAX_PARAMS, kParamBits);
    if (!builder.accepts(list.fault, name, value)) {
        return 0;
    }
    if (list.count <= CONFIG_ENTRY_MAX_PARAMS) {
        if (const char *fault = entry_fault(key->kind, params, list.count)) {
            return builder.error(name, value, fault);
        }
    }
    ConfigEntry *entry = append_entry(*builder.config, builder.reallocate);
    if (entry == nullptr) {
        builder.diagnostics.error(builder.line, "out of memory");
        return 0;
    }
    entry->type = section_code | key->kind;
    std::memcpy(entry->params, params, sizeof params);
    if (list.count > CONFIG_ENTRY_MAX_PARAMS) {
        entry->params_length = CONFIG_ENTRY_MAX_PARAMS;
        return builder.error(name, value, "more than 16 values; the first 16 are kept");
    }
    entry->params_length = static_cast<std::uint8_t>(list.count);
    return 1;
}

// The reader's handler: user is a Builder. Unknown sections and keys, and code blocks outside
// a control section, are accepted with a warning and change nothing; the lines of an unknown
// section are warned about once, at its header.
int handle_event(void *user, int line, const char *section, const char *name, const char *value) {
    Builder &builder = *static_cast<Builder *>(user);
    if (builder.config == nullptr) {
        return 0;
    }
    builder.line = line;
    const bool header = name == nullptr && value == nullptr;
    const SectionRow *row = find_row(kSections, section);
    if (row == nullptr) {
        if (header) {
            return builder.ignored(std::string("unknown section [") + section + "]");
        }
        if (section[0] != '\0') {
            return 1;
        }
        return builder.ignored(name != nullptr ? std::string(name) + " outside any section"
                                               : std::string("code block outside any section"));
    }
    const std::uint32_t kind = row->code >> 24;
    if (header) {
        builder.known_section_seen = true;
        if (kind != kControl) {
            return 1;
        }
        builder.minimum_given = builder.maximum_given = false;
        if (append_control(*builder.config, builder.reallocate) == nullptr) {
            builder.diagnostics.error(line, "out of memory");
            return 0;
        }
        if (CodeLines *code_lines = builder.code_lines) {
            void *grown = builder.reallocate(code_lines->lines,
                                             sizeof(std::uint32_t) * (code_lines->count + 1));
            if (grown == nullptr) {
                builder.diagnostics.error(line, "out of memory");
                return 0;
            }
            code_lines->lines = static_cast<std::uint32_t *>(grown);
            code_lines->lines[code_lines->count++] = static_cast<std::uint32_t>(line);
        }
        return 1;
    }
    if (kind == kControl) {
        return handle_control_event(builder, name, value);
    }
    if (name == nullptr) {
        return builder.ignored(std::string("code block in [") + section + "]");
    }
    if (kind == kCamera) {
        return handle_camera_key(builder, name, value);
    }
    return handle_entry_key(builder, row->code, section, name, value);
}

}  // namespace

int parse_camera_config(LineSource &source, CameraConfig *config, Diagnostics &diagnostics,
                        Reallocator reallocate, CodeLines *code_lines) {
    Builder builder{config, reallocate, diagnostics, 0, code_lines};
    const int result = parse_sections(source, handle_event, &builder, diagnostics);
    if (result == 0 && !builder.known_section_seen && !source.ended_early()) {
        diagnostics.error(0, "not a camera configuration file: it has no section of one");
        return kNotAConfiguration;
    }
    return result;
}

}  // namespace Quorvex::config_parser
