// Control scripts through the exported functions and the emulated board: clamping, name
// lookup, error messages, the three script functions on the wire, and the sandbox.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config_parser/config_parser.h"
#include "tests/usbcam/emulated_boards.h"

using Quorvex::emulator::ControlRecord;

namespace {

// The scripts below write 0x20 as a literal in their Lua text, which cannot see this constant, so
// the two must be changed together.
constexpr uint16_t kProbeReg = 0x20;

// Controls as a configuration file gives them; the records borrow this object's texts.
class Controls {
  public:
    // The default limits span the whole int64_t range, so a test that doesn't care about clamping
    // gets its value through unchanged. A name longer than func_name is cut to fit and still ends
    // in a zero.
    void add(const std::string &name, const std::string &code, int64_t min = INT64_MIN,
             int64_t max = INT64_MAX) {
        // The text is kept apart from its record and code stays null for now: growing this vector
        // can move the strings, and a pointer taken here would dangle.
        codes_.push_back(code);
        Control control{};
        control.min_value = min;
        control.max_value = max;
        std::snprintf(control.func_name, sizeof control.func_name, "%s", name.c_str());
        controls_.push_back(control);
    }
    // An empty text is the mark for "no code": records() turns it into a null pointer.
    void addWithoutCode(const std::string &name) {
        add(name, "");
        codes_.pop_back();
        codes_.emplace_back();
    }
    // Records pointing at the current texts; valid until the next add.
    Control *records() {
        // Every pointer is set afresh on each call, because copying a Controls, as the looping
        // tests do, copies pointers that still refer to the source object's strings.
        for (size_t i = 0; i < controls_.size(); ++i) {
            controls_[i].code = codes_[i].empty() ? nullptr : codes_[i].data();
        }
        return controls_.data();
    }
    unsigned int count() const { return static_cast<unsigned int>(controls_.size()); }

  private:
    std::vector<std::string> codes_;
    std::vector<Control> controls_;
};

class ControlScripts : public EmulatedBoards {
  protected:
    // A board whose sensor takes 16-bit registers and values, so scripts' values show.
    void SetUp() override {
        // The board is plugged in before the driver is opened, and a failed open ends the test
        // here, before its body runs. Clearing the log last drops the traffic of opening, so tests
        // that expect an empty log see only what scripts caused.
        board = plug();
        QuorvexCfg cfg = cameraConfig();
        cfg.i2cMode = I2C_MODE_16_16;
        ASSERT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_OK);
        board->clearControlLog();
    }
    // Tests that close the handle themselves set it to null, so the stale pointer is not closed a
    // second time here.
    void TearDown() override { Quorvex_close(handle); }

    // Gives 0 when every control loads and -1 when at least one fails; the controls that did load
    // stay usable.
    int registerAll() {
        return Quorvex_registerCtrls(handle, controls.records(), controls.count());
    }

    // Sets a control and returns its result with what the driver printed.
    std::pair<int, std::string> set(const char *name, long long value) {
        // Google Test allows one stdout capture at a time, so a test that has started its own must
        // end it before calling this, or call Quorvex_setCtrl directly.
        testing::internal::CaptureStdout();
        const int r = Quorvex_setCtrl(handle, name, value);
        return {r, testing::internal::GetCapturedStdout()};
    }

    std::shared_ptr<CameraBoard> board;
    void *handle = nullptr;
    Controls controls;
};

TEST_F(ControlScripts, ValueIsClampedToTheControlRange) {
    struct Case {
        int64_t min, max;
        long long value;
        uint32_t seen;
    };
    // The last case has its limits reversed and fixes the order of clamping: 0 is first raised to
    // the minimum 50, then lowered to the maximum 10. Applying the maximum first would give 50
    // instead.
    const Case cases[] = {{0, 100, -5, 0}, {0, 100, 250, 100}, {0, 100, 42, 42}, {50, 10, 0, 10}};
    for (const Case &c : cases) {
        Controls single;
        single.add("setGain", "function setGain(v) writeReg(0x20, v) end", c.min, c.max);
        // The same name is registered again on the same handle each round. The last round needs
        // its new range to replace the old one: under 0..100 the value 0 would stay 0, not become
        // 10.
        controls = single;
        ASSERT_EQ(registerAll(), 0);
        EXPECT_EQ(set("setGain", c.value).first, 0);
        EXPECT_EQ(board->sensorRegister(kProbeReg), c.seen)
            << c.value << " in " << c.min << ".." << c.max;
    }
}

