// Owning wrapper of a shared memory mapping of part of a file.
#pragma once

#include <sys/mman.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Quorvex {

// Move-only, so one object owns each mapping; a null address with length 0 means empty.
class MappedBuffer {
  public:
    MappedBuffer() = default;
    ~MappedBuffer() { reset(); }
    MappedBuffer(MappedBuffer &&other) noexcept : address(other.address), length(other.length) {
        // Emptying the source keeps its destructor from unmapping memory this object now owns.
        other.address = nullptr;
        other.length = 0;
    }
    MappedBuffer &operator=(MappedBuffer &&other) noexcept {
        // Without this test, a self-move would unmap the buffer's own memory and leave it empty.
        if (this != &other) {
            reset();
            address = other.address;
            length = other.length;
            other.address = nullptr;
            other.length = 0;
        }
        return *this;
    }
    MappedBuffer(const MappedBuffer &) = delete;
    MappedBuffer &operator=(const MappedBuffer &) = delete;

    // Maps length bytes of fd at offset, readable and writable, shared; empty on failure.
    static MappedBuffer map(int fd, size_t length, off_t offset) {
        MappedBuffer buffer;
        // The offset must be a multiple of the page size; the mapping outlives a later close of
        // fd.
        void *mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        // mmap signals failure with MAP_FAILED, not null, so it is filtered here to keep null as
        // the empty mark.
        if (mapped != MAP_FAILED) {
            buffer.address = static_cast<uint8_t *>(mapped);
            buffer.length = length;
        }
        return buffer;
    }

    uint8_t *data() const { return address; }
    size_t size() const { return length; }
    explicit operator bool() const { return address != nullptr; }
    void reset() {
        if (address != nullptr) ::munmap(address, length);
        address = nullptr;
        length = 0;
    }

  private:
    uint8_t *address = nullptr;
    size_t length = 0;
};

}  // namespace Quorvex
