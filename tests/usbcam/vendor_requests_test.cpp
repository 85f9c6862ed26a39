// Vendor requests on the wire: request layouts, I2C status, user data bounds, firmware gates.
#include <functional>
#include <string>

#include "tests/usbcam/emulated_boards.h"
#include "usbcam/request_direction.h"

using Quorvex::emulator::ControlRecord;

using Quorvex::usbcam::directionByte;
using Quorvex::usbcam::RequestDirection;

namespace {

// One operation of the driver and the single control transfer it must put on the wire.
struct RequestCase {
    // Shown through SCOPED_TRACE, so a failure names its row.
    std::string name;
    // Returns the driver's status code. Rows that read capture the test's local buffers by
    // reference, so they must not outlive that test.
    std::function<int(TqUsbCameraLib &)> operation;
    // In order: request type, request, wValue, wIndex, wLength, data. For a read the data is what
    // the board replied.
    ControlRecord expected;
};

// Fixture for two kinds of test. Some share `board` and `driver` through openBoard; others run
// several profiles or configurations, or go through the C interface, and open a driver of their
// own on a board they plug themselves.
class VendorRequests : public EmulatedBoards {
  protected:
    // Opens a USB 2 board with firmware 3.20 and release 0x20, then forgets open's traffic.
    void openBoard(BoardProfile profile = BoardProfile{}, QuorvexCfg cfg = cameraConfig()) {
        board = plug(profile);
        // ASSERT_EQ returns from the enclosing function without a value, so this helper has to
        // stay void.
        ASSERT_EQ(driver.open(&cfg), USB_CAMERA_OK);
        // Tests compare the whole log, so requests sent while opening would break their counts and
        // equalities.
        board->clearControlLog();
    }

    // Runs also after tests that never opened `driver`, so close() has to accept an unopened
    // driver.
    void TearDown() override { driver.close(); }

