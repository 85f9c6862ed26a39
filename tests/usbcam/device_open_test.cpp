// Discovery, open and close through the real libusb: scans, open by index and automatic,
// configuration checks, controller detection, board types and the exported open/close.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/usbcam/emulated_boards.h"
#include "usbcam/request_direction.h"

using Quorvex::emulator::ControlRecord;
using Quorvex::emulator::LinkSpeed;

using Quorvex::usbcam::directionByte;
using Quorvex::usbcam::RequestDirection;

namespace {

using DeviceOpen = EmulatedBoards;

// The length is given because the field holds 16 raw bytes with no terminator to rely on. A field
// still full of 0xEE filler therefore compares as exactly 16 such characters.
std::string serialOf(const QuorvexIndexinfo &entry) {
    return std::string(reinterpret_cast<const char *>(entry.serial), 16);
}

// Writes of the board controller's scratch register 4 seen in a control log.
std::vector<uint8_t> scratchWrites(const std::vector<ControlRecord> &log) {
    // Values come back in log order, so the caller can tell the probing write, first, from the
    // write-back, second.
    std::vector<uint8_t> values;
    for (const ControlRecord &r : log) {
        // The register number sits in the high byte of the index, so register 4 is 0x0400. The
        // close notice tested further down uses the same request and value with index 0x0100 and
        // must not be counted here.
        if (r.request == 0xD7 && r.value == 0x4600 && r.index == 0x0400)
            values.push_back(r.data[0]);
    }
    return values;
}

TEST_F(DeviceOpen, ScanListsBoardsInPlugOrderWithSerials) {
    plug(boardWithSerial('A'));
    plug(boardWithSerial('B'));
    QuorvexIndexinfo list[3];
    std::memset(list, 0xEE, sizeof list);
    ASSERT_EQ(Quorvex_scan(list), 2);
    // libusb lists the most recently connected device first; the driver does not.
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(serialOf(list[0]), std::string(16, 'A'));
    EXPECT_EQ(list[1].index, 1);
    EXPECT_EQ(serialOf(list[1]), std::string(16, 'B'));
    EXPECT_EQ(list[2].index, 0xEE);  // 17-byte entries: nothing written past the second
}

// The return value still counts both boards. The empty control logs prove that counting sent no
// control request, so a program may count boards without disturbing them.
TEST_F(DeviceOpen, ScanWithoutListOpensNothing) {
    auto a = plug();
    auto b = plug();
    EXPECT_EQ(Quorvex_scan(nullptr), 2);
    EXPECT_TRUE(a->controlLog().empty());
    EXPECT_TRUE(b->controlLog().empty());
}

TEST_F(DeviceOpen, UnopenableBoardIsListedWithItsSerialUntouched) {
    BoardProfile locked = boardWithSerial('L');
    locked.openable = false;
    plug(locked);
    plug(boardWithSerial('A'));
    QuorvexIndexinfo list[2];
    std::memset(list, 0xEE, sizeof list);
    ASSERT_EQ(Quorvex_scan(list), 2);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(serialOf(list[0]), std::string(16, '\xEE'));
    EXPECT_EQ(serialOf(list[1]), std::string(16, 'A'));
    QuorvexCfg cfg = cameraConfig();
    void *handle = nullptr;
    EXPECT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(Quorvex_close(handle), 0);
}

TEST_F(DeviceOpen, OpenByIndexOpensThatBoard) {
    auto first = plug(boardWithSerial('A'));
    auto second = plug(boardWithSerial('B'));
    QuorvexCfg cfg = cameraConfig();
    void *handle = nullptr;
    ASSERT_EQ(Quorvex_open(&handle, &cfg, 1), USB_CAMERA_OK);
    unsigned char serial[16] = {};
    EXPECT_EQ(Quorvex_readUserData(handle, 1008, 16, serial), USB_CAMERA_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(serial), 16), std::string(16, 'B'));
    EXPECT_TRUE(first->controlLog().empty());
    EXPECT_EQ(Quorvex_close(handle), 0);
    // Close tells the board controller.
    ASSERT_FALSE(second->controlLog().empty());
    EXPECT_EQ(second->controlLog().back(), (ControlRecord{0x40, 0xD7, 0x4600, 0x0100, 1, {0x0F}}));
}

