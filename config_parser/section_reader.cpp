// The sectioned configuration reader: physical lines of which the first 199 characters count,
// section and key names of at most 49 characters, code blocks of at most 1 MiB, and inputs of
// at most 100000 lines and 16 MiB.
#include "config_parser/section_reader.h"

#include <cstring>
#include <new>
#include <string>

#include "config_parser/text_scan.h"

namespace Quorvex::config_parser {
namespace {

constexpr std::size_t kLineSize = 200;
constexpr std::size_t kNameSize = 50;
// Far beyond any camera's configuration, yet small enough that a wrong file (a disk image, a
// log) is refused within a fraction of a second and a few megabytes of memory.
constexpr int kMaxLines = 100000;
constexpr std::size_t kMaxInputSize = std::size_t{16} << 20;
constexpr std::size_t kMaxCodeSize = std::size_t{1} << 20;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kCodeBlockStart[] = "======CODE_BLOCK_START======";
constexpr char kCodeBlockEnd[] = "======CODE_BLOCK_END======";

// True when text (leading whitespace skipped) opens a section header that has its closing ']'.
bool is_complete_header(const char *text) {
    return text[0] == '[' && text[1 + find_stop_char(text + 1, "]")] == ']';
}

bool is_comment(const char *text) {
    return text[0] == ';' || text[0] == '#' || (text[0] == '/' && text[1] == '/');
}

class SectionReader {
  public:
    SectionReader(LineSource &source, ConfigHandler handler, void *user, Diagnostics &diagnostics)
        : source_(source), handler_(handler), user_(user), diagnostics_(diagnostics) {}
    int run();

  private:
    bool read_next(std::string *whole = nullptr);
    bool count_input(std::size_t length);
    bool stop(const char *what);
    void note_error(const char *what) {
        diagnostics_.error(lineno_, what);
        if (error_ == 0) {
            error_ = lineno_;
        }
    }
    void deliver(const char *name, const char *value) {
        if (handler_(user_, lineno_, section_, name, value) == 0 && error_ == 0) {
            error_ = lineno_;
        }
    }
    bool handle_line();
    void read_header(char *text);
    void read_name_value(char *text);
    bool collect_code_block();