    std::shared_ptr<CameraBoard> board;
    // Declared after `board`, so it is destroyed before the test's reference to the board is
    // dropped.
    TqUsbCameraLib driver;
};

// Checks the packing. The device address goes in the high byte of wValue (0x46 gives 0x4600). An
// 8-bit register goes in the high byte of wIndex (4 gives 0x0400), a 16-bit one fills it (0x3021).
// Surplus high bits are dropped: address 0x134 is sent as 0x34, value 0x1AB as 0xAB. Register
// reads ask for one byte more than the value, for the I2C status. User data adds the offset to
// 0x1C00 and puts the length in the high byte of wIndex: offset 1008 gives 0x1FF0, length 16 gives
// 0x1000.
TEST_F(VendorRequests, EachRequestKindSendsItsExactBytes) {
    openBoard();
    board->setSensorRegister(0x3021, 0x12345678);
    // An 8-bit read of this register returns the low byte 0xEF, a 16-bit read 0xBE 0xEF.
    board->setSensorRegister(0x12, 0xBEEF);
    // Receives the register reads but is not checked here;
    // ReadsCombineReplyBytesMostSignificantFirst checks the decoding.
    unsigned int value = 0;
    unsigned char userBytes[4] = {1, 2, 3, 4};
    unsigned char serial[16] = {};
    // Row order matters: the readReg_16_32 row expects from register 0x3022 the value that the
    // writeReg_16_32 row stored there.
    const std::vector<RequestCase> cases = {
        {"writeReg_8_8",
         [](TqUsbCameraLib &d) { return d.writeReg_8_8(0x46, 4, 0x1AB); },
         {0x40, 0xD7, 0x4600, 0x0400, 1, {0xAB}}},
        {"writeReg_8_16",
         [](TqUsbCameraLib &d) { return d.writeReg_8_16(0x34, 0x112, 0xBEEF); },
         {0x40, 0xD5, 0x3400, 0x1200, 2, {0xBE, 0xEF}}},
        {"writeReg_16_8",
         [](TqUsbCameraLib &d) { return d.writeReg_16_8(0x134, 0x3021, 0x1FF); },
         {0x40, 0xE0, 0x3400, 0x3021, 1, {0xFF}}},
        {"writeReg_16_16",
         [](TqUsbCameraLib &d) { return d.writeReg_16_16(0x34, 0x3021, 0x1234); },
         {0x40, 0xE1, 0x3400, 0x3021, 2, {0x12, 0x34}}},
        {"writeReg_16_32",
         [](TqUsbCameraLib &d) { return d.writeReg_16_32(0x34, 0x3022, 0x12345678); },
         {0x40, 0xE5, 0x3400, 0x3022, 4, {0x12, 0x34, 0x56, 0x78}}},
        {"readReg_8_8",
         [&](TqUsbCameraLib &d) { return d.readReg_8_8(0x34, 0x12, &value); },
         {0xC0, 0xD6, 0x3400, 0x1200, 2, {0xEF, 0x00}}},
        {"readReg_8_16",
         [&](TqUsbCameraLib &d) { return d.readReg_8_16(0x34, 0x12, &value); },
         {0xC0, 0xD4, 0x3400, 0x1200, 3, {0xBE, 0xEF, 0x00}}},
        {"readReg_16_8",
         [&](TqUsbCameraLib &d) { return d.readReg_16_8(0x34, 0x12, &value); },
         {0xC0, 0xDF, 0x3400, 0x0012, 2, {0xEF, 0x00}}},
        {"readReg_16_32",
         [&](TqUsbCameraLib &d) { return d.readReg_16_32(0x34, 0x3022, &value); },
         {0xC0, 0xE6, 0x3400, 0x3022, 5, {0x12, 0x34, 0x56, 0x78, 0x00}}},
        {"readUserData",
         [&](TqUsbCameraLib &d) { return d.readUserData(1008, 16, serial); },
         {0xC0, 0xF7, 0x1FF0, 0x1000, 16, std::vector<uint8_t>(16, 0)}},
        {"writeUserData",
         [&](TqUsbCameraLib &d) { return d.writeUserData(2, 4, userBytes); },
         {0x40, 0xF8, 0x1C02, 0x0400, 4, {1, 2, 3, 4}}},
        {"writeReg",
         [](TqUsbCameraLib &d) { return d.writeReg(0x34, 0x3021, 0x55); },
         {0x40, 0xE1, 0x3400, 0x3021, 1, {0x00}}},
    };
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.name);
        board->clearControlLog();
        EXPECT_EQ(c.operation(driver), USB_CAMERA_OK);
        // Comparing with a one-element log also catches a retry or an extra request, not just
        // wrong bytes.
        EXPECT_EQ(board->controlLog(), std::vector<ControlRecord>{c.expected});
    }
}

// The value is built as 0x12 << 8 | 0x34 = 0x1234, and the trailing status byte must not be
// shifted into it.
TEST_F(VendorRequests, ReadsCombineReplyBytesMostSignificantFirst) {
    openBoard();
    board->setSensorRegister(0x3021, 0x1234);
    unsigned int value = 0;
    EXPECT_EQ(driver.readReg_16_16(0x34, 0x3021, &value), USB_CAMERA_OK);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(board->controlLog(),
              (std::vector<ControlRecord>{{0xC0, 0xE2, 0x3400, 0x3021, 3, {0x12, 0x34, 0x00}}}));
    // Four different bytes, so any swapped pair changes the result.
    board->setSensorRegister(0x3021, 0xCAFEF00D);
    EXPECT_EQ(driver.readReg_16_32(0x34, 0x3021, &value), USB_CAMERA_OK);
    EXPECT_EQ(value, 0xCAFEF00Du);
}

