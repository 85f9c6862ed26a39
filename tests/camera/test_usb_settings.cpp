// What a configuration file's camera section asks of the driver, as every program that opens
// a board from a file (the USB sensor, quorvex-control) hands it over.
#include <gtest/gtest.h>

#include "camera/usb/usb_settings.h"

namespace {

// Builds one plausible camera section in memory and checks what usbSettingsOf turns it into. The
// first test converts the section as it stands and compares the driver settings field by field.
// The second changes one field per table row and reads back one setting, so a failure points at a
// single conversion. Each row starts from a fresh section, so no change carries over into the
// next.
CameraConfig exampleConfig() {
    CameraConfig config{};
    config.width = 240;
    config.height = 180;
    config.bit_width = 12;
    config.format = 0x0400;
    config.i2c_mode = I2C_MODE_16_8;
    config.i2c_addr = 0x34;
    config.trans_lvl = 64;
    return config;
}

TEST(UsbSettings, TheExampleCameraSection) {
    const QuorvexCfg cfg = Quorvex::usbSettingsOf(exampleConfig());
    EXPECT_EQ(cfg.width, 240u);
    EXPECT_EQ(cfg.height, 180u);
    EXPECT_EQ(cfg.pixelBits, 12);
    // Twelve bits do not fit in one byte, so each sample takes two.
    EXPECT_EQ(cfg.pixelBytes, 2);
    // The mode sits in the high byte of format: 0x0400 gives 4, just as 0x0600 gives 6 in the
    // table below.
    EXPECT_EQ(cfg.formatMode, 4u);
    EXPECT_EQ(cfg.i2cMode, I2C_MODE_16_8);
    EXPECT_EQ(cfg.i2cAddr, 0x34);
    EXPECT_EQ(cfg.transferLevel, 64u);
}

// Values the driver has no meaning for become 0 rather than something else it would act on.
TEST(UsbSettings, ValuesBeyondTheDriversTablesBecomeZero) {
    const struct {
        const char *what;
        void (*change)(CameraConfig &);
        // The lambdas capture nothing, so they convert to plain function pointers. Returning
        // uint32_t lets settings of different types share one expected column.
        uint32_t (*field)(const QuorvexCfg &);
        uint32_t expected;
    } cases[] = {
        {"8-bit samples", [](CameraConfig &c) { c.bit_width = 8; },
         [](const QuorvexCfg &c) -> uint32_t { return c.pixelBytes; }, 1},
        {"16-bit samples", [](CameraConfig &c) { c.bit_width = 16; },
         [](const QuorvexCfg &c) -> uint32_t { return c.pixelBytes; }, 2},
        {"17-bit samples", [](CameraConfig &c) { c.bit_width = 17; },
         [](const QuorvexCfg &c) -> uint32_t { return c.pixelBytes; }, 0},
        {"format mode 6", [](CameraConfig &c) { c.format = 0x0600; },
         [](const QuorvexCfg &c) -> uint32_t { return c.formatMode; }, 6},
        {"format mode 7", [](CameraConfig &c) { c.format = 0x0700; },
         [](const QuorvexCfg &c) -> uint32_t { return c.formatMode; }, 0},
        {"I2C mode 16/32", [](CameraConfig &c) { c.i2c_mode = I2C_MODE_16_32; },
         [](const QuorvexCfg &c) -> uint32_t { return c.i2cMode; }, I2C_MODE_16_32},
        {"I2C mode beyond 16/32", [](CameraConfig &c) { c.i2c_mode = I2C_MODE_16_32 + 1; },
         [](const QuorvexCfg &c) -> uint32_t { return c.i2cMode; }, 0},
    };
    for (const auto &c : cases) {
        CameraConfig config = exampleConfig();
        c.change(config);
        EXPECT_EQ(c.field(Quorvex::usbSettingsOf(config)), c.expected) << c.what;
    }
}

}  // namespace
