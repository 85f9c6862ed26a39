// The sectioned reader's events and results for short configuration texts.
#include "config_parser/section_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config_parser/line_source.h"

namespace Quorvex::config_parser {
namespace {

// Both markers include their newline, so they can be joined directly with code lines, and each
// counts as one line in the expected line numbers.
const std::string kStart = "======CODE_BLOCK_START======\n";
const std::string kEnd = "======CODE_BLOCK_END======\n";

// Each event as one string: "[section]" for a header, "section: name = value" for a key or
// continuation, "section: <code>text" for a code block.
int record_event(void *user, int, const char *section, const char *name, const char *value) {
    // user must point to a vector of strings whenever an event can arrive; a null pointer will do
    // only for text that gives no events.
    auto &events = *static_cast<std::vector<std::string> *>(user);
    // A null name marks headers and code blocks alike, so value tells them apart. The header must
    // be tested first, because the code branch appends value, which is null for a header.
    if (name == nullptr && value == nullptr) {
        events.push_back("[" + std::string(section) + "]");
    } else if (name == nullptr) {
        events.push_back(std::string(section) + ": <code>" + value);
    } else {
        events.push_back(std::string(section) + ": " + name + " = " + value);
    }
    // A nonzero return accepts the event; 0 makes its line count as an error, as reject_keys does.
    return 1;
}

struct ReaderCase {
    const char *what;
    std::string text;
    std::vector<std::string> events;
    int result;
    std::string messages = "";  // what the user is told, one line per rejected line
};

// Runs the reader over text; returns the result, fills events and what was printed.
int read_text(const std::string &text, ConfigHandler handler, void *user, std::string &messages) {
    char *buffer = nullptr;
    std::size_t size = 0;
    // The stream allocates the buffer and updates buffer and size only on a flush or close, so
    // neither may be read before fclose.
    std::FILE *stream = open_memstream(&buffer, &size);
    Diagnostics diagnostics("t.cfg", stream);
    MemoryLineSource source(text);
    const int result = parse_sections(source, handler, user, diagnostics);
    std::fclose(stream);
    // Copied by size, so the text is taken whole even if it held a NUL byte.
    messages.assign(buffer, size);
    // The memory of open_memstream belongs to the caller and stays allocated after fclose.
    std::free(buffer);
    return result;
}

// GoogleTest prints a parameter through this operator; without it a failing row would show as raw
// bytes instead of its description.
std::ostream &operator<<(std::ostream &out, const ReaderCase &c) { return out << c.what; }

class SectionReaderTest : public testing::TestWithParam<ReaderCase> {};

// The three results are compared separately because a bad line does not stop reading: "[s]\nk v\nl
// = w\n" returns 2 and prints one message, yet still delivers l. What an indented line means
// depends on the line before it. After a key it continues that key with its whole text, so "  X =
// 1 ; kept" arrives as a second value of k, comment included. Right after a header it is a key of
// its own, and after a key with an empty name it is judged as an ordinary line.
TEST_P(SectionReaderTest, DeliversEventsAndResult) {
    const ReaderCase &c = GetParam();
    std::vector<std::string> events;
    std::string messages;
    EXPECT_EQ(read_text(c.text, record_event, &events, messages), c.result);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(messages, c.messages);
}

const std::string kLongName(60, 'n');
// 250 characters: 199 ("k = " and 195 'a') fit the line buffer, 51 (49 'b' and "=2") do not.
const std::string kLongLine = "k = " + std::string(195, 'a') + std::string(49, 'b') + "=2\n";
// A comment of 217 characters whose 18 characters beyond the line buffer look like a key.
const std::string kLongComment = "; " + std::string(197, 'c') + "REG = 0x1000, 0x01\n";
// The line number is part of this text, so it suits only rows whose bad line is the second; the
// others spell the message out.
const std::string kNotALine =
    "t.cfg:2: error: neither a section header, a comment nor a \"name = value\" line\n";
// This begins after the line number, so rows write "t.cfg:2" in front of it.
const std::string kTooLong = ": error: line longer than 199 characters\n";

// Length is judged without trailing blanks: "k = " and 195 'a' make 199 characters, and 100 blanks
// more do no harm. Code lines and comments may be longer. An inline ';' or "//" needs a blank
// before it, so "k=v;note" keeps its value whole, and '#' starts a comment only at the start of a
// line. A header inside a block drops the block without opening its own section, so y still
// belongs to c. The end marker left over is then split at its first '=', which gives an empty name
// and a value that starts with the other five.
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
        ReaderCase{"header without closing bracket",
                   "[a\nk = v\n",
                   {": k = v"},
                   1,
                   "t.cfg:1: error: section header without ']'\n"},
        ReaderCase{"colon separator",
                   "[s]\nname: value\na:b=c\n",
                   {"[s]", "s: name = value", "s: a = b=c"},
                   0},
        ReaderCase{
            "line without separator", "[s]\nk v\nl = w\n", {"[s]", "s: l = w"}, 2, kNotALine},
        ReaderCase{"first error is reported",
                   "bad\n[s\nk = v\n",
                   {": k = v"},
                   1,
                   "t.cfg:1: error: neither a section header, a comment nor a \"name = value\" "
                   "line\nt.cfg:2: error: section header without ']'\n"},
        ReaderCase{"empty name, so no continuation",
                   "[s]\n= 5\n  6\n",
                   {"[s]", "s:  = 5"},
                   3,
                   "t.cfg:3: error: neither a section header, a comment nor a \"name = value\" "
                   "line\n"},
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
        ReaderCase{"end of input inside a code block",
                   "[c]\n" + kStart + "x\n\n",
                   {"[c]"},
                   4,
                   "t.cfg:4: error: end of file inside a code block\n"},
        ReaderCase{"header inside a code block",
                   "[c]\n" + kStart + "x\n  [d]\ny = 1\n" + kEnd,
                   // The orphaned end marker reads as a key with an empty name.
                   {"[c]", "c: y = 1", "c:  = =====CODE_BLOCK_END======"},
                   4,
                   "t.cfg:4: error: section header inside a code block; the block is lost\n"},
        ReaderCase{"header inside a code block overrides an earlier error",
                   "bad\n[c]\n" + kStart + "[d]\n",
                   {"[c]"},
                   4,
                   "t.cfg:1: error: neither a section header, a comment nor a \"name = value\" "
                   "line\nt.cfg:4: error: section header inside a code block; the block is "
                   "lost\n"},
        ReaderCase{"unclosed bracket inside a code block is code",
                   "[c]\n" + kStart + "t[1\n" + kEnd,
                   {"[c]", "c: <code>t[1\n"},
                   0},
        ReaderCase{"250-character key line is one line, reported and not delivered",
                   "[s]\n" + kLongLine + "bad\n",
                   {"[s]"},
                   2,
                   "t.cfg:2" + kTooLong +
                       "t.cfg:3: error: neither a section header, a comment nor a \"name = "
                       "value\" line\n"},
        ReaderCase{"217-character comment stays a comment",
                   "[register parameter]\n" + kLongComment + "# " + std::string(300, '#') +
                       "\n// " + std::string(300, '/') + "\nk = v\n",
                   {"[register parameter]", "register parameter: k = v"},
                   0},
        ReaderCase{
            "long inline comment after a key",
            "[s]\nk = v ; " + std::string(300, 'c') + "\n[t] // " + std::string(300, 'c') + "\n",
            {"[s]", "s: k = v", "[t]"},
            0},
        ReaderCase{"long header, continuation and code block marker are reported",
                   "[" + std::string(250, 's') + "]\nk = 1\n  " + std::string(250, '2') +
                       "\n======CODE_BLOCK_START======" + std::string(200, ' ') + "x\n",
                   {": k = 1"},
                   1,
                   "t.cfg:1" + kTooLong + "t.cfg:3" + kTooLong + "t.cfg:4" + kTooLong},
        ReaderCase{"line indented by more than 199 characters is reported",
                   "[s]\n" + std::string(210, ' ') + "k = 1\n",
                   {"[s]"},
                   2,
                   "t.cfg:2" + kTooLong},
        ReaderCase{"199 characters and trailing blanks are one whole line",
                   "[s]\nk = " + std::string(195, 'a') + std::string(100, ' ') + "\r\nl = 2\n",
                   {"[s]", "s: k = " + std::string(195, 'a'), "s: l = 2"},
                   0},
        ReaderCase{"NUL byte rejects the line",
                   std::string("[a]\nk = v\0junk = 1\nz = 1\n", 24),
                   {"[a]", "a: z = 1"},
                   2,
                   "t.cfg:2: error: NUL byte in the line\n"},
        ReaderCase{"zero-filled file is no empty configuration",
                   std::string(4096, '\0'),
                   {},
                   1,
                   "t.cfg:1: error: NUL byte in the line\n"},
        ReaderCase{
            "NUL byte in a comment or beyond 199 characters",
            std::string("; c\0\nk = ", 9) + std::string(200, 'v') + std::string(1, '\0') + "\n",
            {},
            1,
            "t.cfg:1: error: NUL byte in the line\nt.cfg:2: error: NUL byte in the line\n"},
        ReaderCase{"no final newline", "[a]\nk = v", {"[a]", "a: k = v"}, 0},
        ReaderCase{"code line longer than 199 characters is kept whole",
                   "[c]\n" + kStart + "-- " + std::string(250, 'x') + "\n" + kEnd,
                   {"[c]", "c: <code>-- " + std::string(250, 'x') + "\n"},
                   0},
        ReaderCase{"NUL byte in a code block loses the block",
                   "[c]\n" + kStart + std::string("a\0b\n", 4) + "c\n" + kEnd + "k = 1\n",
                   {"[c]", "c: k = 1"},
                   3,
                   "t.cfg:3: error: NUL byte in the line; the code block is lost\n"}));

