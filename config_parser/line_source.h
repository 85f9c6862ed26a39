// Sources of physical lines for the configuration reader: a file, or text held in memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace Quorvex::config_parser {

class LineSource {
  public:
    virtual ~LineSource() = default;
    // Reads the next physical line the way fgets does: at most size - 1 bytes (size >= 2), up to
    // and including a newline, NUL-terminated. Returns the number of bytes stored (NUL bytes of
    // the input included), 0 at the end of the input.
    virtual std::size_t read_line(char *buffer, std::size_t size) = 0;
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
    // Opens path for reading in text mode; check is_open() before reading. Only a regular file
    // is opened: a device or a FIFO may never end or block forever.
    explicit FileLineSource(const char *path);
    bool is_open() const { return file_ != nullptr; }
    // Why the file was not opened (empty when it was).
    const std::string &open_failure() const { return open_failure_; }
    // True when reading stopped on an input error rather than at the end of the file.
    bool failed() const;
    std::size_t read_line(char *buffer, std::size_t size) override;

  private:
    struct FileCloser {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string open_failure_;
};

}  // namespace Quorvex::config_parser
