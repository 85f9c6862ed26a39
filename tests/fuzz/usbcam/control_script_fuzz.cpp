// libFuzzer target for control scripts: the input is the Lua code of one control, registered
// in a fresh sandboxed controller and then set twice, once within its range and once beyond
// it. The callbacks stand in for a board; SendVR's payload is read to its stated length, so
// that a read past the 16-byte buffer shows under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "usbcam/controller.h"

namespace {

uint32_t registers[256];

int writeRegister(uint32_t reg, uint32_t value, void *) {
    registers[reg & 0xFF] = value;
    return 0;
}

int readRegister(uint32_t reg, uint32_t *value, void *) {
    *value = registers[reg & 0xFF];
    return reg & 1 ? 0xFF03 : 0;
}

int sendVendorRequest(uint8_t request, uint16_t, uint16_t, uint32_t length, uint8_t *data, void *) {
    uint32_t sum = request;
    for (uint32_t i = 0; i < length; ++i) sum += data[i];
    return static_cast<int>(sum & 0xFF);
}

void dropMessage(const char *text) { registers[0] += static_cast<uint32_t>(std::strlen(text)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string code(reinterpret_cast<const char *>(data), size);
    code.resize(std::strlen(code.c_str()));
    Controller *ctrl = nullptr;
    if (init_controller(&ctrl, readRegister, writeRegister, sendVendorRequest, dropMessage) != 0) {
        deinit_controller(ctrl);
        return 0;
    }
    Control control{};
    control.min_value = -100;
    control.max_value = 100;
    std::strcpy(control.func_name, "f");
    control.code = code.data();
    register_ctrls(ctrl, &control, 1);
    set_ctrl(ctrl, "f", 42, ctrl);
    set_ctrl(ctrl, "f", -1000000, ctrl);
    deinit_controller(ctrl);
    return 0;
}
