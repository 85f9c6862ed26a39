// The shared library's C interface: a full camera file, missing and unreadable files, record
// layout, exported symbols, concurrent parses and very large input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config_parser/config_parser.h"
#include "tests/support/kept_messages.h"

// Read by the layout test with the index of its own field table, so both lists must keep the same
// order and the same length. A row added to one alone shifts the comparison or reads past the end
// of this array.
extern "C" const std::size_t c_record_layout[];

namespace {

// The macro must expand to a string literal. Wrapping it in std::string lets the file name be
// appended at run time.
const std::string kFixture = std::string(CONFIG_PARSER_TEST_DATA) + "/full_camera.cfg";

// A file name in the test temporary directory that no other process uses.
std::string temp_path(const std::string &name) {
    // The process id keeps parallel test processes apart, but tests within one process share the
    // prefix and so must choose different names.
    return testing::TempDir() + "/config_parser_" + std::to_string(getpid()) + "_" + name;
}

// Writes text to a fresh file in the temporary directory and returns its path.
std::string write_file(const std::string &name, const std::string &text) {
    const std::string path = temp_path(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned. Writing a std::string puts out its full size,
    // NUL bytes included, which the zero-filled file relies on.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A configuration parsed from a file, released when it goes out of scope.
struct ParsedFile {
    // Members are initialised in the order they are declared, not in the order written here:
    // config is zeroed first, then the parse fills it and its return value becomes result. With
    // result declared first, zeroing config would wipe what the parse had just stored.
    explicit ParsedFile(const std::string &path)
        : result(quorvex_parse_config(path.c_str(), &config)) {}
    // Runs after failed parses as well, which works because config starts zeroed and releasing a
    // record with null arrays is allowed.
    ~ParsedFile() { quorvex_free_config(&config); }
    // A copy would hold the same array pointers, and both destructors would then free them.
    ParsedFile(const ParsedFile &) = delete;
    ParsedFile &operator=(const ParsedFile &) = delete;

    CameraConfig config{};
    int result;
};

// What one ConfigEntry must hold. The length of params stands for params_length, so a wrong count
// of values fails the comparison just as a wrong value does.
struct ExpectedEntry {
    std::uint32_t type;
    std::vector<std::uint32_t> params;
};

// The board commands of the fixture, in file order.
std::vector<ExpectedEntry> board_entries() {
    std::vector<ExpectedEntry> entries;
    // Each pair gives the third and fifth values of one entry. Repeated pairs are intended, since
    // the comparison goes by position and needs each write in its place.
    const std::uint32_t controller_writes[][2] = {
        {0x0100, 0x85}, {0x0200, 0x00}, {0x0100, 0x85}, {0x0200, 0x00}, {0x0300, 0xC0},
        {0x0300, 0x40}, {0x0400, 0x11}, {0x0A00, 0x01}, {0x0C00, 0xA1}, {0x0D00, 0x0F},
        {0x0E00, 0xC0}, {0x0F00, 0x0B}, {0x1000, 0xE0}, {0x1100, 0x03}, {0x2300, 0x01}};
    for (const auto &w : controller_writes) {
        // In every board entry here the fourth value equals the number of values after it: 1
        // before a single byte, 3 in the entry with 0x03, 0x04, 0x0C, and 0 where nothing follows.
        entries.push_back({0x02000002, {0xD7, 0x4600, w[0], 1, w[1]}});
    }
    entries.push_back({0x02020002, {0xF6, 0, 0, 3, 0x03, 0x04, 0x0C}});
    // Both codes get the same four entries and differ only in link_byte, 0x25 for the first and
    // 0x00 for the second. The order of the codes in the braces is the order in the file. With the
    // 15 writes and the single entry before them, this makes 24 board entries.
    for (const std::uint32_t code : {0x02040002u, 0x02030002u}) {
        const std::uint32_t link_byte = code == 0x02040002u ? 0x25 : 0x00;
        entries.push_back({code, {0xD7, 0x4600, 0x0300, 1, 0x00}});
        entries.push_back({code, {0xD7, 0x4600, 0x0400, 1, link_byte}});
        entries.push_back({code, {0xF3, 0, 0, 0}});
        entries.push_back({code, {0xF9, 1, 0, 0}});
    }
    return entries;
}

// The sensor register writes of the fixture with their pauses, in file order.
std::vector<ExpectedEntry> register_entries() {
    // The bound is written out: a surplus row does not compile, but a missing one would be filled
    // with zeros and show up only as a mismatch at the end. Registers such as 0x586A and 0x0401
    // occur more than once with different values, so rows must not be sorted or merged.
    const std::uint32_t writes[120][2] = {
        {0x1000, 0x00}, {0x020E, 0x00}, {0x020F, 0x96}, {0x2100, 0x08}, {0x210F, 0x00},
        {0x4053, 0x00}, {0x46FA, 0x11}, {0x46FB, 0x75}, {0x4716, 0x11}, {0x4717, 0x75},
        {0x474C, 0x00}, {0x474D, 0x00}, {0x474E, 0x1F}, {0x474F, 0xFF}, {0x492D, 0x78},
        {0x4937, 0x3C}, {0x493D, 0x76}, {0x4947, 0x3F}, {0x4963, 0x78}, {0x496D, 0x3C},
        {0x4B7F, 0x91}, {0x4B83, 0x94}, {0x4C39, 0x07}, {0x4C4C, 0x02}, {0x4D13, 0x01},
        {0x4E11, 0x01}, {0x4F08, 0x72}, {0x5825, 0x2F}, {0x5827, 0x1E}, {0x586A, 0x26},
        {0x586B, 0xB8}, {0x1040, 0x00}, {0x1041, 0x96}, {0x1042, 0x03}, {0x104A, 0x03},
        {0x1048, 0x00}, {0x1049, 0x96}, {0x100C, 0x02}, {0x100D, 0x58}, {0x1016, 0x09},
        {0x1017, 0x99}, {0x1060, 0x02}, {0x1071, 0x18}, {0x0800, 0x0B}, {0x0801, 0xF8},
        {0x4016, 0x0C}, {0x407B, 0x06}, {0x4083, 0x0D}, {0x586A, 0x2C}, {0x586B, 0xB4},
        {0x3C18, 0x00}, {0x082C, 0x00}, {0x082D, 0x00}, {0x0834, 0x00}, {0x149B, 0x00},
        {0x2C0D, 0xE0}, {0x2111, 0x01}, {0x2112, 0x77}, {0x2113, 0x00}, {0x2115, 0x01},
        {0x2116, 0x77}, {0x2117, 0x00}, {0x216C, 0x10}, {0x216D, 0x08}, {0x2108, 0x00},
        {0x2109, 0x00}, {0x210A, 0x05}, {0x210B, 0x17}, {0x2018, 0x00}, {0x2178, 0x06},
        {0x2179, 0x0E}, {0x217A, 0x16}, {0x217B, 0x1E}, {0x2181, 0x0A}, {0x2182, 0x0E},
        {0x2183, 0x13}, {0x0403, 0x20}, {0x0405, 0x01}, {0x0450, 0x47}, {0x0500, 0x02},
        {0x0501, 0x24}, {0x0502, 0x01}, {0x0503, 0x15}, {0x0504, 0x00}, {0x0505, 0x10},
        {0x0506, 0xB4}, {0x0507, 0xFF}, {0x0508, 0x00}, {0x0509, 0x00}, {0x050A, 0x65},
        {0x050B, 0x87}, {0x050C, 0x1E}, {0x050D, 0x65}, {0x050E, 0x0F}, {0x050F, 0x06},
        {0x0510, 0x8F}, {0x0511, 0x28}, {0x0512, 0x05}, {0x0513, 0x40}, {0x0514, 0x20},
        {0x0515, 0x00}, {0x0516, 0x00}, {0x0517, 0x00}, {0x0518, 0x03}, {0x0401, 0x01},
        {0x0400, 0x01}, {0x0401, 0x00}, {0x0413, 0xA0}, {0x0417, 0x19}, {0x0423, 0xA0},
        {0x0427, 0x1C}, {0x042A, 0x01}, {0x0519, 0x02}, {0x051A, 0x13}, {0x051B, 0x03},
        {0x051C, 0x03}, {0x051D, 0x94}, {0x0411, 0x01}, {0x0421, 0x01}, {0x1001, 0x01}};
    std::vector<ExpectedEntry> entries;
    for (int i = 0; i < 120; ++i) {
        entries.push_back({0x03000001, {writes[i][0], writes[i][1]}});
        // The pauses sit between writes and are placed by index: one of 10 after the first write,
        // one of 2 after the sixtieth, {0x2115, 0x01}. Inserting a row above in the table moves
        // the write that index 59 refers to.
        if (i == 0) {
            entries.push_back({0x03000003, {10}});
        } else if (i == 59) {
            entries.push_back({0x03000003, {2}});
        }
    }
    // These three follow all the writes. The list comes to 120 writes, 3 pauses and 2 closing
    // entries, 125 in all.
    entries.push_back({0x03000003, {20}});
    entries.push_back({0x03040001, {0x1006, 0x08}});
    entries.push_back({0x03030001, {0x1006, 0x04}});
    return entries;
}

TEST(ConfigParserApi, FullCameraFileFieldByField) {
    ParsedFile parsed(kFixture);
    // Stops the test here on failure, because the checks below index into arrays that a failed
    // parse need not have filled.
    ASSERT_EQ(parsed.result, 0);
    const CameraConfig &c = parsed.config;
    EXPECT_EQ(c.cfg_mode, 0u);
    EXPECT_STREQ(c.type, "QVX-TOF-240");
    EXPECT_EQ(c.width, 240u);
    EXPECT_EQ(c.height, 180u);
    EXPECT_EQ(c.bit_width, 12);
    EXPECT_EQ(c.format, 0x0400);
    EXPECT_EQ(c.i2c_mode, 2);
    EXPECT_EQ(c.i2c_addr, 0x34);
    EXPECT_EQ(c.trans_lvl, 1024u);

    std::vector<ExpectedEntry> expected = board_entries();
    const std::vector<ExpectedEntry> registers = register_entries();
    // Board entries come first because the parser keeps one array for both kinds, in file order.
    expected.insert(expected.end(), registers.begin(), registers.end());
    // 24 board entries and 125 register entries give 149, the count the fixture also has in the
    // faulty-file table. It must hold before the loop, which indexes c.entries up to that number.
    ASSERT_EQ(c.entry_count, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ConfigEntry &entry = c.entries[i];
        EXPECT_EQ(entry.type, expected[i].type) << "entry " << i;
        // Only the first params_length values are compared, so the contents of the unused rest of
        // the array do not matter in this test.
        EXPECT_EQ(std::vector<std::uint32_t>(entry.params, entry.params + entry.params_length),
                  expected[i].params)
            << "entry " << i;
    }

    ASSERT_EQ(c.control_count, 2u);
    const Control &exposure = c.controls[0];
    EXPECT_STREQ(exposure.ctrl_name, "Exposure Time");
    EXPECT_STREQ(exposure.func_name, "setExposure");
    EXPECT_EQ(exposure.min_value, 0x10);
    EXPECT_EQ(exposure.max_value, 4000);
    EXPECT_EQ(exposure.step, 1);
    EXPECT_EQ(exposure.def, 1000);
    // The code is kept verbatim between the block markers: comments, indentation and the newline
    // after the last line stay, and the marker lines themselves are left out.
    EXPECT_STREQ(exposure.code,
                 "-- integration time in microseconds, high byte first\n"
                 "function setExposure(value)\n"
                 "    writeReg(0x2129, value >> 8)\n"
                 "    writeReg(0x212A, value & 0xFF)\n"
                 "end\n");
    const Control &range = c.controls[1];
    EXPECT_STREQ(range.ctrl_name, "Range");
    EXPECT_STREQ(range.func_name, "setRange");
    EXPECT_EQ(range.min_value, 2);
    EXPECT_EQ(range.max_value, 4);
    EXPECT_EQ(range.step, 2);
    EXPECT_EQ(range.def, 4);
    // Shows that an empty line inside a block survives and that brackets further along a line are
    // plain text, as in presets[2].
    EXPECT_STREQ(
        range.code,
        "-- a line may not start with '[' inside a block: it would read as a section header\n"
        "local presets = {}\n"
        "presets[2] = {0x08, 0x0A, 0x0E, 0x12}\n"
        "presets[4] = {0x10, 0x0E, 0x16, 0x1E}\n"
        "\n"
        "function setRange(value)\n"
        "    local p = presets[value] or presets[4]\n"
        "    writeReg(0x216C, p[1]); writeReg(0x2179, p[2])\n"
        "    writeReg(0x217A, p[3]); writeReg(0x217B, p[4])\n"
        "end\n");
}

TEST(ConfigParserApi, FileThatCannotBeReadGivesMinusOneAndLeavesTheRecord) {
    const std::string paths[] = {"/nonexistent/camera.cfg", testing::TempDir(), ""};
    for (const std::string &path : paths) {
        CameraConfig config{};
        // A nonzero mark, because a parse that cleared the record before failing would go
        // unnoticed if the record held only zeros.
        config.cfg_mode = 7;
        EXPECT_EQ(quorvex_parse_config(path.c_str(), &config), -1) << path;
        EXPECT_EQ(config.cfg_mode, 7u) << path;
        EXPECT_EQ(config.entries, nullptr) << path;
    }
    CameraConfig config{};
    // A null path gives the same result as a file that cannot be read.
    EXPECT_EQ(quorvex_parse_config(nullptr, &config), -1);
}

TEST(ConfigParserApi, NullConfigReportsTheFirstLineWithAnEvent) {
    // The same file gives 0 when it has a record to fill, so the 4 comes from the null record
    // alone: it is the number of the line where the first event had nowhere to go.
    EXPECT_EQ(quorvex_parse_config(kFixture.c_str(), nullptr), 4);
}

TEST(ConfigParserApi, FreeReleasesArraysAndZeroesCounts) {
    ParsedFile parsed(kFixture);
    // Called by hand here, so the destructor of parsed releases the same record once more at the
    // end of the test. That too depends on the pointers having been set to null.
    quorvex_free_config(&parsed.config);
    EXPECT_EQ(parsed.config.entries, nullptr);
    EXPECT_EQ(parsed.config.entry_count, 0u);
    EXPECT_EQ(parsed.config.controls, nullptr);
    EXPECT_EQ(parsed.config.control_count, 0u);
    // Plain fields outlive the release; the arrays and their counts are what gets reset.
    EXPECT_EQ(parsed.config.width, 240u);
    quorvex_free_config(&parsed.config);  // a second release finds nothing to free
    quorvex_free_config(nullptr);
}

TEST(ConfigParserApi, RecordLayoutIsTheSameInCAndCpp) {
    // Each row sets the offset or size seen by the C++ compiler beside a fixed number, so a change
    // to the header that moves a field fails even if C and C++ still agree. The numbers assume
    // 8-byte pointers: code at 296 ends Control at 304, and entries begins at 80 rather than 76 to
    // stay aligned. Changing them breaks programs built against the old layout.
    const struct {
        const char *field;
        std::size_t cpp;
        std::size_t expected;
    } fields[] = {
        {"sizeof ConfigEntry", sizeof(ConfigEntry), 72},
        {"ConfigEntry.type", offsetof(ConfigEntry, type), 0},
        {"ConfigEntry.params", offsetof(ConfigEntry, params), 4},
        {"ConfigEntry.params_length", offsetof(ConfigEntry, params_length), 68},
        {"sizeof Control", sizeof(Control), 304},
        {"Control.min_value", offsetof(Control, min_value), 0},
        {"Control.max_value", offsetof(Control, max_value), 8},
        {"Control.step", offsetof(Control, step), 16},
        {"Control.def", offsetof(Control, def), 24},
        {"Control.reserved", offsetof(Control, reserved), 32},
        {"Control.ctrl_name", offsetof(Control, ctrl_name), 36},
        {"Control.func_name", offsetof(Control, func_name), 164},
        {"Control.code", offsetof(Control, code), 296},
        {"sizeof CameraConfig", sizeof(CameraConfig), 112},
        {"CameraConfig.cfg_mode", offsetof(CameraConfig, cfg_mode), 0},
        {"CameraConfig.type", offsetof(CameraConfig, type), 4},
        {"CameraConfig.width", offsetof(CameraConfig, width), 56},
        {"CameraConfig.height", offsetof(CameraConfig, height), 60},
        {"CameraConfig.bit_width", offsetof(CameraConfig, bit_width), 64},
        {"CameraConfig.format", offsetof(CameraConfig, format), 66},
        {"CameraConfig.i2c_mode", offsetof(CameraConfig, i2c_mode), 68},
        {"CameraConfig.i2c_addr", offsetof(CameraConfig, i2c_addr), 70},
        {"CameraConfig.trans_lvl", offsetof(CameraConfig, trans_lvl), 72},
        {"CameraConfig.entries", offsetof(CameraConfig, entries), 80},
        {"CameraConfig.entry_count", offsetof(CameraConfig, entry_count), 88},
        {"CameraConfig.controls", offsetof(CameraConfig, controls), 96},
        {"CameraConfig.control_count", offsetof(CameraConfig, control_count), 104},
    };
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(fields[i].cpp, fields[i].expected) << fields[i].field;
        // The C side has no names of its own, so the row at the same index supplies the one for
        // the message.
        EXPECT_EQ(c_record_layout[i], fields[i].expected) << fields[i].field << " (C)";
    }
}

TEST(ConfigParserApi, ExportsOnlyTheCInterface) {
    const std::string command =
        "nm -D --defined-only --format=just-symbols " + std::string(CONFIG_PARSER_LIBRARY);
    // pclose is the deleter, so the child is reaped on every way out, including a failed
    // assertion. A null pipe means the command could not be started; if nm itself fails, popen
    // still succeeds and the empty or partial list fails the comparison below.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[256];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        // fgets keeps the newline, and strcspn gives the length up to it, or the whole length if
        // there is none.
        symbols.emplace_back(line, std::strcspn(line, "\n"));
    }
    // Makes the comparison independent of the order nm prints in; the expected list must be
    // alphabetical as well.
    std::sort(symbols.begin(), symbols.end());
    EXPECT_EQ(symbols, (std::vector<std::string>{"quorvex_free_config", "quorvex_parse_config",
                                                 "quorvex_parse_config_explained",
                                                 "quorvex_set_config_message_handler"}));
}

TEST(ConfigParserApi, ConcurrentParsesGiveTheSameRecords) {
    ParsedFile reference(kFixture);
    // Sized before the threads start, so the vector never reallocates while they hold references
    // into it. Each thread writes its own slot only, which is why no lock is needed.
    std::vector<std::unique_ptr<ParsedFile>> results(4);
    std::vector<std::thread> threads;
    for (auto &result : results) {
        threads.emplace_back([&result] {
            for (int i = 0; i < 20; ++i) {
                // The new parse finishes before the previous record is released by the assignment,
                // so both parsing and freeing overlap with the work of the other threads.
                result = std::make_unique<ParsedFile>(kFixture);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const auto &result : results) {
        ASSERT_EQ(result->result, 0);
        ASSERT_EQ(result->config.entry_count, reference.config.entry_count);
        // Compares whole records byte by byte, so unused params and any padding must match too,
        // not just the values in use.
        EXPECT_EQ(std::memcmp(result->config.entries, reference.config.entries,
                              reference.config.entry_count * sizeof(ConfigEntry)),
                  0);
        EXPECT_STREQ(result->config.controls[1].code, reference.config.controls[1].code);
    }
}

// Files a user may hand over by mistake or that were damaged: each is refused or has its line
// reported (result and message on standard error, nothing on standard output), within a bound,
// and an ordinary file still parses cleanly and silently.
TEST(ConfigParserApi, FaultyFilesAreReportedWithTheirLine) {
    const std::string registers = "[register parameter]\n";
    // Nothing opens this FIFO for writing in the normal course, so the parse has to give up by
    // itself.
    const std::string fifo = temp_path("no_writer.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string many_lines = [] {
        std::string text;
        // One line more than the limit of 100000, so the error falls on the last line.
        for (int i = 0; i < 100001; ++i) {
            text += "; c\n";
        }
        return text;
    }();
    std::string big_block = "[control parameter]\n======CODE_BLOCK_START======\n";
    for (int i = 0; i < 1100; ++i) {
        big_block += std::string(1023, 'x') + "\n";
    }
    big_block += "======CODE_BLOCK_END======\n";
    // An error makes the result its line number, a warning leaves it at 0, and -1 means the file
    // as a whole was refused. Entries accepted before an error stay, as in the overflow case with
    // its one entry. In the 217-character comment the first 199 characters end just before "REG",
    // so a reader that took the rest as a new line would add an entry; 0 entries and no message
    // show that it does not.
    const struct {
        const char *what;
        std::string path;
        int result;
        std::uint32_t entries;
        std::string messages;  // after the path
    } cases[] = {
        {"ordinary file", kFixture, 0, 149, ""},
        {"217-character comment ending in a register write",
         write_file("long_comment.cfg",
                    registers + "; " + std::string(197, 'c') + "REG = 0x1000, 0x01\n"),
         0, 0, ""},
        {"register write cut at 199 characters",
         write_file("cut_directive.cfg",
                    registers + "REG = 0x1000," + std::string(190, ' ') + "0x01\n"),
         2, 0, ":2: error: line longer than 199 characters\n"},
        {"value too large for its field",
         write_file("overflow.cfg", registers + "REG = 0x1000, 0x01\nREG = 0x1001, 99999999999\n"),
         3, 1, ":3: error: REG = 0x1001, 99999999999: a value is too large for its field\n"},
        {"value without digits", write_file("no_digits.cfg", registers + "REG = zz, 0x01\n"), 0, 1,
         ":2: warning: REG = zz, 0x01: a value without digits reads as 0\n"},
        {"not a configuration", write_file("passwd", "root:x:0:0:root:/root:/bin/bash\n"), -1, 0,
         ":1: warning: root outside any section; ignored\n"
         "{path}: error: not a camera configuration file: it has no section of one\n"},
        {"text after a number is a warning",
         write_file("trailing.cfg", registers + "REG = 12abc, 1\nDELAY = 1e3\n"), 0, 2,
         ":2: warning: REG = 12abc, 1: text after a number is ignored\n"
         "{path}:3: warning: DELAY = 1e3: text after a number is ignored\n"},
        {"zero-filled file", write_file("zeros.cfg", std::string(65536, '\0')), 1, 0,
         ":1: error: NUL byte in the line\n"},
        {"more than 100000 lines", write_file("many_lines.cfg", many_lines), 100001, 0,
         ":100001: error: more than 100000 lines; reading stopped\n"},
        {"code block above 1 MiB", write_file("big_block.cfg", big_block), 1027, 0,
         ":1027: error: code block larger than 1 MiB; the block is lost\n"},
        {"/dev/zero", "/dev/zero", 1, 0, ":1: error: file larger than 16 MiB; reading stopped\n"},
        {"directory", "/", -1, 0, ": error: a directory, not a file\n"},
        {"FIFO without a writer", fifo, -1, 0, ": error: nothing came to read for 5 s\n"},
        {"missing file", "/nonexistent/camera.cfg", -1, 0, ": error: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        // Both streams are captured before the parse starts, so that nothing its thread prints is
        // missed.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The async policy forces a thread of its own. A deferred task would not start until
        // get(), and the wait below could not bound it.
        auto parse =
            std::async(std::launch::async, [&c] { return std::make_unique<ParsedFile>(c.path); });
        // The bound lies above the 5 s the parser itself waits for a silent FIFO, so that case
        // still finishes in time.
        const bool in_time = parse.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!in_time) {
            // Give a blocked reader its writer, so that the failure ends.
            close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        // Waits for the parse to end before the captures are read, so the messages are complete.
        const std::unique_ptr<ParsedFile> parsed = parse.get();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(in_time) << c.what;
        EXPECT_EQ(parsed->result, c.result) << c.what;
        EXPECT_EQ(parsed->config.entry_count, c.entries) << c.what;
        std::string expected = c.messages.empty() ? "" : c.path + c.messages;
        // The first message gets its path by the concatenation above; later ones in the same case
        // mark the spot with {path}, six characters, because a row cannot refer to its own path.
        // The loop ends because no path contains the marker.
        for (std::size_t at; (at = expected.find("{path}")) != std::string::npos;) {
            expected.replace(at, 6, c.path);
        }
        EXPECT_EQ(messages, expected) << c.what;
        // Only what this test wrote: the fixture may live below the temporary directory too.
        if (c.path.rfind(temp_path(""), 0) == 0) std::remove(c.path.c_str());
    }
}

// The explained parse says why in one line: the first error with its line (a limit named as
// such), or what is wrong with the file; nothing for a file whose every line was accepted.
TEST(ConfigParserApi, TheExplainedParseGivesTheFirstErrorAsItsReason) {
    std::string many_lines;
    for (int i = 0; i < 100001; ++i) many_lines += "; c\n";
    const std::string registers = "[register parameter]\n";
    const struct {
        std::string path;
        int result;
        const char *reason;
    } cases[] = {
        {write_file("lines.cfg", many_lines), 100001,
         "line 100001: more than 100000 lines; reading stopped"},
        {write_file("twice.cfg", registers + "REG = 1\nREG = 1, 2, 3\n"), 2,
         "line 2: REG = 1: REG takes two values: a register and its value"},
        {"/nonexistent/camera.cfg", -1, "No such file or directory"},
        {kFixture, 0, ""},
    };
    for (const auto &c : cases) {
        CameraConfig config{};
        // Filled beforehand to show that the buffer is written on success too: an accepted file
        // must leave an empty reason, not the old text.
        char reason[256] = "stale";
        testing::internal::CaptureStderr();
        EXPECT_EQ(
            quorvex_parse_config_explained(c.path.c_str(), &config, reason, sizeof reason, nullptr),
            c.result)
            << c.path;
        char cut[8];
        quorvex_parse_config_explained(c.path.c_str(), &config, cut, sizeof cut, nullptr);
        // Ends the capture and drops the text; only the reasons matter here, and the messages
        // would clutter the test output.
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(reason, c.reason) << c.path;
        EXPECT_EQ(std::string(cut), std::string(c.reason).substr(0, 7)) << c.path;
        quorvex_free_config(&config);
    }
}

// Where each control's code begins, for messages about a script that name its line.
TEST(ConfigParserApi, TheExplainedParseGivesTheLineOfEachControlsCode) {
    const std::string start = "======CODE_BLOCK_START======\n";
    const std::string end = "======CODE_BLOCK_END======\n";
    const std::string path = write_file(
        "code_lines.cfg", "[control parameter]\nFUNC_NAME = a\n" + start + "x = 1\ny = 2\n" + end +
                              "[control parameter]\nFUNC_NAME = b\n" +
                              "[control parameter]\n; c\n" + start + "z = 3\n" + end);
    CameraConfig config{};
    uint32_t *lines = nullptr;
    // A null reason with size 0 is accepted, so a caller may ask for the lines alone.
    EXPECT_EQ(quorvex_parse_config_explained(path.c_str(), &config, nullptr, 0, &lines), 0);
    ASSERT_EQ(config.control_count, 3u);
    ASSERT_NE(lines, nullptr);
    // One number per control, in the order of the controls. The control without code gets the line
    // of its section header, 7.
    EXPECT_EQ(std::vector<uint32_t>(lines, lines + 3), (std::vector<uint32_t>{4, 7, 12}));
    // The line array belongs to the caller and is released with free; it is not part of the record
    // that quorvex_free_config takes.
    std::free(lines);
    quorvex_free_config(&config);
    std::remove(path.c_str());
}

// A program's handler receives each message whole, with its level, and nothing is printed;
// without one (null) the messages are printed on standard error again.
TEST(ConfigParserApi, AMessageHandlerReceivesEachMessageInsteadOfStandardError) {
    const std::string path =
        write_file("handled.cfg", "[register parameter]\nREG = 12abc, 1\n[extra]\n");
    const std::string missing = "/nonexistent/camera.cfg";
    std::vector<KeptMessage> messages;
    // The handler is set for the library, not for one record, so it stays in force for both parses
    // below. The pointer to messages is handed back to it on each call, so the vector must outlive
    // its use.
    quorvex_set_config_message_handler(keepMessage, &messages);
    testing::internal::CaptureStderr();
    // A temporary, parsed and released within the statement. The braces matter: with parentheses
    // this line would declare a variable named path.
    ParsedFile{path};
    ParsedFile{missing};
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The handler gets the text without a closing newline, while the printed form further down has
    // one.
    EXPECT_EQ(messages,
              (std::vector<KeptMessage>{
                  {QUORVEX_MESSAGE_WARNING, "config",
                   path + ":2: warning: REG = 12abc, 1: text after a number is ignored"},
                  {QUORVEX_MESSAGE_WARNING, "config",
                   path + ":3: warning: unknown section [extra]; ignored"},
                  {QUORVEX_MESSAGE_ERROR, "config", missing + ": error: No such file or directory"},
              }));
    // Must come before messages goes out of scope, and keeps later tests in this process from
    // calling a handler with a dead pointer.
    quorvex_set_config_message_handler(nullptr, nullptr);
    testing::internal::CaptureStderr();
    ParsedFile{missing};
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              missing + ": error: No such file or directory\n");
    std::remove(path.c_str());
}

TEST(ConfigParserApi, TenMegabyteCodeBlockThatNeverEnds) {
    const std::string path = temp_path("endless_block.cfg");
    const std::string code_line =
        "    writeReg(0x2129, value >> 8) -- " + std::string(60, 'x') + "\n";
    int lines = 0;
    {
        std::ofstream out(path, std::ios::binary);
        out << "[control parameter]\nFUNC_NAME = f\n======CODE_BLOCK_START======\n";
        lines = 3;
        // The shift binds tighter than the comparison, so the bound is 10 MiB. At 97 bytes a line
        // this writes 108101 code lines, 108104 lines with the three at the top.
        for (std::size_t size = 0; size < 10u << 20; size += code_line.size()) {
            out << code_line;
            ++lines;
        }
    }
    testing::internal::CaptureStderr();
    ParsedFile parsed(path);
    const std::string messages = testing::internal::GetCapturedStderr();
    std::remove(path.c_str());
    // The block is dropped at the code line that passes 1 MiB; reading ends at the line limit,
    // before the end of the file.
    const std::size_t block_limit_line = 3 + (1u << 20) / code_line.size() + 1;
    // Guards the test itself: if code_line grew, the file could end before the line limit and the
    // expectations below would no longer apply.
    ASSERT_GT(lines, 100001);
    EXPECT_EQ(parsed.result, 100001);
    EXPECT_EQ(messages, path + ":" + std::to_string(block_limit_line) +
                            ": error: code block larger than 1 MiB; the block is lost\n" + path +
                            ":100001: error: more than 100000 lines; reading stopped\n");
    // Losing the block does not lose its control: it stays in the record with a null code pointer,
    // which users of the record must expect.
    ASSERT_EQ(parsed.config.control_count, 1u);
    EXPECT_EQ(parsed.config.controls[0].code, nullptr);
}

TEST(ConfigParserApi, TenMegabyteLineWithoutNewline) {
    const std::string path = temp_path("one_long_line.cfg");
    {
        std::ofstream out(path, std::ios::binary);
        // No newline follows the commas, so a reader that waited for the end of the line would
        // have to hold all 10 MiB.
        out << "[register parameter]\n" << std::string(10u << 20, ',');
    }
    ParsedFile parsed(path);
    std::remove(path.c_str());
    // 10 MiB of commas read as pieces of 199 characters, each a malformed line.
    EXPECT_EQ(parsed.result, 2);
    EXPECT_EQ(parsed.config.entry_count, 0u);
}

// A configuration handed over through a pipe (a shell's "<(...)", /dev/stdin) reads as the
// same file does, however the writer cuts it into pieces.
TEST(ConfigParserApi, APipeReadsAsTheFileItCarries) {
    std::ifstream in(kFixture, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The writer needs its own thread, since a write to a full pipe blocks until someone reads and
    // the parse below runs on this one.
    std::thread writer([&] {
        // Pieces of 1000 bytes with a short pause between them fall in the middle of lines and
        // make the parser meet short reads, which must not be taken for the end of the file.
        for (std::size_t at = 0; at < text.size(); at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, text.size() - at);
            ASSERT_EQ(write(ends[1], text.data() + at, n), static_cast<ssize_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The reader sees the end of the file only once the write end is closed.
        close(ends[1]);
    });
    // The path opens the pipe by its descriptor number, so ends[0] must stay open until the parse
    // has opened it.
    ParsedFile piped("/dev/fd/" + std::to_string(ends[0]));
    // Joined before the read end is closed, because a write to a pipe without readers would raise
    // SIGPIPE.
    writer.join();
    close(ends[0]);
    ParsedFile file(kFixture);
    EXPECT_EQ(piped.result, 0);
    ASSERT_EQ(piped.config.entry_count, file.config.entry_count);
    EXPECT_EQ(std::memcmp(piped.config.entries, file.config.entries,
                          file.config.entry_count * sizeof(ConfigEntry)),
              0);
    ASSERT_EQ(piped.config.control_count, file.config.control_count);
    EXPECT_STREQ(piped.config.controls[0].code, file.config.controls[0].code);
}

}  // namespace
