// Filling a CameraConfig from short configuration texts: camera keys, section codes, entries,
// controls, and what happens when memory runs out.
#include "config_parser/camera_config_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "config_parser/line_source.h"

namespace Quorvex::config_parser {
namespace {

// Runs short configuration texts through parse_camera_config and checks the CameraConfig it fills,
// the result it returns and the messages it prints. Parsed does the whole run in its constructor
// and holds the configuration until its destructor, so a test just builds one and looks at its
// members; most tests loop over a table of cases. A result of 0 means that no line was rejected,
// warnings included; otherwise it is the number of the first rejected line, or kNotAConfiguration
// when no known section was found. The allocation function is a parameter so that the last test
// can make it fail.
const std::string kStart = "======CODE_BLOCK_START======\n";
const std::string kEnd = "======CODE_BLOCK_END======\n";

// A configuration parsed from text, with what the parser printed about it ("t.cfg:line: ..."),
// released when it goes out of scope.
struct Parsed {
    // The parser writes its messages to a stream in memory, so that they can be compared as text.
    // A test may pass its own reallocate to limit the memory the parser gets.
    explicit Parsed(const std::string &text, Reallocator reallocate = std::realloc) {
        char *buffer = nullptr;
        std::size_t size = 0;
        std::FILE *stream = open_memstream(&buffer, &size);
        Diagnostics diagnostics("t.cfg", stream);
        MemoryLineSource source(text);
        result = parse_camera_config(source, &config, diagnostics, reallocate);
        // open_memstream sets buffer and size for good when the stream is flushed or closed, so
        // the close has to come before they are read. The buffer then belongs to the caller, who
        // frees it after copying.
        std::fclose(stream);
        messages.assign(buffer, size);
        std::free(buffer);
    }
    ~Parsed() { quorvex_free_config(&config); }
    // A copy would point at the same entry and control arrays, and both destructors would release
    // them.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;

