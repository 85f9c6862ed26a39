// The sectioned reader's events and results for short configuration texts.
#include "config_parser/section_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_parser/line_source.h"

namespace config_parser {
namespace {

const std::string kStart = "======CODE_BLOCK_START======\n";
const std::string kEnd = "======CODE_BLOCK_END======\n";

// Each event as one string: "[section]" for a header, "section: name = value" for a key or
// continuation, "section: <code>text" for a code block.
int record_event(void *user, const char *section, const char *name, const char *value) {
    auto &events = *static_cast<std::vector<std::string> *>(user);
    if (name == nullptr && value == nullptr) {
        events.push_back("[" + std::string(section) + "]");
    } else if (name == nullptr) {
        events.push_back(std::string(section) + ": <code>" + value);
    } else {
        events.push_back(std::string(section) + ": " + name + " = " + value);
    }
    return 1;
}

struct ReaderCase {
    const char *what;
    std::string text;
    std::vector<std::string> events;
    int result;
};

std::ostream &operator<<(std::ostream &out, const ReaderCase &c) { return out << c.what; }

class SectionReaderTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(SectionReaderTest, DeliversEventsAndResult) {
    const ReaderCase &c = GetParam();
    MemoryLineSource source(c.text);
    std::vector<std::string> events;
    EXPECT_EQ(parse_sections(source, record_event, &events), c.result);
    EXPECT_EQ(events, c.events);
}

const std::string kLongName(60, 'n');
// 250 characters: read as 199 ("k = " and 195 'a') and then 51 (49 'b' and "=2").
const std::string kLongLine = "k = " + std::string(195, 'a') + std::string(49, 'b') + "=2\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, SectionReaderTest,
    testing::Values(
        ReaderCase{"plain", "[a]\nk = v\n", {"[a]", "a: k = v"}, 0},
        ReaderCase{"byte order mark", "\xEF\xBB\xBF[a]\nk = v\n", {"[a]", "a: k = v"}, 0},
        ReaderCase{"key before any header", "k = v\n", {": k = v"}, 0},
        ReaderCase{"comments and blank lines",
                   "; c\n# c\n// c\n  ; c\n\t# c\n  // c\n\n \t \n[a]\n",
                   {"[a]"},
                   0},
        ReaderCase{"inline comment after space",
                   "[s]\nk = v ; note\nl = v // note\nm = v\t;note\n",
                   {"[s]", "s: k = v", "s: l = v", "s: m = v"},
                   0},
        ReaderCase{
            "comment characters inside values",
            "[s]\nk=v;note\nurl = a//b\nh = v # not a comment\nempty = ;gone\n",
            {"[s]", "s: k = v;note", "s: url = a//b", "s: h = v # not a comment", "s: empty = "},
            0},
        ReaderCase{"joined headers",
                   "[a][b][c]\n[a][b\n[a] [b]\n[a] trailing text\n",
                   {"[a||b||c]", "[a||b]", "[a]", "[a]"},
                   0},
        ReaderCase{"header without closing bracket", "[a\nk = v\n", {": k = v"}, 1},
        ReaderCase{"colon separator",
                   "[s]\nname: value\na:b=c\n",
                   {"[s]", "s: name = value", "s: a = b=c"},
                   0},
        ReaderCase{"line without separator", "[s]\nk v\nl = w\n", {"[s]", "s: l = w"}, 2},
        ReaderCase{"first error is reported", "bad\n[s\nk = v\n", {": k = v"}, 1},
        ReaderCase{"empty name, so no continuation", "[s]\n= 5\n  6\n", {"[s]", "s:  = 5"}, 3},
        ReaderCase{"continuation of the previous key",
                   "[s]\nk = 1\n  X = 1 ; kept\n\t[t]\n",
                   {"[s]", "s: k = 1", "s: k = X = 1 ; kept", "s: k = [t]"},
                   0},
        ReaderCase{"indented key right after a header", "[s]\n  X = 1\n", {"[s]", "s: X = 1"}, 0},
        ReaderCase{
            "indented comment is no continuation", "[s]\nk = 1\n  ; c\n", {"[s]", "s: k = 1"}, 0},
        ReaderCase{"code block keeps leading spaces and blank lines",
                   "[c]\n" + kStart + "  x = 1\n\n-- c\n" + kEnd,
                   {"[c]", "c: <code>  x = 1\n\n-- c\n"},
                   0},
        ReaderCase{"code block markers in any case, end marker indented",
                   "[c]\n======code_block_start======\nx\n   ======Code_Block_End======\n",
                   {"[c]", "c: <code>x\n"},
                   0},
        ReaderCase{"empty code block", "[c]\n" + kStart + kEnd, {"[c]", "c: <code>"}, 0},
        ReaderCase{"code block leaves the previous key",
                   "[c]\nk = 1\n" + kStart + "x\n" + kEnd + "  2\n",
                   {"[c]", "c: k = 1", "c: <code>x\n", "c: k = 2"},
                   0},
        ReaderCase{"end of input inside a code block", "[c]\n" + kStart + "x\n\n", {"[c]"}, 4},
        ReaderCase{"header inside a code block",
                   "[c]\n" + kStart + "x\n  [d]\ny = 1\n" + kEnd,
                   // The orphaned end marker reads as a key with an empty name.
                   {"[c]", "c: y = 1", "c:  = =====CODE_BLOCK_END======"},
                   4},
        ReaderCase{"header inside a code block overrides an earlier error",
                   "bad\n[c]\n" + kStart + "[d]\n",
                   {"[c]"},
                   4},
        ReaderCase{"unclosed bracket inside a code block is code",
                   "[c]\n" + kStart + "t[1\n" + kEnd,
                   {"[c]", "c: <code>t[1\n"},
                   0},
        ReaderCase{
            "250-character line counts as two lines",
            "[s]\n" + kLongLine + "bad\n",
            {"[s]", "s: k = " + std::string(195, 'a'), "s: " + std::string(49, 'b') + " = 2"},
            4},
        ReaderCase{"long names: section cut to 49, key handed whole, continuation uses 49",
                   "[" + kLongName + "]\n" + kLongName + " = 1\n  2\n",
                   {"[" + kLongName.substr(0, 49) + "]",
                    kLongName.substr(0, 49) + ": " + kLongName + " = 1",
                    kLongName.substr(0, 49) + ": " + kLongName.substr(0, 49) + " = 2"},
                   0},
        ReaderCase{"CR-LF line ends",
                   "[c]\r\nk = v\r\n" + std::string("======CODE_BLOCK_START======\r\nx\r\n") +
                       "======CODE_BLOCK_END======\r\n",
                   {"[c]", "c: k = v", "c: <code>x\n"},
                   0},
        ReaderCase{"NUL byte ends the line's text",
                   std::string("[a]\nk = v\0junk = 1\nz = 1\n", 24),
                   {"[a]", "a: k = v", "a: z = 1"},
                   0},
        ReaderCase{"no final newline", "[a]\nk = v", {"[a]", "a: k = v"}, 0},
        ReaderCase{
            "code line longer than a line is reported",
            "[c]\n" + kStart + std::string(250, 'x') + "\n" + kEnd,
            {"[c]", "c: <code>" + std::string(199, 'x') + "\n" + std::string(51, 'x') + "\n"},
            3}));

int reject_keys(void *, const char *, const char *name, const char *) {
    return name == nullptr ? 1 : 0;
}

TEST(SectionReader, RejectedEventsReportTheFirstLineAndReadingGoesOn) {
    MemoryLineSource source("[a]\n\nk = 1\nl = 2\n");
    EXPECT_EQ(parse_sections(source, reject_keys, nullptr), 3);
}

}  // namespace
}  // namespace config_parser
