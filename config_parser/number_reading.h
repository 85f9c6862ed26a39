// Reading integers and comma-separated lists of integers out of configuration values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvex::config_parser {

// What was wrong with a number, from harmless to fatal for its line.
enum class NumberFault {
    kNone,
    kTrailingText,  // characters after the number: ignored, as files may rely on it
    kNoDigits,      // nothing that reads as a number
    kOutOfRange,    // does not fit the field it is meant for
};

// True when a number with this fault must not be stored.
inline bool rejects(NumberFault fault) { return fault >= NumberFault::kNoDigits; }

struct Number {
    std::int64_t value;  // as strtoll read it; meaningful only when the fault does not reject
    NumberFault fault;
};

// Reads text as a decimal number, or as hexadecimal when it starts with "0x" or "0X" (leading
// whitespace skipped), with strtoll's rules; a leading 0 does not mean octal. The number is
// meant for a field of bits bits (8, 16, 32 or 64): a narrower field takes the values that fit
// it signed or unsigned (-2^(bits-1) to 2^bits - 1, so -1 means all ones), a 64-bit field the
// int64 range.
Number read_integer(const char *text, unsigned bits);

struct List {
    std::size_t count;  // pieces in the text; may exceed the capacity
    NumberFault fault;  // the worst fault among the pieces
};

// Reads the comma-separated values of text (empty pieces skipped) into values, at most
// capacity of them, each meant for a field of bits bits and kept in the low bits of its slot.
// Every piece is checked, also those beyond capacity. Keeps no state between calls, so lists
// may be read on several threads at once.
List read_list(const char *text, std::uint32_t *values, std::size_t capacity, unsigned bits);

}  // namespace Quorvex::config_parser
