// The sandboxed Lua state of the script controller. Control code comes from configuration
// files that users share, so it gets no file, process or module access, and each run is
// bounded in memory and instructions.
#include "usbcam/script_sandbox.h"

#include <cstdlib>
#include <initializer_list>
#include <new>

#include "usbcam/controller.h"

namespace {

// Enough for any control script by orders of magnitude, and well below what hurts the host.
constexpr size_t kMemoryCap = 32u << 20;
// The hook fires every kHookInterval instructions; a call may run kHookFirings of them.
constexpr int kHookInterval = 1000;
constexpr int kHookFirings = 10000;

struct ScriptBudget {
    size_t used = 0;
    int firingsLeft = kHookFirings;
    // Set once the state exists: from then on the allocator frees this record when the
    // state's last block goes, which is the end of lua_close.
    bool ownedByState = false;
};

void *cappedAlloc(void *ud, void *block, size_t oldSize, size_t newSize) {
    auto *budget = static_cast<ScriptBudget *>(ud);
    // Without a block, oldSize encodes the kind of object being created.
    if (block == nullptr) oldSize = 0;
    if (newSize == 0) {
        std::free(block);
        budget->used -= oldSize;
        if (budget->used == 0 && budget->ownedByState) delete budget;
        return nullptr;
    }
    if (newSize > oldSize && newSize - oldSize > kMemoryCap - budget->used) return nullptr;
    void *grown = std::realloc(block, newSize);
    if (grown != nullptr) budget->used = budget->used - oldSize + newSize;
    return grown;
}

ScriptBudget &budgetOf(lua_State *state) {
    void *ud = nullptr;
    lua_getallocf(state, &ud);
    return *static_cast<ScriptBudget *>(ud);
}

// Once the budget is spent, every further instruction fails, so that a script cannot
// swallow the error with pcall and go on.
void countInstructions(lua_State *state, lua_Debug *) {
    ScriptBudget &budget = budgetOf(state);
    if (budget.firingsLeft > 0 && --budget.firingsLeft > 0) return;
    lua_sethook(state, countInstructions, LUA_MASKCOUNT, 1);
    luaL_error(state, "script stopped: instruction limit reached");
}

// load for text chunks only: precompiled chunks can crash the interpreter.
int loadText(lua_State *state) {
    const int arguments = lua_gettop(state);
    if (arguments < 3) lua_settop(state, 3);
    lua_pushliteral(state, "t");
    lua_replace(state, 3);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
    return lua_gettop(state);
}

void openLibraries(lua_State *state) {
    static const luaL_Reg kLibraries[] = {
        {LUA_GNAME, luaopen_base},       {LUA_COLIBNAME, luaopen_coroutine},
        {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const luaL_Reg &library : kLibraries) {
        luaL_requiref(state, library.name, library.func, 1);
        lua_pop(state, 1);
    }
    for (const char *name : {"dofile", "loadfile"}) {
        lua_pushnil(state);
        lua_setglobal(state, name);
    }
    lua_getglobal(state, "load");
    lua_pushcclosure(state, loadText, 1);
    lua_setglobal(state, "load");
}

// Runs while the state is being set up, so that a memory failure there is caught.
int setUpState(lua_State *state) {
    openLibraries(state);
    registerScriptFunctions(state);
    return 0;
}

}  // namespace

lua_State *newSandboxedState() {
    auto *budget = new (std::nothrow) ScriptBudget;
    if (budget == nullptr) return nullptr;
    lua_State *state = lua_newstate(cappedAlloc, budget);
    if (state == nullptr) {
        delete budget;
        return nullptr;
    }
    budget->ownedByState = true;
    lua_pushcfunction(state, setUpState);
    if (callWithinBudget(state, 0, 0) != LUA_OK) {
        lua_close(state);
        return nullptr;
    }
    return state;
}

int callWithinBudget(lua_State *state, int arguments, int results) {
    budgetOf(state).firingsLeft = kHookFirings;
    lua_sethook(state, countInstructions, LUA_MASKCOUNT, kHookInterval);
    return lua_pcall(state, arguments, results, 0);
}

lua_State *init_lua(void) { return newSandboxedState(); }
