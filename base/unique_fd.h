// Owning wrapper of a file descriptor.
#pragma once

#include <unistd.h>

namespace Quorvex {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    int release() {
        const int released = fd;
        fd = -1;
        return released;
    }
    // Closes the held descriptor (if any) and takes the new one.
    void reset(int newFd = -1) {
        if (fd >= 0) ::close(fd);
        fd = newFd;
    }

  private:
    int fd = -1;
};

}  // namespace Quorvex