// With one board plugged the valid index is 0, so 1 is just past the end.
TEST_F(DeviceOpen, IndexBeyondTheCandidatesIsADeviceError) {
    plug();
    QuorvexCfg cfg = cameraConfig();
    void *handle = nullptr;
    EXPECT_EQ(Quorvex_open(&handle, &cfg, 1), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(Quorvex_close(handle), 0);
}

// The newest device comes first, so the boards stand at positions 1 and 3 and the foreign device
// at 2. Devices of another vendor are left out of the count but still use up a position, so these
// numbers are not the indexes Quorvex_open takes.
TEST_F(DeviceOpen, PositionScanCountsEveryDeviceOfTheList) {
    plug();
    testbed->plugForeign(0x1234, 0x0001);
    plug();
    unsigned int positions[4] = {};
    ASSERT_EQ(Quorvex_scan_old(positions, 0x52CB), 2);
    EXPECT_EQ(positions[0], 1u);
    EXPECT_EQ(positions[1], 3u);
    ASSERT_EQ(Quorvex_scan_old(positions, 0x1234), 1);
    EXPECT_EQ(positions[0], 2u);
}

// Vendor and product come from the descriptor, so a device that cannot supply it cannot be
// recognised as a camera board. It is left out of the count and does not make the scan fail.
TEST_F(DeviceOpen, DeviceWithUnreadableDescriptorIsNotListed) {
    BoardProfile broken;
    broken.descriptorReadable = false;
    plug(broken);
    plug();
    EXPECT_EQ(Quorvex_scan(nullptr), 1);
}

TEST_F(DeviceOpen, AutomaticOpenSkipsABoardWhoseConfigurationFails) {
    BoardProfile good = boardWithSerial('G');
    BoardProfile old = boardWithSerial('O');
    old.firmwareMinor = 19;
    plug(old);  // listed first
    plug(good);
    QuorvexCfg cfg = cameraConfig();
    cfg.i2cMode = I2C_MODE_16_32;
    void *handle = nullptr;
    ASSERT_EQ(Quorvex_autoopen(&handle, &cfg), USB_CAMERA_OK);
    unsigned char serial[16] = {};
    EXPECT_EQ(Quorvex_readUserData(handle, 1008, 16, serial), USB_CAMERA_OK);
    EXPECT_EQ(serial[0], 'G');
    EXPECT_EQ(Quorvex_close(handle), 0);
}

// The board itself can be opened, so the result is the configuration error and not the device
// error given when no board is found.
TEST_F(DeviceOpen, AutomaticOpenReportsTheLastFailure) {
    plug();
    QuorvexCfg cfg = cameraConfig();
    cfg.width = 0;
    void *handle = nullptr;
    EXPECT_EQ(Quorvex_autoopen(&handle, &cfg), USB_CAMERA_CONFIG_ERROR);
    unsigned int transferred = 0;
    // After a failed automatic open the handle has no device behind it, so even a plain read
    // request is refused. An open by index that fails on its configuration behaves differently:
    // there the device stays usable.
    EXPECT_EQ(Quorvex_VRCMD(handle, 0x80, directionByte(RequestDirection::DeviceToHost), 0, 0, 0,
                            nullptr, &transferred),
              USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(Quorvex_close(handle), 0);
}

// A non-zero vid restricts the search to that vendor, while zero accepts the supported vendors and
// is replaced by the one found.
TEST_F(DeviceOpen, VendorFilterSelectsTheVendor) {
    BoardProfile cypress;
    cypress.vendorId = 0x04B4;
    plug(cypress);
    QuorvexCfg cfg = cameraConfig();
    cfg.vid = 0x52CB;
    void *handle = nullptr;
    EXPECT_EQ(Quorvex_autoopen(&handle, &cfg), USB_CAMERA_DEVICE_ERROR);
    // The failed open stored a handle too. It has to be closed before the next open overwrites the
    // variable.
    Quorvex_close(handle);
    cfg.vid = 0;
    ASSERT_EQ(Quorvex_autoopen(&handle, &cfg), USB_CAMERA_OK);
    EXPECT_EQ(cfg.vid, 0x04B4);
    Quorvex_close(handle);
}

// Each case breaks one field of an otherwise valid configuration, so the error can be traced to
// that field. Height 65536 and transfer level 129 lie one above the limits accepted in
// LargestAcceptedConfiguration.
TEST_F(DeviceOpen, OutOfRangeConfigurationLeavesTheDeviceOpenByIndex) {
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(QuorvexCfg &);
    };
    const Case cases[] = {
        {"width 0", [](QuorvexCfg &c) { c.width = 0; }},
        {"height 65536", [](QuorvexCfg &c) { c.height = 65536; }},
        {"pixelBytes 3", [](QuorvexCfg &c) { c.pixelBytes = 3; }},
        {"transferLevel 129", [](QuorvexCfg &c) { c.transferLevel = 129; }},
    };
    auto board = plug();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QuorvexCfg cfg = cameraConfig();
        c.spoil(cfg);
        void *handle = nullptr;
        EXPECT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_CONFIG_ERROR);
        unsigned char version[2] = {};
        // A successful read after the configuration error shows that the device is still open
        // behind the handle.
        EXPECT_EQ(Quorvex_getboardConfig(handle, 0x80, 0, 0, 2, version), USB_CAMERA_OK);
        EXPECT_EQ(version[0], 3);
        QuorvexCfg seen{};
        Quorvex_getSensorCfg(handle, &seen);
        EXPECT_EQ(seen.width, 0u);  // nothing was taken over
        // The same board serves the next case, so the device must be released here or the next
        // open would find it busy.
        EXPECT_EQ(Quorvex_close(handle), 0);
    }
}

