// The USB sensor through the real driver library, libusb and the emulated ToF camera board:
// what reaches the board at open, configuration files, group assembly, controls, messages.
#include "camera/usb/usb_sensor.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/sensor_factory.h"
#include "camera/usb/usb_builtin_config.h"
#include "emulator/board/tof_frame_source.h"
#include "tests/usbcam/emulated_boards.h"

using Quorvex::kFrameFailed;
using Quorvex::kFrameGone;
using Quorvex::kFrameNotYet;
using Quorvex::kGroupBytes;
using Quorvex::QuorvexTOFUSBSensor;
using Quorvex::emulator::ControlRecord;
using Quorvex::emulator::FrameSource;
using Quorvex::emulator::LinkSpeed;
using Quorvex::emulator::TofFrameSource;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kPhaseBytes = Quorvex::PHASE_BYTES;
constexpr uint16_t kSensorValue = 0x3400;  // wValue of a register request to the sensor at 0x34

// The board commands of the built-in configuration: request, value, index, data.
struct BoardCommand {
    uint8_t request;
    uint16_t value;
    uint16_t index;
    std::vector<uint8_t> data;
};

const std::vector<BoardCommand> kBuiltInBoardCommands = {
    {0xD7, 0x4600, 0x0100, {0x85}}, {0xD7, 0x4600, 0x0200, {0x00}},
    {0xD7, 0x4600, 0x0100, {0x85}}, {0xD7, 0x4600, 0x0200, {0x00}},
    {0xD7, 0x4600, 0x0300, {0xC0}}, {0xD7, 0x4600, 0x0300, {0x40}},
    {0xD7, 0x4600, 0x0400, {0x11}}, {0xD7, 0x4600, 0x0A00, {0x01}},
    {0xD7, 0x4600, 0x0C00, {0xA1}}, {0xD7, 0x4600, 0x0D00, {0x0F}},
    {0xD7, 0x4600, 0x0E00, {0xC0}}, {0xD7, 0x4600, 0x0F00, {0x0B}},
    {0xD7, 0x4600, 0x1000, {0xE0}}, {0xD7, 0x4600, 0x1100, {0x03}},
    {0xD7, 0x4600, 0x2300, {0x01}}, {0xF6, 0x0000, 0x0000, {0x03, 0x04, 0x0C}},
    {0xD7, 0x4600, 0x0300, {0x00}}, {0xD7, 0x4600, 0x0400, {0x25}},
    {0xF3, 0x0000, 0x0000, {}},     {0xF9, 0x0001, 0x0000, {}},
    {0xD7, 0x4600, 0x0300, {0x00}}, {0xD7, 0x4600, 0x0400, {0x00}},
    {0xF3, 0x0000, 0x0000, {}},     {0xF9, 0x0001, 0x0000, {}},
};

const char kBuiltInRegisters[] =
    "1000=00, 020E=00, 020F=96, 2100=08, 210F=00, 4053=00, 46FA=11, 46FB=75, 4716=11, "
    "4717=75, 474C=00, 474D=00, 474E=1F, 474F=FF, 492D=78, 4937=3C, 493D=76, 4947=3F, "
    "4963=78, 496D=3C, 4B7F=91, 4B83=94, 4C39=07, 4C4C=02, 4D13=01, 4E11=01, 4F08=72, "
    "5825=2F, 5827=1E, 586A=26, 586B=B8, 1040=00, 1041=96, 1042=03, 104A=03, 1048=00, "
    "1049=96, 100C=02, 100D=58, 1016=09, 1017=99, 1060=02, 1071=18, 0800=0B, 0801=F8, "
    "4016=0C, 407B=06, 4083=0D, 586A=2C, 586B=B4, 3C18=00, 082C=00, 082D=00, 0834=00, "
    "149B=00, 2C0D=E0, 2111=01, 2112=77, 2113=00, 2115=01, 2116=77, 2117=00, 216C=10, "
    "216D=08, 2108=00, 2109=00, 210A=05, 210B=17, 2018=00, 2178=06, 2179=0E, 217A=16, "
    "217B=1E, 2181=0A, 2182=0E, 2183=13, 0403=20, 0405=01, 0450=47, 0500=02, 0501=24, "
    "0502=01, 0503=15, 0504=00, 0505=10, 0506=B4, 0507=FF, 0508=00, 0509=00, 050A=65, "
    "050B=87, 050C=1E, 050D=65, 050E=0F, 050F=06, 0510=8F, 0511=28, 0512=05, 0513=40, "
    "0514=20, 0515=00, 0516=00, 0517=00, 0518=03, 0401=01, 0400=01, 0401=00, 0413=A0, "
    "0417=19, 0423=A0, 0427=1C, 042A=01, 0519=02, 051A=13, 051B=03, 051C=03, 051D=94, "
    "0411=01, 0421=01, 1001=01";

ControlRecord registerWrite(uint16_t reg, uint8_t value) {
    return {0x40, 0xE0, kSensorValue, reg, 1, {value}};
}

ControlRecord boardCommand(const BoardCommand &c) {
    return {0x40, c.request, c.value, c.index, static_cast<uint16_t>(c.data.size()), c.data};
}

std::vector<ControlRecord> builtInRegisterWrites() {
    std::vector<ControlRecord> writes;
    std::istringstream text(kBuiltInRegisters);
    for (std::string pair; std::getline(text, pair, ',');) {
        unsigned reg = 0;
        unsigned value = 0;
        std::sscanf(pair.c_str(), " %x=%x", &reg, &value);
        writes.push_back(registerWrite(static_cast<uint16_t>(reg), static_cast<uint8_t>(value)));
    }
    return writes;
}

ControlRecord serialRead(const std::array<uint8_t, 16> &serial) {
    return {0xC0,    0xF7, 0x1C00 + 1008,
            16 << 8, 16,   std::vector<uint8_t>(serial.begin(), serial.end())};
}

