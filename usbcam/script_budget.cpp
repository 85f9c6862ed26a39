// The budget every call into a control script runs within: a memory cap on the state's
// allocator, a count of instructions to which library functions add the work they do in
// C, and a deadline in processor time for the work that neither counts.
#include <cstdlib>
#include <ctime>
#include <new>

#include "usbcam/script_sandbox.h"

namespace {

// Enough for any control script by orders of magnitude, and well below what hurts the host.
constexpr size_t kMemoryCap = 32u << 20;
// The hook fires every kHookInterval instructions; a call may take kCallSteps steps, some
// 60 ms of an ordinary processor.
constexpr int kHookInterval = 1000;
constexpr double kCallSteps = 1e7;
// Copies of big strings, garbage collection and table scans are not counted: the clock is
// read when the hook fires and when a big block is allocated, which such work comes with.
constexpr long long kCallNanoseconds = 1000000000;
constexpr size_t kBigBlock = 64u << 10;
constexpr const char *kOutOfTime = "more than 1 s of processor time";

struct ScriptBudget {
    size_t used = 0;
    // Set once the state exists: from then on the allocator frees this record when the
    // state's last block goes, which is the end of lua_close.
    bool ownedByState = false;
    lua_State *call = nullptr;  // the state of the running call, or null between calls
    double stepsLeft = 0;
    long long deadline = 0;  // in processor time of the calling thread
    const char *caller = "";
    const char *stopped = nullptr;  // why the running call was stopped, or null
};

ScriptBudget &budgetOf(lua_State *state) {
    void *ud = nullptr;
    lua_getallocf(state, &ud);
    return *static_cast<ScriptBudget *>(ud);
}

long long threadNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void countInstructions(lua_State *state, lua_Debug *);

// From then on every instruction of that thread fails, so that a script cannot swallow the
// error with pcall and go on.
void stop(ScriptBudget &budget, lua_State *state, const char *reason) {
    budget.stopped = reason;
    lua_sethook(state, countInstructions, LUA_MASKCOUNT, 1);
}

void countInstructions(lua_State *state, lua_Debug *) {
    ScriptBudget &budget = budgetOf(state);
    if (budget.stopped == nullptr) {
        budget.stepsLeft -= kHookInterval;
        if (budget.stepsLeft < 0) {
            stop(budget, state, "instruction limit reached");
        } else if (threadNanoseconds() > budget.deadline) {
            stop(budget, state, kOutOfTime);
        } else {
            return;
        }
    }
    luaL_error(state, "%s: script stopped: %s", budget.caller, budget.stopped);
}

// Run protected: the message may not find the memory it needs.
int pushStopMessage(lua_State *state) {
    const ScriptBudget &budget = budgetOf(state);
    lua_pushfstring(state, "%s: script stopped: %s", budget.caller, budget.stopped);
    return 1;
}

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
    // A late call is stopped at the calling thread's next instruction; a coroutine, whose
    // hook fires on its own count, gets no big block meanwhile.
    if (newSize >= kBigBlock && budget->call != nullptr) {
        if (budget->stopped != nullptr) return nullptr;
        if (threadNanoseconds() > budget->deadline) stop(*budget, budget->call, kOutOfTime);
    }
    void *grown = std::realloc(block, newSize);
    if (grown != nullptr) budget->used = budget->used - oldSize + newSize;
    return grown;
}

}  // namespace

lua_State *newBudgetedState() {
    auto *budget = new (std::nothrow) ScriptBudget;
    if (budget == nullptr) return nullptr;
    lua_State *state = lua_newstate(cappedAlloc, budget);
    if (state == nullptr) {
        delete budget;
        return nullptr;
    }
    budget->ownedByState = true;
    return state;
}

int callWithinBudget(lua_State *state, const char *caller, int arguments, int results) {
    ScriptBudget &budget = budgetOf(state);
    budget.call = state;
    budget.stepsLeft = kCallSteps;
    budget.deadline = threadNanoseconds() + kCallNanoseconds;
    budget.caller = caller;
    budget.stopped = nullptr;
    lua_sethook(state, countInstructions, LUA_MASKCOUNT, kHookInterval);
    const int status = lua_pcall(state, arguments, results, 0);
    // A stopped call says why, whatever error reached here: a coroutine passes the refusal
    // of a big block on as a memory error.
    if (status != LUA_OK && budget.stopped != nullptr) {
        lua_pushcfunction(state, pushStopMessage);
        if (lua_pcall(state, 0, 1, 0) == LUA_OK)
            lua_replace(state, -2);
        else
            lua_pop(state, 1);
    }
    budget.call = nullptr;
    budget.stopped = nullptr;
    return status;
}

void requireSteps(lua_State *state, double steps, const char *function) {
    const ScriptBudget &budget = budgetOf(state);
    if (!(steps <= budget.stepsLeft)) {  // an estimate that overflowed to NaN fits nothing
        luaL_error(state, "%s: script stopped: %s exceeds the instruction limit", budget.caller,
                   function);
    }
}

void chargeSteps(lua_State *state, double steps, const char *function) {
    requireSteps(state, steps, function);
    budgetOf(state).stepsLeft -= steps;
}