    // Starts zeroed, so a field that a rejected or ignored line left alone reads as 0 in the
    // checks.
    CameraConfig config{};
    int result = 0;
    std::string messages;
};

// One row of the camera key table: the lines under the section header, the field to look at and
// what it must hold. The field is widened to 64 bits so that fields of different widths share one
// table.
struct CameraKeyCase {
    const char *lines;
    std::function<std::uint64_t(const CameraConfig &)> field;
    std::uint64_t expected;
    const char *message = "";  // what is said about line 2; an error rejects the line
};

TEST(CameraConfigBuilder, CameraKeys) {
    const auto width = [](const CameraConfig &c) { return c.width; };
    const auto height = [](const CameraConfig &c) { return c.height; };
    const auto format = [](const CameraConfig &c) { return c.format; };
    const auto i2c_addr = [](const CameraConfig &c) { return c.i2c_addr; };
    const auto i2c_mode = [](const CameraConfig &c) { return c.i2c_mode; };
    const auto bit_width = [](const CameraConfig &c) { return c.bit_width; };
    const auto trans_lvl = [](const CameraConfig &c) { return c.trans_lvl; };
    // FORMAT packs two bytes, the first value in the high one: "1, 2" gives 0x0102, and a single 4
    // gives 0x0400 with the low byte 0. SIZE needs exactly two values; with one or three, the
    // field checked stays 0 and nothing is said. Numbers may be decimal or hexadecimal, so 52 and
    // 0x34 are the same address.
    const CameraKeyCase cases[] = {
        {"CFG_MODE = 2", [](const CameraConfig &c) { return c.cfg_mode; }, 2},
        {"BIT_WIDTH = 12", bit_width, 12},
        {"BIT_WIDTH = 0xFF", bit_width, 0xFF},
        {"I2C_MODE = 2", i2c_mode, 2},
        {"I2C_ADDR = 0x34", i2c_addr, 0x34},
        {"I2C_ADDR = 52", i2c_addr, 0x34},
        {"TRANS_LVL = 1024", trans_lvl, 1024},
        // A negative value would wrap into one the file never wrote.
        {"I2C_ADDR = -1", i2c_addr, 0,
         "error: I2C_ADDR = -1: a negative value for a field that holds no sign"},
        {"I2C_MODE = -5", i2c_mode, 0,
         "error: I2C_MODE = -5: a negative value for a field that holds no sign"},
        {"SIZE = -1, -1", width, 0,
         "error: SIZE = -1, -1: a negative value for a field that holds no sign"},
        // A value without digits has always read as 0.
        {"TRANS_LVL =", trans_lvl, 0, "warning: TRANS_LVL = : a value without digits reads as 0"},
        {"SIZE = 240, 180", width, 240},
        {"SIZE = 240, 180", height, 180},
        {"SIZE = 240", width, 0},
        {"SIZE = 240, 180, 1", height, 0},
        {"FORMAT = 4, 0", format, 0x0400},
        {"FORMAT = 4", format, 0x0400},
        {"FORMAT = 1, 2", format, 0x0102},
        {"FORMAT = 1, 2, 3", format, 0},
        {"SIZE = 1, 2\nSIZE = 240, 180", width, 240},  // the last line wins
        {"size = 240, 180", width, 0, "warning: size is not a key of [camera parameter]; ignored"},
        {"UNKNOWN = 5\nSIZE = 3, 4", width, 3,
         "warning: UNKNOWN is not a key of [camera parameter]; ignored"},
        {"REG = 0x10, 1", width, 0, "warning: REG is not a key of [camera parameter]; ignored"},
    };
    for (const CameraKeyCase &c : cases) {
        Parsed parsed("[camera parameter]\n" + std::string(c.lines) + "\n");
        const std::string message = c.message;
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test: messages beginning with "error" reject the line, warnings do not.
        const bool rejected = message.rfind("error", 0) == 0;
        EXPECT_EQ(parsed.result, rejected ? 2 : 0) << c.lines;
        EXPECT_EQ(c.field(parsed.config), c.expected) << c.lines;
        EXPECT_EQ(parsed.messages, message.empty() ? "" : "t.cfg:2: " + message + "\n") << c.lines;
    }
}

// Section names are matched with their case, so the first header is unknown and its SIZE is
// dropped; the second is known, but SIZE is no key of it. That known section is also what makes
// the result 0 and not kNotAConfiguration.
TEST(CameraConfigBuilder, CameraKeysOutsideTheCameraSectionChangeNothing) {
    Parsed parsed("[Camera Parameter]\nSIZE = 240, 180\n[board parameter]\nSIZE = 240, 180\n");
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.config.width, 0u);
    EXPECT_EQ(parsed.config.entry_count, 0u);
}

TEST(CameraConfigBuilder, TypeIsCutToTheFieldWidth) {
    Parsed short_type("[camera parameter]\nTYPE = QVX-TOF-240\n");
    EXPECT_STREQ(short_type.config.type, "QVX-TOF-240");

    const std::string long_type(60, 't');
    Parsed parsed("[camera parameter]\nTYPE = " + long_type + "\n");
    // Sixty characters fill the 50 bytes of the field and leave no terminating zero. The text is
    // therefore built from the field's size; reading it as a C string would run on into the next
    // field.
    EXPECT_EQ(std::string(parsed.config.type, sizeof parsed.config.type), long_type.substr(0, 50));
    EXPECT_EQ(parsed.config.width, 0u);  // the field after it is untouched
}

// An entry's type is the code of its section combined with the kind of its key. The top byte tells
// board (0x02) from register (0x03), and the byte below it tells the device and interface: dev3
// with inf2 gives 0x04 there, dev3 with inf3 gives 0x03. The three keys under each header check
// that the section code is combined with every kind of entry.
TEST(CameraConfigBuilder, EveryBoardAndRegisterSectionGivesItsCode) {
    const struct {
        const char *header;
        std::uint32_t code;
    } sections[] = {
        {"[board parameter]", 0x02000000},
        {"[board parameter][dev2]", 0x02020000},
        {"[board parameter][dev3][inf2]", 0x02040000},
        {"[board parameter][dev3][inf3]", 0x02030000},
        {"[register parameter]", 0x03000000},
        {"[register parameter][dev3][inf2]", 0x03040000},
        {"[register parameter][dev3][inf3]", 0x03030000},
    };
    for (const auto &s : sections) {
        Parsed parsed(std::string(s.header) +
                      "\nREG = 0x1000, 0x00\nVRCMD = 0xF3, 0, 0, 0\nDELAY = 10\n");
        ASSERT_EQ(parsed.result, 0) << s.header;
        // Stops the test here if an entry is absent, since the checks below index the array up to
        // its third element.
        ASSERT_EQ(parsed.config.entry_count, 3u) << s.header;
        const ConfigEntry *e = parsed.config.entries;
        EXPECT_EQ(e[0].type, s.code | CONFIG_ENTRY_REG) << s.header;
        EXPECT_EQ(e[1].type, s.code | CONFIG_ENTRY_VRCMD) << s.header;
        EXPECT_EQ(e[2].type, s.code | CONFIG_ENTRY_DELAY) << s.header;
        // params_length says how many of the params came from the line: two for REG, four for a
        // VRCMD without data bytes, one for DELAY.
        EXPECT_EQ(e[0].params_length, 2);
        EXPECT_EQ(e[0].params[0], 0x1000u);
        EXPECT_EQ(e[0].params[1], 0u);
        EXPECT_EQ(e[1].params_length, 4);
        EXPECT_EQ(e[2].params_length, 1);
        EXPECT_EQ(e[2].params[0], 10u);
    }
}

TEST(CameraConfigBuilder, CameraAndControlSectionsHaveTheirCodes) {
    // The two remaining sections of the table: camera keys land in the record, a control header
    // appends a control; neither appends entries.
    Parsed parsed("[camera parameter]\nREG = 1, 2\nSIZE = 2, 3\n[control parameter]\nREG = 1, 2\n");
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.config.width, 2u);
    EXPECT_EQ(parsed.config.control_count, 1u);
    EXPECT_EQ(parsed.config.entry_count, 0u);
}

