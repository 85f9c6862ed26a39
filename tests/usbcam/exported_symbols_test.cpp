// The library exports exactly its public interface: compares the dynamic symbol table with
// the expected list.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace {

std::set<std::string> readLines(std::istream &in) {
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

std::set<std::string> definedDynamicSymbols(const std::string &library) {
    const std::string command = "nm -D --defined-only --format=posix " + library;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::set<std::string> symbols;
    char line[1024];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text = line;
        symbols.insert(text.substr(0, text.find(' ')));
    }
    return symbols;
}

TEST(ExportedSymbols, MatchThePublicInterface) {
    std::ifstream expectedFile(EXPECTED_SYMBOLS_PATH);
    ASSERT_TRUE(expectedFile.good());
    const std::set<std::string> expected = readLines(expectedFile);
    const std::set<std::string> actual = definedDynamicSymbols(QUORVEX_LIB_PATH);
    for (const std::string &symbol : expected)
        EXPECT_TRUE(actual.count(symbol)) << "missing " << symbol;
    for (const std::string &symbol : actual)
        EXPECT_TRUE(expected.count(symbol)) << "extra " << symbol;
}

// The forty functions of the interface plus Quorvex_captureImageTimeout, the bounded wait
// that the camera's capture thread needs, Quorvex_getLastFailure, which tells it why,
// Quorvex_isUnplugged, which tells it that the board is gone, Quorvex_readImageNumber, which
// tells each frame's place in the stream, and Quorvex_setMessageHandler, which sends the
// library's messages to the program.
TEST(ExportedSymbols, FortyFiveFunctionsThreeWithCxxLinkage) {
    const std::set<std::string> actual = definedDynamicSymbols(QUORVEX_LIB_PATH);
    int plain = 0;
    int mangled = 0;
    for (const std::string &symbol : actual) {
        if (symbol.rfind("Quorvex_", 0) == 0) ++plain;
        if (symbol.rfind("_Z", 0) == 0 && symbol.find("Quorvex_") != std::string::npos) ++mangled;
    }
    EXPECT_EQ(plain, 42);
    EXPECT_EQ(mangled, 3);
}

}  // namespace