// Four phase images whose every sample is base + phase, so a group tells where it came from.
std::vector<uint16_t> phaseImages(uint16_t base) {
    std::vector<uint16_t> words(4 * TofFrameSource::kPhaseWords);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>(base + i / TofFrameSource::kPhaseWords);
    }
    return words;
}

uint16_t sampleOfPhase(const std::vector<uint8_t> &group, int phase) {
    const size_t at = static_cast<size_t>(phase) * kPhaseBytes;
    return static_cast<uint16_t>(group[at] | group[at + 1] << 8);
}

// Frames on a schedule: frame k (its samples all k + 1) is sent `due[k]` after the first and
// stamped as exposed `exposed[k]` after the first (as sent, when no exposure times are given).
class ScheduledFrames : public FrameSource {
  public:
    using Offsets = std::vector<std::chrono::microseconds>;
    explicit ScheduledFrames(Offsets due, Offsets exposed = {})
        : due_(std::move(due)), exposed_(std::move(exposed)) {}
    std::vector<uint8_t> nextFrame() override {
        if (next_ == 0) start_ = Clock::now();
        ++next_;
        std::vector<uint8_t> image(kPhaseBytes, 0);
        for (size_t i = 0; i < image.size(); i += 2) image[i] = static_cast<uint8_t>(next_);
        return image;
    }
    bool frameDue() override {
        if (next_ == 0) return true;
        return next_ < due_.size() && Clock::now() >= start_ + due_[next_];
    }
    Clock::time_point lastFrameExposure() override {
        return exposed_.empty() ? Clock::time_point{} : start_ + exposed_[next_ - 1];
    }

  private:
    Offsets due_;
    Offsets exposed_;
    size_t next_ = 0;
    Clock::time_point start_;
};

class UsbSensor : public EmulatedBoards {
  protected:
    static BoardProfile profileWithSerial(const char *serial) {
        BoardProfile profile;
        std::copy(serial, serial + 16, profile.serial.begin());
        return profile;
    }

    static BoardProfile usb3Profile(LinkSpeed speed) {
        BoardProfile profile = payloadHeaderBoard();
        profile.linkSpeed = speed;
        return profile;
    }

    std::shared_ptr<CameraBoard> plugTof(BoardProfile profile = BoardProfile{}) {
        auto board = plug(profile);
        board->stream().setFrameSource(std::make_shared<TofFrameSource>(phaseImages(100), 30));
        return board;
    }

    // Writes a configuration file for this test and returns its path.
    std::string configFile(const std::string &text) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string path =
            ::testing::TempDir() + "usb_sensor_" + name + std::to_string(files++) + ".cfg";
        std::ofstream(path) << text;
        return path;
    }

    // Standard output of what `run` prints.
    static std::string output(const std::function<void()> &run) {
        ::testing::internal::CaptureStdout();
        run();
        return ::testing::internal::GetCapturedStdout();
    }

    // The camera section of a working file with one line replaced or added.
    static std::string cameraSection(const std::string &extra = "") {
        return "[camera parameter]\nSIZE = 240, 180\nBIT_WIDTH = 12\nFORMAT = 4, 0\n"
               "I2C_MODE = 2\nI2C_ADDR = 0x34\n" +
               extra + "\n";
    }

    // Calls getFrame until it gives a group; its last result.
    int nextGroup(QuorvexTOFUSBSensor &sensor) {
        int result = kFrameNotYet;
        for (int i = 0; i < 30 && result != 0; ++i) result = sensor.getFrame(group.data(), &stamp);
        return result;
    }

    // A sensor with the built-in configuration streaming from the board plugged in; the
    // test's end stops and closes it.
    QuorvexTOFUSBSensor &streamingSensor() {
        started = std::make_unique<QuorvexTOFUSBSensor>("", 0);
        output([&] {
            EXPECT_EQ(started->open(), 0);
            EXPECT_EQ(started->start(), 0);
        });
        return *started;
    }

    void TearDown() override {
        if (started == nullptr) return;
        output([&] {
            started->stop();
            started->close();
        });
    }

    std::unique_ptr<QuorvexTOFUSBSensor> started;
    std::vector<uint8_t> group = std::vector<uint8_t>(kGroupBytes, 0xEE);
    Quorvex::CaptureStamp stamp{};
    int files = 0;
};

class BuiltInOpen : public UsbSensor, public ::testing::WithParamInterface<LinkSpeed> {};