// Unknown sections and keys, and keys of another section, are said once each and change
// nothing: a misspelt key must not pass unnoticed, nor make a working file fail.
TEST(CameraConfigBuilder, UnknownSectionsAndKeysAreWarnedAboutAndIgnored) {
    Parsed parsed(
        "WIDTH = 240\n[sensor]\nREG = 1, 2\nREG = 3, 4\n[register parameter][dev2]\nREG = 1, 2\n"
        "[register parameter]\nReg = 1, 2\nSIZE = 1, 2\n[control parameter]\nWIDTH = 2\n");
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.config.entry_count, 0u);
    // The whole text is compared, so an extra or repeated warning fails the test as well. A header
    // of several parts is printed with "||" between them.
    EXPECT_EQ(parsed.messages,
              "t.cfg:1: warning: WIDTH outside any section; ignored\n"
              "t.cfg:2: warning: unknown section [sensor]; ignored\n"
              "t.cfg:5: warning: unknown section [register parameter||dev2]; ignored\n"
              "t.cfg:8: warning: Reg is not a key of [register parameter]; ignored\n"
              "t.cfg:9: warning: SIZE is not a key of [register parameter]; ignored\n"
              "t.cfg:11: warning: WIDTH is not a key of [control parameter]; ignored\n");
}

TEST(CameraConfigBuilder, AnInputWithoutAKnownSectionIsNoConfiguration) {
    for (const char *text : {"", "; only a comment\n", "root:x:0:0:root:/root:/bin/bash\n",
                             "[sensor]\nREG = 1, 2\n"}) {
        Parsed parsed(text);
        EXPECT_EQ(parsed.result, kNotAConfiguration) << text;
        // This message names no line, as the fault lies with the whole input. It is searched for
        // anywhere in the text because other messages may stand beside it, such as the warning
        // about [sensor].
        EXPECT_NE(parsed.messages.find("t.cfg: error: not a camera configuration file"),
                  std::string::npos)
            << text;
    }
}