TEST_F(ControlScripts, UnmatchedNameCallsTheGlobalFunctionUnclamped) {
    // One control's code defines two globals, but only setGain is a registered name with a range.
    // If that range were applied to other as well, the register would hold 100 instead of 500.
    controls.add("setGain",
                 "function setGain(v) end\n"
                 "function other(v) writeReg(0x20, v) end",
                 0, 100);
    ASSERT_EQ(registerAll(), 0);
    EXPECT_EQ(set("other", 500).first, 0);
    EXPECT_EQ(board->sensorRegister(kProbeReg), 500u);
}

TEST_F(ControlScripts, NameThatIsNoFunctionIsReportedWithTwoLineEnds) {
    controls.add("setGain", "function setGain(v) end\nvalue = 3");
    ASSERT_EQ(registerAll(), 0);
    EXPECT_EQ(set("missing", 1), std::make_pair(-1, std::string("missing not a function\n\n")));
    // Unlike missing, value does exist as a global, but holds the number 3. Both must end in the
    // same message, so the check is for a function and not just for a defined name.
    EXPECT_EQ(set("value", 1), std::make_pair(-1, std::string("value not a function\n\n")));
}

TEST_F(ControlScripts, OneSyntaxErrorAmongThreeControls) {
    controls.add("first", "function first(v) writeReg(0x20, v) end");
    // The closing end is left out, so this text fails to compile. It stands between two good
    // controls to show that registration goes on past a failure.
    controls.add("broken", "function broken(v) writeReg(0x20, v) ");
    controls.add("third", "function third(v) writeReg(0x21, v) end");
    testing::internal::CaptureStdout();
    EXPECT_EQ(registerAll(), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("'end' expected"), std::string::npos) << printed;
    // A single line end means the two good controls printed nothing and the failure was reported
    // once.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(set("first", 11).first, 0);
    // third writes to 0x21 rather than 0x20, so its result can't hide that of first.
    EXPECT_EQ(set("third", 12).first, 0);
    EXPECT_EQ(board->sensorRegister(0x20), 11u);
    EXPECT_EQ(board->sensorRegister(0x21), 12u);
}

// What a script's failure said is the driver's last failure too, for a caller to give.
TEST_F(ControlScripts, AScriptsFailureIsTheDriversLastFailure) {
    const auto lastFailure = [this] {
        char text[256] = "";
        EXPECT_EQ(Quorvex_getLastFailure(handle, text, sizeof text), 0);
        return std::string(text);
    };
    controls.add("broken", "function broken(v) writeReg(0x20, v) ");
    testing::internal::CaptureStdout();
    EXPECT_EQ(registerAll(), -1);
    // The printed text is dropped here, but the capture has to end before set() starts another.
    testing::internal::GetCapturedStdout();
    EXPECT_NE(lastFailure().find("'end' expected near <eof>"), std::string::npos) << lastFailure();
    EXPECT_EQ(set("missing", 1).first, -1);
    // The newer failure has replaced the syntax error, and the text comes without the two line
    // ends that are printed for the same message.
    EXPECT_EQ(lastFailure(), "missing not a function");
}