int reject_keys(void *, int, const char *, const char *name, const char *) {
    // Headers and code blocks come with a null name and are accepted; each key or continuation is
    // refused. user is not touched, so callers may pass null.
    return name == nullptr ? 1 : 0;
}

TEST(SectionReader, RejectedEventsReportTheFirstLineAndReadingGoesOn) {
    std::string messages;
    EXPECT_EQ(read_text("[a]\n\nk = 1\nl = 2\n", reject_keys, nullptr, messages), 3);
    EXPECT_EQ(messages, "");  // the handler says why it rejects
}

TEST(SectionReader, MessagesStopAfterTwenty) {
    std::string text;
    for (int i = 0; i < 25; ++i) {
        text += "bad\n";
    }
    std::string messages;
    // The null user is never dereferenced, because a line reading "bad" gives no event.
    EXPECT_EQ(read_text(text, record_event, nullptr, messages), 1);
    EXPECT_EQ(messages.find("t.cfg:21:"), std::string::npos);
    EXPECT_NE(messages.find("t.cfg:20: error: "), std::string::npos);
    // The messages end with a newline, so the search starts one character before it and finds the
    // newline that ends the line above; the text after that is the last line printed.
    EXPECT_EQ(messages.substr(messages.rfind('\n', messages.size() - 2) + 1),
              "t.cfg: further messages are not shown\n");
}