// Goes through the C interface, where the handle owns the driver. The request types 0xC0 and 0x40
// differ in bit 0x80, the USB direction bit; the other arguments reach the wire in the same order
// both ways.
TEST_F(VendorRequests, GetBoardConfigDiffersFromSetOnlyInDirection) {
    board = plug();
    QuorvexCfg cfg = cameraConfig();
    void *handle = nullptr;
    ASSERT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_OK);
    board->clearControlLog();
    unsigned char reply[2] = {};
    EXPECT_EQ(Quorvex_getboardConfig(handle, 0x80, 0, 0, 2, reply), USB_CAMERA_OK);
    // Request 0x80 answers with the firmware version, major then minor: 3.20 of the default
    // profile.
    EXPECT_EQ(board->controlLog(), (std::vector<ControlRecord>{{0xC0, 0x80, 0, 0, 2, {3, 20}}}));
    EXPECT_EQ(reply[0], 3);
    EXPECT_EQ(reply[1], 20);
    board->clearControlLog();
    unsigned char userBytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(Quorvex_setboardConfig(handle, 0xF8, 0x1C00, 0x0400, 4, userBytes), USB_CAMERA_OK);
    EXPECT_EQ(board->controlLog(),
              (std::vector<ControlRecord>{{0x40, 0xF8, 0x1C00, 0x0400, 4, {1, 2, 3, 4}}}));
    // TearDown closes only the fixture's own driver, so the handle is closed here.
    EXPECT_EQ(Quorvex_close(handle), USB_CAMERA_OK);
}

// The driver first reads 24 bytes with 0xB0, then sends 16 with 0xB1: the first eight bytes of
// that reply unchanged, then eight bytes of host time.
TEST_F(VendorRequests, SyncTimerHandsTheBoardTagBackWithTheHostTime) {
    openBoard();
    driver.syncTimer(true);
    const auto log = board->controlLog();
    // The entries are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].requestType, 0xC0);
    EXPECT_EQ(log[0].request, 0xB0);
    EXPECT_EQ(log[0].length, 24);
    EXPECT_EQ(log[1].requestType, 0x40);
    EXPECT_EQ(log[1].request, 0xB1);
    ASSERT_EQ(log[1].data.size(), 16u);
    EXPECT_TRUE(std::equal(log[0].data.begin(), log[0].data.begin() + 8, log[1].data.begin()));
    uint64_t fileTime = 0;
    // The time is little-endian in bytes 8 to 15, so the loop starts from the last byte, the most
    // significant.
    for (int i = 7; i >= 0; --i) fileTime = fileTime << 8 | log[1].data[8 + i];
    const uint64_t year2020 = 132223104000000000ULL;  // FILETIME of 2020-01-01
    // A lower bound is enough to catch a wrong epoch: Unix time in the same 100 ns ticks is about
    // ten times smaller than this limit. The host's clock must be set later than 2020.
    EXPECT_GT(fileTime, year2020);
}

// Above release 23 the driver asks for three bytes, two of value and one of status, and turns
// statuses 6, 7 and 10 into errors; status 5 passes as success. At release 23 it asks for two
// bytes, so the status never arrives.
TEST_F(VendorRequests, ReadRegMapsI2cStatusOnlyAboveRelease23) {
    struct Case {
        uint16_t release;
        uint8_t status;
        int expected;
        uint16_t length;
    };
    const Case cases[] = {
        {24, 6, USB_CAMERA_I2C_STATUS6_ERROR, 3},
        {24, 7, USB_CAMERA_I2C_STATUS7_ERROR, 3},
        {24, 10, USB_CAMERA_I2C_STATUS10_ERROR, 3},
        {24, 5, USB_CAMERA_OK, 3},
        {23, 6, USB_CAMERA_OK, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "release " << c.release << " status " << int(c.status));
        BoardProfile profile;
        profile.bcdDevice = c.release;
        QuorvexCfg cfg = cameraConfig();
        auto candidate = plug(profile);
        TqUsbCameraLib lib;
        ASSERT_EQ(lib.open(&cfg, 0), USB_CAMERA_OK);
        candidate->setSensorRegister(0x21, 0xABCD);
        candidate->setI2cStatus(c.status);
        candidate->clearControlLog();
        unsigned int value = 0;
        EXPECT_EQ(lib.readReg(0x34, 0x21, &value), c.expected);
        // The value is delivered even when the call reports an I2C error.
        EXPECT_EQ(value, 0xABCDu);
        const auto log = candidate->controlLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].request, 0xE2);
        // readReg puts the register's low byte beside the device address: 0x34 << 8 | 0x21. The
        // readReg_16_16 call above sends 0x3400 for the same address.
        EXPECT_EQ(log[0].value, 0x3421);
        EXPECT_EQ(log[0].length, c.length);
        lib.close();
        // Leaves the next row's board as the one that open(&cfg, 0) finds.
        unplugAll();
    }
}

