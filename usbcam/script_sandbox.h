// The sandbox the controller's Lua states run in, and the script functions they offer.
#pragma once

#include <lua.hpp>

// A Lua state limited to the libraries control code needs, with a memory cap on its
// allocator and an instruction budget per protected call; null when none can be created.
lua_State *newSandboxedState();

// lua_pcall with a fresh instruction budget: code that runs too long fails with an error
// message on the stack top instead of hanging.
int callWithinBudget(lua_State *state, int arguments, int results);

// Defines the globals readReg, writeReg and SendVR.
void registerScriptFunctions(lua_State *state);
