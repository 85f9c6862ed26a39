// The sectioned configuration reader: one physical line of at most 199 characters at a time,
// section and key names of at most 49 characters, code blocks of any length.
#include "config_parser/section_reader.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "config_parser/text_scan.h"

namespace config_parser {
namespace {

constexpr std::size_t kLineSize = 200;
constexpr std::size_t kNameSize = 50;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kCodeBlockStart[] = "======CODE_BLOCK_START======";
constexpr char kCodeBlockEnd[] = "======CODE_BLOCK_END======";

// True when text (leading whitespace skipped) opens a section header that has its closing ']'.
bool is_complete_header(const char *text) {
    return text[0] == '[' && text[1 + find_stop_char(text + 1, "]")] == ']';
}

class SectionReader {
  public:
    SectionReader(LineSource &source, ConfigHandler handler, void *user)
        : source_(source), handler_(handler), user_(user) {}
    int run();

  private:
    std::size_t read_next();
    void note_error() {
        if (error_ == 0) {
            error_ = lineno_;
        }
    }
    void deliver(const char *name, const char *value) {
        if (handler_(user_, section_, name, value) == 0) {
            note_error();
        }
    }
    void read_header(char *text);
    void read_name_value(char *text);
    bool collect_code_block();

    LineSource &source_;
    ConfigHandler handler_;
    void *user_;
    char line_[kLineSize] = "";
    char section_[kNameSize] = "";
    char prev_name_[kNameSize] = "";
    int lineno_ = 0;
    int error_ = 0;
};

// Reads the next physical line into line_ and counts it. Returns its length, 0 at the end of
// the input; a file too long to number its lines ends there with that line reported.
std::size_t SectionReader::read_next() {
    if (lineno_ == INT_MAX) {
        error_ = lineno_;
        return 0;
    }
    const std::size_t length = source_.read_line(line_, kLineSize);
    if (length > 0) {
        ++lineno_;
    }
    return length;
}

int SectionReader::run() {
    try {
        while (read_next() > 0) {
            char *text = line_;
            if (lineno_ == 1 && std::strncmp(text, kByteOrderMark, 3) == 0) {
                text += 3;
            }
            trim_end(text);
            char *start = skip_space(text);
            if (*start == '\0' || *start == ';' || *start == '#' ||
                (start[0] == '/' && start[1] == '/')) {
                continue;
            }
            // An indented line (or the first line after a byte order mark) continues the last
            // key, whatever it looks like.
            if (prev_name_[0] != '\0' && start != line_) {
                deliver(prev_name_, start);
            } else if (*start == '[') {
                read_header(start);
            } else if (equals_ignoring_case(start, kCodeBlockStart)) {
                if (!collect_code_block()) {
                    break;
                }
            } else {
                read_name_value(start);
            }
        }
    } catch (const std::bad_alloc &) {
        // A code block larger than memory: stop here and report the line.
        return lineno_;
    }
    return error_;
}

// Handles a trimmed line starting with '['; "[a][b]" is joined into the section "a||b".
void SectionReader::read_header(char *text) {
    std::size_t end = 1 + find_stop_char(text + 1, "]");
    if (text[end] != ']') {
        note_error();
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
        note_error();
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

// Collects the lines up to the end marker and delivers them as one text, each line with its
// leading whitespace and a newline. Returns false when the input ended inside the block.
bool SectionReader::collect_code_block() {
    std::string code;
    code.reserve(100);
    int cut_line = 0;
    for (;;) {
        const std::size_t length = read_next();
        if (length == 0) {
            error_ = lineno_;
            return false;
        }
        const bool piece_of_longer_line = length == kLineSize - 1 && line_[length - 1] != '\n';
        trim_end(line_);
        const char *start = skip_space(line_);
        if (is_complete_header(start)) {
            error_ = lineno_;
            return true;
        }
        if (equals_ignoring_case(start, kCodeBlockEnd)) {
            if (cut_line != 0 && error_ == 0) {
                error_ = cut_line;
            }
            deliver(nullptr, code.c_str());
            return true;
        }
        // A piece of a longer line gets a newline that the script did not have: report it.
        if (piece_of_longer_line && cut_line == 0) {
            cut_line = lineno_;
        }
        code.append(line_).push_back('\n');
    }
}

}  // namespace

int parse_sections(LineSource &source, ConfigHandler handler, void *user) {
    return SectionReader(source, handler, user).run();
}

}  // namespace config_parser
