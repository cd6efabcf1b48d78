// How engine values and reflected objects look from Lua: the binding tables
// pushed for objects, vectors, structs, arrays and attribute arrays, reading
// Lua values back as variants, and the engine C functions that the prelude's
// metatables call.
#pragma once
#include <cstdint>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Variant.h"

struct lua_State;

namespace Corvane::LuaBinding {

// Kind 13 of a method result: the value is already on the Lua stack.
inline constexpr int32_t RESULT_ON_STACK = 13;
// Arguments a script method call may carry; a call with more is refused.
inline constexpr int32_t MAX_CALL_ARGUMENTS = 128;

// Registers the engine C functions as globals (dofile and loadfile replace
// the standard ones).
void RegisterFunctions(lua_State* state);

void PushVariant(lua_State* state, const Variant& value);
// An object table (nil for null); takes one counted reference of the object.
void PushObject(lua_State* state, PluginNode* object);
// A vector of n floats without owner.
void PushVector(lua_State* state, const float* components, int32_t n);
// A live vector view of n floats inside owner.
void PushOwnedVector(lua_State* state, PluginNode* owner, float* memory, int32_t n);
// A struct table sharing the struct's fields; owner may be null.
void PushStruct(lua_State* state, const Struct& value, PluginNode* owner);
// An array table (elements at 0 .. count - 1).
void PushArray(lua_State* state, uint32_t count, const Variant* values);
// The value at a stack slot; expected only decides INT or FLOAT for numbers.
Variant ToVariant(lua_State* state, int32_t index, int32_t expected);

// Compiles Lua source onto the stack. Precompiled chunks are refused: data
// gives text only. Answers the Lua status (the error text is pushed on failure).
int32_t LoadText(lua_State* state, const char* text, size_t size, const char* chunkName);
// Logs every value above base, top first, as a script error and drops them.
void ReportErrors(lua_State* state, int32_t base);
// Replaces the standard load and loadstring with forms that take text only.
void RegisterTextLoaders(lua_State* state);

}  // namespace Corvane::LuaBinding
