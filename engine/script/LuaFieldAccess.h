// The metamethods behind the binding tables: reading and writing fields of
// object tables (through a per-type member cache and one closure per method),
// attribute arrays, vector views and structs. Installed by LuaBinding::Open.
#pragma once

struct lua_State;

namespace Corvane::LuaBinding::Internal {

int ObjectIndex(lua_State* L);
int ObjectNewIndex(lua_State* L);
int AttribArrayIndex(lua_State* L);
int AttribArrayNewIndex(lua_State* L);
int VectorIndex(lua_State* L);
int VectorNewIndex(lua_State* L);
int StructIndex(lua_State* L);
int StructNewIndex(lua_State* L);
// Forgets the count of cached misses (a new state starts empty caches).
void ResetMemberCaches();

}  // namespace Corvane::LuaBinding::Internal
