// Bounded string and utf8 functions for control scripts. Lua's own loop in C, where the
// instruction hook never fires, so each one here charges the work it does to the call's
// budget: before running Lua's function where its arguments tell the work, after where
// only its results do.
#include <initializer_list>

#include "usbcam/script_sandbox.h"

namespace {

// The pattern estimate is a worst case, and a matcher step a small fraction of an
// instruction.
constexpr double kMatcherStepsPerStep = 16;

const char *functionName(lua_State *state) { return lua_tostring(state, lua_upvalueindex(2)); }

// string.rep repeats a copy count times, even when there is nothing to copy.
int boundedRep(lua_State *state) {
    size_t bytes = 0, separatorBytes = 0;
    luaL_checklstring(state, 1, &bytes);
    const lua_Integer count = luaL_checkinteger(state, 2);
    luaL_optlstring(state, 3, "", &separatorBytes);
    if (count > 0) {
        const double copied = static_cast<double>(bytes + separatorBytes);
        chargeSteps(state, static_cast<double>(count) * (1 + copied / kBytesPerStep),
                    functionName(state));
    }
    return runLibraryFunction(state);
}

// A search is refused when its worst case exceeds what is left, and charged a step per
// subject byte. A replacement string is read once per match, at most once per position.
int chargeSearch(lua_State *state, bool anchors, bool literal, size_t replacementBytes) {
    size_t subjectBytes = 0, patternBytes = 0;
    luaL_checklstring(state, 1, &subjectBytes);
    const char *pattern = luaL_checklstring(state, 2, &patternBytes);
    const double starts = static_cast<double>(subjectBytes) + 1;
    const double worst = literal ? starts * static_cast<double>(patternBytes + 1)
                                 : patternSteps(pattern, patternBytes, subjectBytes, anchors) +
                                       starts * static_cast<double>(replacementBytes);
    requireSteps(state, worst / kMatcherStepsPerStep, functionName(state));
    chargeSteps(state, starts, functionName(state));
    return runLibraryFunction(state);
}

int boundedFind(lua_State *state) { return chargeSearch(state, true, lua_toboolean(state, 4), 0); }

int boundedMatch(lua_State *state) { return chargeSearch(state, true, false, 0); }

// gmatch takes a leading '^' literally; its iterator tries each start position once.
int boundedGmatch(lua_State *state) { return chargeSearch(state, false, false, 0); }

int boundedGsub(lua_State *state) {
    size_t replacementBytes = 0;
    if (lua_type(state, 3) == LUA_TSTRING) lua_tolstring(state, 3, &replacementBytes);
    return chargeSearch(state, true, false, replacementBytes);
}

// For functions that read each byte of their strings, such as format, tonumber or
// utf8.len: a step per byte and a value's steps per argument.
int chargedByArguments(lua_State *state) {
    double steps = 0;
    for (int i = 1; i <= lua_gettop(state); ++i) {
        steps += kStepsPerValue;
        if (lua_type(state, i) == LUA_TSTRING) steps += static_cast<double>(lua_rawlen(state, i));
    }
    chargeSteps(state, steps, functionName(state));
    return runLibraryFunction(state);
}

// utf8.codepoint decodes a slice of its string, often one character of a long one, and
// returns a value per character decoded.
int chargedByResults(lua_State *state) {
    const int results = runLibraryFunction(state);
    chargeSteps(state, kStepsPerValue * results, functionName(state));
    return results;
}

// The iterator of utf8.codes goes past as many continuation bytes as it finds from the
// position it is given, which a script may choose: each step is charged for the bytes it
// went over.
int chargedCodesStep(lua_State *state) {
    size_t length = 0;
    luaL_checklstring(state, 1, &length);
    const auto bytes = static_cast<double>(length);
    const auto given = static_cast<double>(lua_tointeger(state, 2));
    const double from = given < 0 || given > bytes ? bytes : given;
    const int results = runLibraryFunction(state);
    const double to = results > 0 ? static_cast<double>(lua_tointeger(state, -results)) : bytes;
    if (to > from) chargeSteps(state, to - from, "utf8.codes");
    return results;
}

int boundedCodes(lua_State *state) {
    const int results = runLibraryFunction(state);  // the iterator, the string and 0
    lua_pushvalue(state, -results);
    lua_pushcclosure(state, chargedCodesStep, 1);
    lua_replace(state, -results - 1);
    return results;
}

}  // namespace

void boundStringFunctions(lua_State *state) {
    static const luaL_Reg kString[] = {
        {"rep", boundedRep},   {"find", boundedFind},     {"match", boundedMatch},
        {"gsub", boundedGsub}, {"gmatch", boundedGmatch}, {"format", chargedByArguments},
    };
    static const luaL_Reg kUtf8[] = {
        {"char", chargedByArguments},   {"len", chargedByArguments},
        {"offset", chargedByArguments}, {"codepoint", chargedByResults},
        {"codes", boundedCodes},
    };
    for (const luaL_Reg &function : kString) {
        boundLibraryFunction(state, LUA_STRLIBNAME, function.name, function.func);
    }
    for (const luaL_Reg &function : kUtf8) {
        boundLibraryFunction(state, LUA_UTF8LIBNAME, function.name, function.func);
    }
    boundLibraryFunction(state, LUA_GNAME, "tonumber", chargedByArguments);
}