// An entry is stored only as the line wrote it: one that would make the camera send or wait
// for something else is refused, naming the line.
TEST(CameraConfigBuilder, EntriesThatWouldDoWhatTheLineDoesNotSayAreRefused) {
    // The rows sit at the edges of the rules. 4294967295 still fits in 32 bits, so it is the limit
    // of 10000 that refuses it, not the reading of the number. Ten data bytes make 14 values and
    // are accepted; eleven make 15, still below the 16 an entry can hold, so the rule on the data
    // length is what refuses them. "DELAY =" reads as one value, 0, and passes.
    const struct {
        const char *line;
        const char *why;  // empty: accepted
    } cases[] = {
        {"REG = 0x1000, 0x01", ""},
        {"REG = 0x10", "REG takes two values: a register and its value"},
        {"REG = 0x10, 1, 2", "REG takes two values: a register and its value"},
        {"REG =", "REG takes two values: a register and its value"},
        {"DELAY = 10000", ""},
        {"DELAY =", ""},
        {"DELAY = 10001", "DELAY takes one value, at most 10000 (milliseconds)"},
        {"DELAY = 4294967295", "DELAY takes one value, at most 10000 (milliseconds)"},
        {"DELAY = 5, 6", "DELAY takes one value, at most 10000 (milliseconds)"},
        {"VRCMD = 0xD7, 0x4600, 0x0100, 1, 0x85", ""},
        {"VRCMD = 0xF3, 0, 0, 0", ""},
        {"VRCMD = 0xF3, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10", ""},
        {"VRCMD = 0x1D7, 0x14600, 0x10000, 1, 0x85",
         "the request is 8 bits, the value and the index 16 bits wide"},
        {"VRCMD = 0xD7, 0x4600, 0x10000, 1, 0x85",
         "the request is 8 bits, the value and the index 16 bits wide"},
        {"VRCMD = 0xD7, 0x4600, 0x0100, 2, 0x85",
         "the data length must be the number of data bytes given, at most 10"},
        {"VRCMD = 0xD7, 0x4600, 0x0100, 0, 0x85",
         "the data length must be the number of data bytes given, at most 10"},
        {"VRCMD = 0xF3, 0, 0, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11",
         "the data length must be the number of data bytes given, at most 10"},
        {"VRCMD = 0xD7, 0x4600, 0x0100, 1, 0x185", "a data byte is 8 bits wide"},
        {"VRCMD = 0xD7, 0x4600, 0x0100",
         "VRCMD takes a request, a value, an index, a data length and the data bytes"},
    };
    for (const auto &c : cases) {
        Parsed parsed(std::string("[board parameter]\n") + c.line + "\n");
        const std::string why = c.why;
        EXPECT_EQ(parsed.result, why.empty() ? 0 : 2) << c.line;
        EXPECT_EQ(parsed.config.entry_count, why.empty() ? 1u : 0u) << c.line;
        if (!why.empty()) {
            EXPECT_EQ(parsed.messages.rfind("t.cfg:2: error: ", 0), 0u) << parsed.messages;
            EXPECT_NE(parsed.messages.find(": " + why + "\n"), std::string::npos) << c.line;
        }
    }
}

// Entries get their memory in blocks of 100, as the out-of-memory test below shows, so the 101st
// line makes the array grow. The values count up with the lines, which reveals an entry lost,
// moved or overwritten by the growth.
TEST(CameraConfigBuilder, HundredAndOneRegisterLinesStayInFileOrder) {
    std::string text = "[register parameter]\n";
    for (int i = 0; i < 101; ++i) {
        text += "REG = " + std::to_string(0x4000 + i) + ", " + std::to_string(i) + "\n";
    }
    Parsed parsed(text);
    EXPECT_EQ(parsed.result, 0);
    ASSERT_EQ(parsed.config.entry_count, 101u);
    for (std::uint32_t i = 0; i < 101; ++i) {
        EXPECT_EQ(parsed.config.entries[i].params[0], 0x4000 + i);
        EXPECT_EQ(parsed.config.entries[i].params[1], i);
    }
}

