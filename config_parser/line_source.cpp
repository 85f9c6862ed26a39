// Reading physical lines from a file or from text in memory, with fgets' limits.
#include "config_parser/line_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Quorvex::config_parser {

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

// Opens without blocking, so that a FIFO without a writer cannot hold the caller, and looks at
// what was opened before reading a byte of it.
FileLineSource::FileLineSource(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        open_failure_ = std::strerror(errno);
        return;
    }
    file_.reset(::fdopen(fd, "r"));
    if (file_ == nullptr) {
        open_failure_ = std::strerror(errno);
        ::close(fd);
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        open_failure_ = std::strerror(errno);
        file_.reset();
    } else if (!S_ISREG(status.st_mode)) {
        open_failure_ = "not a regular file";
        file_.reset();
    }
}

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

}  // namespace Quorvex::config_parser