// On this board a nonzero status becomes the return value itself, 7 here, and the value read is
// still stored.
TEST_F(VendorRequests, Usb3BoardReturnsTheStatusByteOfAnEightBitRead) {
    BoardProfile profile;
    profile.productId = 0x03F1;
    profile.linkSpeed = Quorvex::emulator::LinkSpeed::Super;
    openBoard(profile);
    board->setI2cStatus(7);
    unsigned int value = 0;
    EXPECT_EQ(driver.readReg_8_8(0x46, 0, &value), 7);
    EXPECT_EQ(value, 40u);
    EXPECT_EQ(driver.readReg_16_32(0x34, 0, &value), 7);
}

// Counterpart of the test above with the same status and register: the default board's call
// succeeds and the status is dropped.
TEST_F(VendorRequests, Usb2BoardIgnoresTheStatusByteOfAnEightBitRead) {
    openBoard();
    board->setI2cStatus(7);
    unsigned int value = 0;
    EXPECT_EQ(driver.readReg_8_8(0x46, 0, &value), USB_CAMERA_OK);
    EXPECT_EQ(value, 40u);
}

// The area ends at 1024: 1008 + 16 just fits, 1009 + 16 does not. A length of 33 is refused even
// at offset 0. The row 1000/40 breaks both limits and gives the address error, so the address is
// checked before the length.
TEST_F(VendorRequests, UserDataBoundsAreCheckedBeforeSending) {
    openBoard();
    struct Case {
        unsigned short offset;
        unsigned char length;
        int expected;
    };
    const Case cases[] = {
        {1008, 16, USB_CAMERA_OK},
        {1009, 16, USB_CAMERA_USERDATA_ADDR_ERROR},
        {0, 33, USB_CAMERA_USERDATA_LEN_ERROR},
        {1000, 40, USB_CAMERA_USERDATA_ADDR_ERROR},
    };
    // Larger than the longest length in the table, 40.
    unsigned char data[64] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "/" << int(c.length));
        for (bool write : {false, true}) {
            board->clearControlLog();
            const int r = write ? driver.writeUserData(c.offset, c.length, data)
                                : driver.readUserData(c.offset, c.length, data);
            EXPECT_EQ(r, c.expected);
            // A refused call must leave the log empty, an accepted one sends a single transfer.
            EXPECT_EQ(board->controlLog().size(), c.expected == USB_CAMERA_OK ? 1u : 0u);
        }
    }
}

TEST_F(VendorRequests, UnknownI2cModeSendsNothing) {
    QuorvexCfg cfg = cameraConfig();
    // One past the modes 0 to 4 that have request codes. Opening still succeeds; it is the
    // register access that fails.
    cfg.i2cMode = 5;
    openBoard(BoardProfile{}, cfg);
    unsigned int value = 0;
    EXPECT_EQ(driver.writeSensorReg(0x10, 1), USB_CAMERA_TRANSFER_ERROR);
    EXPECT_EQ(driver.readSensorReg(0x10, &value), USB_CAMERA_TRANSFER_ERROR);
    EXPECT_TRUE(board->controlLog().empty());
}

