// Character-level scanning shared by the line reader and the value readers.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace Quorvex::config_parser {

// The whitespace of the C locale: space, tab, newline, vertical tab, form feed, carriage return.
bool is_space(char c);

// First character of text that is not whitespace.
char *skip_space(char *text);
const char *skip_space(const char *text);

// Cuts trailing whitespace off text by moving its terminating NUL.
void trim_end(char *text);
void trim_end(std::string &text);

// True when text equals word, ASCII letters compared without regard to case.
bool equals_ignoring_case(const char *text, const char *word);

// Offset of the first character of text that is in chars (may be null), or of an inline
// comment, or of the terminating NUL. An inline comment is a ';' or "//" directly after
// whitespace; one at the very start of text does not count.
std::size_t find_stop_char(const char *text, const char *chars);

// Copies at most size - 1 characters of text into field, NUL-terminated.
template <std::size_t size>
void copy_text(char (&field)[size], const char *text) {
    const std::size_t length = strnlen(text, size - 1);
    std::memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace Quorvex::config_parser