TEST_P(BuiltInOpen, SendsEveryBoardCommandAndRegisterWriteThenReadsTheSerial) {
    const bool usb3 = GetParam() == LinkSpeed::Super;
    BoardProfile profile = usb3 ? usb3Profile(LinkSpeed::Super) : BoardProfile{};
    std::copy_n("QRVX0001234567AB", 16, profile.serial.begin());
    auto board = plugTof(profile);
    QuorvexTOFUSBSensor sensor("", 0);
    int result = -1;
    const std::string printed = output([&] { result = sensor.open(); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(printed.find("Serial: QRVX-0001-2345\n"), std::string::npos) << printed;

    std::vector<ControlRecord> expected;
    for (const BoardCommand &c : kBuiltInBoardCommands) expected.push_back(boardCommand(c));
    const std::vector<ControlRecord> writes = builtInRegisterWrites();
    ASSERT_EQ(writes.size(), 120u);
    expected.insert(expected.end(), writes.begin(), writes.end());
    expected.push_back(serialRead(profile.serial));
    const std::vector<ControlRecord> log = board->controlLog();
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<ControlRecord>(log.end() - expected.size(), log.end()), expected);
    sensor.close();
}

INSTANTIATE_TEST_SUITE_P(Links, BuiltInOpen, ::testing::Values(LinkSpeed::High, LinkSpeed::Super));

class ExampleFile : public UsbSensor, public ::testing::WithParamInterface<LinkSpeed> {};

// The example file is the built-in configuration written out: it sends the same requests in the
// same order, but for one difference. The built-in configuration sends the board commands of
// every board variant (harmless to the others); the file sends only those of the open board's
// link, as its variant sections say.
TEST_P(ExampleFile, SendsTheBuiltInRequestsSaveOtherVariantsCommands) {
    const bool usb3 = GetParam() == LinkSpeed::Super;
    auto board = plugTof(usb3 ? usb3Profile(LinkSpeed::Super) : BoardProfile{});
    const auto requestsOf = [&](const std::string &path) {
        board->clearControlLog();
        QuorvexTOFUSBSensor sensor(path, 0);
        output([&] { EXPECT_EQ(sensor.open(), 0) << path; });
        sensor.close();
        return board->controlLog();
    };
    // From the first board command on: what open asks before (detection, clock) varies.
    const auto configuration = [](const std::vector<ControlRecord> &log) {
        const ControlRecord first = boardCommand(kBuiltInBoardCommands.front());
        return std::vector<ControlRecord>(std::find(log.begin(), log.end(), first), log.end());
    };
    const std::vector<ControlRecord> builtIn = configuration(requestsOf(""));
    const std::vector<ControlRecord> file = configuration(requestsOf(QUORVEX_EXAMPLE_CONFIG));

    const uint32_t usbType = usb3 ? USB_TYPE_USB3 : USB_TYPE_USB2;
    const size_t commands = Quorvex::kDefaultBoardTable.size();
    ASSERT_GT(builtIn.size(), commands);
    std::vector<ControlRecord> expected;
    for (size_t i = 0; i < commands; ++i) {
        const uint32_t variant = CONFIG_ENTRY_VARIANT(Quorvex::kDefaultBoardTable[i].type);
        if (variant == 0 || variant == usbType) expected.push_back(builtIn[i]);
    }
    expected.insert(expected.end(), builtIn.begin() + commands, builtIn.end());
    EXPECT_LT(expected.size(), builtIn.size());
    EXPECT_EQ(file, expected);
}

INSTANTIATE_TEST_SUITE_P(Links, ExampleFile, ::testing::Values(LinkSpeed::High, LinkSpeed::Super));

// Every way open can fail says why, naming the board, the file and line, or the transfer.
TEST_F(UsbSensor, AFailedOpenSaysWhy) {
    const std::string board2 = "USB board /dev/bus/usb/001/002: ";
    struct Case {
        const char *name;
        std::function<void()> setUp;
        std::string reason;
    };
    QuorvexTOFUSBSensor holder("", 0);
    const Case cases[] = {
        {"no board", [] {},
         "cannot open USB camera 0: no camera board found (USB vendor 52cb or 04b4)"},
        {"busy",
         [&] {
             plugTof();
             output([&] { ASSERT_EQ(holder.open(), 0); });
         },
         "cannot open USB camera 0: " + board2 +
             "busy: another program or camera object has it open"},
        {"unplugged", [this] { plugTof()->unplug(); },
         "cannot open USB camera 0: " + board2 + "unplugged"},
        {"board command refused", [this] { plugTof()->stallRequest(0xF6); },
         "board command \"VRCMD = 0xF6, 0x0, 0x0, 0x3, 0x3, 0x4, 0xC\" failed: " + board2 +
             "request 0xF6 (value 0x0000, index 0x0000) failed: the board refused the request "
             "(stall)"},
        {"register write refused", [this] { plugTof()->stallRequest(0xE0); },
         "sensor register write 0x1000 = 0x00 failed: " + board2 +
             "request 0xE0 (value 0x3400, index 0x1000) failed: the board refused the request "
             "(stall)"},
        {"no serial number", [this] { plugTof()->stallRequest(0xF7); },
         "reading the serial number failed: " + board2 +
             "request 0xF7 (value 0x1FF0, index 0x1000) failed: the board refused the request "
             "(stall)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        QuorvexTOFUSBSensor sensor("", 0);
        int result = 0;
        const std::string printed = output([&] { result = sensor.open(); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(sensor.failureReason(), c.reason);
        EXPECT_EQ(printed.find("Serial"), std::string::npos) << printed;
        EXPECT_EQ(sensor.start(), -1) << "the device was closed again";
        holder.close();
        unplugAll();
    }
}

// A camera initialised again gives the board of its old sensor back first: the new sensor may
// want the same board.
TEST_F(UsbSensor, ACameraInitialisedAgainOpensItsBoardAgain) {
    plugTof();
    output([&] {
        Quorvex::QuorvexTOFCamera camera("/nonexistent", Quorvex::defaultSensorFactory());
        ASSERT_EQ(camera.init(Quorvex::USB, Quorvex::DEPTH, 0), 0) << camera.lastError();
        EXPECT_EQ(
            camera.initFromFile(Quorvex::DEPTH, configFile(cameraSection()).c_str(), 37.5e6f, 0), 0)
            << camera.lastError();
        EXPECT_EQ(camera.init(Quorvex::USB, Quorvex::RAW, 0), 0) << camera.lastError();
    });
}

TEST_F(UsbSensor, WithoutABoardOpenFailsAndNothingReachesTheDriver) {
    QuorvexTOFUSBSensor sensor("", 0);
    int result = 0;
    const std::string printed = output([&] { result = sensor.open(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printed.rfind("Cannot open camera.rtn_val = ", 0), 0u) << printed;
    EXPECT_EQ(sensor.start(), -1);
    EXPECT_EQ(sensor.getFrame(group.data(), &stamp), kFrameFailed);
    EXPECT_EQ(sensor.setControl(Quorvex::Range, 2), -1);
    EXPECT_EQ(sensor.stop(), 0);
    EXPECT_EQ(sensor.close(), 0);
}

TEST_F(UsbSensor, StreamsGroupsOfFourPhasesInOrder) {
    for (BoardProfile profile : {BoardProfile{}, usb3Profile(LinkSpeed::Super)}) {
        SCOPED_TRACE(profile.productId);
        plugTof(profile);
        QuorvexTOFUSBSensor &sensor = streamingSensor();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(nextGroup(sensor), 0);
            for (int phase = 0; phase < 4; ++phase)
                EXPECT_EQ(sampleOfPhase(group, phase), 100 + phase);
        }
        EXPECT_EQ(output([&] { sensor.stop(); }), "Capture thread stopped.\n");
        sensor.close();
        unplugAll();
    }
}

// A payload-header board at 3 groups a second pauses longer than several wait slices between
// bursts: the sensor waits through all of them, and the pauses it waited through show where
// bursts begin.
TEST_F(UsbSensor, PausesLongerThanTheWaitSliceShowWhereBurstsBegin) {
    auto board = plug(usb3Profile(LinkSpeed::Super));
    board->stream().setFrameSource(std::make_shared<TofFrameSource>(phaseImages(100), 3));
    QuorvexTOFUSBSensor &sensor = streamingSensor();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(nextGroup(sensor), 0) << sensor.failureReason();
        for (int phase = 0; phase < 4; ++phase) EXPECT_EQ(sampleOfPhase(group, phase), 100 + phase);
    }
}

TEST_F(UsbSensor, StartPrintsItsResultAndASecondStartIsRefusedWithoutADriverCall) {
    auto board = plugTof();
    started = std::make_unique<QuorvexTOFUSBSensor>("", 0);
    output([&] { ASSERT_EQ(started->open(), 0); });
    EXPECT_EQ(output([&] { EXPECT_EQ(started->start(), 0); }), "Capture began, rtn_val = 0\n");
    const size_t requests = board->controlLog().size();
    EXPECT_EQ(output([&] { EXPECT_EQ(started->start(), -1); }), "");
    EXPECT_EQ(board->controlLog().size(), requests);
}

TEST_F(UsbSensor, AStartAfterAnUnplugFailsSayingSo) {
    auto board = plugTof();
    QuorvexTOFUSBSensor sensor("", 0);
    output([&] { ASSERT_EQ(sensor.open(), 0); });
    board->unplug();
    EXPECT_EQ(output([&] { EXPECT_EQ(sensor.start(), -1); }),
              "Error beginning capture, rtn_val = 65312\n");
    EXPECT_EQ(sensor.failureReason(),
              "starting the image stream failed: USB board /dev/bus/usb/001/002: the image "
              "transfers cannot be submitted: unplugged");
    output([&] { sensor.stop(); });
    sensor.close();
}

TEST_F(UsbSensor, GetFrameWhileNotCapturingReturnsAtOnceAndLeavesTheBufferAlone) {
    plugTof();
    QuorvexTOFUSBSensor sensor("", 0);
    output([&] { ASSERT_EQ(sensor.open(), 0); });
    const auto before = Clock::now();
    EXPECT_EQ(sensor.getFrame(group.data(), &stamp), kFrameFailed);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_EQ(group, std::vector<uint8_t>(kGroupBytes, 0xEE));
    sensor.close();
}

// A board read from the middle of a burst (frames 1 and 2), then bursts 20 ms apart: the
// pauses before frames 3, 7 and 11, a whole number of bursts apart, show where bursts begin,
// and the first group is the burst of frames 11 to 14 (what came before is not known whole).
TEST_F(UsbSensor, PausesAWholeNumberOfBurstsApartShowWhereBurstsBegin) {
    using std::chrono::microseconds;
    auto board = plug();
    // Sent and stamped at these times, whatever the host's pace.
    ScheduledFrames::Offsets times = {microseconds(0), microseconds(100)};
    for (int burst = 1; burst <= 4; ++burst) {
        for (int phase = 0; phase < 4; ++phase) {
            times.push_back(microseconds(burst * 20000 + phase * 100));
        }
    }
    board->stream().setFrameSource(std::make_shared<ScheduledFrames>(times, times));
    QuorvexTOFUSBSensor &sensor = streamingSensor();
    ASSERT_EQ(nextGroup(sensor), 0);
    for (int phase = 0; phase < 4; ++phase) EXPECT_EQ(sampleOfPhase(group, phase), 11 + phase);
}

// A group whose frames come slower than one wait slice is finished by a later call.
TEST_F(UsbSensor, AGroupSpanningSeveralCallsIsContinued) {
    using std::chrono::microseconds;
    auto board = plug();
    // Frames 2, 6 and 10 begin bursts, stamped 20 ms apart; frames 11 to 13 are sent 70 ms
    // apart, the others at once.
    ScheduledFrames::Offsets sent = {microseconds(0)};
    ScheduledFrames::Offsets stamped = {microseconds(0)};
    for (int frame = 2; frame <= 13; ++frame) {
        sent.push_back(microseconds(frame <= 10 ? frame * 1000 : 10000 + (frame - 10) * 70000));
        stamped.push_back(microseconds((frame + 2) / 4 * 20000 + (frame + 2) % 4 * 100));
    }
    board->stream().setFrameSource(std::make_shared<ScheduledFrames>(sent, stamped));
    QuorvexTOFUSBSensor &sensor = streamingSensor();
    EXPECT_EQ(sensor.getFrame(group.data(), &stamp), kFrameNotYet);
    ASSERT_EQ(nextGroup(sensor), 0);
    for (int phase = 0; phase < 4; ++phase) EXPECT_EQ(sampleOfPhase(group, phase), 10 + phase);
}

// A silent board is no failure: each call gives up after its wait slice, prints nothing,
// and groups come again when the board does.
TEST_F(UsbSensor, SilenceEndsEachCallAfterItsWaitSlice) {
    auto board = plugTof();
    QuorvexTOFUSBSensor &sensor = streamingSensor();
    ASSERT_EQ(nextGroup(sensor), 0);
    board->stream().setSilent(true);
    const std::string printed = output([&] {
        int result = 0;
        for (int i = 0; i < 5 && result == 0; ++i) result = sensor.getFrame(group.data(), &stamp);
        for (int i = 0; i < 3; ++i) {
            const auto before = Clock::now();
            EXPECT_EQ(sensor.getFrame(group.data(), &stamp), kFrameNotYet);
            EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
        }
    });
    EXPECT_EQ(printed, "");
    board->stream().setSilent(false);
    EXPECT_EQ(nextGroup(sensor), 0);
}

// Frames the driver rejects fail the call; the error is printed once per streak of failures.
TEST_F(UsbSensor, RejectedFramesFailTheCallAndAreReportedOncePerStreak) {
    auto board = plugTof();
    QuorvexTOFUSBSensor &sensor = streamingSensor();
    const auto failingStreak = [&] {
        board->stream().setLengthDelta(-512);
        int failures = 0;
        const std::string printed = output([&] {
            for (int i = 0; i < 20 && failures < 5; ++i) {
                if (sensor.getFrame(group.data(), &stamp) == kFrameFailed) ++failures;
            }
        });
        board->stream().setLengthDelta(0);
        EXPECT_EQ(failures, 5);
        const std::string message = "Error capture image, rtn_val = 65316\n";
        const size_t first = printed.find(message);
        EXPECT_NE(first, std::string::npos) << printed;
        EXPECT_EQ(printed.find(message, first + 1), std::string::npos) << printed;
    };
    failingStreak();
    output([&] { EXPECT_EQ(nextGroup(sensor), 0); });
    failingStreak();
}

// Frames that arrived before the unplug still come; then every call says at once that the board
// is gone, and the failure is printed once.
TEST_F(UsbSensor, UnpluggedBoardFailsEveryCallPromptlyAndStopStillWorks) {
    auto board = plugTof();
    QuorvexTOFUSBSensor &sensor = streamingSensor();
    ASSERT_EQ(nextGroup(sensor), 0);
    board->unplug();
    const std::string printed = output([&] {
        // The first call without a group fails within its wait slice, saying why.
        int result = 0;
        auto before = Clock::now();
        for (int i = 0; i < 100 && result == 0; ++i) {
            before = Clock::now();
            result = sensor.getFrame(group.data(), &stamp);
        }
        EXPECT_EQ(result, kFrameGone);
        EXPECT_LT(Clock::now() - before, Quorvex::kFrameWaitSlice * 3);
        EXPECT_EQ(sensor.failureReason(), "USB board /dev/bus/usb/001/002: unplugged");
        for (int i = 0; i < 10; ++i) {
            const auto before = Clock::now();
            EXPECT_EQ(sensor.getFrame(group.data(), &stamp), kFrameGone);
            EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
        }
        EXPECT_EQ(sensor.stop(), 0);
        EXPECT_EQ(sensor.close(), 0);
    });
    EXPECT_EQ(printed, "Error capture image, rtn_val = 65312\nCapture thread stopped.\n");
}

TEST_F(UsbSensor, RangePresetsAndExposure) {
    struct Case {
        int control;
        int value;
        int result;
        std::vector<ControlRecord> sent;
    };
    const std::vector<ControlRecord> preset2m = {
        registerWrite(0x216C, 0x08), registerWrite(0x2179, 0x0A), registerWrite(0x217A, 0x0E),
        registerWrite(0x217B, 0x12)};
    const std::vector<ControlRecord> preset4m = {
        registerWrite(0x216C, 0x10), registerWrite(0x2179, 0x0E), registerWrite(0x217A, 0x16),
        registerWrite(0x217B, 0x1E)};
    const Case cases[] = {{Quorvex::Range, 2, 0, preset2m},
                          {Quorvex::Range, 3, 0, preset4m},
                          {Quorvex::Range, 4, 0, preset4m},
                          {Quorvex::Exposure, 100, 0, {}},
                          {7, 1, -1, {}}};
    auto board = plugTof();
    QuorvexTOFUSBSensor sensor("", 0);
    output([&] { ASSERT_EQ(sensor.open(), 0); });
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.control << "=" << c.value);
        board->clearControlLog();
        EXPECT_EQ(sensor.setControl(c.control, c.value), c.result);
        EXPECT_EQ(board->controlLog(), c.sent);
    }
    sensor.close();
}

// The controls a USB camera offers by name: the range presets without a file, the file's script
// controls with one. Either way Range reaches the sensor's range registers.
TEST_F(UsbSensor, ControlsByNameOfTheBuiltInConfigurationAndOfAFile) {
    for (const std::string &path : {std::string(), std::string(QUORVEX_EXAMPLE_CONFIG)}) {
        SCOPED_TRACE(path.empty() ? "built in" : "file");
        auto board = plugTof();
        QuorvexTOFUSBSensor sensor(path, 0);
        output([&] { ASSERT_EQ(sensor.open(), 0); });
        const std::vector<Quorvex::ControlInfo> offered = sensor.controls();
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0].name, "Range");
        EXPECT_EQ(std::vector<int64_t>({offered[0].minimum, offered[0].maximum, offered[0].step,
                                        offered[0].defaultValue, offered[0].value}),
                  std::vector<int64_t>({2, 4, 2, 4, 4}));
        for (const int64_t metres : {2, 4, 2}) {
            ASSERT_EQ(sensor.setNamedControl("Range", metres), 0) << sensor.failureReason();
            EXPECT_EQ(board->sensorRegister(0x216C), metres == 2 ? 0x08u : 0x10u);
            EXPECT_EQ(sensor.controls()[0].value, metres);
        }
        EXPECT_EQ(sensor.setNamedControl("Exposure", 100), -1);
        EXPECT_EQ(sensor.failureReason(), "USB camera 0 has no control Exposure");
        sensor.close();
        EXPECT_TRUE(sensor.controls().empty());
        unplugAll();
    }
}

