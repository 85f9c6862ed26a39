// The functions control scripts call to reach the camera: readReg, writeReg and SendVR.
// They find their controller through the global "ctrl_state", which set_ctrl sets; before
// the first set_ctrl they do nothing and return 0.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "usbcam/controller.h"
#include "usbcam/driver_messages.h"
#include "usbcam/script_sandbox.h"

using Quorvex::MessageLevel;

namespace {

constexpr lua_Integer kPayloadSize = 16;

Controller *currentController(lua_State *state) {
    lua_getglobal(state, "ctrl_state");
    auto *ctrl = static_cast<Controller *>(lua_touserdata(state, -1));
    lua_pop(state, 1);
    return ctrl;
}

// The low 64 bits of an argument's number truncated toward zero (non-numbers, infinities
// and NaN give 0), without the undefined conversion of out-of-range doubles.
uint64_t integerBits(lua_State *state, int index) {
    const double truncated = std::trunc(lua_tonumberx(state, index, nullptr));
    if (!std::isfinite(truncated)) return 0;
    const double reduced = std::fmod(truncated, 18446744073709551616.0);
    return reduced < 0 ? 0 - static_cast<uint64_t>(-reduced) : static_cast<uint64_t>(reduced);
}

int refuse(lua_State *state, const char *message) {
    Quorvex::usbcam::sayDriverMessage(MessageLevel::Error, stderr, message);
    lua_pushnumber(state, -1);
    return 1;
}

int readReg(lua_State *state) {
    Controller *ctrl = currentController(state);
    const auto reg = static_cast<uint32_t>(integerBits(state, 1));
    uint32_t value = 0;
    int status = 0;
    if (ctrl != nullptr && ctrl->read_reg != nullptr) {
        status = ctrl->read_reg(reg, &value, ctrl->user_data);
    }
    lua_pushnumber(state, status);
    lua_pushnumber(state, value);
    return 2;
}

int writeReg(lua_State *state) {
    Controller *ctrl = currentController(state);
    const auto reg = static_cast<uint32_t>(integerBits(state, 1));
    const auto value = static_cast<uint32_t>(integerBits(state, 2));
    int status = 0;
    if (ctrl != nullptr && ctrl->write_reg != nullptr) {
        status = ctrl->write_reg(reg, value, ctrl->user_data);
    }
    lua_pushnumber(state, status);
    return 1;
}

// The payload is at most 16 bytes: a longer table or length is refused, not cut.
int sendVr(lua_State *state) {
    Controller *ctrl = currentController(state);
    if (lua_type(state, 5) != LUA_TTABLE) {
        return refuse(state, "SensorVR: The fifth parameter is not a table.");
    }
    const lua_Unsigned elements = lua_rawlen(state, 5);
    if (elements > kPayloadSize) {
        return refuse(state, "SendVR: The data table holds more than 16 bytes.");
    }
    const auto length = static_cast<uint32_t>(integerBits(state, 4));
    if (length > kPayloadSize) return refuse(state, "SendVR: The length is above 16.");
    uint8_t payload[kPayloadSize] = {};
    for (lua_Integer i = 1; i <= static_cast<lua_Integer>(elements); ++i) {
        lua_rawgeti(state, 5, i);
        payload[i - 1] = static_cast<uint8_t>(integerBits(state, -1));
        lua_pop(state, 1);
    }
    if (ctrl == nullptr || ctrl->send_vr == nullptr) {
        lua_pushnumber(state, 0);
        return 1;
    }
    const int status = ctrl->send_vr(
        static_cast<uint8_t>(integerBits(state, 1)), static_cast<uint16_t>(integerBits(state, 2)),
        static_cast<uint16_t>(integerBits(state, 3)), length, payload, ctrl->user_data);
    lua_pushnumber(state, static_cast<uint32_t>(status));
    return 1;
}

}  // namespace

void registerScriptFunctions(lua_State *state) {
    lua_pushcfunction(state, sendVr);
    lua_setglobal(state, "SendVR");
    lua_pushcfunction(state, writeReg);
    lua_setglobal(state, "writeReg");
    lua_pushcfunction(state, readReg);
    lua_setglobal(state, "readReg");
}
