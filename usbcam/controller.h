/* The script controller: runs the Lua code of a configuration file's controls in a
 * sandboxed Lua 5.4 state and reaches the camera through callbacks of its owner. */
#ifndef QUORVEX_CONTROLLER_H
#define QUORVEX_CONTROLLER_H

#include <stdint.h>

#include "config_parser/config_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUORVEX_CONTROLLER_API __attribute__((visibility("default")))

typedef struct lua_State lua_State;

typedef int (*ControllerWriteReg)(uint32_t reg, uint32_t value, void *user);
typedef int (*ControllerReadReg)(uint32_t reg, uint32_t *value, void *user);
typedef int (*ControllerSendVr)(uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                                uint8_t *data, void *user);
typedef void (*ControllerPrintMsg)(const char *text);

/* One per driver object. The control array is borrowed from register_ctrls' caller. */
typedef struct Controller {
    lua_State *state; /* null when no state could be created: every call then fails */
    Control *ctrls;
    uint32_t ctrl_count;
    ControllerWriteReg write_reg;
    ControllerReadReg read_reg;
    ControllerSendVr send_vr;
    ControllerPrintMsg print_msg; /* may be null: messages are dropped */
    void *user_data;              /* user pointer of the last set_ctrl */
} Controller;

/* Creates a controller in *out. Returns 0, or -1 when no Lua state could be created (the
 * controller then exists without a state) or when out is null. */
QUORVEX_CONTROLLER_API int init_controller(Controller **out, ControllerReadReg read_reg,
                                           ControllerWriteReg write_reg, ControllerSendVr send_vr,
                                           ControllerPrintMsg print_msg);

/* Runs each control's code once. Returns 0, or minus the number of controls that failed. */
QUORVEX_CONTROLLER_API int register_ctrls(Controller *ctrl, Control *ctrls, unsigned int count);

/* Clamps value to the named control's range and calls the Lua function of that name.
 * Returns 0, or -1 after reporting the failure through print_msg. */
QUORVEX_CONTROLLER_API int set_ctrl(Controller *ctrl, const char *name, long long value,
                                    void *user);

/* Closes the Lua state and frees the controller; a null controller is ignored. */
QUORVEX_CONTROLLER_API void deinit_controller(Controller *ctrl);

/* A new sandboxed Lua state with the script functions readReg, writeReg and SendVR, or null.
 * lua_close releases it and everything it holds. */
QUORVEX_CONTROLLER_API lua_State *init_lua(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEX_CONTROLLER_H */