TEST_F(ControlScripts, ControlWithoutCodeCountsAsFailed) {
    controls.add("first", "function first(v) end");
    controls.addWithoutCode("empty");
    testing::internal::CaptureStdout();
    EXPECT_EQ(registerAll(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "empty has no code\n");
}

// readReg gives the status and the value; a failed read gives the driver's code and 0.
TEST_F(ControlScripts, ReadRegReturnsStatusAndValue) {
    board->setSensorRegister(0x3021, 0xBEEF);
    // Raising an error is how a script hands its results to the test. Level 0 keeps Lua from
    // putting a source position in front, so the output is exactly the formatted text, and the
    // expected result is -1 even when the read succeeds.
    controls.add("probe",
                 "function probe(v) local s, x = readReg(0x3021)\n"
                 "error(string.format('%d %d', s, x), 0) end");
    ASSERT_EQ(registerAll(), 0);
    // 48879 is 0xBEEF in decimal, and the leading 0 is the status of the read.
    EXPECT_EQ(set("probe", 0), std::make_pair(-1, std::string("0 48879\n")));
    // With request 0xE2 stalled the read fails, but the script runs on and formats both results.
    // The value must be 0, not the 48879 left over from the read before.
    board->stallRequest(0xE2);
    EXPECT_EQ(set("probe", 0), std::make_pair(-1, std::string("65283 0\n")));
}

TEST_F(ControlScripts, UserPointerThatIsNoDriverGivesADeviceError) {
    controls.add("probe",
                 "function probe(v) local s, x = readReg(0x3021)\n"
                 "error(string.format('%d %d', s, x), 0) end");
    // A driver object of the class interface, with a user pointer that is no handle.
    Quorvex_close(handle);
    handle = nullptr;
    TqUsbCameraLib driver;
    QuorvexCfg cfg = cameraConfig();
    ASSERT_EQ(driver.open(&cfg, 0), USB_CAMERA_OK);
    board->clearControlLog();
    ASSERT_EQ(driver.registerCtrls(controls.records(), controls.count()), 0);
    // The address of a plain int is a valid, non-null pointer, so a check for null alone would not
    // catch it. The empty log below shows that the read is refused before any request reaches the
    // board.
    int notADriver = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(driver.setCtrl("probe", 0, &notADriver), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "65281 0\n");
    EXPECT_TRUE(board->controlLog().empty());
    driver.close();
}

TEST_F(ControlScripts, ScriptFunctionsBeforeTheFirstSetDoNothing) {
    // These calls stand outside any function, so they run while the code is being registered. If a
    // status or value made the sum non-zero, assert would raise an error and registration would
    // return -1.
    controls.add("early",
                 "local s = SendVR(0xD7, 0x4600, 0x0400, 1, {1}) + writeReg(0x20, 9)\n"
                 "local r, x = readReg(0x20)\n"
                 "assert(s + r + x == 0)");
    EXPECT_EQ(registerAll(), 0);
    EXPECT_TRUE(board->controlLog().empty());
}

// SendVR sends one host-to-device request carrying the table's bytes, up to 16 of them;
// more bytes, or a longer length, are refused with a message and nothing is sent.
TEST_F(ControlScripts, SendVrOnTheWire) {
    // arguments is pasted into the SendVR call, result is the number it returns, message is what
    // appears on stderr, and wire is the complete list of requests the board should log.
    struct Case {
        std::string arguments;
        std::string result;
        std::string message;
        std::vector<ControlRecord> wire;
    };
    std::vector<uint8_t> sixteen(16);
    for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<uint8_t>(i + 1);
    const std::string sixteenTable = "{1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16}";
    // The first four script arguments appear unchanged in the record, after 0x40, which in USB
    // marks a vendor request from host to device. The refused cases also fix the order of the
    // checks: 17 bytes with length 17 gives the table message, so the table is checked before the
    // length, and the length message needs a table of 16.
    const std::vector<Case> cases = {
        {"0xD7, 0x4600, 0x0400, 1, {0x0F}", "0", "", {{0x40, 0xD7, 0x4600, 0x0400, 1, {0x0F}}}},
        {"0xF8, 0x1C00, 0x1000, 16, " + sixteenTable,
         "0",
         "",
         {{0x40, 0xF8, 0x1C00, 0x1000, 16, sixteen}}},
        {"0xD7, 0x4600, 0x0400, 1, 15",
         "-1",
         "SensorVR: The fifth parameter is not a table.\n",
         {}},
        {"0xF8, 0x1C00, 0x1100, 17, {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17}",
         "-1",
         "SendVR: The data table holds more than 16 bytes.\n",
         {}},
        {"0xF8, 0x1C00, 0x1100, 17, " + sixteenTable,
         "-1",
         "SendVR: The length is above 16.\n",
         {}},
    };
    for (const Case &c : cases) {
        Controls single;
        single.add("vr",
                   "function vr(v) error(string.format('%d', SendVR(" + c.arguments + ")), 0) end");
        controls = single;
        ASSERT_EQ(registerAll(), 0);
        // The whole log is compared below, so requests from earlier rounds have to go first.
        board->clearControlLog();
        // SendVR's messages go to stderr while the script's error goes to stdout. The two captures
        // can overlap because they are on different streams.
        testing::internal::CaptureStderr();
        const auto [r, printed] = set("vr", 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.arguments;
        EXPECT_EQ(printed, c.result + "\n") << c.arguments;
        EXPECT_EQ(board->controlLog(), c.wire) << c.arguments;
    }
}

// Code from a configuration file gets no file, process, module or debug access, and runs
// within an instruction budget, a memory cap and a processor-time deadline, whatever library
// function it calls; the call fails promptly, naming the control, and the driver works on.
struct SandboxCase {
    const char *name;
    const char *code;
    const char *message;
};

// ControlScripts already derives from a Google Test fixture, so the parameter comes in through
// WithParamInterface rather than TestWithParam.
class Sandbox : public ControlScripts, public testing::WithParamInterface<SandboxCase> {};

TEST_P(Sandbox, RefusedWithAnErrorAndTheDriverWorksOn) {
    const SandboxCase &c = GetParam();
    // Wrapping the code in a function delays it until the control is set, so registration succeeds
    // and the failure belongs to the call.
    controls.add("attempt", std::string("function attempt(v) ") + c.code + " end");
    controls.add("fine", "function fine(v) writeReg(0x20, v) end");
    ASSERT_EQ(registerAll(), 0);
    const auto start = std::chrono::steady_clock::now();
    const auto [r, printed] = set("attempt", 1);
    // The bound is wide compared with the 1 s processor-time deadline, to leave room for a slow or
    // busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r, -1);
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    // The second control runs on the same handle, so a budget used up by attempt must not carry
    // over into the next call.
    EXPECT_EQ(set("fine", 77).first, 0);
    EXPECT_EQ(board->sensorRegister(kProbeReg), 77u);
}

// Each case is aimed at one limit. swallowed catches the error with pcall and loops again, so
// catching it must not keep the script alive. binaryReader passes the compiled chunk through a
// reader function instead of a string. rep repeats an empty string, so its result never grows and
// the memory cap can't end it; only a bound on the work can. The leading "attempt: " in the later
// messages is the control's name.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Sandbox,
    testing::Values(
        SandboxCase{"os", "os.execute('touch /tmp/quorvex-sandbox')", "global 'os'"},
        SandboxCase{"io", "io.open('/etc/passwd')", "global 'io'"},
        SandboxCase{"require", "require('os')", "global 'require'"},
        SandboxCase{"debug", "debug.getinfo(1)", "global 'debug'"},
        SandboxCase{"dofile", "dofile('/etc/passwd')", "global 'dofile'"},
        SandboxCase{"loadfile", "loadfile('/etc/passwd')", "global 'loadfile'"},
        SandboxCase{"binary", "assert(load(string.dump(function() end)))", "binary chunk"},
        SandboxCase{"binaryReader",
                    "local s = string.dump(function() end)\n"
                    "assert(load(function() local t = s; s = nil; return t end))",
                    "binary chunk"},
        SandboxCase{"endless", "while true do end", "instruction limit"},
        SandboxCase{"swallowed", "while true do pcall(function() while true do end end) end",
                    "instruction limit"},
        SandboxCase{"coroutine", "local c = coroutine.wrap(function() while true do end end) c()",
                    "instruction limit"},
        SandboxCase{"table", "local t = {} while true do t[#t + 1] = {} end", "not enough memory"},
        SandboxCase{"string", "local s = 'x' while true do s = s .. s end", "not enough memory"},
        // Library functions loop in C, where no instruction is counted.
        SandboxCase{"move", "table.move({}, 1, math.maxinteger - 1, 1)",
                    "attempt: script stopped: table.move"},
        SandboxCase{"insert",
                    "table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 "
                    "end}), 1, 0)",
                    "attempt: script stopped: table.insert"},
        SandboxCase{"remove",
                    "table.remove(setmetatable({}, {__len = function() return math.maxinteger "
                    "end}), 1)",
                    "attempt: script stopped: table.remove"},
        SandboxCase{"concat",
                    "table.concat(setmetatable({}, {__index = table.concat}), '', 1, "
                    "math.maxinteger)",
                    "attempt: script stopped: table.concat"},
        SandboxCase{"sort",
                    "table.sort(setmetatable({}, {__len = function() return 0x7FFFFFFE end}), "
                    "rawequal)",
                    "attempt: script stopped: table.sort"},
        SandboxCase{"rep", "string.rep('', math.maxinteger)",
                    "attempt: script stopped: string.rep"},
        SandboxCase{"backtracking", "('a'):rep(2000):find('.-.-.-.-b')",
                    "attempt: script stopped: string.find"},
        SandboxCase{"backtrackingIterator", "for w in ('a'):rep(2000):gmatch('.-.-.-b') do end",
                    "attempt: script stopped: string.gmatch"},
        SandboxCase{"format",
                    "local s = ('x'):rep(1 << 20) while true do string.format('%s', s) end",
                    "attempt: script stopped: string.format"},
        SandboxCase{"utf8", "local s = ('x'):rep(1 << 20) while true do utf8.len(s) end",
                    "attempt: script stopped: utf8.len"},
        SandboxCase{"collectgarbage",
                    "local t = {} for i = 1, 300000 do t[i] = {} end\n"
                    "while true do collectgarbage() end",
                    "attempt: script stopped: collectgarbage"},
        // Copies of big strings are uncounted work: the processor-time deadline stops them,
        // in a coroutine too.
        SandboxCase{"deadline", "local s = ('x'):rep(1 << 23) while true do local t = s .. 'y' end",
                    "attempt: script stopped: more than 1 s of processor time"},
        SandboxCase{"deadlineInCoroutine",
                    "coroutine.wrap(function()\n"
                    "  local s = ('x'):rep(1 << 23) while true do local t = s .. 'y' end\n"
                    "end)()",
                    "attempt: script stopped: more than 1 s of processor time"}),
    [](const testing::TestParamInfo<SandboxCase> &info) { return info.param.name; });

TEST_F(ControlScripts, EndlessRegistrationIsStopped) {
    // The loop stands outside any function, so it runs during registration, which therefore needs
    // the instruction limit as well. The control after it must still load.
    controls.add("loop", "while true do end");
    controls.add("fine", "function fine(v) writeReg(0x20, v) end");
    testing::internal::CaptureStdout();
    EXPECT_EQ(registerAll(), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("instruction limit"), std::string::npos) << printed;
    EXPECT_EQ(set("fine", 5).first, 0);
    EXPECT_EQ(board->sensorRegister(kProbeReg), 5u);
}

// The library functions that are bounded give ordinary arguments the results and errors of
// Lua's own.
TEST_F(ControlScripts, BoundedLibraryFunctionsKeepTheirResultsAndErrors) {
    struct Case {
        const char *expression;
        const char *result;
    };
    // tostring uses only its first argument, so just the first result shows: find gives 4, where
    // ',,' starts in 'a,b,,c', and match gives 1 without the 25. In the insert and remove case the
    // table becomes {1,2,3,4}; removing the first gives 1, joining the rest gives 234, and
    // removing the last gives 4, hence "12344". The utf8 case joins "Hé", the length 1 and the
    // code point 233.
    const Case cases[] = {
        {"('ab'):rep(3, ',')", "ab,ab,ab"},
        {"('key=value'):gsub('(%w+)=(%w+)', '%2=%1')", "value=key"},
        {"('a,b,,c'):find(',,', 1, true)", "4"},
        {"('v1.25'):match('(%d+)%.(%d+)')", "1"},
        {"(function() local n = 0 for w in ('a b c'):gmatch('%a') do n = n + 1 end return n "
         "end)()",
         "3"},
        {"string.format('%5.1f|%q', 1.5, 'x')", "  1.5|\"x\""},
        {"utf8.char(72, 233) .. utf8.len('é') .. utf8.codepoint('é')", "Hé1233"},
        {"table.concat({1, 2, 3}, ',', 2)", "2,3"},
        {"(function() local t = {1, 3} table.insert(t, 2, 2) table.insert(t, 4)\n"
         "local r = table.remove(t, 1) return r .. table.concat(t) .. table.remove(t) end)()",
         "12344"},
        {"table.concat(table.move({1, 2, 3}, 1, 3, 2), ',')", "1,1,2,3"},
        {"select('#', table.unpack({1, nil, 3}, 1, 3)) .. table.unpack({5, 6}, 2)", "36"},
        {"(function() local t, u = {3, 1, 2}, {'b', 'c', 'a'} table.sort(t)\n"
         "table.sort(u, function(x, y) return x > y end) return table.concat(t) .. "
         "table.concat(u) end)()",
         "123cba"},
        {"select(2, pcall(table.insert, {}, 5, 1))",
         "bad argument #2 to 'table.insert' (position out of bounds)"},
        {"select(2, pcall(table.insert, {}, 1, 2, 3))", "wrong number of arguments to 'insert'"},
        {"select(2, pcall(table.concat, {{}}))",
         "invalid value (table) at index 1 in table for 'concat'"},
        {"select(2, pcall(table.remove, nil))",
         "bad argument #1 to 'table.remove' (table expected, got nil)"},
        {"select(2, pcall(string.rep))",
         "bad argument #1 to 'string.rep' (string expected, got no value)"},
        {"select(2, pcall(setmetatable, 1, {}))",
         "bad argument #1 to 'setmetatable' (table expected, got number)"},
        {"select(2, pcall(table.sort, {3, 1, 2}, 5))",
         "bad argument #2 to 'table.sort' (function expected, got number)"},
        {"select(2, pcall(table.sort, {{}, {}}))", "attempt to compare two table values"},
    };
    for (const Case &c : cases) {
        Controls single;
        // As in the readReg tests, the result leaves the script as an error at level 0, so -1 is
        // the expected return for correct results too.
        single.add("show",
                   std::string("function show(v) error(tostring(") + c.expression + "), 0) end");
        controls = single;
        ASSERT_EQ(registerAll(), 0) << c.expression;
        EXPECT_EQ(set("show", 0), std::make_pair(-1, std::string(c.result) + "\n")) << c.expression;
    }
}

// Lua runs finalizers with hooks switched off, so no budget could stop one: scripts cannot
// give a value a __gc metamethod, whether they keep it, drop it or raise it as their error,
// and closing the driver ends promptly.
struct FinalizerCase {
    const char *name;
    const char *code;
};

class Finalizers : public ControlScripts, public testing::WithParamInterface<FinalizerCase> {};

TEST_P(Finalizers, AreRefusedAndClosingEndsPromptly) {
    controls.add("attempt", GetParam().code);
    controls.add("fine", "function fine(v) writeReg(0x20, v) end");
    testing::internal::CaptureStdout();
    // Both results are ignored, because the refusal comes at registration for some cases and at
    // the set for others. One capture covers both steps, which is why set(), with its own capture,
    // isn't used for attempt.
    registerAll();
    Quorvex_setCtrl(handle, "attempt", 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("__gc metamethods are not allowed"), std::string::npos) << printed;
    EXPECT_EQ(set("fine", 7).first, 0);
    EXPECT_EQ(board->sensorRegister(kProbeReg), 7u);
    // Closing a Lua state runs the finalizers still pending, so an endless one that had been
    // accepted would hang here, outside any script call.
    const auto start = std::chrono::steady_clock::now();
    Quorvex_close(handle);
    handle = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The cases differ in when a finalizer would run: at closing for a kept value, at some later
// collection for a dropped one, or at once when the script calls collectgarbage. assignedLater
// starts with __gc = false, so a check that looked only for a function would let it through and
// the real finalizer could be filled in afterwards.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Finalizers,
    testing::Values(
        FinalizerCase{"kept", "keep = setmetatable({}, {__gc = function() while true do end end})"},
        FinalizerCase{"dropped",
                      "setmetatable({}, {__gc = function() string.rep('', math.maxinteger) end})"},
        FinalizerCase{"raised",
                      "function attempt(v)\n"
                      "  error(setmetatable({}, {__gc = function() while true do end end}))\n"
                      "end"},
        FinalizerCase{"collectedDuringCall",
                      "function attempt(v)\n"
                      "  setmetatable({}, {__gc = function() while true do end end})\n"
                      "  collectgarbage()\n"
                      "end"},
        // Lua marks a value for finalization when its metatable has the field at all.
        FinalizerCase{"assignedLater",
                      "local mt = {__gc = false}\n"
                      "keep = setmetatable({}, mt)\n"
                      "mt.__gc = function() while true do end end"}),
    [](const testing::TestParamInfo<FinalizerCase> &info) { return info.param.name; });

TEST_F(ControlScripts, TextLoadAndSafeLibrariesStayAvailable) {
    // Mode 'b' asks standard Lua for binary chunks only, yet the text chunk is expected to load
    // here. For v = 10 the sum is 10 from the loaded function, 2 for the length of 'aa', 1 for the
    // single character 'é' and 2 for the unpacked values, which makes 15.
    controls.add("calc",
                 "function calc(v) local f = assert(load('return ...', 'x', 'b'))\n"
                 "writeReg(0x20, f(math.floor(v)) + #string.rep('a', 2) + utf8.len('é')\n"
                 "  + select('#', table.unpack({1, 2}))) end");
    ASSERT_EQ(registerAll(), 0);
    EXPECT_EQ(set("calc", 10).first, 0);
    EXPECT_EQ(board->sensorRegister(kProbeReg), 15u);
}

}  // namespace