// These are the outermost accepted values: width 0, height 65536, 3 bytes per pixel and transfer
// level 129 are refused by the previous test.
TEST_F(DeviceOpen, LargestAcceptedConfiguration) {
    plug();
    QuorvexCfg cfg = cameraConfig();
    cfg.width = 1;
    cfg.height = 65535;
    cfg.pixelBytes = 2;
    cfg.transferLevel = 128;
    void *handle = nullptr;
    EXPECT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_OK);
    Quorvex_close(handle);
}

TEST_F(DeviceOpen, OpenSynchronisesTheClockThreeTimesFirst) {
    auto board = plug();
    QuorvexCfg cfg = cameraConfig();
    TqUsbCameraLib driver;
    ASSERT_EQ(driver.open(&cfg), USB_CAMERA_OK);
    const auto log = board->controlLog();
    // This must be a fatal check, because the loop below reads log[0] to log[5].
    ASSERT_GE(log.size(), 6u);
    // The requests alternate, 0xB0 at entries 0, 2 and 4 and 0xB1 at 1, 3 and 5, which makes three
    // pairs before anything else is sent.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(log[i].request, i % 2 == 0 ? 0xB0 : 0xB1);
    // The bound is 2020-01-01 UTC in 100-ns ticks since 1601: 13222310400 s, less the 11644473600
    // s between 1601 and 1970, is 1577836800 s of Unix time. Present-day ticks counted from 1970
    // would be far below it, so a wrong epoch is caught.
    EXPECT_GT(board->boardTime(), 132223104000000000ULL);  // now in FILETIME ticks
    driver.close();
}

