// The sandbox the controller's Lua states run in, and the script functions they offer.
#pragma once

#include <lua.hpp>

// A Lua state limited to the libraries control code needs, with a memory cap on its
// allocator and a budget per protected call; null when none can be created.
lua_State *newSandboxedState();

// A state whose allocator enforces the memory cap and keeps the budget of its calls; null
// when none can be created.
lua_State *newBudgetedState();

// lua_pcall with a fresh budget of instructions and processor time: code that runs too long
// fails with an error message naming the caller (a control) on the stack top instead of
// hanging.
int callWithinBudget(lua_State *state, const char *caller, int arguments, int results);

// Defines the globals readReg, writeReg and SendVR.
void registerScriptFunctions(lua_State *state);