// A line with neither key nor "=" takes the key of the line before it. Its values become an entry
// of their own, with the same type, and are not added to the params of the first.
TEST(CameraConfigBuilder, ContinuationLineAppendsAnotherEntryOfTheSameKey) {
    Parsed parsed("[register parameter]\nREG = 0x2100, 0x08\n    0x210F, 0x00\n");
    EXPECT_EQ(parsed.result, 0);
    ASSERT_EQ(parsed.config.entry_count, 2u);
    EXPECT_EQ(parsed.config.entries[1].type, 0x03000000u | CONFIG_ENTRY_REG);
    EXPECT_EQ(parsed.config.entries[1].params[0], 0x210Fu);
}

// A request with ten data bytes has 4 + 10 = 14 values, and three more make 17. Unlike other lines
// reported as errors, this one still leaves an entry, cut to 16 values. The same valid line before
// and after it shows that parsing goes on and that the neighbours are untouched.
TEST(CameraConfigBuilder, MoreThanSixteenValuesKeepTheFirstSixteenAndReportTheLine) {
    std::string longest = "VRCMD = 0xF6, 0, 0, 10";
    for (int i = 0; i < 10; ++i) {
        longest += ", " + std::to_string(i);
    }
    const std::string seventeen = longest + ", 10, 11, 12";
    Parsed parsed("[board parameter]\n" + longest + "\n" + seventeen + "\n" + longest + "\n");
    EXPECT_EQ(parsed.result, 3);
    EXPECT_EQ(parsed.messages, "t.cfg:3: error: VRCMD = " + seventeen.substr(8) +
                                   ": more than 16 values; the first 16 are kept\n");
    ASSERT_EQ(parsed.config.entry_count, 3u);
    EXPECT_EQ(parsed.config.entries[0].params_length, 14);
    EXPECT_EQ(parsed.config.entries[1].params_length, 16);
    // The data bytes count up from 0 at index 4, so index 15 holds 11 and the dropped value is 12.
    EXPECT_EQ(parsed.config.entries[1].params[15], 11u);
    EXPECT_EQ(parsed.config.entries[2].params_length, 14);
}

TEST(CameraConfigBuilder, ControlsWithKeysAndCode) {
    // -5000000000 and 0x100000000 do not fit in 32 bits, and DEF is the largest signed 64-bit
    // number, so a narrower field or a narrower conversion on the way would show.
    const std::string control =
        "[control parameter]\nCTRL_NAME = Exposure\nFUNC_NAME = setExposure\n"
        "MIN_VALUE = -5000000000\nMAX_VALUE = 0x100000000\n"
        "STEP = -1\nDEF = 0x7FFFFFFFFFFFFFFF\n" +
        kStart + "function setExposure(v)\nend\n" + kEnd;
    // The second control sets just its function name and code, which shows that nothing carries
    // over from the first control into its record.
    Parsed parsed(control + "[control parameter]\nFUNC_NAME = setRange\n" + kStart + "x = 1\n" +
                  kEnd);
    EXPECT_EQ(parsed.result, 0);
    ASSERT_EQ(parsed.config.control_count, 2u);
    const Control &first = parsed.config.controls[0];
    EXPECT_STREQ(first.ctrl_name, "Exposure");
    EXPECT_STREQ(first.func_name, "setExposure");
    EXPECT_EQ(first.min_value, -5000000000LL);
    EXPECT_EQ(first.max_value, 0x100000000LL);
    EXPECT_EQ(first.step, -1);
    EXPECT_EQ(first.def, INT64_MAX);
    EXPECT_EQ(first.reserved, 0u);
    // The code is what stands between the two markers, line ends included, without the markers
    // themselves.
    EXPECT_STREQ(first.code, "function setExposure(v)\nend\n");
    const Control &second = parsed.config.controls[1];
    EXPECT_STREQ(second.func_name, "setRange");
    EXPECT_STREQ(second.code, "x = 1\n");
    // Fields no key set are zero.
    EXPECT_STREQ(second.ctrl_name, "");
    EXPECT_EQ(second.min_value, 0);
    EXPECT_EQ(second.max_value, 0);
    EXPECT_EQ(second.step, 0);
}

