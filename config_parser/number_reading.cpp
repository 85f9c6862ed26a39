// Reading integers and comma-separated lists of integers out of configuration values.
#include "config_parser/number_reading.h"

#include <cstdlib>
#include <cstring>

#include "config_parser/text_scan.h"

namespace config_parser {

static bool starts_with_hex_prefix(const char *text) {
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::uint32_t read_int32(const char *text) {
    text = skip_space(text);
    return static_cast<std::uint32_t>(
        std::strtol(text, nullptr, starts_with_hex_prefix(text) ? 16 : 10));
}

std::int64_t read_int64(const char *text) {
    text = skip_space(text);
    const bool hex = starts_with_hex_prefix(text) && text[2] != '\0';
    return std::strtoll(text, nullptr, hex ? 16 : 10);
}

// Reads each piece in place: a number ends at the comma that closes its piece at the latest,
// so nothing is copied or modified.
std::size_t read_list(const char *text, std::uint32_t *values, std::size_t capacity) {
    std::size_t count = 0;
    while (*text != '\0') {
        const std::size_t length = std::strcspn(text, ",");
        if (length > 0) {
            if (count < capacity) {
                values[count] = read_int32(text);
            }
            ++count;
        }
        text += length;
        if (*text == ',') {
            ++text;
        }
    }
    return count;
}

}  // namespace config_parser