    LineSource &source_;
    ConfigHandler handler_;
    void *user_;
    Diagnostics &diagnostics_;
    char line_[kLineSize] = "";
    bool line_is_cut_ = false;   // text went on beyond the characters in line_
    bool line_has_nul_ = false;  // somewhere in the line, not only in line_
    char section_[kNameSize] = "";
    char prev_name_[kNameSize] = "";
    int lineno_ = 0;
    int error_ = 0;
    std::size_t input_size_ = 0;
    bool stopped_ = false;
};

// Ends reading at the current line because the input is beyond a limit.
bool SectionReader::stop(const char *what) {
    diagnostics_.error(lineno_, what);
    error_ = lineno_;
    stopped_ = true;
    return false;
}

bool SectionReader::count_input(std::size_t length) {
    input_size_ += length;
    return input_size_ <= kMaxInputSize || stop("file larger than 16 MiB; reading stopped");
}

// Reads the next physical line and counts it: its first 199 characters into line_ and, when
// whole is given, the entire line into whole (up to a little more than a code block's limit).
// The rest of a longer line is consumed here, so that it never reads as a line of its own.
// Returns false at the end of the input or at a limit.
bool SectionReader::read_next(std::string *whole) {
    std::size_t length = source_.read_line(line_, kLineSize);
    if (length == 0) {
        return false;
    }
    ++lineno_;
    if (lineno_ > kMaxLines) {
        return stop("more than 100000 lines; reading stopped");
    }
    if (!count_input(length)) {
        return false;
    }
    line_has_nul_ = std::strlen(line_) != length;
    line_is_cut_ = false;
    if (whole != nullptr) {
        whole->assign(line_, length);
    }
    bool ended = line_[length - 1] == '\n';
    char piece[kLineSize];
    while (!ended && (length = source_.read_line(piece, kLineSize)) > 0) {
        if (!count_input(length)) {
            return false;
        }
        line_has_nul_ = line_has_nul_ || std::strlen(piece) != length;
        line_is_cut_ = line_is_cut_ || *skip_space(piece) != '\0';
        ended = piece[length - 1] == '\n';
        if (whole != nullptr && whole->size() <= kMaxCodeSize) {
            whole->append(piece, length);
        }
    }
    return true;
}

int SectionReader::run() {
    try {
        while (read_next() && handle_line()) {
        }
    } catch (const std::bad_alloc &) {
        // A code block larger than memory: stop here and report the line.
        diagnostics_.error(lineno_, "out of memory");
        return lineno_;
    }
    return error_;
}

// Handles the line in line_ outside code blocks. Returns false when the input ended inside a
// code block.
bool SectionReader::handle_line() {
    // A NUL byte is no text: a zero-filled file must not read as an empty configuration.
    if (line_has_nul_) {
        note_error("NUL byte in the line");
        return true;
    }
    char *text = line_;
    if (lineno_ == 1 && std::strncmp(text, kByteOrderMark, 3) == 0) {
        text += 3;
    }
    trim_end(text);
    char *start = skip_space(text);
    // The rest of a long comment line is comment too.
    if (is_comment(start) || (*start == '\0' && !line_is_cut_)) {
        return true;
    }
    // An indented line (or the first line after a byte order mark) continues the last key,
    // whatever it looks like.
    const bool continuation = prev_name_[0] != '\0' && start != line_;
    // A longer line is only whole when what was cut off belongs to an inline comment.
    if (line_is_cut_ && (continuation || start[find_stop_char(start, nullptr)] == '\0')) {
        note_error("line longer than 199 characters");
        return true;
    }
    if (continuation) {
        deliver(prev_name_, start);
    } else if (*start == '[') {
        read_header(start);
    } else if (equals_ignoring_case(start, kCodeBlockStart)) {
        return collect_code_block();
    } else {
        read_name_value(start);
    }
    return true;
}

// Handles a trimmed line starting with '['; "[a][b]" is joined into the section "a||b".
void SectionReader::read_header(char *text) {
    std::size_t end = 1 + find_stop_char(text + 1, "]");
    if (text[end] != ']') {
        note_error("section header without ']'");
        return;
    }
    while (text[end + 1] == '[') {
        text[end] = '|';
        text[end + 1] = '|';
        end += 2 + find_stop_char(text + end + 2, "]");
        if (text[end] != ']') {
            break;
        }
    }
    text[end] = '\0';
    copy_text(section_, text + 1);
    prev_name_[0] = '\0';
    deliver(nullptr, nullptr);
}

// Handles a trimmed line of the form "name = value" or "name: value".
void SectionReader::read_name_value(char *text) {
    const std::size_t separator = find_stop_char(text, "=:");
    if (text[separator] != '=' && text[separator] != ':') {
        note_error("neither a section header, a comment nor a \"name = value\" line");
        return;
    }
    text[separator] = '\0';
    trim_end(text);
    char *value = text + separator + 1;
    value[find_stop_char(value, nullptr)] = '\0';
    trim_end(value);
    copy_text(prev_name_, text);
    deliver(text, skip_space(value));
}

// Collects the lines up to the end marker and delivers them as one text, each line whole, with
// its leading whitespace and a newline. A block with a NUL byte, or larger than its limit, is
// reported and not delivered. Returns false when the input ended inside the block.
bool SectionReader::collect_code_block() {
    std::string code;
    code.reserve(100);
    std::string line;
    bool intact = true;
    for (;;) {
        if (!read_next(&line)) {
            if (!stopped_) {
                diagnostics_.error(lineno_, "end of file inside a code block");
                error_ = lineno_;
            }
            return false;
        }
        trim_end(line);
        const char *start = skip_space(line.c_str());
        if (is_complete_header(start)) {
            diagnostics_.error(lineno_, "section header inside a code block; the block is lost");
            error_ = lineno_;
            return true;
        }
        if (equals_ignoring_case(start, kCodeBlockEnd)) {
            if (intact) {
                deliver(nullptr, code.c_str());
            }
            return true;
        }
        if (!intact) {
            continue;
        }
        if (line_has_nul_) {
            note_error("NUL byte in the line; the code block is lost");
            intact = false;
        } else if (code.size() + line.size() + 1 > kMaxCodeSize) {
            note_error("code block larger than 1 MiB; the block is lost");
            intact = false;
            std::string().swap(code);
        } else {
            code.append(line).push_back('\n');
        }
    }
}

}  // namespace

int parse_sections(LineSource &source, ConfigHandler handler, void *user,
                   Diagnostics &diagnostics) {
    return SectionReader(source, handler, user, diagnostics).run();
}

}  // namespace Quorvex::config_parser