TEST_F(VendorRequests, SensorRegistersUseTheWidthsOfI2cMode) {
    // Both tables are indexed by the mode's number, so their order must follow the I2C_MODE
    // values.
    const uint8_t writeRequests[] = {0xD7, 0xD5, 0xE0, 0xE1, 0xE5};
    const uint8_t readRequests[] = {0xD6, 0xD4, 0xDF, 0xE2, 0xE6};
    for (uint32_t mode = I2C_MODE_8_8; mode <= I2C_MODE_16_32; ++mode) {
        SCOPED_TRACE(mode);
        QuorvexCfg cfg = cameraConfig();
        cfg.i2cMode = mode;
        auto candidate = plug();
        TqUsbCameraLib lib;
        ASSERT_EQ(lib.open(&cfg, 0), USB_CAMERA_OK);
        candidate->clearControlLog();
        unsigned int value = 0;
        // 0x7F fits in eight bits, so it survives the round trip at every width.
        EXPECT_EQ(lib.writeSensorReg(0x20, 0x7F), USB_CAMERA_OK);
        EXPECT_EQ(lib.readSensorReg(0x20, &value), USB_CAMERA_OK);
        EXPECT_EQ(value, 0x7Fu);
        const auto log = candidate->controlLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].request, writeRequests[mode]);
        EXPECT_EQ(log[1].request, readRequests[mode]);
        // The device address comes from the configuration, since these calls take only a register.
        EXPECT_EQ(log[0].value, 0x3400);
        lib.close();
        unplugAll();
    }
}

