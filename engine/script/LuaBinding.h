// How engine values and reflected objects look from Lua: the binding tables
// pushed for objects, vectors, structs, arrays and attribute arrays, reading
// Lua values back as variants, and the metatables that turn field access on
// binding tables into reads, writes and method calls.
//
// Scripts never name an object by a pointer: every binding table that stands
// for an object (or a view into one) is filed in a weak registry table with a
// userdata that only the binding makes and that holds a counted reference.
// The engine functions behind the metatables are upvalues and registry
// entries, never globals, and the metatables themselves are protected.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Variant.h"

struct lua_State;

namespace Corvane::LuaBinding {

// Kind 13 of a method result: the value is already on the Lua stack.
inline constexpr int32_t RESULT_ON_STACK = 13;
// Arguments a script method call may carry; a call with more is refused.
inline constexpr int32_t MAX_CALL_ARGUMENTS = 128;

// Makes the binding in a new state: the metatables, the registry tables, the
// replacements of dofile and loadfile, then runs the prelude. False (with
// the reason in error) when the prelude does not decode or run.
bool Open(lua_State* state, std::string& error);
// Binds the global table to the kernel: `this`, "__type_id", "__ptr" and the
// object metatable, so that unknown global names resolve on the context and
// the kernel.
void BindGlobalTable(lua_State* state, PluginNode* kernel);

void PushVariant(lua_State* state, const Variant& value);
// An object table (nil for null, or for a pointer that is not a live object);
// takes one counted reference of the object.
void PushObject(lua_State* state, PluginNode* object);
// The table a context object is `this` by, for an object whose counted
// reference the caller holds: made once and answered again while Lua still
// holds it (so a call with a context makes no table).
void PushContextObject(lua_State* state, PluginNode* object);
// The same with the table of context tables (PushContextTables) on top of the
// stack, which it replaces; object is not null.
void PushContextObjectFrom(lua_State* state, PluginNode* object);
// The table of context tables, for a caller that keeps it at hand.
void PushContextTables(lua_State* state);
// A vector of n floats without owner.
void PushVector(lua_State* state, const float* components, int32_t n);
// A struct table sharing the struct's fields; owner may be null.
void PushStruct(lua_State* state, const Struct& value, PluginNode* owner);
// An array table (elements at 0 .. count - 1).
void PushArray(lua_State* state, uint32_t count, const Variant* values);
// The value at a stack slot; expected only decides INT or FLOAT for numbers.
// A table that claims to be an engine object but is not one of the binding's
// (or names a deleted object) reads as VOID with a logged error.
Variant ToVariant(lua_State* state, int32_t index, int32_t expected);

// Compiles Lua source onto the stack. Precompiled chunks are refused: data
// gives text only. Answers the Lua status (the error text is pushed on failure).
int32_t LoadText(lua_State* state, const char* text, size_t size, const char* chunkName);
// Logs every value above base, top first, as a script error and drops them.
void ReportErrors(lua_State* state, int32_t base);
// The error a script is stopped with once the program is quitting; reported as a warning.
extern const char kQuitStopText[];
// Replaces the standard load and loadstring with forms that take text only.
void RegisterTextLoaders(lua_State* state);

}  // namespace Corvane::LuaBinding
