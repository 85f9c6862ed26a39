// Reading physical lines from a file or from text in memory, with fgets' limits.
#include "config_parser/line_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
FileLineSource::FileLineSource(const char *path, std::chrono::milliseconds idle_limit)
    : idle_limit_(idle_limit) {
    fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        open_failure_ = std::strerror(errno);
        return;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        open_failure_ = std::strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
        open_failure_ = "a directory, not a file";
    } else if (S_ISBLK(status.st_mode)) {
        open_failure_ = "a disk, not a file";
    } else {
        regular_ = S_ISREG(status.st_mode);
        return;
    }
    ::close(fd_);
    fd_ = -1;
}

FileLineSource::~FileLineSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileLineSource::refill() {
    if (!read_failure_.empty()) return false;
    begin_ = end_ = 0;
    for (;;) {
        if (!regular_) {
            pollfd waiting{fd_, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(idle_limit_.count()));
            if (ready == 0) {
                char text[64];
                std::snprintf(text, sizeof text, "nothing came to read for %g s",
                              static_cast<double>(idle_limit_.count()) / 1000.0);
                read_failure_ = text;
                return false;
            }
            if (ready < 0 && errno != EINTR) {
                read_failure_ = std::string("read error: ") + std::strerror(errno);
                return false;
            }
        }
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR && errno != EAGAIN) {
            read_failure_ = std::string("read error: ") + std::strerror(errno);
            return false;
        }
    }
}

// Counts every byte, so that the count stays right across NUL bytes.
std::size_t FileLineSource::read_line(char *buffer, std::size_t size) {
    std::size_t length = 0;
    while (length + 1 < size) {
        if (begin_ == end_ && !refill()) break;
        const char c = buffer_[begin_++];
        buffer[length++] = c;
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    return length;
}

}  // namespace Quorvex::config_parser
