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

// For library functions that loop in C, where no instruction is counted: raises an error
// naming the function when the steps exceed what is left of the running call's budget.
// chargeSteps also takes them from the budget.
void requireSteps(lua_State *state, double steps, const char *function);
void chargeSteps(lua_State *state, double steps, const char *function);

// A step is about one instruction (some 6 ns): a value converted, or a table element moved,
// read or compared, takes several; sixteen bytes copied or collected take one.
constexpr double kStepsPerValue = 8;
constexpr double kBytesPerStep = 16;

// Replaces library[name] by a C closure of bounded whose upvalues are the library's own
// function and the name scripts call it by ("string.rep"). runLibraryFunction runs the
// library's function in the closure's call frame, so that its errors name it as before.
void boundLibraryFunction(lua_State *state, const char *library, const char *name,
                          lua_CFunction bounded);
int runLibraryFunction(lua_State *state);

// The string, utf8, conversion and table functions whose work grows with their arguments.
void boundStringFunctions(lua_State *state);
void boundTableFunctions(lua_State *state);

// Matcher steps that Lua's backtracking pattern matcher may take at most to search a
// subject of subjectBytes for the pattern; anchors tells whether a leading '^' anchors.
double patternSteps(const char *pattern, size_t patternBytes, size_t subjectBytes, bool anchors);

// Defines the globals readReg, writeReg and SendVR.
void registerScriptFunctions(lua_State *state);