// Handlers see the number of the line an event came from, counting long lines once.
int record_lines(void *user, int line, const char *, const char *, const char *) {
    // This handler gets a vector of int as user, not the strings that record_event expects, so the
    // two cannot share one.
    static_cast<std::vector<int> *>(user)->push_back(line);
    return 1;
}

TEST(SectionReader, EventsCarryTheirLineNumber) {
    std::vector<int> lines;
    std::string messages;
    const std::string text =
        "[a]\n; " + std::string(500, 'c') + "\n\nk = 1\n  2\n" + kStart + "x\n" + kEnd + "l = 3\n";
    EXPECT_EQ(read_text(text, record_lines, &lines, messages), 0);
    EXPECT_EQ(lines, (std::vector<int>{1, 4, 5, 8, 9}));
}

// Inputs beyond the reader's limits end reading at the line where the limit was passed.
TEST(SectionReader, Limits) {
    // One line more than the limit, each of exactly 6 characters. The first row below drops one
    // line with substr(6) and so sits exactly at 100000, which must still be read in full.
    const std::string key_lines = [] {
        std::string text;
        for (int i = 0; i < 100001; ++i) {
            text += "k = 1\n";
        }
        return text;
    }();
    const std::string code_line = std::string(1023, 'x') + "\n";
    std::string code_block = "[c]\n" + kStart;
    for (int i = 0; i < 1100; ++i) {
        code_block += code_line;
    }
    // The key after the end marker shows that the rest of a lost block is skipped up to its
    // marker: the remaining code lines bring no messages of their own, and the row expects two
    // events, the header and this key.
    code_block += kEnd + "k = 1\n";
    const struct {
        const char *what;
        std::string text;
        int result;
        std::size_t events;
        std::string messages;
    } cases[] = {
        {"100000 lines are read", key_lines.substr(6), 0, 100000, ""},
        {"line 100001 ends reading", key_lines, 100001, 100000,
         "t.cfg:100001: error: more than 100000 lines; reading stopped\n"},
        {"16 MiB end reading, also inside a comment line",
         "k = 1\n;" + std::string(16u << 20, 'c') + "\nl = 2\n", 2, 1,
         "t.cfg:2: error: file larger than 16 MiB; reading stopped\n"},
        {"code block above 1 MiB is lost, reading goes on", code_block, 1027, 2,
         "t.cfg:1027: error: code block larger than 1 MiB; the block is lost\n"},
    };
    for (const auto &c : cases) {
        // Fresh for each row, since record_event only appends and the count would otherwise
        // include earlier rows.
        std::vector<std::string> events;
        std::string messages;
        EXPECT_EQ(read_text(c.text, record_event, &events, messages), c.result) << c.what;
        EXPECT_EQ(events.size(), c.events) << c.what;
        EXPECT_EQ(messages, c.messages) << c.what;
    }
}

}  // namespace
}  // namespace Quorvex::config_parser
