// Every exported function with a closed handle, a handle that was never opened and null
// pointers: an error code, never a crash or a touch of freed memory.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "config_parser/config_parser.h"
#include "tests/usbcam/emulated_boards.h"
#include "usbcam/controller.h"
#include "usbcam/request_direction.h"

using Quorvex::usbcam::directionByte;
using Quorvex::usbcam::RequestDirection;

namespace {

// One exported function called on a handle with valid other arguments.
struct HandleCall {
    // The name identifies the failing entry in test output and lets the null-handle test pick out
    // close. std::function is used because many of the lambdas capture the arguments.
    std::string name;
    std::function<int(void *)> call;
};

// Valid arguments the calls point at.
struct Arguments {
    // Targets for the pointers passed by the calls. They are valid, so a refusal can be blamed on
    // the handle alone.
    QuorvexCfg cfg{};
    QuorvexOutData *frame = nullptr;
    unsigned int value = 0;
    unsigned char bytes[32] = {};
    unsigned char kind = 0;
    unsigned char speed = 0;
    Control control{};
};

// The lambdas keep a reference to the arguments, which must therefore outlive the returned list.
// Close is among the entries, so running the list on an open handle would close it part of the way
// through. The two force-read functions return nothing and are given the result -1.
std::vector<HandleCall> everyHandleFunction(Arguments &a) {
    return {
        {"beginCaptureImage", [](void *h) { return Quorvex_beginCaptureImage(h); }},
        {"captureImage", [](void *h) { return Quorvex_captureImage(h); }},
        {"endCaptureImage", [](void *h) { return Quorvex_endCaptureImage(h); }},
        {"readImage", [&](void *h) { return Quorvex_readImage(h, &a.frame); }},
        {"del", [](void *h) { return Quorvex_del(h); }},
        {"flush", [](void *h) { return Quorvex_flush(h); }},
        {"availableImage", [](void *h) { return Quorvex_availableImage(h); }},
        {"writeSensorReg", [](void *h) { return Quorvex_writeSensorReg(h, 1, 2); }},
        {"readSensorReg", [&](void *h) { return Quorvex_readSensorReg(h, 1, &a.value); }},
        {"getSensorCfg", [&](void *h) { return Quorvex_getSensorCfg(h, &a.cfg); }},
        {"writeReg_8_8", [](void *h) { return Quorvex_writeReg_8_8(h, 0x46, 1, 2); }},
        {"writeReg_8_16", [](void *h) { return Quorvex_writeReg_8_16(h, 0x46, 1, 2); }},
        {"writeReg_16_8", [](void *h) { return Quorvex_writeReg_16_8(h, 0x46, 1, 2); }},
        {"writeReg_16_16", [](void *h) { return Quorvex_writeReg_16_16(h, 0x46, 1, 2); }},
        {"writeReg_16_32", [](void *h) { return Quorvex_writeReg_16_32(h, 0x46, 1, 2); }},
        {"readReg_8_8", [&](void *h) { return Quorvex_readReg_8_8(h, 0x46, 1, &a.value); }},
        {"readReg_8_16", [&](void *h) { return Quorvex_readReg_8_16(h, 0x46, 1, &a.value); }},
        {"readReg_16_8", [&](void *h) { return Quorvex_readReg_16_8(h, 0x46, 1, &a.value); }},
        {"readReg_16_16", [&](void *h) { return Quorvex_readReg_16_16(h, 0x46, 1, &a.value); }},
        {"readReg_16_32", [&](void *h) { return Quorvex_readReg_16_32(h, 0x46, 1, &a.value); }},
        {"setboardConfig",
         [&](void *h) { return Quorvex_setboardConfig(h, 0xF8, 0x1C00, 0x0400, 4, a.bytes); }},
        {"getboardConfig",
         [&](void *h) { return Quorvex_getboardConfig(h, 0xF7, 0x1C00, 0x0400, 4, a.bytes); }},
        {"readUserData", [&](void *h) { return Quorvex_readUserData(h, 0, 4, a.bytes); }},
        {"writeUserData", [&](void *h) { return Quorvex_writeUserData(h, 0, 4, a.bytes); }},
        {"getSingleFrame", [&](void *h) { return Quorvex_getSingleFrame(h, &a.frame, 10); }},
        {"softTrigger", [](void *h) { return Quorvex_softTrigger(h); }},
        {"setMode", [](void *h) { return Quorvex_setMode(h, 1); }},
        {"isFrameReady", [](void *h) { return Quorvex_isFrameReady(h); }},
        {"getUsbType", [&](void *h) { return Quorvex_getUsbType(h, &a.kind, &a.speed); }},
        {"registerCtrls", [&](void *h) { return Quorvex_registerCtrls(h, &a.control, 1); }},
        {"setCtrl", [](void *h) { return Quorvex_setCtrl(h, "x", 1); }},
        {"shot", [](void *h) { return Quorvex_shot(h); }},
        {"VRCMD",
         [&](void *h) {
             return Quorvex_VRCMD(h, 0xF7, directionByte(RequestDirection::DeviceToHost), 0x1C00,
                                  0x0400, 4, a.bytes, &a.value);
         }},
        {"close", [](void *h) { return Quorvex_close(h); }},
        {"enableForceRead", [](void *h) { return Quorvex_enableForceRead(h), -1; }},
        {"disableForceRead", [](void *h) { return Quorvex_disableForceRead(h), -1; }},
    };
}

class ExportedHandles : public EmulatedBoards {
  protected:
    // Plugs a board and opens it; the caller has to close the handle. The check is EXPECT and not
    // ASSERT because a fatal assertion cannot be used in a function that returns a value.
    void *openHandle() {
        plug();
        QuorvexCfg cfg = cameraConfig();
        void *handle = nullptr;
        EXPECT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_OK);
        return handle;
    }
    // A fixture member, so it lives as long as the test body whose call lists refer to it.
    Arguments arguments;
};