// Comparing the array with a string reads up to the terminating zero, so the 127 characters must
// be followed by one. TYPE differs: a full field there has no terminator.
TEST(CameraConfigBuilder, ControlNamesAreCutTo127Characters) {
    const std::string name(130, 'c');
    Parsed parsed("[control parameter]\nCTRL_NAME = " + name + "\nFUNC_NAME = " + name + "\n");
    EXPECT_EQ(parsed.config.controls[0].ctrl_name, name.substr(0, 127));
    EXPECT_EQ(parsed.config.controls[0].func_name, name.substr(0, 127));
}

// As with camera keys, the last one given wins: the blocks are not joined.
TEST(CameraConfigBuilder, ASecondCodeBlockReplacesTheFirst) {
    Parsed parsed("[control parameter]\n" + kStart + "a\n" + kEnd + kStart + "b\n" + kEnd);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_STREQ(parsed.config.controls[0].code, "b\n");
}

// Code belongs to a control, and none has been opened here. The block must not create one to hold
// it.
TEST(CameraConfigBuilder, CodeBlockOutsideAControlSectionIsIgnored) {
    Parsed parsed("[camera parameter]\n" + kStart + "x = 1\n" + kEnd + "[board parameter]\n" +
                  kStart + "y\n" + kEnd);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.config.control_count, 0u);
}

// With no configuration to fill, the first header or key is refused at its own line, even a key
// outside any section, which would otherwise bring just a warning. Comments and blank lines give
// nothing to refuse, so such a text is merely no configuration.
TEST(CameraConfigBuilder, NullConfigRejectsEveryEvent) {
    const struct {
        const char *text;
        int result;
    } cases[] = {
        {"; comment only\n\n", kNotAConfiguration},
        {"; comment\n[camera parameter]\nSIZE = 1, 2\n", 2},
        {"\nSIZE = 1, 2\n", 2},
    };
    for (const auto &c : cases) {
        MemoryLineSource source(c.text);
        // Without a stream the messages go nowhere; the result alone is checked.
        Diagnostics silent("t.cfg", nullptr);
        EXPECT_EQ(parse_camera_config(source, nullptr, silent), c.result) << c.text;
    }
}

