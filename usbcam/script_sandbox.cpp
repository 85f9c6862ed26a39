// The sandboxed Lua state of the script controller. Control code comes from configuration
// files that users share, so it gets no file, process or module access, no finalizers,
// and each run is bounded in memory, instructions and processor time.
#include "usbcam/script_sandbox.h"

#include <cstring>
#include <initializer_list>

#include "usbcam/controller.h"

namespace {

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

// Lua runs finalizers with hooks switched off, so no budget could stop one. A value is
// marked for finalization when its metatable has the field at all, whatever its value.
int setMetatableWithoutFinalizer(lua_State *state) {
    if (lua_type(state, 2) == LUA_TTABLE) {
        lua_pushliteral(state, "__gc");
        const bool finalizer = lua_rawget(state, 2) != LUA_TNIL;
        lua_pop(state, 1);
        if (finalizer) luaL_argerror(state, 2, "__gc metamethods are not allowed");
    }
    return runLibraryFunction(state);
}

// A full collection, or a step that may finish one, goes over all of the state's memory.
int boundedCollectGarbage(lua_State *state) {
    const char *option = luaL_optstring(state, 1, "collect");
    if (std::strcmp(option, "collect") == 0 || std::strcmp(option, "step") == 0) {
        const double bytes = lua_gc(state, LUA_GCCOUNT) * 1024.0 + lua_gc(state, LUA_GCCOUNTB);
        chargeSteps(state, bytes / kBytesPerStep, lua_tostring(state, lua_upvalueindex(2)));
    }
    return runLibraryFunction(state);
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
    boundLibraryFunction(state, LUA_GNAME, "setmetatable", setMetatableWithoutFinalizer);
    boundLibraryFunction(state, LUA_GNAME, "collectgarbage", boundedCollectGarbage);
    boundStringFunctions(state);
    boundTableFunctions(state);
}

// Runs while the state is being set up, so that a memory failure there is caught.
int setUpState(lua_State *state) {
    openLibraries(state);
    registerScriptFunctions(state);
    return 0;
}

}  // namespace

lua_State *newSandboxedState() {
    lua_State *state = newBudgetedState();
    if (state == nullptr) return nullptr;
    lua_pushcfunction(state, setUpState);
    if (callWithinBudget(state, "setup", 0, 0) != LUA_OK) {
        lua_close(state);
        return nullptr;
    }
    return state;
}

void boundLibraryFunction(lua_State *state, const char *library, const char *name,
                          lua_CFunction bounded) {
    lua_getglobal(state, library);
    lua_getfield(state, -1, name);
    if (std::strcmp(library, LUA_GNAME) == 0) {
        lua_pushstring(state, name);
    } else {
        lua_pushfstring(state, "%s.%s", library, name);
    }
    lua_pushcclosure(state, bounded, 2);
    lua_setfield(state, -2, name);
    lua_pop(state, 1);
}

int runLibraryFunction(lua_State *state) {
    return lua_tocfunction(state, lua_upvalueindex(1))(state);
}

lua_State *init_lua(void) { return newSandboxedState(); }
