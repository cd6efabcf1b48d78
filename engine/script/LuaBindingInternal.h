// The binding's shared pieces: its registry entries, the handles that carry
// the identity of binding tables, and the value reading and pushing that the
// metamethods of LuaFieldAccess use. Internal to engine/script.
#pragma once
#include <cstdint>
#include <lua.hpp>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Variant.h"
#include "engine/script/ScriptManagerLUA.h"

namespace Corvane::LuaBinding::Internal {

// Registry entries of the binding, keyed by the addresses of these bytes.
enum RegistryKey : int32_t {
  RK_IDENTITIES = 0,     // binding table -> handle (weak keys and values)
  RK_TYPE_CACHES,        // type index + 1 -> { name -> member record }
  RK_FORWARDERS,         // name -> function calling this[name]
  RK_EMPTY_ENV,          // environment of a handle without cached methods
  RK_FORWARDER_FACTORY,  // the prelude's maker of forwarders
  RK_GLOBAL_HANDLE,      // the handle of the global table
  RK_CONTEXTS,           // object (light userdata) -> its `this` table (weak values)
  RK_MT_OBJECT,
  RK_MT_METHODS,
  RK_MT_HANDLE,
  RK_MT_ATTRIB_ARRAY,
  RK_MT_ARRAY,
  RK_MT_VECTOR,
  RK_MT_STRUCT,
  RK_MT_STRUCT_GC,
  RK_COUNT
};

void PushRegistry(lua_State* L, RegistryKey key);
// Gives the value at the top its metatable.
void SetMetatable(lua_State* L, RegistryKey which);
int32_t AbsoluteIndex(lua_State* L, int32_t index);

// Upvalues shared by the C metamethods.
constexpr int32_t UV_IDENTITIES = 1;
constexpr int32_t UV_TYPE_CACHES = 2;
constexpr int32_t UV_EMPTY_ENV = 3;
constexpr int32_t UV_FORWARDERS = 4;
constexpr int32_t UV_COUNT = 4;

inline ScriptManagerLUA* Manager() { return ScriptManagerLUA::GetActive(); }
bool IsKernelType(TypeId type);

enum HandleKind : int32_t { HANDLE_OBJECT = 0, HANDLE_VIEW = 1, HANDLE_ATTRIB_ARRAY = 2 };

// What a binding table stands for. Lives in a userdata that only the binding
// makes (scripts cannot forge one) and holds one counted reference of the
// object, given back when Lua collects the userdata.
struct Handle {
  PluginNode* pNode;  // null once the reference is given back
  int32_t iKind;
  int32_t iSize;     // view: its component count; attribute array: the property's kind
  uint32_t uOffset;  // view: the element's byte offset from the reflection base
  uint32_t uId;      // view and attribute array: the property's id
  int32_t iMethods;  // object: 1 once its table reads methods from a method table
};

// Pushes the handle filed for the table at index (nil for none) and answers it.
// It stays on the stack so that it cannot be collected while in use.
inline Handle* PushHandleOf(lua_State* L, int32_t index, int32_t identities) {
  lua_pushvalue(L, index);
  lua_rawget(L, identities);
  return static_cast<Handle*>(lua_touserdata(L, -1));
}

const char* KeyText(lua_State* L, int32_t key);
[[noreturn]] void RefuseHandle(lua_State* L, const Handle* h, HandleKind kind, int32_t key);

// The handle's object when it is a live object of that kind; otherwise a Lua
// error naming the key (the script stops, the error is reported).
inline PluginNode* LiveNode(lua_State* L, const Handle* h, HandleKind kind, int32_t key) {
  if (h && h->iKind == kind && h->pNode && !h->pNode->IsDeleted()) return h->pNode;
  RefuseHandle(L, h, kind, key);
}

char* ElementAddress(PluginNode* node, const PropertyInfo& info, uint32_t element);
float* ViewMemory(PluginNode* node, const Handle& h);
// The name of a property by its id, for messages.
const char* PropertyName(uint32_t id);
void LogNonFinite(const char* name);

void PushAttribArray(lua_State* L, PluginNode* node, uint32_t id, int32_t kind);
// Element `element` of a reflected property as scripts see it.
void PushElement(lua_State* L, PluginNode* node, const PropertyInfo& info, uint32_t element);
// A raw field of the table at index (absolute) pushed on the stack.
void RawField(lua_State* L, int32_t index, const char* key);

// Storage for a variant that a Lua error may skip over: the value is
// destroyed before any error is raised.
struct VariantSlot {
  alignas(Variant) unsigned char aStorage[sizeof(Variant)];
  Variant* Get() { return reinterpret_cast<Variant*>(aStorage); }
};

// Reads the value at a slot into raw storage (always constructed; VOID when
// refused). False with the reason for a table that claims to be an engine
// object and is not one, or names a deleted one.
bool ReadValue(lua_State* L, int32_t index, int32_t expected, Variant* out, const char** refusal);
// Whether a value written to a property of that kind gives finite floats.
bool IsFiniteFor(const Variant& value, int32_t kind);
// The value pushed back as a new engine value (`_Copy`).
void PushCopy(lua_State* L, int32_t index);
// The struct behind a struct table's "__ptr" userdata, or null.
Struct* StructAt(lua_State* L, int32_t index);

}  // namespace Corvane::LuaBinding::Internal