// A number too large for its field, or negative for an unsigned one, rejects its line and
// stores nothing of it; text after a number, and a number without digits (read as 0), are
// warned about and the number kept. The messages name the line.
TEST(CameraConfigBuilder, BadNumbersRejectTheirLine) {
    const auto entries = [](const CameraConfig &c) -> std::uint64_t { return c.entry_count; };
    // 0xDEAD stands for "no entry stored". No row expects it, so a line wrongly refused cannot
    // pass for one that stored its value.
    const auto first_param = [](const CameraConfig &c) -> std::uint64_t {
        return c.entry_count > 0 ? c.entries[0].params[0] : 0xDEAD;
    };
    const auto cfg_mode = [](const CameraConfig &c) -> std::uint64_t { return c.cfg_mode; };
    const auto width = [](const CameraConfig &c) -> std::uint64_t { return c.width; };
    const auto format = [](const CameraConfig &c) -> std::uint64_t { return c.format; };
    const auto bit_width = [](const CameraConfig &c) -> std::uint64_t { return c.bit_width; };
    // Going through 32 unsigned bits keeps a negative step from being sign-extended to 64, so it
    // would show as its own bit pattern.
    const auto step = [](const CameraConfig &c) -> std::uint64_t {
        return static_cast<std::uint32_t>(c.controls[0].step);
    };
    const auto def = [](const CameraConfig &c) -> std::uint64_t {
        return static_cast<std::uint64_t>(c.controls[0].def);
    };
    const std::string kRegisters = "[register parameter]\n";
    const std::string kCamera = "[camera parameter]\n";
    const std::string kControl = "[control parameter]\n";
    // Cutting a number to its field would turn several of these into believable values: 0x10C in 8
    // bits is 12, 0x100000005 in 32 bits is 5, and 0xFFFFFFFFFFFFFFFF as a signed 64-bit number is
    // -1. They are refused instead, and the field keeps what it had: CFG_MODE stays 1 after a line
    // that is too large. An empty value is no error, so it does overwrite that 1 with 0. Exponents
    // are not understood: 1e3 reads as 1 with text after it.
    const struct {
        std::string text;
        std::function<std::uint64_t(const CameraConfig &)> field;
        std::uint64_t expected;
        int result;
        std::string messages;
    } cases[] = {
        {kRegisters + "REG = 0x1000, 99999999999\n", entries, 0, 2,
         "t.cfg:2: error: REG = 0x1000, 99999999999: a value is too large for its field\n"},
        {kRegisters + "REG = 0x1000, zz\n", entries, 1, 0,
         "t.cfg:2: warning: REG = 0x1000, zz: a value without digits reads as 0\n"},
        {kRegisters + "REG = 0x1000, -1\n", entries, 0, 2,
         "t.cfg:2: error: REG = 0x1000, -1: a negative value for a field that holds no sign\n"},
        {kRegisters + "DELAY = -1\n", entries, 0, 2,
         "t.cfg:2: error: DELAY = -1: a negative value for a field that holds no sign\n"},
        {kRegisters + "REG = 12abc, 1\n", first_param, 12, 0,
         "t.cfg:2: warning: REG = 12abc, 1: text after a number is ignored\n"},
        {kRegisters + "DELAY = 1e3\n", first_param, 1, 0,
         "t.cfg:2: warning: DELAY = 1e3: text after a number is ignored\n"},
        {kCamera + "CFG_MODE = 1\nCFG_MODE = 99999999999\n", cfg_mode, 1, 3,
         "t.cfg:3: error: CFG_MODE = 99999999999: a value is too large for its field\n"},
        {kCamera + "CFG_MODE = 1\nCFG_MODE = \n", cfg_mode, 0, 0,
         "t.cfg:3: warning: CFG_MODE = : a value without digits reads as 0\n"},
        {kCamera + "BIT_WIDTH = 0x10C\n", bit_width, 0, 2,
         "t.cfg:2: error: BIT_WIDTH = 0x10C: a value is too large for its field\n"},
        {kCamera + "SIZE = 240, 1e3\n", width, 240, 0,
         "t.cfg:2: warning: SIZE = 240, 1e3: text after a number is ignored\n"},
        {kCamera + "SIZE = 240, zz\n", width, 240, 0,
         "t.cfg:2: warning: SIZE = 240, zz: a value without digits reads as 0\n"},
        {kCamera + "FORMAT = 4, 256\n", format, 0, 2,
         "t.cfg:2: error: FORMAT = 4, 256: a value is too large for its field\n"},
        {kControl + "STEP = 0x100000005\n", step, 0, 2,
         "t.cfg:2: error: STEP = 0x100000005: a value is too large for its field\n"},
        {kControl + "DEF = 0xFFFFFFFFFFFFFFFF\n", def, 0, 2,
         "t.cfg:2: error: DEF = 0xFFFFFFFFFFFFFFFF: a value is too large for its field\n"},
        {kControl + "DEF = 12abc\n", def, 12, 0,
         "t.cfg:2: warning: DEF = 12abc: text after a number is ignored\n"},
    };
    for (const auto &c : cases) {
        Parsed parsed(c.text);
        EXPECT_EQ(parsed.result, c.result) << c.text;
        EXPECT_EQ(c.field(parsed.config), c.expected) << c.text;
        EXPECT_EQ(parsed.messages, c.messages) << c.text;
    }
}