// The major version must be exactly 3: 4.0 is refused although it is newer than 3.20.
TEST_F(VendorRequests, ThirtyTwoBitAccessNeedsFirmware3_20OfMajor3) {
    struct Case {
        uint8_t major, minor;
        bool supported;
    };
    const Case cases[] = {{3, 19, false}, {3, 20, true}, {4, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
        BoardProfile profile;
        profile.firmwareMajor = c.major;
        profile.firmwareMinor = c.minor;
        auto candidate = plug(profile);
        QuorvexCfg cfg = cameraConfig();
        TqUsbCameraLib lib;
        ASSERT_EQ(lib.open(&cfg, 0), USB_CAMERA_OK);
        candidate->clearControlLog();
        unsigned int value = 0;
        const int expected = c.supported ? USB_CAMERA_OK : USB_CAMERA_NOT_SUPPORTED_ERROR;
        EXPECT_EQ(lib.writeReg_16_32(0x34, 1, 0x01020304), expected);
        EXPECT_EQ(lib.readReg_16_32(0x34, 1, &value), expected);
        // One write and one read when supported; otherwise the refusal comes before any traffic.
        EXPECT_EQ(candidate->controlLog().size(), c.supported ? 2u : 0u);
        // A board can be open in one driver at a time, so this one is closed before wideLib opens
        // it.
        lib.close();
        // Opening with 32-bit sensor registers is gated the same way.
        QuorvexCfg wide = cameraConfig();
        wide.i2cMode = I2C_MODE_16_32;
        TqUsbCameraLib wideLib;
        EXPECT_EQ(wideLib.open(&wide, 0), expected);
        wideLib.close();
        unplugAll();
    }
}

// 1234 is a marker: without an open device the count is left untouched, whereas failures on an
// open device set it to 0, as the next test shows.
TEST_F(VendorRequests, SendVRCommandBeforeOpenSendsNothingAndKeepsTheCount) {
    unsigned int transferred = 1234;
    unsigned char data[2];
    EXPECT_EQ(driver.SendVRCommand(0x80, directionByte(RequestDirection::DeviceToHost), 0, 0, 2,
                                   data, &transferred),
              USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(transferred, 1234u);
}

TEST_F(VendorRequests, VrcmdReportsTheBytesActuallyTransferred) {
    board = plug();
    // Set before opening, which shows that open does not depend on request 0xE2.
    board->stallRequest(0xE2);
    QuorvexCfg cfg = cameraConfig();
    void *handle = nullptr;
    ASSERT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_OK);
    const unsigned char in = directionByte(RequestDirection::DeviceToHost);
    const unsigned char out = directionByte(RequestDirection::HostToDevice);
    struct Case {
        const char *name;
        unsigned char request;
        unsigned char direction;
        unsigned short value;
        unsigned short index;
        unsigned int length;
        int result;
        unsigned int transferred;
    };
    // The first row asks for 8 bytes and gets the two-byte firmware version, which counts as
    // success with 2 transferred. The last row must stay last, because the failure text checked
    // after the loop is its own.
    const Case cases[] = {
        {"a reply shorter than asked for", 0x80, in, 0, 0, 8, USB_CAMERA_OK, 2},
        {"a whole reply", 0xF7, in, 0x1C00, 0x0400, 4, USB_CAMERA_OK, 4},
        {"data sent", 0xF8, out, 0x1C00, 0x0400, 4, USB_CAMERA_OK, 4},
        {"a request the board stalls", 0xE2, in, 0x3400, 1, 3, USB_CAMERA_TRANSFER_ERROR, 0},
        {"a length beyond wLength", 0xF8, out, 0, 0, 65536, USB_CAMERA_TRANSFER_ERROR, 0},
    };
    // As long as the largest length in the table, so that row's length matches real memory.
    std::vector<unsigned char> data(65536);
    for (const Case &c : cases) {
        // A marker that no row expects, so a count the call did not write shows up.
        unsigned int transferred = 12345;
        EXPECT_EQ(Quorvex_VRCMD(handle, c.request, c.direction, c.value, c.index, c.length,
                                data.data(), &transferred),
                  c.result)
            << c.name;
        EXPECT_EQ(transferred, c.transferred) << c.name;
    }
    char text[256] = {};
    EXPECT_EQ(Quorvex_getLastFailure(handle, text, sizeof text), USB_CAMERA_OK);
    // wLength has 16 bits and ends at 65535, so 65536 is refused with a text giving the request
    // and length.
    EXPECT_STREQ(text,
                 "USB board /dev/bus/usb/001/002: request 0xF8 (value 0x0000, index 0x0000) of "
                 "65536 bytes does not fit a control transfer");
    EXPECT_EQ(Quorvex_close(handle), USB_CAMERA_OK);
}

// Mode 16_8 makes writeSensorReg use 0xE0 with the whole register in wIndex, and the failure text
// repeats those numbers.
TEST_F(VendorRequests, AFailedRequestIsNamedInTheLastFailure) {
    QuorvexCfg cfg = cameraConfig();
    cfg.i2cMode = I2C_MODE_16_8;
    openBoard(BoardProfile{}, cfg);
    board->stallRequest(0xE0);
    EXPECT_EQ(driver.writeSensorReg(0x1000, 0x5A), USB_CAMERA_TRANSFER_ERROR);
    EXPECT_EQ(driver.lastFailureText(),
              "USB board /dev/bus/usb/001/002: request 0xE0 (value 0x3400, index 0x1000) failed: "
              "the board refused the request (stall)");
    board->unplug();
    // The stall is still set, but the text must now give the unplugging as the reason, replacing
    // the earlier failure.
    EXPECT_EQ(driver.writeSensorReg(0x1000, 0x5A), USB_CAMERA_TRANSFER_ERROR);
    EXPECT_EQ(driver.lastFailureText(),
              "USB board /dev/bus/usb/001/002: request 0xE0 (value 0x3400, index 0x1000) failed: "
              "unplugged");
}

// Same limit as in the VRCMD test, checked on the driver class, with the empty log proving that
// nothing went out.
TEST_F(VendorRequests, LengthBeyondWLengthIsRefusedUnsent) {
    openBoard();
    std::vector<unsigned char> data(70000);
    unsigned int transferred = 0;
    EXPECT_EQ(driver.SendVRCommand(0xA5, directionByte(RequestDirection::HostToDevice), 0, 0, 65536,
                                   data.data(), &transferred),
              USB_CAMERA_TRANSFER_ERROR);
    EXPECT_TRUE(board->controlLog().empty());
}

TEST_F(VendorRequests, StalledRequestIsATransferErrorAndLeavesTheValue) {
    openBoard();
    board->stallRequest(0xE2);
    unsigned int value = 99;
    EXPECT_EQ(driver.readReg_16_16(0x34, 1, &value), USB_CAMERA_TRANSFER_ERROR);
    // On failure the caller's variable keeps its old value, so the return code must be checked
    // before using it.
    EXPECT_EQ(value, 99u);
    // A stall affects that one request: a different one succeeds straight after, without
    // reopening.
    EXPECT_EQ(driver.writeReg_8_8(0x34, 1, 1), USB_CAMERA_OK);
}

}  // namespace
