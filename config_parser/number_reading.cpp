// Reading integers and comma-separated lists of integers out of configuration values.
#include "config_parser/number_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_parser/text_scan.h"

namespace Quorvex::config_parser {

static bool starts_with_hex_prefix(const char *text) {
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

static bool fits(std::int64_t value, Field field) {
    // Returns early because the shifts below would overflow at 64 bits, and every int64 value fits
    // anyway.
    if (field.bits >= 64) {
        return true;
    }
    if (field.is_signed) {
        const std::int64_t half = std::int64_t{1} << (field.bits - 1);
        return value >= -half && value < half;
    }
    // Checks only the upper bound, 255 for 8 bits; read_integer has already turned negatives away.
    return value <= (std::int64_t{1} << field.bits) - 1;
}

Number read_integer(const char *text, Field field) {
    // The prefix test looks at the first two characters, so whitespace has to go first.
    text = skip_space(text);
    char *end = nullptr;
    // strtoll sets errno only on failure, so an earlier ERANGE would otherwise reject a good
    // number.
    errno = 0;
    const std::int64_t value = std::strtoll(text, &end, starts_with_hex_prefix(text) ? 16 : 10);
    if (end == text) {
        return {0, NumberFault::kNoDigits};
    }
    if (value < 0 && !field.is_signed) {
        return {value, NumberFault::kNegative};
    }
    // On overflow strtoll returns the nearest int64 limit, which fits accepts for a 64-bit field;
    // only errno tells.
    if (errno == ERANGE || !fits(value, field)) {
        return {value, NumberFault::kOutOfRange};
    }
    return {value, *skip_space(end) == '\0' ? NumberFault::kNone : NumberFault::kTrailingText};
}

// Reads each piece from a copy, so that text before the next comma counts as the number's own.
List read_list(const char *text, std::uint32_t *values, std::size_t capacity, unsigned bits) {
    List list{0, NumberFault::kNone};
    while (*text != '\0') {
        const std::size_t length = std::strcspn(text, ",");
        // ",5,,6" counts two pieces, but a piece of blanks counts too, as 0 with kNoDigits.
        if (length > 0) {
            const std::string piece(text, length);
            const Number number = read_integer(piece.c_str(), Field{bits, false});
            if (list.count < capacity) {
                values[list.count] = static_cast<std::uint32_t>(number.value);
            }
            // NumberFault is ordered by severity, so "1,-2,3x" ends as kNegative.
            list.fault = std::max(list.fault, number.fault);
            ++list.count;
        }
        text += length;
        if (*text == ',') {
            ++text;
        }
    }
    return list;
}

}  // namespace Quorvex::config_parser