// A script control whose code does not compile, or that has none, is not offered: its error is
// warned about at the line where its code begins, and the controls around it work.
TEST_F(UsbSensor, ScriptControlsThatDoNotCompileAreNotOffered) {
    auto board = plugTof();
    const std::string start = "======CODE_BLOCK_START======\n";
    const std::string end = "======CODE_BLOCK_END======\n";
    const auto control = [](const char *name, const char *function) {
        return std::string("[control parameter]\nCTRL_NAME = ") + name +
               "\nFUNC_NAME = " + function + "\nMIN_VALUE = 0\nMAX_VALUE = 10\nSTEP = 1\n";
    };
    const std::string beforeBroken = cameraSection() + control("Gain", "setGain") + start +
                                     "function setGain(v) writeReg(0x20, v) end\n" + end +
                                     control("Exposure", "setExposure") + start;
    const std::string beforeBias =
        beforeBroken + "function setExposure(v)\n  writeReg(0x21, v)\n" + end;
    const std::string text = beforeBias + control("Bias", "setBias");
    const auto brokenLine = std::count(beforeBroken.begin(), beforeBroken.end(), '\n') + 1;
    const auto biasLine = std::count(beforeBias.begin(), beforeBias.end(), '\n') + 1;
    const std::string path = configFile(text);
    QuorvexTOFUSBSensor sensor(path, 0);
    int result = -1;
    const std::string printed = output([&] { result = sensor.open(); });
    ASSERT_EQ(result, 0) << sensor.failureReason();
    std::vector<std::string> names;
    for (const Quorvex::ControlInfo &offered : sensor.controls()) names.push_back(offered.name);
    EXPECT_EQ(names, std::vector<std::string>{"Gain"});
    const std::string warned =
        path + ":" + std::to_string(brokenLine) + ": warning: control Exposure is not offered: ";
    const size_t at = printed.find(warned);
    ASSERT_NE(at, std::string::npos) << printed;
    EXPECT_NE(printed.find("'end' expected", at), std::string::npos) << printed;
    EXPECT_NE(printed.find(path + ":" + std::to_string(biasLine) +
                           ": warning: control Bias is not offered: setBias has no code"),
              std::string::npos)
        << printed;
    EXPECT_EQ(sensor.setNamedControl("Exposure", 1), -1);
    EXPECT_EQ(sensor.failureReason(), "USB camera 0 has no control Exposure");
    EXPECT_EQ(sensor.setNamedControl("Gain", 7), 0) << sensor.failureReason();
    EXPECT_EQ(board->sensorRegister(0x20), 7u);
    sensor.close();
}