// Void functions give -1 here: they must merely return.
void expectRefused(const HandleCall &c, void *handle, const char *kind) {
    // A result of -1 is accepted as it stands, which covers the void functions; other results must
    // be exactly the device error.
    const int r = c.call(handle);
    if (r != -1) {
        EXPECT_EQ(r, USB_CAMERA_DEVICE_ERROR) << c.name << " with " << kind;
    }
}

// The list contains close itself, so a repeated close is checked here together with the other
// functions.
TEST_F(ExportedHandles, ClosedHandleIsRefused) {
    void *handle = openHandle();
    ASSERT_EQ(Quorvex_close(handle), USB_CAMERA_OK);
    for (const HandleCall &c : everyHandleFunction(arguments)) {
        expectRefused(c, handle, "a closed handle");
    }
}

TEST_F(ExportedHandles, HandleThatWasNeverOpenedIsRefused) {
    // This is the address of a live object of another type, so a null check cannot reject it; the
    // handle has to be recognised as not being a driver.
    QuorvexOutData notADriver{};
    for (const HandleCall &c : everyHandleFunction(arguments)) {
        expectRefused(c, &notADriver, "a foreign pointer");
    }
}

TEST_F(ExportedHandles, NullHandleIsRefusedAndClosingNothingSucceeds) {
    for (const HandleCall &c : everyHandleFunction(arguments)) {
        // Close is the exception: closing nothing is a success, while the other functions need a
        // driver.
        if (c.name == "close") {
            EXPECT_EQ(c.call(nullptr), USB_CAMERA_OK);
        } else {
            expectRefused(c, nullptr, "a null handle");
        }
    }
}