// Detection tries register 4 by writing to it. The preset 0x5A lets the test tell that trial write
// from the one that puts the old content back.
TEST_F(DeviceOpen, ControllerDetectionRestoresTheScratchRegister) {
    auto board = plug();
    board->setControllerRegister(4, 0x5A);
    QuorvexCfg cfg = cameraConfig();
    TqUsbCameraLib driver;
    ASSERT_EQ(driver.open(&cfg), USB_CAMERA_OK);
    const auto writes = scratchWrites(board->controlLog());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0], 0x5A);
    EXPECT_EQ(writes[1], 0x5A);
    EXPECT_EQ(board->controllerRegister(4), 0x5A);
    driver.close();
}

// Without a controller the trial write is still sent, but there is no old value to put back, and
// later steps must not query the missing chip.
TEST_F(DeviceOpen, AbsentControllerIsDetected) {
    BoardProfile bare;
    bare.controllerPresent = false;
    auto board = plug(bare);
    QuorvexCfg cfg = cameraConfig();
    TqUsbCameraLib driver;
    ASSERT_EQ(driver.open(&cfg), USB_CAMERA_OK);
    const auto log = board->controlLog();
    EXPECT_EQ(scratchWrites(log).size(), 1u);  // no write-back: nothing answered
    // No controller version was read after detection.
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const ControlRecord &r) { return r.request == 0xD6 && r.index == 0x0000; }),
              0);
    driver.close();
}

// The product id and the link speed together decide the result. Product 0x03F1 is reported as
// USB3_ON_USB2 on a High link but as USB3 on SuperPlus, while its board kind stays 3. The reported
// link speed has two values here: Full gives 2 like High, and SuperPlus gives 3 like Super.
TEST_F(DeviceOpen, BoardAndLinkTypes) {
    struct Case {
        uint16_t productId;
        LinkSpeed speed;
        uint8_t usbType, boardKind, linkSpeed;
    };
    const Case cases[] = {
        {0x03F1, LinkSpeed::High, USB_TYPE_USB3_ON_USB2, 3, 2},
        {0x03F2, LinkSpeed::Super, USB_TYPE_USB3, 3, 3},
        {0x03F1, LinkSpeed::SuperPlus, USB_TYPE_USB3, 3, 3},
        {0x52CB, LinkSpeed::High, USB_TYPE_USB2, 2, 2},
        {0x02F1, LinkSpeed::Full, USB_TYPE_USB2, 2, 2},
        {0x1000, LinkSpeed::High, USB_TYPE_OTHER, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.productId);
        BoardProfile profile;
        profile.productId = c.productId;
        profile.linkSpeed = c.speed;
        plug(profile);
        QuorvexCfg cfg = cameraConfig();
        void *handle = nullptr;
        ASSERT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_OK);
        // The open writes the detected type into the caller's configuration.
        EXPECT_EQ(cfg.usbType, c.usbType);
        unsigned char boardKind = 0, linkSpeed = 0;
        EXPECT_EQ(Quorvex_getUsbType(handle, &boardKind, &linkSpeed), USB_CAMERA_OK);
        EXPECT_EQ(boardKind, c.boardKind);
        EXPECT_EQ(linkSpeed, c.linkSpeed);
        Quorvex_close(handle);
        // The next board must be alone on the bus so that index 0 means it. The handle is closed
        // first, while its device still exists.
        unplugAll();
    }
}