// Camera parameters of a file reach the driver: what the board sees and whether groups come.
TEST_F(UsbSensor, CameraParametersOfAFile) {
    struct Case {
        const char *lines;
        int result;
        const char *message;   // printed at open, or empty
        uint8_t writeRequest;  // request of the file's register write, 0 when not opened
    };
    const Case cases[] = {
        {"", 0, "", 0xE0},
        {"BIT_WIDTH = 20", 1, "Cannot open camera.rtn_val = 65361\n", 0},
        {"BIT_WIDTH = 8\nSIZE = 480, 180", 0, "", 0xE0},
        {"BIT_WIDTH = 8", 1,
         "Configuration frame of 240 x 180 x 1 bytes is smaller than a phase image of 86400 "
         "bytes.\n",
         0},
        {"FORMAT = 9", 0, "", 0xE0},
        {"I2C_MODE = 7", 0, "", 0xD7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        auto board = plugTof();
        const std::string path =
            configFile(cameraSection(c.lines) + "[register parameter]\nREG = 0x2112, 0x77\n");
        QuorvexTOFUSBSensor sensor(path, 0);
        int result = -1;
        const std::string printed = output([&] { result = sensor.open(); });
        EXPECT_EQ(result, c.result);
        if (c.result != 0) {
            EXPECT_EQ(printed, c.message);
        } else {
            const ControlRecord write = board->controlLog().end()[-2];
            EXPECT_EQ(write.request, c.writeRequest);
            EXPECT_EQ(write.data, std::vector<uint8_t>{0x77});
            output([&] { ASSERT_EQ(sensor.start(), 0); });
            EXPECT_EQ(nextGroup(sensor), 0);
            output([&] { sensor.stop(); });
        }
        sensor.close();
        unplugAll();
    }
}

// A file the parser rejects (here for its line 7, or at its line limit) or cannot read: the
// board hears nothing, and the reason names the line and what is wrong with it.
TEST_F(UsbSensor, ARejectedFileOpensNothing) {
    auto board = plugTof();
    const std::string malformedLine7 =
        "[camera parameter]\nSIZE = 240, 180\nBIT_WIDTH = 12\nFORMAT = 4, 0\n"
        "[register parameter]\nREG = 0x1000, 0x00\nREG 0x1001 0x01\nREG = 0x1002, 0x00\n";
    const std::string malformed = configFile(malformedLine7);
    std::string manyLines = cameraSection();
    while (std::count(manyLines.begin(), manyLines.end(), '\n') <= 100000) manyLines += ";\n";
    const std::string tooLong = configFile(manyLines);
    const std::string notALine = "neither a section header, a comment nor a \"name = value\" line";
    const std::string limit = "more than 100000 lines; reading stopped";
    const std::string rejected = "Cannot parse configuration file.\n\n";
    const std::string missing = "Cannot find configuration file.\n\n";
    const std::string directory = ::testing::TempDir();
    const struct {
        std::string path;
        std::string parserMessage;
        std::string said;
        std::string reason;
    } cases[] = {
        {malformed, malformed + ":7: error: " + notALine + "\n", rejected,
         "configuration file " + malformed + ", line 7: " + notALine},
        {tooLong, tooLong + ":100001: error: " + limit + "\n", rejected,
         "configuration file " + tooLong + ", line 100001: " + limit},
        {"/nonexistent/camera.cfg", "/nonexistent/camera.cfg: error: No such file or directory\n",
         missing, "configuration file /nonexistent/camera.cfg: No such file or directory"},
        {directory, directory + ": error: a directory, not a file\n", missing,
         "configuration file " + directory + ": a directory, not a file"},
    };
    for (const auto &[path, parserMessage, said, reason] : cases) {
        SCOPED_TRACE(path);
        QuorvexTOFUSBSensor sensor(path, 0);
        int result = 0;
        // The parser names the line or the system error on standard error; the sensor says the
        // file is unusable, and why.
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(output([&] { result = sensor.open(); }), said);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), parserMessage);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(sensor.failureReason(), reason);
        EXPECT_TRUE(board->controlLog().empty());
    }
}

