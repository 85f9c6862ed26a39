// Character-level scanning shared by the line reader and the value readers.
#include "config_parser/text_scan.h"

#include <cstring>

namespace Quorvex::config_parser {

// Independent of the caller's locale, so a parse reads the same in every program.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *skip_space(const char *text) {
    while (is_space(*text)) {
        ++text;
    }
    return text;
}

char *skip_space(char *text) {
    return const_cast<char *>(skip_space(static_cast<const char *>(text)));
}

// Length of the first length characters of text without their trailing whitespace.
static std::size_t trimmed_length(const char *text, std::size_t length) {
    while (length > 0 && is_space(text[length - 1])) {
        --length;
    }
    return length;
}

void trim_end(char *text) { text[trimmed_length(text, std::strlen(text))] = '\0'; }

void trim_end(std::string &text) { text.resize(trimmed_length(text.data(), text.size())); }

static char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(const char *text, const char *word) {
    for (; *text != '\0' && *word != '\0'; ++text, ++word) {
        if (to_lower(*text) != to_lower(*word)) {
            return false;
        }
    }
    return *text == *word;
}

std::size_t find_stop_char(const char *text, const char *chars) {
    bool after_space = false;
    std::size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        const char c = text[i];
        if (chars != nullptr && std::strchr(chars, c) != nullptr) {
            break;
        }
        if (after_space && (c == ';' || (c == '/' && text[i + 1] == '/'))) {
            break;
        }
        after_space = is_space(c);
    }
    return i;
}

}  // namespace Quorvex::config_parser
