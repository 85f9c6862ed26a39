// Reading integers and comma-separated lists of integers out of configuration values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace config_parser {

// Reads text as a decimal number, or as hexadecimal when it starts with "0x" or "0X" (leading
// whitespace skipped), with strtol's rules; 0 when there are no digits. A leading 0 does not
// mean octal. Keeps the low 32 bits.
std::uint32_t read_int32(const char *text);

// As read_int32, but 64 bits wide, and "0x" counts only when more characters follow it.
std::int64_t read_int64(const char *text);

// Reads the comma-separated values of text (empty pieces skipped) into values, at most
// capacity of them. Returns how many pieces the text has, which may exceed capacity.
// Keeps no state between calls, so lists may be read on several threads at once.
std::size_t read_list(const char *text, std::uint32_t *values, std::size_t capacity);

}  // namespace config_parser