class FileVariants : public UsbSensor,
                     public ::testing::WithParamInterface<std::pair<LinkSpeed, uint16_t>> {};

// Entries of plain sections go to every board; those of a variant section only to its link.
TEST_P(FileVariants, EntriesApplyByInterfaceVariant) {
    const auto [speed, productId] = GetParam();
    BoardProfile profile;
    profile.productId = productId;
    profile.linkSpeed = speed;
    auto board = plugTof(profile);
    const std::string path = configFile(cameraSection() +
                                        "[register parameter]\nREG = 0x1000, 0x01\n"
                                        "[board parameter][dev2]\nVRCMD = 0xF6, 0, 0, 1, 0x02\n"
                                        "[register parameter][dev3][inf2]\nREG = 0x1006, 0x08\n"
                                        "[register parameter][dev3][inf3]\nREG = 0x1006, 0x04\n");
    QuorvexTOFUSBSensor sensor(path, 0);
    output([&] { ASSERT_EQ(sensor.open(), 0); });
    std::vector<ControlRecord> expected = {registerWrite(0x1000, 0x01)};
    if (productId == 0x52CB) expected.push_back({0x40, 0xF6, 0, 0, 1, {0x02}});
    if (productId == 0x03F1) {
        expected.push_back(registerWrite(0x1006, speed == LinkSpeed::Super ? 0x04 : 0x08));
    }
    const std::vector<ControlRecord> log = board->controlLog();
    ASSERT_GT(log.size(), expected.size());
    EXPECT_EQ(std::vector<ControlRecord>(log.end() - 1 - expected.size(), log.end() - 1), expected);
    sensor.close();
}