// A control no value can be set to is refused at the line that made it so; the ends of its
// range are compared once both are given, within one control.
TEST(CameraConfigBuilder, ControlsThatTakeNoValueAreRefusedNamingTheLine) {
    const std::string kControl = "[control parameter]\n";
    // The range is checked at whichever end comes second, so that line is the one named, in either
    // order. Equal ends are fine, as they leave one value. In the last row the two ends belong to
    // different controls, so neither has both and nothing is compared. The first row has two
    // errors; both are printed, and the result is the line of the first.
    const struct {
        std::string text;
        int result;
        std::string messages;
    } cases[] = {
        {kControl + "MIN_VALUE = 4\nMAX_VALUE = 2\nSTEP = 0\n", 3,
         "t.cfg:3: error: MAX_VALUE = 2: MIN_VALUE 4 lies above MAX_VALUE 2: the control takes no "
         "value\nt.cfg:4: error: STEP = 0: a control's step cannot be 0\n"},
        {kControl + "MAX_VALUE = -2\nMIN_VALUE = -1\n", 3,
         "t.cfg:3: error: MIN_VALUE = -1: MIN_VALUE -1 lies above MAX_VALUE -2: the control takes "
         "no value\n"},
        {kControl + "STEP = 0x0\n", 2,
         "t.cfg:2: error: STEP = 0x0: a control's step cannot be 0\n"},
        {kControl + "MIN_VALUE = 2\nMAX_VALUE = 2\nSTEP = 1\n", 0, ""},
        {kControl + "MIN_VALUE = 4\n" + kControl + "MAX_VALUE = 2\n", 0, ""},
    };
    for (const auto &c : cases) {
        Parsed parsed(c.text);
        EXPECT_EQ(parsed.result, c.result) << c.text;
        EXPECT_EQ(parsed.messages, c.messages) << c.text;
    }
}

// realloc that fails once its budget of successful calls is spent.
int g_allocations_left = 0;
// The function has the parameters of realloc and no room for a budget, so the budget is a global
// that must be set before each parse.
void *limited_realloc(void *block, std::size_t size) {
    if (g_allocations_left == 0) {
        // As with a failed realloc, the old block stays valid and still belongs to the caller, so
        // what was stored before must survive.
        return nullptr;
    }
    --g_allocations_left;
    return std::realloc(block, size);
}

TEST(CameraConfigBuilder, OutOfMemoryRejectsTheLineAndKeepsCountsMatchingArrays) {
    std::string registers = "[register parameter]\n";
    for (int i = 0; i < 150; ++i) {
        registers += "REG = " + std::to_string(i) + ", 0\n";
    }
    const std::string control = "[control parameter]\nFUNC_NAME = f\n" + kStart + "x\n" + kEnd;
    const struct {
        const char *what;
        std::string text;
        int allocations;
        int result;
        std::uint32_t entry_count;
        std::uint32_t control_count;
        bool code;
    } cases[] = {
        {"first entry block", registers, 0, 2, 0, 0, false},
        {"second entry block", registers, 1, 102, 100, 0, false},
        {"control record", control, 0, 1, 0, 0, false},
        {"code copy", control, 1, 5, 0, 1, false},
        {"enough memory", control, 2, 0, 0, 1, true},
    };
    for (const auto &c : cases) {
        // Set anew for each case, because the case before has used up some or all of it.
        g_allocations_left = c.allocations;
        Parsed parsed(c.text, limited_realloc);
        EXPECT_EQ(parsed.result, c.result) << c.what;
        EXPECT_EQ(parsed.config.entry_count, c.entry_count) << c.what;
        EXPECT_EQ(parsed.config.control_count, c.control_count) << c.what;
        // The register numbers equal their index, so this reads every entry that is counted and
        // would notice a count running ahead of the array.
        for (std::uint32_t i = 0; i < parsed.config.entry_count; ++i) {
            EXPECT_EQ(parsed.config.entries[i].params[0], i) << c.what;
        }
        // A failed copy of the code costs the control its code and nothing else: it stays counted,
        // keeps its name, and its code pointer is null.
        if (parsed.config.control_count > 0) {
            EXPECT_EQ(parsed.config.controls[0].code != nullptr, c.code) << c.what;
            EXPECT_STREQ(parsed.config.controls[0].func_name, "f") << c.what;
        }
    }
}

}  // namespace
}  // namespace Quorvex::config_parser
