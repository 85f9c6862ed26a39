// Growing the caller's entry and control arrays of a CameraConfig, and releasing them.
#include "config_parser/config_storage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace config_parser {

constexpr std::uint32_t kEntryBlock = 100;

// Grows before the store rather than after it, so a failed allocation never leaves a counted
// record outside the array.
ConfigEntry *append_entry(CameraConfig &config, Reallocator reallocate) {
    const std::uint32_t count = config.entry_count;
    if (count % kEntryBlock == 0) {
        if (count > UINT32_MAX - kEntryBlock) {
            return nullptr;
        }
        void *grown =
            reallocate(config.entries, (std::size_t{count} + kEntryBlock) * sizeof(ConfigEntry));
        if (grown == nullptr) {
            return nullptr;
        }
        config.entries = static_cast<ConfigEntry *>(grown);
    }
    ConfigEntry *entry = &config.entries[count];
    std::memset(entry, 0, sizeof *entry);
    config.entry_count = count + 1;
    return entry;
}

Control *append_control(CameraConfig &config, Reallocator reallocate) {
    const std::uint32_t count = config.control_count;
    if (count == UINT32_MAX) {
        return nullptr;
    }
    void *grown = reallocate(config.controls, (std::size_t{count} + 1) * sizeof(Control));
    if (grown == nullptr) {
        return nullptr;
    }
    config.controls = static_cast<Control *>(grown);
    Control *control = &config.controls[count];
    std::memset(control, 0, sizeof *control);
    config.control_count = count + 1;
    return control;
}

bool replace_code(Control &control, const char *text, Reallocator reallocate) {
    const std::size_t size = std::strlen(text) + 1;
    void *copy = reallocate(nullptr, size);
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, text, size);
    std::free(control.code);
    control.code = static_cast<char *>(copy);
    return true;
}

}  // namespace config_parser

// Releases what the parser allocated; safe on a record that was never filled or already freed.
extern "C" void quorvex_free_config(CameraConfig *config) {
    if (config == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; config->controls != nullptr && i < config->control_count; ++i) {
        std::free(config->controls[i].code);
    }
    std::free(config->controls);
    std::free(config->entries);
    config->controls = nullptr;
    config->control_count = 0;
    config->entries = nullptr;
    config->entry_count = 0;
}