INSTANTIATE_TEST_SUITE_P(Boards, FileVariants,
                         ::testing::Values(std::make_pair(LinkSpeed::High, uint16_t{0x52CB}),
                                           std::make_pair(LinkSpeed::Super, uint16_t{0x03F1}),
                                           std::make_pair(LinkSpeed::High, uint16_t{0x03F1})));

// A VRCMD entry whose data length goes beyond its data (or beyond ten bytes) is refused
// with a message; the entries around it are applied.
// A board command whose data length is not the data it gives would hand the board bytes the
// file never wrote: the file is refused with the line named, and the board hears nothing.
TEST_F(UsbSensor, BoardCommandsWithoutTheirDataAreRefused) {
    for (const char *line : {"VRCMD = 0xF6, 0, 0, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11",
                             "VRCMD = 0xF6, 0, 0, 3, 0x03"}) {
        SCOPED_TRACE(line);
        auto board = plugTof();
        const std::string camera = cameraSection();
        const std::string path =
            configFile(camera + "[board parameter]\n" + line + "\nVRCMD = 0xF9, 1, 0, 0\n");
        const auto lineNumber = std::count(camera.begin(), camera.end(), '\n') + 2;
        QuorvexTOFUSBSensor sensor(path, 0);
        int result = 0;
        ::testing::internal::CaptureStderr();
        output([&] { result = sensor.open(); });
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(sensor.failureReason(),
                  "configuration file " + path + ", line " + std::to_string(lineNumber) + ": " +
                      line +
                      ": the data length must be the number of data bytes given, at most 10");
        EXPECT_NE(errors.find(":" + std::to_string(lineNumber) + ": error: " + std::string(line) +
                              ": the data length must be the number of data bytes given"),
                  std::string::npos)
            << errors;
        EXPECT_TRUE(board->controlLog().empty());
        unplugAll();
    }
}

TEST_F(UsbSensor, DelayPausesBetweenItsNeighbours) {
    auto board = plugTof();
    const std::string path = configFile(cameraSection() +
                                        "[register parameter]\nREG = 0x1000, 0x01\nDELAY = 600\n"
                                        "REG = 0x1001, 0x01\n");
    QuorvexTOFUSBSensor sensor(path, 0);
    const auto before = Clock::now();
    output([&] { ASSERT_EQ(sensor.open(), 0); });
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(600));
    const std::vector<ControlRecord> log = board->controlLog();
    EXPECT_EQ(log.end()[-3], registerWrite(0x1000, 0x01));
    EXPECT_EQ(log.end()[-2], registerWrite(0x1001, 0x01));
    sensor.close();
}