TEST_F(ExportedHandles, NullPointersAreRefusedOnAnOpenHandle) {
    void *handle = openHandle();
    // These lambdas capture nothing, as the pointer under test is null. Lengths and counts are
    // non-zero, so the missing buffer really would be needed.
    const std::vector<HandleCall> cases = {
        {"readImage", [](void *h) { return Quorvex_readImage(h, nullptr); }},
        {"readSensorReg", [](void *h) { return Quorvex_readSensorReg(h, 1, nullptr); }},
        {"getSensorCfg", [](void *h) { return Quorvex_getSensorCfg(h, nullptr); }},
        {"readReg_8_8", [](void *h) { return Quorvex_readReg_8_8(h, 0x46, 1, nullptr); }},
        {"readReg_8_16", [](void *h) { return Quorvex_readReg_8_16(h, 0x46, 1, nullptr); }},
        {"readReg_16_8", [](void *h) { return Quorvex_readReg_16_8(h, 0x46, 1, nullptr); }},
        {"readReg_16_16", [](void *h) { return Quorvex_readReg_16_16(h, 0x46, 1, nullptr); }},
        {"readReg_16_32", [](void *h) { return Quorvex_readReg_16_32(h, 0x46, 1, nullptr); }},
        {"setboardConfig",
         [](void *h) { return Quorvex_setboardConfig(h, 0xF8, 0x1C00, 0x0400, 4, nullptr); }},
        {"getboardConfig",
         [](void *h) { return Quorvex_getboardConfig(h, 0xF7, 0x1C00, 0x0400, 4, nullptr); }},
        {"readUserData", [](void *h) { return Quorvex_readUserData(h, 0, 4, nullptr); }},
        {"writeUserData", [](void *h) { return Quorvex_writeUserData(h, 0, 4, nullptr); }},
        {"getSingleFrame", [](void *h) { return Quorvex_getSingleFrame(h, nullptr, 10); }},
        {"registerCtrls", [](void *h) { return Quorvex_registerCtrls(h, nullptr, 1); }},
        {"setCtrl", [](void *h) { return Quorvex_setCtrl(h, nullptr, 1); }},
        {"VRCMD",
         [](void *h) {
             // Both the data buffer and the place for the transferred count are null here, with a
             // length of 4.
             return Quorvex_VRCMD(h, 0xF7, directionByte(RequestDirection::DeviceToHost), 0x1C00,
                                  0x0400, 4, nullptr, nullptr);
         }},
    };
    for (const HandleCall &c : cases) expectRefused(c, handle, "a null pointer");
    // Nothing to transfer needs no buffer; the driver keeps working after the refusals.
    EXPECT_EQ(Quorvex_registerCtrls(handle, nullptr, 0), 0);
    // With length 0 the same null buffer is accepted, and the successful request shows the device
    // still answers.
    EXPECT_EQ(Quorvex_getboardConfig(handle, 0x80, 0, 0, 0, nullptr), USB_CAMERA_OK);
    unsigned char kind = 0;
    // The second output is optional: a null there does not stop the board kind from being
    // delivered. The default board is a USB 2 one, hence kind 2.
    EXPECT_EQ(Quorvex_getUsbType(handle, &kind, nullptr), USB_CAMERA_OK);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(Quorvex_close(handle), USB_CAMERA_OK);
}

// Two null cases differ in what the caller must do afterwards. With no place for the handle there
// is nothing to close; with a null configuration a handle is stored and must be closed.
TEST_F(ExportedHandles, OpenAndScanWithNullPointers) {
    plug();
    QuorvexCfg cfg = cameraConfig();
    EXPECT_EQ(Quorvex_open(nullptr, &cfg, 0), USB_CAMERA_DEVICE_ERROR);
    EXPECT_EQ(Quorvex_autoopen(nullptr, &cfg), USB_CAMERA_DEVICE_ERROR);
    for (bool automatic : {false, true}) {
        void *handle = nullptr;
        const int r =
            automatic ? Quorvex_autoopen(&handle, nullptr) : Quorvex_open(&handle, nullptr, 0);
        EXPECT_EQ(r, USB_CAMERA_DEVICE_ERROR) << automatic;
        EXPECT_EQ(Quorvex_close(handle), USB_CAMERA_OK) << "the handle is the caller's to close";
    }
    // The two scans treat a missing list differently: the newer one still returns the count, the
    // older one reports an error.
    EXPECT_EQ(Quorvex_scan(nullptr), 1);
    EXPECT_EQ(Quorvex_scan_old(nullptr, 0x52CB), USB_CAMERA_DEVICE_ERROR);
}

// The first close ends the handle's validity, so the second is answered like any unknown handle.
TEST_F(ExportedHandles, SecondCloseIsRefused) {
    void *handle = openHandle();
    EXPECT_EQ(Quorvex_close(handle), USB_CAMERA_OK);
    EXPECT_EQ(Quorvex_close(handle), USB_CAMERA_DEVICE_ERROR);
}

