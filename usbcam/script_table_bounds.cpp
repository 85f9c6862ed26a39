// Bounded table functions for control scripts. Lua's own loop in C, where the instruction
// hook never fires, over as many elements as their arguments or a __len metamethod say.
// move and unpack are charged for their range before Lua's function runs, and sort for each
// comparison. insert, remove and concat are written here: they ask __len for the length,
// and a second asking could give another one than the one charged for.
#include <initializer_list>

#include "usbcam/script_sandbox.h"

namespace {

using Metamethods = std::initializer_list<const char *>;
const Metamethods kRead = {"__index", "__len"};
const Metamethods kReadWrite = {"__index", "__newindex", "__len"};

// The number of elements from first to last.
double elements(lua_Integer first, lua_Integer last) {
    if (last < first) return 0;
    const lua_Unsigned count = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first);
    return static_cast<double>(count) + 1;
}

// The length of argument 1, checked as the table library checks it: a table, or any value
// with the metamethods used.
lua_Integer lengthOf(lua_State *state, Metamethods metamethods) {
    if (lua_type(state, 1) != LUA_TTABLE) {
        bool found = lua_getmetatable(state, 1) != 0;
        if (found) {
            for (const char *name : metamethods) {
                lua_pushstring(state, name);
                found = lua_rawget(state, -2) != LUA_TNIL && found;
                lua_pop(state, 1);
            }
            lua_pop(state, 1);
        }
        if (!found) luaL_checktype(state, 1, LUA_TTABLE);
    }
    return luaL_len(state, 1);
}

// Elements from just after from up to to move by one place.
void chargeShift(lua_State *state, lua_Integer from, lua_Integer to, const char *function) {
    if (to > from) chargeSteps(state, kStepsPerValue * static_cast<double>(to - from), function);
}

int boundedInsert(lua_State *state) {
    const lua_Integer end = luaL_intop(+, lengthOf(state, kReadWrite), 1);  // first empty slot
    lua_Integer position = end;
    switch (lua_gettop(state)) {
        case 2:
            break;
        case 3:
            position = luaL_checkinteger(state, 2);
            // position lies in [1, end]
            luaL_argcheck(state,
                          static_cast<lua_Unsigned>(position) - 1u < static_cast<lua_Unsigned>(end),
                          2, "position out of bounds");
            chargeShift(state, position, end, "table.insert");
            for (lua_Integer i = end; i > position; --i) {  // t[i] = t[i - 1]
                lua_geti(state, 1, i - 1);
                lua_seti(state, 1, i);
            }
            break;
        default:
            return luaL_error(state, "wrong number of arguments to 'insert'");
    }
    lua_seti(state, 1, position);
    return 0;
}

int boundedRemove(lua_State *state) {
    const lua_Integer size = lengthOf(state, kReadWrite);
    lua_Integer position = luaL_optinteger(state, 2, size);
    if (position != size) {  // position lies in [1, size + 1]
        luaL_argcheck(state,
                      static_cast<lua_Unsigned>(position) - 1u <= static_cast<lua_Unsigned>(size),
                      2, "position out of bounds");
    }
    chargeShift(state, position, size, "table.remove");
    lua_geti(state, 1, position);          // the result
    for (; position < size; ++position) {  // t[position] = t[position + 1]
        lua_geti(state, 1, position + 1);
        lua_seti(state, 1, position);
    }
    lua_pushnil(state);
    lua_seti(state, 1, position);
    return 1;
}

void addElement(lua_State *state, luaL_Buffer *buffer, lua_Integer i) {
    lua_geti(state, 1, i);
    if (!lua_isstring(state, -1)) {
        luaL_error(state, "invalid value (%s) at index %I in table for 'concat'",
                   luaL_typename(state, -1), static_cast<LUAI_UACINT>(i));
    }
    luaL_addvalue(buffer);
}

int boundedConcat(lua_State *state) {
    lua_Integer last = lengthOf(state, kRead);
    size_t separatorBytes = 0;
    const char *separator = luaL_optlstring(state, 2, "", &separatorBytes);
    lua_Integer i = luaL_optinteger(state, 3, 1);
    last = luaL_optinteger(state, 4, last);
    const double separatorSteps = static_cast<double>(separatorBytes) / kBytesPerStep;
    chargeSteps(state, elements(i, last) * (kStepsPerValue + separatorSteps), "table.concat");
    luaL_Buffer buffer;
    luaL_buffinit(state, &buffer);
    for (; i < last; ++i) {
        addElement(state, &buffer, i);
        luaL_addlstring(&buffer, separator, separatorBytes);
    }
    if (i == last) addElement(state, &buffer, i);  // not in the loop, which could overflow i
    luaL_pushresult(&buffer);
    return 1;
}

int boundedMove(lua_State *state) {
    const lua_Integer first = luaL_checkinteger(state, 2);
    const lua_Integer last = luaL_checkinteger(state, 3);
    chargeSteps(state, kStepsPerValue * elements(first, last), "table.move");
    return runLibraryFunction(state);
}

// Lua's unpack is given the last index, so that it does not ask __len again.
int boundedUnpack(lua_State *state) {
    const lua_Integer first = luaL_optinteger(state, 2, 1);
    const lua_Integer last = luaL_opt(state, luaL_checkinteger, 3, luaL_len(state, 1));
    chargeSteps(state, kStepsPerValue * elements(first, last), "table.unpack");
    lua_settop(state, 3);
    lua_pushinteger(state, last);
    lua_replace(state, 3);
    return runLibraryFunction(state);
}

// Compares as sort would, by the order function in the upvalue or else by '<', and charges
// the comparison: sort may compare some 2^31 elements with no instruction in between.
int chargedComparison(lua_State *state) {
    chargeSteps(state, kStepsPerValue, "table.sort");
    if (lua_isnil(state, lua_upvalueindex(1))) {
        lua_pushboolean(state, lua_compare(state, 1, 2, LUA_OPLT));
        return 1;
    }
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, 2, 1);
    return 1;
}

// Anything else as the order function is left for Lua's sort to refuse.
int boundedSort(lua_State *state) {
    const int order = lua_type(state, 2);
    if (order == LUA_TNONE || order == LUA_TNIL || order == LUA_TFUNCTION) {
        lua_settop(state, 2);
        lua_pushcclosure(state, chargedComparison, 1);
    }
    return runLibraryFunction(state);
}

}  // namespace

void boundTableFunctions(lua_State *state) {
    static const luaL_Reg kWritten[] = {
        {"insert", boundedInsert}, {"remove", boundedRemove}, {"concat", boundedConcat}};
    lua_getglobal(state, LUA_TABLIBNAME);
    for (const luaL_Reg &function : kWritten) {
        lua_pushcfunction(state, function.func);
        lua_setfield(state, -2, function.name);
    }
    lua_pop(state, 1);
    static const luaL_Reg kBounded[] = {
        {"move", boundedMove}, {"unpack", boundedUnpack}, {"sort", boundedSort}};
    for (const luaL_Reg &function : kBounded) {
        boundLibraryFunction(state, LUA_TABLIBNAME, function.name, function.func);
    }
}