// The structure read back mixes the caller's settings with values found by the open, such as vid
// and usbType.
TEST_F(DeviceOpen, GetSensorCfgReturnsTheOpenedConfiguration) {
    plug();
    QuorvexCfg cfg = cameraConfig();
    cfg.formatMode = 4;
    cfg.transferLevel = 3;
    void *handle = nullptr;
    ASSERT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_OK);
    EXPECT_EQ(cfg.vid, 0x52CB);
    QuorvexCfg seen{};
    // These two fields are not filled in. The opened configuration has cameraType 7, yet the 99
    // set here must survive the call.
    seen.cameraType = 99;
    seen.size = 77;
    EXPECT_EQ(Quorvex_getSensorCfg(handle, &seen), 0);
    EXPECT_EQ(seen.cameraType, 99u);
    EXPECT_EQ(seen.size, 77u);
    EXPECT_EQ(seen.width, 640u);
    EXPECT_EQ(seen.height, 480u);
    EXPECT_EQ(seen.pixelBytes, 1);
    EXPECT_EQ(seen.pixelBits, 8);
    EXPECT_EQ(seen.i2cAddr, 0x34u);
    EXPECT_EQ(seen.vid, 0x52CB);
    EXPECT_EQ(seen.usbType, USB_TYPE_USB2);
    EXPECT_EQ(seen.formatMode, 4u);
    EXPECT_EQ(seen.transferLevel, 3u);
    Quorvex_close(handle);
}

// A caller must close the handle even after a failed open, since one is stored whether or not a
// board was found.
TEST_F(DeviceOpen, OpenWithoutBoardStillStoresAHandle) {
    QuorvexCfg cfg = cameraConfig();
    void *handle = nullptr;
    EXPECT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_DEVICE_ERROR);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Quorvex_close(handle), 0);
    EXPECT_EQ(Quorvex_autoopen(&handle, &cfg), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(Quorvex_close(handle), 0);
}

