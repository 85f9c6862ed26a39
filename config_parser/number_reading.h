// Reading integers and comma-separated lists of integers out of configuration values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvex::config_parser {

// What was wrong with a number, from harmless to fatal for its line.
enum class NumberFault {
    kNone,
    kTrailingText,  // characters after the number: ignored, as files may rely on it
    kNoDigits,      // nothing that reads as a number: 0, as the format has always read it
    kNegative,      // below zero for a field that holds no sign
    kOutOfRange,    // does not fit the field it is meant for
};

// True when a number with this fault must not be stored.
inline bool rejects(NumberFault fault) { return fault >= NumberFault::kNegative; }

// The field a number is meant for: its width in bits (8, 16, 32 or 64) and whether it holds a
// sign. A signed field takes -2^(bits-1) to 2^(bits-1) - 1 (a 64-bit one the int64 range), an
// unsigned one 0 to 2^bits - 1: a negative number would wrap into a value nobody wrote.
struct Field {
    unsigned bits;
    bool is_signed;
};

struct Number {
    std::int64_t value;  // as strtoll read it; meaningful only when the fault does not reject
    NumberFault fault;
};

// Reads text as a decimal number, or as hexadecimal when it starts with "0x" or "0X" (leading
// whitespace skipped), with strtoll's rules; a leading 0 does not mean octal.
Number read_integer(const char *text, Field field);

struct List {
    std::size_t count;  // pieces in the text; may exceed the capacity
    NumberFault fault;  // the worst fault among the pieces
};

// Reads the comma-separated values of text (empty pieces skipped) into values, at most
// capacity of them, each meant for an unsigned field of bits bits (at most 32). Every piece is
// checked, also those beyond capacity. Keeps no state between calls, so lists may be read on
// several threads at once.
List read_list(const char *text, std::uint32_t *values, std::size_t capacity, unsigned bits);

}  // namespace Quorvex::config_parser
