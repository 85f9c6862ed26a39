// Sources of physical lines for the configuration reader: a file, or text held in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex::config_parser {

class LineSource {
  public:
    virtual ~LineSource() = default;
    // Reads the next physical line the way fgets does: at most size - 1 bytes (size >= 2), up to
    // and including a newline, NUL-terminated. Returns the number of bytes stored (NUL bytes of
    // the input included), 0 at the end of the input.
    virtual std::size_t read_line(char *buffer, std::size_t size) = 0;
    // True when reading stopped before the end of the input (see FileLineSource).
    virtual bool ended_early() const { return false; }
};

class MemoryLineSource : public LineSource {
  public:
    explicit MemoryLineSource(std::string_view text) : rest_(text) {}
    std::size_t read_line(char *buffer, std::size_t size) override;

  private:
    std::string_view rest_;
};

class FileLineSource : public LineSource {
  public:
    // Opens path for reading; check is_open() before reading. A regular file is read as it is;
    // a pipe, a FIFO or a terminal only as long as bytes keep coming: reading ends when none
    // came for idle_limit (a FIFO nobody writes to would otherwise hold the caller forever).
    explicit FileLineSource(const char *path,
                            std::chrono::milliseconds idle_limit = std::chrono::seconds(5));
    ~FileLineSource() override;
    FileLineSource(const FileLineSource &) = delete;
    FileLineSource &operator=(const FileLineSource &) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Why the file was not opened (empty when it was).
    const std::string &open_failure() const { return open_failure_; }
    // Why reading stopped before the end of the input (a read error, nothing more came), or
    // empty when it reached the end.
    const std::string &read_failure() const { return read_failure_; }
    bool ended_early() const override { return !read_failure_.empty(); }
    std::size_t read_line(char *buffer, std::size_t size) override;

  private:
    // Refills buffer_; false at the end of the input or when reading failed.
    bool refill();

    int fd_ = -1;
    bool regular_ = false;
    std::chrono::milliseconds idle_limit_;
    std::vector<char> buffer_ = std::vector<char>(65536);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::string open_failure_;
    std::string read_failure_;
};

}  // namespace Quorvex::config_parser
