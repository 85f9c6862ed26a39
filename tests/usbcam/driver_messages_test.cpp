// The driver library's messages: a program's handler receives each one whole, with its level
// and category, and nothing is printed; without a handler each is printed where it always was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "usbcam/controller.h"
#include "tests/support/kept_messages.h"
#include "usbcam/usb_camera_lib.h"

namespace {

// A control script whose request the library refuses.
void refusedScriptRequest() {
    // The fifth argument of SendVR is the number 15 where a table is expected, and this is what
    // triggers the refusal. The array is writable because Control takes a non-const pointer.
    char code[] = "function vr(v) SendVR(0xD7, 0x4600, 0x0400, 1, 15) end";
    Control control{};
    std::snprintf(control.func_name, sizeof control.func_name, "vr");
    control.code = code;
    Controller *controller = nullptr;
    ASSERT_EQ(init_controller(&controller, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(register_ctrls(controller, &control, 1), 0);
    // The result is ignored on purpose; the message is what the test looks at.
    set_ctrl(controller, "vr", 0, nullptr);
    deinit_controller(controller);
}

// One action and the message it must cause; the flag names the stream used when no handler is set.
struct Case {
    const char *what;
    std::function<void()> act;
    KeptMessage message;
    bool onStandardError;
};

TEST(DriverMessages, GoToTheHandlerOrWhereTheyWerePrinted) {
    const std::vector<Case> cases = {
        {"usb version", [] { printUSBVersion(0x0210); },
         {QUORVEX_MESSAGE_INFO, "driver", "usb version:2.1"}, false},
        {"refused script request", refusedScriptRequest,
         {QUORVEX_MESSAGE_ERROR, "driver", "SensorVR: The fifth parameter is not a table."},
         true},
    };
    // Each action runs twice, first with the handler and both streams silent, then without it.
    for (const Case &c : cases) {
        std::vector<KeptMessage> messages;
        Quorvex_setMessageHandler(keepMessage, &messages);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c.act();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_EQ(messages, std::vector<KeptMessage>{c.message}) << c.what;

        // The handler must be removed before the second run, and also because it points at a
        // vector that dies with this iteration.
        Quorvex_setMessageHandler(nullptr, nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c.act();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // Printing adds one newline to the text a handler would receive, and the other stream must
        // stay empty.
        EXPECT_EQ(c.onStandardError ? err : out, c.message.text + "\n") << c.what;
        EXPECT_EQ(c.onStandardError ? out : err, "") << c.what;
    }
}

}  // namespace