// Round i tests the i handles closed before it, so the four rounds make 0 + 1 + 2 + 3 = 6 passes
// over the call list while a new driver is open.
TEST_F(ExportedHandles, AClosedHandleStaysRefusedWhenNewDriversTakeItsPlace) {
    plug();
    std::vector<void *> closed;
    for (int i = 0; i < 4; ++i) {
        QuorvexCfg cfg = cameraConfig();
        void *handle = nullptr;
        ASSERT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_OK);
        for (void *old : closed) {
            // A handle value must not come back for a new driver. If it did, a caller holding the
            // old value would silently work on, or close, somebody else's board.
            EXPECT_NE(old, handle);
            for (const HandleCall &c : everyHandleFunction(arguments)) {
                expectRefused(c, old, "a handle closed before a new open");
            }
        }
        unsigned char kind = 0;
        // The calls on old handles included close, so this shows that none of them reached the new
        // driver.
        EXPECT_EQ(Quorvex_getUsbType(handle, &kind, nullptr), USB_CAMERA_OK);
        ASSERT_EQ(Quorvex_close(handle), USB_CAMERA_OK);
        closed.push_back(handle);
    }
}

// Several rounds give the two threads different timings in which to meet inside the close.
TEST_F(ExportedHandles, OfTwoThreadsClosingOneHandleOnlyOneCloses) {
    plug();
    for (int round = 0; round < 10; ++round) {
        QuorvexCfg cfg = cameraConfig();
        void *handle = nullptr;
        ASSERT_EQ(Quorvex_open(&handle, &cfg, 0), USB_CAMERA_OK);
        // Both threads count themselves in and spin until the count is 2, so that their closes
        // start as nearly together as possible. The counter is atomic because both change it and
        // read it.
        std::atomic<int> ready{0};
        int results[2] = {};
        auto closeOnce = [&](int i) {
            ++ready;
            while (ready < 2) {
            }
            // Each thread writes its own element, so the results need no lock.
            results[i] = Quorvex_close(handle);
        };
        std::thread other(closeOnce, 1);
        closeOnce(0);
        // The join must come before the results are read and before the locals captured by
        // reference go out of scope.
        other.join();
        // One success and one device error are required, in either order, since which thread wins
        // is open.
        EXPECT_EQ(std::count(std::begin(results), std::end(results), USB_CAMERA_OK), 1);
        EXPECT_EQ(std::count(std::begin(results), std::end(results), USB_CAMERA_DEVICE_ERROR), 1);
    }
}

TEST(ExportedController, NullPointersAreRefused) {
    EXPECT_NE(init_controller(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    Control control{};
    EXPECT_EQ(register_ctrls(nullptr, &control, 1), -1);
    EXPECT_EQ(set_ctrl(nullptr, "x", 1, nullptr), -1);
    Controller *ctrl = nullptr;
    ASSERT_EQ(init_controller(&ctrl, nullptr, nullptr, nullptr, nullptr), 0);
    // A null array is refused when the count says there is something in it and accepted when the
    // count is 0.
    EXPECT_EQ(register_ctrls(ctrl, nullptr, 1), -1);
    EXPECT_EQ(register_ctrls(ctrl, nullptr, 0), 0);
    EXPECT_EQ(set_ctrl(ctrl, nullptr, 1, nullptr), -1);
    // Without callbacks the script functions do nothing and messages are dropped.
    char code[] =
        "function f(v) assert(writeReg(1, v) + readReg(1) + SendVR(1, 2, 3, 0, {}) == 0) end";
    // The script asserts that the three calls add up to 0, so each must return a number; a nil
    // would raise an error in the addition. With v = 1 the sum is 0 + 0 + 0, the assertion holds
    // and set_ctrl returns 0.
    control.code = code;
    std::snprintf(control.func_name, sizeof control.func_name, "f");
    EXPECT_EQ(register_ctrls(ctrl, &control, 1), 0);
    EXPECT_EQ(set_ctrl(ctrl, "f", 1, nullptr), 0);
    // Calling a name that was not registered fails but leaves the controller fit to be released
    // normally.
    EXPECT_EQ(set_ctrl(ctrl, "missing", 1, nullptr), -1);
    deinit_controller(ctrl);
    deinit_controller(nullptr);
}

}  // namespace
