// Mapping a parsed configuration file onto the driver's settings.
#include "camera/usb/usb_settings.h"

namespace Quorvex {
namespace {

constexpr uint32_t kLastFormatMode = 6;

uint8_t bytesPerPixel(uint8_t bitWidth) {
    // A width of 0 also counts as one byte; 12-bit samples take two.
    if (bitWidth <= 8) return 1;
    return bitWidth <= 16 ? 2 : 0;
}

}  // namespace

QuorvexCfg usbSettingsOf(const CameraConfig &config) {
    QuorvexCfg cfg{};
    cfg.i2cMode = config.i2c_mode <= I2C_MODE_16_32 ? config.i2c_mode : 0;
    // The mode lies above the low eight bits, which are dropped: 0x0400 gives mode 4, while 0x0700
    // gives 7 and becomes 0.
    const uint32_t format = config.format >> 8;
    cfg.formatMode = format <= kLastFormatMode ? format : 0;
    cfg.width = config.width;
    cfg.height = config.height;
    cfg.transferLevel = config.trans_lvl;
    cfg.i2cAddr = config.i2c_addr;
    cfg.pixelBits = config.bit_width;
    // Derived from the bit width; openFromFile multiplies it into its frame size check.
    cfg.pixelBytes = bytesPerPixel(config.bit_width);
    return cfg;
}

}  // namespace Quorvex