// Closing null counts as success, whereas the calls that need a driver report a device error. The
// force-read function returns nothing, so it just has to come back.
TEST_F(DeviceOpen, NullHandleIsRefused) {
    unsigned int value = 0;
    QuorvexOutData *frame = nullptr;
    EXPECT_EQ(Quorvex_close(nullptr), 0);
    EXPECT_EQ(Quorvex_readSensorReg(nullptr, 1, &value), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(Quorvex_readImage(nullptr, &frame), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(Quorvex_captureImage(nullptr), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(Quorvex_shot(nullptr), USB_CAMERA_DEVICE_ERROR);
    Quorvex_enableForceRead(nullptr);
    QuorvexCfg cfg = cameraConfig();
    EXPECT_EQ(Quorvex_open(nullptr, &cfg, 0), USB_CAMERA_DEVICE_ERROR);
}

TEST_F(DeviceOpen, GetUsbTypeWithoutDeviceGivesZeros) {
    TqUsbCameraLib driver;
    // Starting from 9 proves that the zeros below are written by the failing call.
    unsigned char boardKind = 9, linkSpeed = 9;
    EXPECT_EQ(driver.getUsbType(&boardKind, &linkSpeed), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(boardKind, 0);
    EXPECT_EQ(linkSpeed, 0);
}

// On the driver object, close may be repeated freely. The exported Quorvex_close differs: a second
// call with the same handle gives a device error.
TEST_F(DeviceOpen, CloseWithoutOpenAndTwiceIsHarmless) {
    plug();
    TqUsbCameraLib driver;
    EXPECT_EQ(driver.close(), 0);
    QuorvexCfg cfg = cameraConfig();
    ASSERT_EQ(driver.open(&cfg), USB_CAMERA_OK);
    EXPECT_EQ(driver.close(), 0);
    EXPECT_EQ(driver.close(), 0);
    ASSERT_EQ(driver.open(&cfg), USB_CAMERA_OK);  // the object can be opened again
    EXPECT_EQ(driver.close(), 0);
}

// Without a device: no single-shot support, no stream, failed writes; scripts still run.
TEST_F(DeviceOpen, SingleFrameAndControlOperationsWithoutADevice) {
    TqUsbCameraLib driver;
    QuorvexOutData *frame = nullptr;
    EXPECT_EQ(driver.softTrigger(), USB_CAMERA_NOT_SUPPORTED_ERROR);
    EXPECT_EQ(driver.isFrameReady(), USB_CAMERA_NOT_SUPPORTED_ERROR);
    EXPECT_EQ(driver.getSingleFrame(frame, 100), USB_CAMERA_CAPTURE_ERROR);
    EXPECT_EQ(driver.setMode(1), USB_CAMERA_DEVICE_ERROR);
    // A count of zero makes the null pointer acceptable, since there is nothing to read from it.
    EXPECT_EQ(driver.registerCtrls(nullptr, 0), 0);
    // With no message handler set, the message goes to standard output. It ends in two newlines
    // because its own is followed by the one that printing adds.
    testing::internal::CaptureStdout();
    EXPECT_EQ(driver.setCtrl("x", 1, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x not a function\n\n");
}

}  // namespace

namespace {

// The handle's last failure text, through the exported function.
std::string lastFailure(void *handle) {
    // The preset text tells an empty message apart from a call that wrote nothing.
    char text[512] = "unset";
    EXPECT_EQ(Quorvex_getLastFailure(handle, text, sizeof text), USB_CAMERA_OK);
    return text;
}

TEST_F(DeviceOpen, ABoardInUseIsRefusedAsBusyUntilItIsClosed) {
    plug(boardWithSerial('A'));
    plug(boardWithSerial('B'));
    QuorvexCfg cfg = cameraConfig();
    void *first = nullptr;
    void *second = nullptr;
    ASSERT_EQ(Quorvex_open(&first, &cfg, 0), USB_CAMERA_OK);
    EXPECT_EQ(lastFailure(first), "");
    EXPECT_EQ(Quorvex_open(&second, &cfg, 0), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(lastFailure(second),
              "USB board /dev/bus/usb/001/002: busy: another program or camera object has it open");
    EXPECT_EQ(Quorvex_close(second), USB_CAMERA_OK);
    // Opening the first suitable board passes over the busy one.
    void *any = nullptr;
    ASSERT_EQ(Quorvex_autoopen(&any, &cfg), USB_CAMERA_OK);
    unsigned char serial[16] = {};
    ASSERT_EQ(Quorvex_readUserData(any, 1008, 16, serial), USB_CAMERA_OK);
    EXPECT_EQ(serial[0], 'B');
    EXPECT_EQ(Quorvex_close(any), USB_CAMERA_OK);
    EXPECT_EQ(Quorvex_close(first), USB_CAMERA_OK);
    ASSERT_EQ(Quorvex_open(&second, &cfg, 0), USB_CAMERA_OK);
    EXPECT_EQ(Quorvex_close(second), USB_CAMERA_OK);
}

TEST_F(DeviceOpen, FailedOpensSayWhy) {
    QuorvexCfg cfg = cameraConfig();
    struct Case {
        const char *name;
        // std::function is needed here because the lambdas capture the shared configuration by
        // reference.
        std::function<int(void **)> open;
        int result;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no board at all", [&](void **h) { return Quorvex_autoopen(h, &cfg); },
         USB_CAMERA_DEVICE_ERROR, "no camera board found (USB vendor 52cb or 04b4)"},
        {"no board at index 0", [&](void **h) { return Quorvex_open(h, &cfg, 0); },
         USB_CAMERA_DEVICE_ERROR, "no camera board found (USB vendor 52cb or 04b4)"},
    };
    for (const Case &c : cases) {
        void *handle = nullptr;
        EXPECT_EQ(c.open(&handle), c.result) << c.name;
        EXPECT_EQ(lastFailure(handle), c.text) << c.name;
        Quorvex_close(handle);
    }
    auto board = plug();
    void *handle = nullptr;
    // With one board present the text gives the number found, unlike the empty bus above, where
    // index 0 yields the general message.
    EXPECT_EQ(Quorvex_open(&handle, &cfg, 1), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(lastFailure(handle), "no camera board at index 1 (1 found, USB vendor 52cb or 04b4)");
    Quorvex_close(handle);
    // Unplugging the board object is not the same as an empty bus: the open still reaches the
    // board at index 0 and names its path in the failure.
    board->unplug();
    EXPECT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(lastFailure(handle), "USB board /dev/bus/usb/001/002: unplugged");
    Quorvex_close(handle);
}

}  // namespace
