// Reading physical lines from a file or from text in memory, with fgets' limits.
#include "config_parser/line_source.h"

#include <algorithm>
#include <cstring>

namespace config_parser {

// Copies up to size - 1 bytes of the next line (newline included) out of the remaining text.
std::size_t MemoryLineSource::read_line(char *buffer, std::size_t size) {
    std::size_t length = std::min(rest_.size(), size - 1);
    const void *newline = std::memchr(rest_.data(), '\n', length);
    if (newline != nullptr) {
        length = static_cast<const char *>(newline) - rest_.data() + 1;
    }
    std::memcpy(buffer, rest_.data(), length);
    buffer[length] = '\0';
    rest_.remove_prefix(length);
    return length;
}

FileLineSource::FileLineSource(const char *path) : file_(std::fopen(path, "r")) {}

bool FileLineSource::failed() const { return std::ferror(file_.get()) != 0; }

// Reads byte by byte rather than with fgets so that the count stays right across NUL bytes.
std::size_t FileLineSource::read_line(char *buffer, std::size_t size) {
    std::size_t length = 0;
    while (length + 1 < size) {
        const int c = std::getc(file_.get());
        if (c == EOF) {
            break;
        }
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[length] = '\0';
    return length;
}

}  // namespace config_parser
