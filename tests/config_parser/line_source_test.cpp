// File and memory line sources cut the same input into the same pieces, as fgets would.
#include "config_parser/line_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace Quorvex::config_parser {
namespace {

// Every piece the source gives with a 200-byte buffer, NUL bytes included.
std::vector<std::string> read_pieces(LineSource &source) {
    std::vector<std::string> pieces;
    char buffer[200];
    // A length of 0 ends the loop, so a source may return it only when nothing is left; a blank
    // line still counts its newline and comes as "\n" with length 1.
    while (const std::size_t length = source.read_line(buffer, sizeof buffer)) {
        // The terminator takes one of the 200 bytes, so a piece holds at most 199 characters.
        EXPECT_EQ(buffer[length], '\0');
        // Passing the length keeps what follows a NUL byte: "a\0b\n" stays 4 characters, where a
        // plain C string would end after "a".
        pieces.emplace_back(buffer, length);
    }
    return pieces;
}

// A line of 199 characters fills the buffer before its newline, which then comes as a piece of its
// own.
TEST(LineSource, FileAndMemoryGiveTheSamePieces) {
    const struct {
        const char *what;
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"empty", "", {}},
        {"lines", "a\nb\n", {"a\n", "b\n"}},
        {"no final newline", "a\nb", {"a\n", "b"}},
        {"CR-LF", "a\r\n\r\n", {"a\r\n", "\r\n"}},
        {"NUL bytes",
         std::string("a\0b\n\0\n", 6),
         {std::string("a\0b\n", 4), std::string("\0\n", 2)}},
        {"250 characters",
         std::string(250, 'x') + "\n",
         {std::string(199, 'x'), std::string(51, 'x') + "\n"}},
        {"199 characters and a newline",
         std::string(199, 'x') + "\n",
         {std::string(199, 'x'), "\n"}},
    };
    const std::string path =
        testing::TempDir() + "/line_source_test_" + std::to_string(getpid()) + ".txt";
    for (const auto &c : cases) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before FileLineSource opens it.
        std::ofstream(path, std::ios::binary) << c.text;
        FileLineSource file(path.c_str());
        ASSERT_TRUE(file.is_open());
        EXPECT_EQ(read_pieces(file), c.pieces) << c.what;
        EXPECT_EQ(file.read_failure(), "") << c.what;

        MemoryLineSource memory(c.text);
        EXPECT_EQ(read_pieces(memory), c.pieces) << c.what;
    }
    std::remove(path.c_str());
}

TEST(LineSource, MissingFileIsNotOpen) {
    EXPECT_FALSE(FileLineSource("/nonexistent/x.cfg").is_open());
}

}  // namespace
}  // namespace Quorvex::config_parser
