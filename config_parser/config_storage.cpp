// Growing the caller's entry and control arrays of a CameraConfig, and releasing them.
#include "config_parser/config_storage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Quorvex::config_parser {

constexpr std::uint32_t kEntryBlock = 100;

// Resizes array to hold records; leaves it as it was when memory runs out.
template <typename Record>
bool resize(Record *&array, std::size_t records, Reallocator reallocate) {
    void *grown = reallocate(array, records * sizeof(Record));
    if (grown == nullptr) {
        return false;
    }
    array = static_cast<Record *>(grown);
    return true;
}

// Zero-fills the record after the last counted one and counts it.
template <typename Record>
Record *add_zeroed(Record *array, std::uint32_t &count) {
    Record *record = &array[count];
    std::memset(record, 0, sizeof *record);
    ++count;
    return record;
}

// Grows before the store rather than after it, so a failed allocation never leaves a counted
// record outside the array.
ConfigEntry *append_entry(CameraConfig &config, Reallocator reallocate) {
    const std::uint32_t count = config.entry_count;
    if (count % kEntryBlock == 0 &&
        (count > UINT32_MAX - kEntryBlock ||
         !resize(config.entries, std::size_t{count} + kEntryBlock, reallocate))) {
        return nullptr;
    }
    return add_zeroed(config.entries, config.entry_count);
}

Control *append_control(CameraConfig &config, Reallocator reallocate) {
    const std::uint32_t count = config.control_count;
    if (count == UINT32_MAX || !resize(config.controls, std::size_t{count} + 1, reallocate)) {
        return nullptr;
    }
    return add_zeroed(config.controls, config.control_count);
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

}  // namespace Quorvex::config_parser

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