// The emulated ToF board's frames as the driver stamps them: the four phases of a group less
// than 4 ms apart, groups a frame period (30 a second) apart.
TEST_F(UsbSensor, TofBoardSendsGroupsOfFourCloseTogether) {
    plugTof();
    QuorvexCfg cfg = cameraConfig();
    cfg.width = 240;
    cfg.height = 180;
    cfg.pixelBytes = 2;
    TqUsbCameraLib driver;
    ASSERT_EQ(driver.open(&cfg, 0), USB_CAMERA_OK);
    ASSERT_EQ(driver.beginCapture(), USB_CAMERA_OK);
    std::vector<uint64_t> stamps;
    std::vector<uint16_t> phases;
    for (int i = 0; i < 2000 && stamps.size() < 12; ++i) {
        QuorvexOutData *frame = nullptr;
        if (driver.available() == 0 && driver.captureWithin(100) == 0) continue;
        ASSERT_EQ(driver.read(frame), USB_CAMERA_OK);
        stamps.push_back(frame->timestamp);
        phases.push_back(static_cast<uint16_t>(frame->data[0] | frame->data[1] << 8));
        driver.del();
    }
    driver.close();
    ASSERT_EQ(stamps.size(), 12u);
    const size_t first = std::find(phases.begin(), phases.end(), 100) - phases.begin();
    ASSERT_LE(first, 3u);
    for (size_t i = first + 1; i < stamps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(phases[i], 100 + (i - first) % 4);
        const uint64_t step = stamps[i] - stamps[i - 1];
        if ((i - first) % 4 != 0) {
            EXPECT_LT(step, 40000u);  // 4 ms
        } else {                      // a period of 333333 ticks less the group's own spread
            EXPECT_GT(step, 300000u);
        }
    }
}

}  // namespace

namespace {

// Groups carry their last phase's time on the host's monotonic clock (as CSI groups do):
// positive, increasing and one frame period apart, with board time (marker stream) and with
// the host's time of decoding (payload-header stream).
TEST_F(UsbSensor, GroupsAreStampedOneFramePeriodApart) {
    constexpr int kGroups = 12;
    constexpr int64_t kPeriodUs = 1000000 / 30;
    for (BoardProfile profile : {BoardProfile{}, usb3Profile(LinkSpeed::Super)}) {
        SCOPED_TRACE(profile.productId);
        plugTof(profile);
        QuorvexTOFUSBSensor &sensor = streamingSensor();
        std::vector<int64_t> stamps;
        while (stamps.size() < kGroups) {
            ASSERT_EQ(nextGroup(sensor), 0);
            stamps.push_back(stamp.seconds * 1000000 + stamp.microseconds);
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t nowUs = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        EXPECT_GT(stamps.front(), 0);
        EXPECT_LE(stamps.back(), nowUs);
        EXPECT_GT(stamps.back(), nowUs - 1000000) << "on the monotonic clock";
        std::vector<int64_t> steps;
        for (size_t i = 1; i < stamps.size(); ++i) steps.push_back(stamps[i] - stamps[i - 1]);
        for (int64_t step : steps) EXPECT_GT(step, 0);
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        const int64_t median = steps[steps.size() / 2];
        EXPECT_GT(median, kPeriodUs * 3 / 4);
        EXPECT_LT(median, kPeriodUs * 5 / 4);
        output([&] {
            started->stop();
            started->close();
        });
        started.reset();
        unplugAll();
    }
}

// A capture thread held up (the host stalled the process) finds the queued transfers full of
// frames exposed during the stall: it catches up with the stream, it does not stay behind by
// what the stall piled up. Board-stamped groups show how long after its capture each one is
// handed out.
TEST_F(UsbSensor, AReaderHeldUpCatchesUpWithTheStream) {
    constexpr int64_t kPeriodUs = 1000000 / 30;
    plugTof();
    QuorvexTOFUSBSensor &sensor = streamingSensor();
    const auto readFor = [&](std::chrono::milliseconds span, std::vector<int64_t> &latencies) {
        for (const auto end = Clock::now() + span; Clock::now() < end;) {
            if (nextGroup(sensor) != 0) continue;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const int64_t nowUs = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
            latencies.push_back(nowUs - (stamp.seconds * 1000000 + stamp.microseconds));
        }
    };
    std::vector<int64_t> before;
    readFor(std::chrono::seconds(1), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<int64_t> catchingUp;
    readFor(std::chrono::seconds(2), catchingUp);
    std::vector<int64_t> after;
    readFor(std::chrono::seconds(1), after);
    ASSERT_GE(after.size(), 20u);
    std::nth_element(after.begin(), after.begin() + after.size() / 2, after.end());
    EXPECT_LT(after[after.size() / 2], kPeriodUs) << "still behind the stream";
}

}  // namespace

namespace {

// While it lives, this thread cannot override file modes (as a user who is not root): a
// node whose mode forbids access then refuses to open.
class WithoutFileModeOverride {
  public:
    WithoutFileModeOverride() {
        syscall(SYS_capget, &header, saved);
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header, reduced);
    }
    ~WithoutFileModeOverride() { syscall(SYS_capset, &header, saved); }
    WithoutFileModeOverride(const WithoutFileModeOverride &) = delete;
    WithoutFileModeOverride &operator=(const WithoutFileModeOverride &) = delete;

  private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
};

TEST_F(UsbSensor, ABoardWithoutPermissionIsExplainedWithTheUdevRule) {
    BoardProfile locked;
    locked.permitted = false;
    plugTof(locked);
    QuorvexTOFUSBSensor sensor("", 0);
    int result = 0;
    {
        const WithoutFileModeOverride user;
        output([&] { result = sensor.open(); });
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sensor.failureReason(),
              "cannot open USB camera 0: USB board /dev/bus/usb/001/002: no permission to use "
              "it; a udev rule gives access, for example /etc/udev/rules.d/99-quorvex.rules with "
              "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"52cb\", MODE=\"0660\", GROUP=\"video\" (and "
              "the same for 04b4), then unplug and plug the board in again");
}

}  // namespace
