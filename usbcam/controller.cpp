// The script controller's plain-function interface: creation, registration of a
// configuration file's controls, setting a control by name, and destruction.
#include "usbcam/controller.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "usbcam/script_sandbox.h"

namespace {

constexpr size_t kMessageSize = 256;

void report(const Controller *ctrl, const char *text) {
    if (ctrl->print_msg != nullptr) ctrl->print_msg(text);
}

// Reports the error message a failed load or call left on the stack top, and pops it.
// Other error values are named by type only: converting them could itself fail.
void reportError(const Controller *ctrl) {
    if (lua_type(ctrl->state, -1) == LUA_TSTRING) {
        report(ctrl, lua_tolstring(ctrl->state, -1, nullptr));
    } else {
        char message[kMessageSize];
        std::snprintf(message, sizeof message, "(error object is a %s value)",
                      luaL_typename(ctrl->state, -1));
        report(ctrl, message);
    }
    lua_pop(ctrl->state, 1);
}

// Loads and runs one control's code; false after reporting why it failed.
bool runControlCode(const Controller *ctrl, const Control &control) {
    if (control.code == nullptr) {
        char message[kMessageSize];
        std::snprintf(message, sizeof message, "%s has no code", control.func_name);
        report(ctrl, message);
        return false;
    }
    // Text only, named by its code as luaL_loadstring would name it.
    if (luaL_loadbufferx(ctrl->state, control.code, std::strlen(control.code), control.code, "t") !=
            LUA_OK ||
        callWithinBudget(ctrl->state, control.func_name, 0, LUA_MULTRET) != LUA_OK) {
        reportError(ctrl);
        return false;
    }
    lua_settop(ctrl->state, 0);
    return true;
}

struct ControlCall {
    Controller *ctrl;
    const char *name;
    long long value;
};

// Runs protected, since setting globals and interning the name can run out of memory:
// publishes the controller, then calls the global function of that name with the value.
// Returns false to Lua when that global is not a function.
int callControl(lua_State *state) {
    const auto *call = static_cast<const ControlCall *>(lua_touserdata(state, 1));
    lua_pushlightuserdata(state, call->ctrl);
    lua_setglobal(state, "ctrl_state");
    if (lua_getglobal(state, call->name) != LUA_TFUNCTION) {
        lua_pushboolean(state, 0);
        return 1;
    }
    lua_pushnumber(state, static_cast<lua_Number>(call->value));
    lua_call(state, 1, 0);
    lua_pushboolean(state, 1);
    return 1;
}

long long clamp(long long value, const Control &control) {
    if (value < control.min_value) value = control.min_value;
    if (value > control.max_value) value = control.max_value;
    return value;
}

}  // namespace

int init_controller(Controller **out, ControllerReadReg read_reg, ControllerWriteReg write_reg,
                    ControllerSendVr send_vr, ControllerPrintMsg print_msg) {
    if (out == nullptr) return -1;
    auto *ctrl = new (std::nothrow) Controller{};
    *out = ctrl;
    if (ctrl == nullptr) return -1;
    ctrl->read_reg = read_reg;
    ctrl->write_reg = write_reg;
    ctrl->send_vr = send_vr;
    ctrl->print_msg = print_msg;
    ctrl->state = init_lua();
    return ctrl->state != nullptr ? 0 : -1;
}

int register_ctrls(Controller *ctrl, Control *ctrls, unsigned int count) {
    if (ctrl == nullptr) return -1;
    ctrl->ctrls = ctrls;
    ctrl->ctrl_count = ctrls != nullptr ? count : 0;
    if (ctrl->ctrl_count == 0) return ctrls == nullptr && count != 0 ? -1 : 0;
    if (ctrl->state == nullptr) {
        report(ctrl, "no script state: controls not registered");
        return count > 0x7FFFFFFFu ? -0x7FFFFFFF : -static_cast<int>(count);
    }
    int failed = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (!runControlCode(ctrl, ctrls[i]) && failed < 0x7FFFFFFF) ++failed;
    }
    return -failed;
}

int set_ctrl(Controller *ctrl, const char *name, long long value, void *user) {
    if (ctrl == nullptr || name == nullptr) return -1;
    if (ctrl->state == nullptr) {
        report(ctrl, "no script state: control not set");
        return -1;
    }
    ctrl->user_data = user;
    for (uint32_t i = 0; i < ctrl->ctrl_count; ++i) {
        if (std::strcmp(ctrl->ctrls[i].func_name, name) == 0) {
            value = clamp(value, ctrl->ctrls[i]);
            break;
        }
    }
    ControlCall call{ctrl, name, value};
    lua_pushcfunction(ctrl->state, callControl);
    lua_pushlightuserdata(ctrl->state, &call);
    if (callWithinBudget(ctrl->state, name, 1, 1) != LUA_OK) {
        reportError(ctrl);
        return -1;
    }
    const bool called = lua_toboolean(ctrl->state, -1) != 0;
    lua_pop(ctrl->state, 1);
    if (!called) {
        char message[kMessageSize];
        std::snprintf(message, sizeof message, "%s not a function\n", name);
        report(ctrl, message);
        return -1;
    }
    return 0;
}

void deinit_controller(Controller *ctrl) {
    if (ctrl == nullptr) return;
    if (ctrl->state != nullptr) lua_close(ctrl->state);
    delete ctrl;
}
