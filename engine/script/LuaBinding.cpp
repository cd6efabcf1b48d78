#include "engine/script/LuaBinding.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include <new>
#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "engine/script/ScriptPrelude.h"

namespace Corvane::LuaBinding {

namespace {

// ---------------------------------------------------------------- registry

// Registry entries of the binding, keyed by the addresses of these bytes.
enum RegistryKey : int32_t {
  RK_IDENTITIES = 0,       // binding table -> handle (weak keys and values)
  RK_TYPE_CACHES,          // type index + 1 -> { name -> member record }
  RK_FORWARDERS,           // name -> function calling this[name]
  RK_EMPTY_ENV,            // environment of a handle without cached methods
  RK_FORWARDER_FACTORY,    // the prelude's maker of forwarders
  RK_GLOBAL_HANDLE,        // the handle of the global table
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

char s_aRegistryKeys[RK_COUNT];

void PushRegistry(lua_State* L, RegistryKey key) {
  lua_pushlightuserdata(L, &s_aRegistryKeys[key]);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// Files the value at the top under key and pops it.
void SetRegistry(lua_State* L, RegistryKey key) {
  lua_pushlightuserdata(L, &s_aRegistryKeys[key]);
  lua_insert(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Upvalues shared by the C metamethods.
constexpr int32_t UV_IDENTITIES = 1;
constexpr int32_t UV_TYPE_CACHES = 2;
constexpr int32_t UV_EMPTY_ENV = 3;
constexpr int32_t UV_FORWARDERS = 4;
constexpr int32_t UV_COUNT = 4;

// Member records cached for names that a type does not have; bounded, since
// scripts can index with any text.
constexpr uint32_t MAX_CACHED_MISSES = 4096;
uint32_t s_uCachedMisses = 0;

int32_t AbsoluteIndex(lua_State* L, int32_t index) {
  return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// Gives the value at the top its metatable.
void SetMetatable(lua_State* L, RegistryKey which) {
  PushRegistry(L, which);
  if (lua_isnil(L, -1))
    lua_pop(L, 1);
  else
    lua_setmetatable(L, -2);
}

bool HasMetatable(lua_State* L, int32_t index, RegistryKey which) {
  index = AbsoluteIndex(L, index);
  if (!lua_getmetatable(L, index)) return false;
  PushRegistry(L, which);
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

void SetIntegerField(lua_State* L, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

void SetPointerField(lua_State* L, const char* key, void* pointer) {
  lua_pushlightuserdata(L, pointer);
  lua_setfield(L, -2, key);
}

ScriptManagerLUA* Manager() { return ScriptManagerLUA::GetActive(); }

bool IsKernelType(TypeId type) {
  const ScriptKernel* kernel = ScriptKernel::Get();
  return kernel && type == kernel->GetTypeIndex();
}

// ---------------------------------------------------------------- handles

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

// Pushes a new handle of the object and answers it.
Handle* NewHandle(lua_State* L, PluginNode* node, HandleKind kind) {
  Handle* h = static_cast<Handle*>(lua_newuserdata(L, sizeof(Handle)));
  *h = Handle{node, kind, 0, 0, 0, 0};
  node->AddRef();
  SetMetatable(L, RK_MT_HANDLE);
  // Method closures are cached in the environment once the first is made.
  PushRegistry(L, RK_EMPTY_ENV);
  lua_setfenv(L, -2);
  return h;
}

// Files the handle at the top as the identity of the table below it and
// stores it in the table's "__udata" (which keeps it alive); pops the handle.
void FileHandle(lua_State* L) {
  PushRegistry(L, RK_IDENTITIES);
  lua_pushvalue(L, -3);
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  lua_setfield(L, -2, "__udata");
}

// Pushes the handle filed for the table at index (nil for none) and answers it.
// It stays on the stack so that it cannot be collected while in use.
Handle* PushHandleOf(lua_State* L, int32_t index, int32_t identities) {
  lua_pushvalue(L, index);
  lua_rawget(L, identities);
  return static_cast<Handle*>(lua_touserdata(L, -1));
}

const char* KeyText(lua_State* L, int32_t key) {
  const int32_t type = lua_type(L, key);
  return (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tostring(L, key) : "?";
}

[[noreturn]] void RefuseHandle(lua_State* L, const Handle* h, HandleKind kind, int32_t key) {
  if (!h || h->iKind != kind) luaL_error(L, "%s: not an engine object", KeyText(L, key));
  if (!h->pNode) luaL_error(L, "%s: the object was released", KeyText(L, key));
  luaL_error(L, "%s: the object is deleted", KeyText(L, key));
  std::abort();  // luaL_error does not return
}

// The handle's object when it is a live object of that kind; otherwise a Lua
// error naming the key (the script stops, the error is reported).
inline PluginNode* LiveNode(lua_State* L, const Handle* h, HandleKind kind, int32_t key) {
  if (h && h->iKind == kind && h->pNode && !h->pNode->IsDeleted()) return h->pNode;
  RefuseHandle(L, h, kind, key);
}

char* ElementAddress(PluginNode* node, const PropertyInfo& info, uint32_t element) {
  return reinterpret_cast<char*>(static_cast<Scriptable*>(node)) + info.offset + info.size * element;
}

float* ViewMemory(PluginNode* node, const Handle& h) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(static_cast<Scriptable*>(node)) + h.uOffset);
}

const char* PropertyName(uint32_t id) {
  const PropertyInfo* info = GetPropertyById(id);
  return info ? info->name.c_str() : "?";
}

void LogNonFinite(const char* name) {
  CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::_set->ERROR: %s", "Refused a value that is not finite for %s",
         name);
}

// ---------------------------------------------------------------- members

struct Member {
  const PropertyInfo* pProperty;
  const FunctionInfo* pFunction;
};

Member FindMembers(TypeId type, const std::string& name) {
  Member m{FindPropertyInfo(type, name), FindFunctionInfo(type, name)};
  if (m.pProperty && m.pProperty->IsGroup()) m.pProperty = nullptr;
  return m;
}

// The members of a type named by the string at key. Looked up once per type
// and name: the answer is kept in the type's cache table keyed by the Lua
// string itself (records stay put once registration has closed).
Member LookupMember(lua_State* L, TypeId type, int32_t key) {
  const int32_t caches = lua_upvalueindex(UV_TYPE_CACHES);
  lua_rawgeti(L, caches, type + 1);
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_pushvalue(L, key);
    lua_rawget(L, -2);
    if (const Member* cached = static_cast<const Member*>(lua_touserdata(L, -1))) {
      const Member m = *cached;
      lua_pop(L, 2);
      return m;
    }
    lua_pop(L, 1);
  } else {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawseti(L, caches, type + 1);
  }
  size_t size = 0;
  const char* text = lua_tolstring(L, key, &size);
  Member m;
  {
    const std::string name(text, size);
    m = FindMembers(type, name);
  }
  const bool found = m.pProperty || m.pFunction;
  if (!IsRegistrationOpen() && (found || s_uCachedMisses < MAX_CACHED_MISSES)) {
    if (!found) ++s_uCachedMisses;
    lua_pushvalue(L, key);
    *static_cast<Member*>(lua_newuserdata(L, sizeof(Member))) = m;
    lua_rawset(L, -3);
  }
  lua_pop(L, 1);
  return m;
}

// The record of the object's dynamic property of that name, if it has one.
struct Dynamic {
  bool bKnown = false;
  uint32_t uId = 0;
  uint32_t uCount = 0;
  int32_t iType = PT_NONE;
};

Dynamic MakeDynamic(const PropertyInfo& info) {
  Dynamic d;
  d.bKnown = !info.name.empty() || info.type != PT_NONE;
  d.uId = info.uid;
  d.uCount = info.count;
  d.iType = info.type;
  return d;
}

Dynamic FindDynamic(PluginNode* node, const char* name) {
  if (!node->HasDynamicProperties()) return Dynamic();
  return MakeDynamic(node->FindDynamicProperty(name));
}

bool IsKey(lua_State* L, int32_t key, const char* text) {
  return lua_type(L, key) == LUA_TSTRING && std::strcmp(lua_tostring(L, key), text) == 0;
}

// ---------------------------------------------------------------- values

void PushAttribArray(lua_State* L, PluginNode* node, uint32_t id, int32_t kind) {
  lua_createtable(L, 0, 5);
  SetIntegerField(L, "__type_id", node->GetTypeIndex());
  SetIntegerField(L, "__type_hint", kind);
  SetPointerField(L, "__ptr", node);
  SetIntegerField(L, "__varId", static_cast<lua_Integer>(id));
  Handle* h = NewHandle(L, node, HANDLE_ATTRIB_ARRAY);
  h->iSize = kind;
  h->uId = id;
  FileHandle(L);
  SetMetatable(L, RK_MT_ATTRIB_ARRAY);
}

// A live view of n floats of a property element inside owner.
void PushView(lua_State* L, PluginNode* owner, const PropertyInfo& info, uint32_t element, int32_t n) {
  lua_createtable(L, 0, 5);
  SetIntegerField(L, "__size", n);
  SetIntegerField(L, "__type_hint", n + 5);
  SetPointerField(L, "__ptr", ElementAddress(owner, info, element));
  SetPointerField(L, "__node", owner);
  Handle* h = NewHandle(L, owner, HANDLE_VIEW);
  h->iSize = n;
  h->uOffset = info.offset + info.size * element;
  h->uId = info.uid;
  FileHandle(L);
  SetMetatable(L, RK_MT_VECTOR);
}

// An object table, for an object the caller knows to be alive.
void PushObjectTable(lua_State* L, PluginNode* object) {
  lua_createtable(L, 0, 4);
  SetIntegerField(L, "__type_id", object->GetTypeIndex());
  SetIntegerField(L, "__type_hint", PT_OBJECT);
  SetPointerField(L, "__ptr", object);
  NewHandle(L, object, HANDLE_OBJECT);
  FileHandle(L);
  SetMetatable(L, RK_MT_OBJECT);
}

void PushElement(lua_State* L, PluginNode* node, const PropertyInfo& info, uint32_t element) {
  char* at = ElementAddress(node, info, element);
  switch (info.type) {
    case PT_INT:
    case PT_ENUM: {
      int32_t v;
      std::memcpy(&v, at, 4);
      lua_pushinteger(L, v);
      break;
    }
    case PT_BOOL:
      lua_pushboolean(L, *reinterpret_cast<uint8_t*>(at) != 0);
      break;
    case PT_FLOAT: {
      float v;
      std::memcpy(&v, at, 4);
      lua_pushnumber(L, v);
      break;
    }
    case PT_STRING:
    case PT_OBJECT:
      PushVariant(L, ReadProperty(info, node, element));
      break;
    case PT_VECTOR2:
      PushView(L, node, info, element, 2);
      break;
    case PT_VECTOR3:
      PushView(L, node, info, element, 3);
      break;
    case PT_VECTOR4:
    case PT_QUATERNION:
      PushView(L, node, info, element, 4);
      break;
    case PT_STRUCT:
      PushStruct(L, *reinterpret_cast<Struct*>(at), node);
      break;
    default:
      lua_pushnil(L);
      break;
  }
}

int32_t VectorSize(lua_State* L, int32_t index) {
  const lua_Integer n = lua_tointeger(L, index);
  return n < 0 ? 0 : (n > 4 ? 4 : static_cast<int32_t>(n));
}

// A raw field of the table at index (absolute) pushed on the stack.
void RawField(lua_State* L, int32_t index, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, index);
}

Variant VectorVariant(const float* c, int32_t kind) {
  switch (kind) {
    case PT_VECTOR2:
      return Variant(Vector2(c[0], c[1]));
    case PT_VECTOR3:
      return Variant(Vector3(c[0], c[1], c[2]));
    case PT_VECTOR4:
      return Variant(Vector4(c[0], c[1], c[2], c[3]));
    default:
      return Variant(Quaternion(c[0], c[1], c[2], c[3]));
  }
}

const char* const s_aComponentNames[4] = {"x", "y", "z", "w"};

// The engine value of a table. A table filed by the binding reads through its
// handle; any other table is only ever read from its fields. False (with the
// reason) for a table that claims to be an engine object and is not, or names
// a deleted object.
bool ReadTable(lua_State* L, int32_t index, Variant* out, const char** refusal) {
  const int32_t base = lua_gettop(L);
  PushRegistry(L, RK_IDENTITIES);
  const Handle* h = PushHandleOf(L, index, base + 1);
  bool ok = true;
  if (h) {
    PluginNode* node = h->pNode;
    if (!node || node->IsDeleted()) {
      *refusal = node ? "the object is deleted" : "the object was released";
      ok = false;
    } else if (h->iKind == HANDLE_OBJECT) {
      *out = Variant(static_cast<Scriptable*>(node));
    } else if (h->iKind == HANDLE_VIEW) {
      float c[4] = {0, 0, 0, 0};
      std::memcpy(c, ViewMemory(node, *h), sizeof(float) * static_cast<size_t>(h->iSize));
      *out = VectorVariant(c, h->iSize + 5);
    } else if (h->iSize == PT_OBJECT) {
      // An attribute array reads as its hint says: its owner for objects,
      // a zero vector for vector kinds, nothing otherwise.
      *out = Variant(static_cast<Scriptable*>(node));
    } else if (h->iSize >= PT_VECTOR2 && h->iSize <= PT_QUATERNION) {
      const float zero[4] = {0, 0, 0, 0};
      *out = VectorVariant(zero, h->iSize);
    }
    lua_settop(L, base);
    return ok;
  }
  lua_settop(L, base);
  RawField(L, index, "__type_hint");
  if (lua_type(L, -1) != LUA_TNUMBER) {
    lua_settop(L, base);
    return true;
  }
  const int32_t hint = static_cast<int32_t>(lua_tointeger(L, -1));
  RawField(L, index, "__ptr");
  const int32_t pointerType = lua_type(L, -1);
  if (hint == PT_OBJECT) {
    *refusal = "not an engine object";
    ok = false;
  } else if (hint >= PT_VECTOR2 && hint <= PT_QUATERNION) {
    if (pointerType != LUA_TNIL) {
      *refusal = "not an engine vector";
      ok = false;
    } else {
      RawField(L, index, "__size");
      const int32_t n = VectorSize(L, -1);
      float c[4] = {0, 0, 0, 0};
      for (int32_t i = 0; i < n; ++i) {
        RawField(L, index, s_aComponentNames[i]);
        c[i] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
      }
      *out = VectorVariant(c, hint);
    }
  } else if (hint == PT_STRUCT && pointerType != LUA_TNIL) {
    if (lua_type(L, -1) == LUA_TUSERDATA && HasMetatable(L, -1, RK_MT_STRUCT_GC))
      *out = Variant(*static_cast<Struct*>(lua_touserdata(L, -1)));
    else {
      *refusal = "not an engine struct";
      ok = false;
    }
  }
  lua_settop(L, base);
  return ok;
}

// Reads the value at a slot into raw storage (always constructed; VOID when
// refused). False with the reason for a refused table.
bool ReadValue(lua_State* L, int32_t index, int32_t expected, Variant* out, const char** refusal) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER:
      if (expected == PT_INT)
        new (out) Variant(static_cast<int32_t>(lua_tointeger(L, index)));
      else
        new (out) Variant(static_cast<float>(lua_tonumber(L, index)));
      return true;
    case LUA_TBOOLEAN:
      new (out) Variant(lua_toboolean(L, index) != 0);
      return true;
    case LUA_TSTRING: {
      size_t size = 0;
      const char* text = lua_tolstring(L, index, &size);
      new (out) Variant(String(text, size));
      return true;
    }
    case LUA_TTABLE:
      new (out) Variant();
      return ReadTable(L, AbsoluteIndex(L, index), out, refusal);
    default:
      new (out) Variant();
      return true;
  }
}

// Storage for a variant that a Lua error may skip over: the value is
// destroyed before any error is raised.
struct VariantSlot {
  alignas(Variant) unsigned char aStorage[sizeof(Variant)];
  Variant* Get() { return reinterpret_cast<Variant*>(aStorage); }
};

// Whether a value written to a property of that kind gives finite floats.
bool IsFiniteFor(const Variant& value, int32_t kind) {
  float c[4] = {0, 0, 0, 0};
  int32_t n = 0;
  switch (kind) {
    case PT_FLOAT:
      return std::isfinite(value.ToFloat());
    case PT_VECTOR2: {
      Vector2 v(0, 0);
      value.ToVector2(v);
      c[0] = v.x, c[1] = v.y, n = 2;
      break;
    }
    case PT_VECTOR3: {
      Vector3 v(0, 0, 0);
      value.ToVector3(v);
      c[0] = v.x, c[1] = v.y, c[2] = v.z, n = 3;
      break;
    }
    case PT_VECTOR4:
    case PT_QUATERNION: {
      Vector4 v(0, 0, 0, 0);
      value.ToVector4(v);
      c[0] = v.x, c[1] = v.y, c[2] = v.z, c[3] = v.w, n = 4;
      break;
    }
    default:
      return true;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!std::isfinite(c[i])) return false;
  return true;
}

void WriteElement(PluginNode* node, const PropertyInfo& info, const Variant& value, uint32_t element) {
  Scriptable* object = node;
  if (info.setter)
    (object->*info.setter)(&value, element);
  else if (value.GetType() == info.type)
    WriteProperty(value, info, object, element);
  else
    SetProperty(value, object, info.name, element);
}

// Writes the value at a slot into an element of a reflected property, through
// its setter when it has one. Values that are not finite are refused for
// float and vector kinds; a forged or deleted object is a Lua error.
void WriteMember(lua_State* L, PluginNode* node, const PropertyInfo& info, int32_t valueIndex, uint32_t element) {
  if (!info.setter && lua_type(L, valueIndex) == LUA_TNUMBER) {
    char* at = ElementAddress(node, info, element);
    if (info.type == PT_FLOAT) {
      const float f = static_cast<float>(lua_tonumber(L, valueIndex));
      if (!std::isfinite(f))
        LogNonFinite(info.name.c_str());
      else
        std::memcpy(at, &f, 4);
      return;
    }
    if (info.type == PT_INT) {
      const int32_t v = static_cast<int32_t>(lua_tointeger(L, valueIndex));
      std::memcpy(at, &v, 4);
      return;
    }
  }
  VariantSlot slot;
  const char* refusal = nullptr;
  const bool ok = ReadValue(L, valueIndex, info.type, slot.Get(), &refusal);
  if (ok) {
    if (!IsFiniteFor(*slot.Get(), info.type))
      LogNonFinite(info.name.c_str());
    else
      WriteElement(node, info, *slot.Get(), element);
  }
  slot.Get()->~Variant();
  if (!ok) luaL_error(L, "%s: %s", info.name.c_str(), refusal);
}

void WriteDynamic(lua_State* L, PluginNode* node, const Dynamic& dynamic, int32_t valueIndex, uint32_t element,
                  const char* name) {
  VariantSlot slot;
  const char* refusal = nullptr;
  const bool ok = ReadValue(L, valueIndex, dynamic.iType, slot.Get(), &refusal);
  if (ok) {
    if (!IsFiniteFor(*slot.Get(), dynamic.iType))
      LogNonFinite(name);
    else
      node->SetDynamicValue(dynamic.uId, element, *slot.Get());
  }
  slot.Get()->~Variant();
  if (!ok) luaL_error(L, "%s: %s", name, refusal);
}

// `_set`: the reflected property (may be null), then, independently, the
// dynamic property of that name.
void SetAttribute(lua_State* L, PluginNode* node, const PropertyInfo* info, int32_t key, int32_t valueIndex) {
  if (info) WriteMember(L, node, *info, valueIndex, 0);
  const char* name = lua_tostring(L, key);
  const Dynamic dynamic = FindDynamic(node, name);
  if (dynamic.bKnown && dynamic.iType != PT_VOID && dynamic.iType != PT_NONE)
    WriteDynamic(L, node, dynamic, valueIndex, 0, name);
}

// `_get` for a reflected property.
int PushProperty(lua_State* L, PluginNode* node, const PropertyInfo& info) {
  if (info.count == 1)
    PushElement(L, node, info, 0);
  else
    PushAttribArray(L, node, info.uid, info.type);
  return 1;
}

// `_get` for a dynamic property; false when the object has none of that name.
bool PushDynamic(lua_State* L, PluginNode* node, const char* name) {
  const Dynamic dynamic = FindDynamic(node, name);
  if (!dynamic.bKnown) return false;
  if (dynamic.uCount <= 1)
    PushVariant(L, node->GetDynamicValue(dynamic.uId, 0));
  else
    PushAttribArray(L, node, dynamic.uId, dynamic.iType);
  return true;
}

// The value pushed back as a new engine value: numbers become 32-bit floats,
// object tables new tables of the same object, views detached vectors. What
// has no engine form (or is refused) comes back as it is.
void PushCopy(lua_State* L, int32_t index) {
  index = AbsoluteIndex(L, index);
  VariantSlot slot;
  const char* refusal = nullptr;
  const bool ok = ReadValue(L, index, PT_NONE, slot.Get(), &refusal);
  const int32_t kind = slot.Get()->GetType();
  if (!ok || kind == PT_VOID || kind == RESULT_ON_STACK)
    lua_pushvalue(L, index);
  else
    PushVariant(L, *slot.Get());
  slot.Get()->~Variant();
}

// ---------------------------------------------------------------- methods

// Variants of the kinds that own nothing need no destructor; method calls
// with plain arguments then run no out-of-line variant code for them.
inline void DropVariant(Variant& value) {
  const int32_t kind = value.GetType();
  if (kind == PT_STRING || kind == PT_STRUCT) value.~Variant();
}

// Numbers, booleans and strings become variants in place; tables go through
// ReadValue. False with the reason for a refused argument.
inline bool ReadArgument(lua_State* L, int32_t index, int32_t expected, Variant* out, const char** refusal) {
  if (lua_type(L, index) == LUA_TNUMBER) {
    if (expected == PT_INT)
      new (out) Variant(static_cast<int32_t>(lua_tointeger(L, index)));
    else
      new (out) Variant(static_cast<float>(lua_tonumber(L, index)));
    return true;
  }
  return ReadValue(L, index, expected, out, refusal);
}

// Pushes a method result; plain kinds without a call into the variant code.
inline void PushResult(lua_State* L, const Variant& value) {
  switch (value.GetType()) {
    case PT_INT:
    case PT_ENUM: {
      int32_t v;
      std::memcpy(&v, value.Payload(), 4);
      lua_pushinteger(L, v);
      return;
    }
    case PT_FLOAT: {
      float v;
      std::memcpy(&v, value.Payload(), 4);
      lua_pushnumber(L, v);
      return;
    }
    case RESULT_ON_STACK:
      return;
    default:
      PushVariant(L, value);
      return;
  }
}

// Runs the handler with the arguments at first .. first + count - 1 (at most
// N) and pushes its result (unless the handler put it on the stack itself).
// A refused argument is a Lua error raised once every argument is destroyed.
template <int32_t N>
void CallHandler(lua_State* L, ScriptManagerLUA* manager, PluginNode* node, const FunctionInfo& info, int32_t first,
                 int32_t count) {
  alignas(Variant) unsigned char storage[sizeof(Variant) * N];
  Variant* args = reinterpret_cast<Variant*>(storage);
  const char* refusal = nullptr;
  int32_t read = 0;
  for (; read < count; ++read) {
    const int32_t expected = static_cast<uint32_t>(read) < info.argCount ? info.argTypes[read] : PT_NONE;
    if (!ReadArgument(L, first + read, expected, &args[read], &refusal)) {
      ++read;
      break;
    }
  }
  if (refusal) {
    for (int32_t i = 0; i < read; ++i) DropVariant(args[i]);
    luaL_error(L, "%s: argument %d: %s", info.name.c_str(), static_cast<int>(read), refusal);
    return;
  }
  VariantSlot result;
  new (result.Get()) Variant();
  lua_State* previous = manager ? manager->ExchangeCallState(L) : nullptr;
  Scriptable* object = node;
  (object->*info.handler)(result.Get(), static_cast<uint32_t>(count), count ? args : nullptr);
  if (manager) manager->ExchangeCallState(previous);
  for (int32_t i = 0; i < count; ++i) DropVariant(args[i]);
  PushResult(L, *result.Get());
  DropVariant(*result.Get());
}

// Calls with many arguments get their room in a frame of their own.
__attribute__((noinline)) void CallHandlerWide(lua_State* L, ScriptManagerLUA* manager, PluginNode* node,
                                               const FunctionInfo& info, int32_t first, int32_t count) {
  CallHandler<MAX_CALL_ARGUMENTS>(L, manager, node, info, first, count);
}

constexpr int32_t FEW_ARGUMENTS = 8;

// The upvalue of a method closure (the object's handle is the second, which
// keeps it alive; the name the third).
struct MethodRef {
  const Handle* pHandle;
  const FunctionInfo* pInfo;  // null while registration is open: looked up by name
};

int CallMethod(lua_State* L) {
  const MethodRef* ref = static_cast<const MethodRef*>(lua_touserdata(L, lua_upvalueindex(1)));
  const Handle* h = ref->pHandle;
  PluginNode* node = LiveNode(L, h, HANDLE_OBJECT, lua_upvalueindex(3));
  const FunctionInfo* info = ref->pInfo;
  if (!info) info = FindFunctionInfo(node->GetTypeIndex(), lua_tostring(L, lua_upvalueindex(3)));
  if (!info || !info->handler) return 0;
  const int32_t count = lua_gettop(L);
  ScriptManagerLUA* manager = Manager();
  if (count <= FEW_ARGUMENTS)
    CallHandler<FEW_ARGUMENTS>(L, manager, node, *info, 1, count);
  else if (count <= MAX_CALL_ARGUMENTS)
    CallHandlerWide(L, manager, node, *info, 1, count);
  else
    return luaL_error(L, "%s: too many arguments (%d, at most %d)", info->name.c_str(), count, MAX_CALL_ARGUMENTS);
  bool canYield = false;
  if (manager && manager->HasSleepRequest() && manager->TakeSleepRequest(L, canYield)) {
    if (!canYield) return luaL_error(L, "attempt to yield across metamethod/C-call boundary");
    return lua_yield(L, 1);
  }
  return 1;
}

// Pushes a new closure of a method of the object whose handle is at handleIndex.
void PushMethodClosure(lua_State* L, int32_t handleIndex, int32_t key, const FunctionInfo* info) {
  MethodRef* ref = static_cast<MethodRef*>(lua_newuserdata(L, sizeof(MethodRef)));
  ref->pHandle = static_cast<const Handle*>(lua_touserdata(L, handleIndex));
  ref->pInfo = IsRegistrationOpen() ? nullptr : info;
  lua_pushvalue(L, handleIndex);
  lua_pushvalue(L, key);
  lua_pushcclosure(L, CallMethod, 3);
}

// The closure of a method of a kernel table: one per table and name, kept in
// the handle's environment. (A kernel table cannot hand its methods to Lua
// directly: the context's members of the same name come first.)
int PushKernelMethod(lua_State* L, int32_t handleIndex, int32_t key, const FunctionInfo* info) {
  lua_getfenv(L, handleIndex);
  if (lua_rawequal(L, -1, lua_upvalueindex(UV_EMPTY_ENV))) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, -1);
    lua_setfenv(L, handleIndex);
  } else {
    lua_pushvalue(L, key);
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
  }
  lua_pushvalue(L, key);
  PushMethodClosure(L, handleIndex, key, info);
  lua_pushvalue(L, -2);
  lua_pushvalue(L, -2);
  lua_rawset(L, -5);
  return 1;
}

// The closure of a method of an object table: one per table and name. The
// first one gives the table a metatable of its own whose __index is a method
// table, so that later method reads are plain table reads in Lua; reads that
// miss there come back here with the method table, filed under the same handle.
int PushObjectMethod(lua_State* L, Handle* h, int32_t handleIndex, int32_t key, const FunctionInfo* info) {
  int32_t methods = 1;
  if (!h->iMethods) {
    lua_createtable(L, 0, 4);
    methods = lua_gettop(L);
    SetMetatable(L, RK_MT_METHODS);
    lua_pushvalue(L, methods);
    lua_pushvalue(L, handleIndex);
    lua_rawset(L, lua_upvalueindex(UV_IDENTITIES));
    lua_createtable(L, 0, 3);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pushvalue(L, methods);
    lua_setfield(L, -2, "__index");
    PushRegistry(L, RK_MT_OBJECT);
    lua_getfield(L, -1, "__newindex");
    lua_setfield(L, -3, "__newindex");
    lua_pop(L, 1);
    lua_setmetatable(L, 1);
    h->iMethods = 1;
  }
  lua_pushvalue(L, key);
  PushMethodClosure(L, handleIndex, key, info);
  lua_pushvalue(L, -2);
  lua_pushvalue(L, -2);
  lua_rawset(L, methods);
  return 1;
}

// A function calling the method of that name of the global `this` (made by
// the prelude, so that the method may yield); one per name.
int PushForwarder(lua_State* L, int32_t key) {
  lua_pushvalue(L, key);
  lua_rawget(L, lua_upvalueindex(UV_FORWARDERS));
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  PushRegistry(L, RK_FORWARDER_FACTORY);
  if (!lua_isfunction(L, -1)) return 0;
  lua_pushvalue(L, key);
  lua_call(L, 1, 1);
  lua_pushvalue(L, key);
  lua_pushvalue(L, -2);
  lua_rawset(L, lua_upvalueindex(UV_FORWARDERS));
  return 1;
}

// ---------------------------------------------------------------- object tables

// The field of that name of the global `this`.
int PushThisField(lua_State* L, int32_t key) {
  lua_getfield(L, LUA_GLOBALSINDEX, "this");
  lua_pushvalue(L, key);
  lua_gettable(L, -2);
  return 1;
}

void SetThisField(lua_State* L, int32_t key, int32_t valueIndex) {
  lua_getfield(L, LUA_GLOBALSINDEX, "this");
  lua_pushvalue(L, key);
  lua_pushvalue(L, valueIndex);
  lua_settable(L, -3);
  lua_pop(L, 1);
}

// The per-object locals table, made (and its owner registered) on first use.
int PushLocals(lua_State* L, PluginNode* node) {
  lua_pushstring(L, ScriptManagerLUA::LocalsGlobalName(node).c_str());
  lua_pushvalue(L, -1);
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  if (ScriptManagerLUA* manager = Manager()) manager->AddLocalsOwner(node);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_insert(L, -3);
  lua_rawset(L, LUA_GLOBALSINDEX);
  return 1;
}

void SetLocals(lua_State* L, PluginNode* node, int32_t valueIndex) {
  lua_pushstring(L, ScriptManagerLUA::LocalsGlobalName(node).c_str());
  lua_pushvalue(L, valueIndex);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

// The name key of a field access: the string itself, or for a number the
// text of a copy (pushed). 0 for keys that name nothing.
int32_t NameKey(lua_State* L, int32_t key) {
  const int32_t type = lua_type(L, key);
  if (type == LUA_TSTRING) return key;
  if (type != LUA_TNUMBER) return 0;
  lua_pushvalue(L, key);
  lua_tostring(L, -1);
  return lua_gettop(L);
}

// Reading a field of a kernel table (the global table among them): the
// current context's members first, then the kernel's, then the raw field.
int KernelIndex(lua_State* L, PluginNode* kernel, int32_t handleIndex, int32_t name) {
  ScriptManagerLUA* manager = Manager();
  PluginNode* context = manager ? manager->GetContext() : nullptr;
  const Member m = LookupMember(L, kernel->GetTypeIndex(), name);
  if (context && context != ScriptKernel::Get()) {
    const Member c = LookupMember(L, context->GetTypeIndex(), name);
    if (c.pProperty) return PushThisField(L, 2);
    if (c.pFunction) return PushForwarder(L, 2);
    if (FindDynamic(context, lua_tostring(L, name)).bKnown) return PushThisField(L, 2);
  } else if (context && IsKey(L, name, "this")) {
    if (m.pProperty) return PushProperty(L, kernel, *m.pProperty);
    return PushDynamic(L, kernel, "this") ? 1 : 0;
  }
  if (m.pProperty) return PushProperty(L, kernel, *m.pProperty);
  if (m.pFunction) return PushKernelMethod(L, handleIndex, name, m.pFunction);
  if (PushDynamic(L, kernel, lua_tostring(L, name))) return 1;
  // Globals that Lua does not hold read as nil.
  lua_pushvalue(L, 2);
  lua_rawget(L, 1);
  return 1;
}

// Reading a field of an object table (or of its method table).
int ObjectIndex(lua_State* L) {
  Handle* h = PushHandleOf(L, 1, lua_upvalueindex(UV_IDENTITIES));
  PluginNode* node = LiveNode(L, h, HANDLE_OBJECT, 2);
  const int32_t handleIndex = lua_gettop(L);
  const int32_t name = NameKey(L, 2);
  if (!name) return 0;
  const TypeId type = node->GetTypeIndex();
  if (IsKernelType(type)) return KernelIndex(L, node, handleIndex, name);
  const Member m = LookupMember(L, type, name);
  if (m.pProperty) return PushProperty(L, node, *m.pProperty);
  if (m.pFunction) return PushObjectMethod(L, h, handleIndex, name, m.pFunction);
  if (PushDynamic(L, node, lua_tostring(L, name))) return 1;
  if (IsKey(L, name, "_L")) return PushLocals(L, node);
  return 0;
}

void KernelNewIndex(lua_State* L, PluginNode* kernel, int32_t name) {
  ScriptManagerLUA* manager = Manager();
  PluginNode* context = manager ? manager->GetContext() : nullptr;
  const Member m = LookupMember(L, kernel->GetTypeIndex(), name);
  const char* text = lua_tostring(L, name);
  if (context && context != ScriptKernel::Get()) {
    const Member c = LookupMember(L, context->GetTypeIndex(), name);
    if (c.pProperty) return SetThisField(L, 2, 3);
    if (c.pFunction) return;
    if (FindDynamic(context, text).bKnown) return SetThisField(L, 2, 3);
  } else if (context && IsKey(L, name, "this")) {
    return SetAttribute(L, kernel, m.pProperty, name, 3);
  }
  if (m.pProperty || FindDynamic(kernel, text).bKnown) return SetAttribute(L, kernel, m.pProperty, name, 3);
  if (m.pFunction) return;
  // A new global: functions are stored as they are, other values as copies.
  lua_pushvalue(L, 2);
  if (lua_type(L, 3) == LUA_TFUNCTION)
    lua_pushvalue(L, 3);
  else
    PushCopy(L, 3);
  lua_rawset(L, 1);
}

int ObjectNewIndex(lua_State* L) {
  const Handle* h = PushHandleOf(L, 1, lua_upvalueindex(UV_IDENTITIES));
  PluginNode* node = LiveNode(L, h, HANDLE_OBJECT, 2);
  const int32_t name = NameKey(L, 2);
  if (!name) return 0;
  const TypeId type = node->GetTypeIndex();
  if (IsKernelType(type)) {
    KernelNewIndex(L, node, name);
    return 0;
  }
  const Member m = LookupMember(L, type, name);
  if (m.pProperty) {
    SetAttribute(L, node, m.pProperty, name, 3);
  } else if (m.pFunction) {
    // A method cannot be replaced.
  } else if (FindDynamic(node, lua_tostring(L, name)).bKnown) {
    SetAttribute(L, node, nullptr, name, 3);
  } else if (IsKey(L, name, "_L")) {
    SetLocals(L, node, 3);
  }
  return 0;
}

// ---------------------------------------------------------------- attribute arrays

const PropertyInfo* MemberById(const PluginNode* node, uint32_t id) {
  const PropertyInfo* info = GetPropertyById(id);
  if (!info || info->IsGroup()) return nullptr;
  return FindPropertyInfo(node->GetTypeIndex(), info->name) == info ? info : nullptr;
}

bool InRange(lua_Integer index, uint32_t count) { return index >= 0 && static_cast<uint64_t>(index) < count; }

#define CV_INDEX_ERROR(site, name, index, count)                                                                  \
  CV_LOG(LOG_ERROR, site, "Index %ld out of range of %s (%u elements)", static_cast<long>(index), (name).c_str(), \
         static_cast<unsigned>(count))

int ArraySize(lua_State* L) {
  const Handle* h = static_cast<const Handle*>(lua_touserdata(L, lua_upvalueindex(1)));
  PluginNode* node = LiveNode(L, h, HANDLE_ATTRIB_ARRAY, lua_upvalueindex(2));
  const PropertyInfo* info = MemberById(node, h->uId);
  if (!info) return 0;
  lua_pushinteger(L, info->count);
  return 1;
}

int AttribArrayIndex(lua_State* L) {
  const Handle* h = PushHandleOf(L, 1, lua_upvalueindex(UV_IDENTITIES));
  PluginNode* node = LiveNode(L, h, HANDLE_ATTRIB_ARRAY, 2);
  if (IsKey(L, 2, "size")) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, ArraySize, 2);
    return 1;
  }
  const lua_Integer index = lua_tointeger(L, 2);
  if (const PropertyInfo* info = MemberById(node, h->uId)) {
    if (!InRange(index, info->count)) {
      CV_INDEX_ERROR("Corvane::ScriptManagerLUA::_getAttribArr(312)->ERROR: %s", info->name, index, info->count);
      return 0;
    }
    PushElement(L, node, *info, static_cast<uint32_t>(index));
    return 1;
  }
  if (node->HasDynamicProperties()) {
    const PropertyInfo dynamic = node->GetDynamicProperty(h->uId);
    if (!InRange(index, dynamic.count)) {
      CV_INDEX_ERROR("Corvane::ScriptManagerLUA::_getAttribArr(320)->ERROR: %s", dynamic.name, index, dynamic.count);
      return 0;
    }
    Variant value = node->GetDynamicValue(h->uId, static_cast<uint32_t>(index));
    if (value.IsVoid()) return 0;
    PushVariant(L, value);
    return 1;
  }
  return 0;
}

int AttribArrayNewIndex(lua_State* L) {
  const Handle* h = PushHandleOf(L, 1, lua_upvalueindex(UV_IDENTITIES));
  PluginNode* node = LiveNode(L, h, HANDLE_ATTRIB_ARRAY, 2);
  const lua_Integer index = lua_tointeger(L, 2);
  if (const PropertyInfo* info = MemberById(node, h->uId)) {
    if (InRange(index, info->count))
      WriteMember(L, node, *info, 3, static_cast<uint32_t>(index));
    else
      CV_INDEX_ERROR("Corvane::ScriptManagerLUA::_setAttribArr(338)->ERROR: %s", info->name, index, info->count);
  }
  if (node->HasDynamicProperties()) {
    Dynamic dynamic;
    char name[128] = "";
    bool inRange = false;
    {
      const PropertyInfo record = node->GetDynamicProperty(h->uId);
      dynamic = MakeDynamic(record);
      std::snprintf(name, sizeof(name), "%s", record.name.c_str());
      inRange = InRange(index, record.count);
      if (!inRange && dynamic.iType != PT_VOID && dynamic.iType != PT_NONE)
        CV_INDEX_ERROR("Corvane::ScriptManagerLUA::_setAttribArr(346)->ERROR: %s", record.name, index, record.count);
    }
    if (inRange && dynamic.iType != PT_VOID && dynamic.iType != PT_NONE)
      WriteDynamic(L, node, dynamic, 3, static_cast<uint32_t>(index), name);
  }
  return 0;
}

// ---------------------------------------------------------------- vectors

int32_t ComponentOf(const char* key) {
  switch (key ? key[0] : 0) {
    case 'x':
      return 0;
    case 'y':
      return 1;
    case 'z':
      return 2;
    case 'w':
      return 3;
    default:
      return -1;
  }
}

// A component or derived value of the n floats at p.
int GetVectorKey(lua_State* L, const float* p, int32_t n, int32_t key) {
  const int32_t keyType = lua_type(L, key);
  if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER) {
    PushVector(L, p, n);
    return 1;
  }
  if (keyType == LUA_TSTRING && n == 4) {
    const char* text = lua_tostring(L, key);
    const Quaternion q(p[0], p[1], p[2], p[3]);
    float pitch = 0, yaw = 0, roll = 0;
    if (!strcasecmp(text, "yaw") || !strcasecmp(text, "pitch") || !strcasecmp(text, "roll")) {
      QuaternionToEuler(q, &pitch, &yaw, &roll);
      lua_pushnumber(L, !strcasecmp(text, "yaw") ? yaw : (!strcasecmp(text, "pitch") ? pitch : roll));
      return 1;
    }
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    if (!std::strcmp(text, "fw")) {
      const float v[3] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
      PushVector(L, v, 3);
      return 1;
    }
    if (!std::strcmp(text, "up")) {
      const float v[3] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
      PushVector(L, v, 3);
      return 1;
    }
    if (!std::strcmp(text, "rt")) {
      const float v[3] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
      PushVector(L, v, 3);
      return 1;
    }
  }
  lua_pushvalue(L, key);
  const int32_t c = ComponentOf(lua_tostring(L, -1));
  lua_pop(L, 1);
  if (c < 0) return 0;
  // Components past the view's size lie outside the property.
  lua_pushnumber(L, c < n ? p[c] : 0.0f);
  return 1;
}

// Writes a component (or an Euler angle of a quaternion) of the n floats at
// p from the values at first .. last. Values that are not finite are refused.
void SetVectorKey(lua_State* L, float* p, int32_t n, int32_t key, int32_t first, int32_t last, uint32_t id) {
  const int32_t keyType = lua_type(L, key);
  if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER) {
    float c[4];
    int32_t count = 0;
    for (; count < n && first + count <= last && lua_type(L, first + count) == LUA_TNUMBER; ++count) {
      c[count] = static_cast<float>(lua_tonumber(L, first + count));
      if (!std::isfinite(c[count])) return LogNonFinite(PropertyName(id));
    }
    for (int32_t i = 0; i < count; ++i) p[i] = c[i];
    return;
  }
  const float value = static_cast<float>(lua_tonumber(L, first));
  if (keyType == LUA_TSTRING && n == 4) {
    const char* text = lua_tostring(L, key);
    const bool isYaw = !strcasecmp(text, "yaw"), isPitch = !strcasecmp(text, "pitch"), isRoll = !strcasecmp(text, "roll");
    if (isYaw || isPitch || isRoll) {
      if (!std::isfinite(value)) return LogNonFinite(PropertyName(id));
      float pitch = 0, yaw = 0, roll = 0;
      QuaternionToEuler(Quaternion(p[0], p[1], p[2], p[3]), &pitch, &yaw, &roll);
      if (isYaw) yaw = value;
      if (isPitch) pitch = value;
      if (isRoll) roll = value;
      const Quaternion q = QuaternionFromEulerDegrees(pitch, yaw, roll);
      p[0] = q.x;
      p[1] = q.y;
      p[2] = q.z;
      p[3] = q.w;
      return;
    }
  }
  lua_pushvalue(L, key);
  const int32_t c = ComponentOf(lua_tostring(L, -1));
  lua_pop(L, 1);
  if (c < 0 || c >= n) return;
  if (!std::isfinite(value)) return LogNonFinite(PropertyName(id));
  p[c] = value;
}

// Whether the table at index is a vector without owner: not filed, and
// without the "__ptr" that views carry.
bool IsFreeVector(lua_State* L, int32_t index) {
  RawField(L, index, "__ptr");
  const bool free = lua_isnil(L, -1);
  lua_pop(L, 1);
  return free;
}

// Vectors without owner carry their components as raw fields: only views
// reach the engine.
int VectorIndex(lua_State* L) {
  const Handle* h = PushHandleOf(L, 1, lua_upvalueindex(UV_IDENTITIES));
  if (!h) {
    if (!IsFreeVector(L, 1)) luaL_error(L, "%s: not an engine vector", KeyText(L, 2));
    return 0;
  }
  PluginNode* node = LiveNode(L, h, HANDLE_VIEW, 2);
  return GetVectorKey(L, ViewMemory(node, *h), h->iSize, 2);
}

int VectorNewIndex(lua_State* L) {
  const Handle* h = PushHandleOf(L, 1, lua_upvalueindex(UV_IDENTITIES));
  if (!h) {
    if (!IsFreeVector(L, 1)) luaL_error(L, "%s: not an engine vector", KeyText(L, 2));
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
  }
  PluginNode* node = LiveNode(L, h, HANDLE_VIEW, 2);
  SetVectorKey(L, ViewMemory(node, *h), h->iSize, 2, 3, 3, h->uId);
  return 0;
}

// ---------------------------------------------------------------- structs

Struct* StructAt(lua_State* L, int32_t index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !HasMetatable(L, index, RK_MT_STRUCT_GC)) return nullptr;
  return static_cast<Struct*>(lua_touserdata(L, index));
}

int StructIndex(lua_State* L) {
  RawField(L, 1, "__ptr");
  Struct* s = StructAt(L, -1);
  const int32_t keyType = lua_type(L, 2);
  if (!s || (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)) return 0;
  lua_pushvalue(L, 2);
  const Variant* field = s->GetField(lua_tostring(L, -1));
  if (!field) return 0;
  PushVariant(L, *field);
  return 1;
}

int StructNewIndex(lua_State* L) {
  RawField(L, 1, "__ptr");
  Struct* s = StructAt(L, -1);
  const int32_t keyType = lua_type(L, 2);
  if (!s || (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)) return 0;
  lua_pushvalue(L, 2);
  const char* name = lua_tostring(L, -1);
  VariantSlot slot;
  const char* refusal = nullptr;
  const bool ok = ReadValue(L, 3, PT_NONE, slot.Get(), &refusal);
  if (ok) s->SetField(name, *slot.Get());
  slot.Get()->~Variant();
  if (!ok) luaL_error(L, "%s: %s", name, refusal);
  return 0;
}

// ---------------------------------------------------------------- collection

int CollectHandle(lua_State* L) {
  if (lua_type(L, 1) != LUA_TUSERDATA || !HasMetatable(L, 1, RK_MT_HANDLE)) return 0;
  Handle* h = static_cast<Handle*>(lua_touserdata(L, 1));
  PluginNode* node = h->pNode;
  h->pNode = nullptr;
  if (node) node->Release();
  return 0;
}

int CollectStruct(lua_State* L) {
  if (Struct* s = StructAt(L, 1)) s->Release();
  return 0;
}

// ---------------------------------------------------------------- prelude functions

int L_log(lua_State* L) { return 0; }

int L_Struct(lua_State* L) {
  PushStruct(L, Struct(), nullptr);
  return 1;
}

// ---------------------------------------------------------------- files and loaders

// The file named by the last argument, read from the data folder.
bool ReadNamedFile(lua_State* L, std::string& text) {
  const int32_t top = lua_gettop(L);
  if (top < 1) return false;
  const std::string name = ToVariant(L, top, PT_NONE).ToStdString();
  const std::string path = ConfineToDataFolder(name.c_str());
  if (path.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::dofile(466)->ERROR: %s", "Path leaves the data folder: %s",
           name.c_str());
    return false;
  }
  IFileAccess* files = GetFileAccess();
  return files && files->ReadWholeFile(path.c_str(), text) && !text.empty();
}

int L_loadfile(lua_State* L) {
  std::string text;
  if (!ReadNamedFile(L, text)) return 0;
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int L_dofile(lua_State* L) {
  const int32_t base = lua_gettop(L);
  int32_t status;
  {
    std::string text;
    if (!ReadNamedFile(L, text)) return 0;
    status = LoadText(L, text.c_str(), text.size(), text.c_str());
  }
  if (status == 0) status = lua_pcall(L, 0, 1, 0);
  if (status != 0) {
    ReportErrors(L, base);
    return 0;
  }
  return 1;
}

int L_loadstring(lua_State* L) {
  size_t size = 0;
  const char* text = luaL_checklstring(L, 1, &size);
  const char* chunkName = luaL_optstring(L, 2, text);
  if (LoadText(L, text, size, chunkName) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int L_load(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char* chunkName = luaL_optstring(L, 2, "=(load)");
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (;;) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_isstring(L, -1)) return luaL_error(L, "reader function must return a string");
    if (lua_objlen(L, -1) == 0) {
      lua_pop(L, 1);
      break;
    }
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  size_t size = 0;
  const char* text = lua_tolstring(L, -1, &size);
  if (LoadText(L, text, size, chunkName) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// ---------------------------------------------------------------- opening

struct MetatableSpec {
  RegistryKey key;
  const char* name;  // the name the prelude knows it by
  lua_CFunction index;
  lua_CFunction newindex;
  lua_CFunction gc;
};

const MetatableSpec s_aMetatables[] = {
    {RK_MT_OBJECT, "__CorvaneMetatable", ObjectIndex, ObjectNewIndex, nullptr},
    {RK_MT_METHODS, "__CorvaneMethods", ObjectIndex, nullptr, nullptr},
    {RK_MT_HANDLE, "__ObjectGC", nullptr, nullptr, CollectHandle},
    {RK_MT_ATTRIB_ARRAY, "__CorvaneAttribArrayMetatable", AttribArrayIndex, AttribArrayNewIndex, nullptr},
    {RK_MT_ARRAY, "__CorvaneArrayMetatable", nullptr, nullptr, nullptr},
    {RK_MT_VECTOR, "__CorvaneVectorMetatable", VectorIndex, VectorNewIndex, nullptr},
    {RK_MT_STRUCT, "__CorvaneStructMetatable", StructIndex, StructNewIndex, nullptr},
    {RK_MT_STRUCT_GC, "__StructDestructor", nullptr, nullptr, CollectStruct},
};

void NewRegistryTable(lua_State* L, RegistryKey key, const char* mode) {
  lua_newtable(L);
  if (mode) {
    lua_createtable(L, 0, 1);
    lua_pushstring(L, mode);
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
  }
  SetRegistry(L, key);
}

void PushMetamethod(lua_State* L, lua_CFunction function) {
  PushRegistry(L, RK_IDENTITIES);
  PushRegistry(L, RK_TYPE_CACHES);
  PushRegistry(L, RK_EMPTY_ENV);
  PushRegistry(L, RK_FORWARDERS);
  lua_pushcclosure(L, function, UV_COUNT);
}

}  // namespace

// ---------------------------------------------------------------- engine side

bool Open(lua_State* L, std::string& error) {
  s_uCachedMisses = 0;
  NewRegistryTable(L, RK_IDENTITIES, "kv");
  NewRegistryTable(L, RK_TYPE_CACHES, nullptr);
  NewRegistryTable(L, RK_FORWARDERS, nullptr);
  NewRegistryTable(L, RK_EMPTY_ENV, nullptr);

  // The metatables, protected: getmetatable answers false, setmetatable fails.
  lua_newtable(L);  // the prelude's private table
  for (const MetatableSpec& spec : s_aMetatables) {
    lua_newtable(L);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    if (spec.index) {
      PushMetamethod(L, spec.index);
      lua_setfield(L, -2, "__index");
    }
    if (spec.newindex) {
      PushMetamethod(L, spec.newindex);
      lua_setfield(L, -2, "__newindex");
    }
    if (spec.gc) {
      lua_pushcfunction(L, spec.gc);
      lua_setfield(L, -2, "__gc");
    }
    lua_pushvalue(L, -1);
    SetRegistry(L, spec.key);
    lua_setfield(L, -2, spec.name);
  }
  lua_pushcfunction(L, L_log);
  lua_setfield(L, -2, "_log");
  lua_pushcfunction(L, L_Struct);
  lua_setfield(L, -2, "_Struct");

  // dofile and loadfile read from the data folder.
  lua_pushcfunction(L, L_dofile);
  lua_setglobal(L, "dofile");
  lua_pushcfunction(L, L_loadfile);
  lua_setglobal(L, "loadfile");

  std::string prelude;
  if (!GetScriptPrelude(prelude)) {
    lua_pop(L, 1);
    error = "the prelude block does not decode";
    return false;
  }
  const int32_t table = lua_gettop(L);
  if (luaL_loadbuffer(L, prelude.c_str(), prelude.size(), "=prelude") != 0 ||
      (lua_pushvalue(L, table), lua_pcall(L, 1, 0, 0) != 0)) {
    const char* text = lua_tostring(L, -1);
    error = text ? text : "(error object is not a string)";
    lua_settop(L, table - 1);
    return false;
  }
  lua_getfield(L, table, "Forwarder");
  SetRegistry(L, RK_FORWARDER_FACTORY);
  lua_settop(L, table - 1);
  return true;
}

void BindGlobalTable(lua_State* L, PluginNode* kernel) {
  PushObjectTable(L, kernel);
  lua_setglobal(L, "this");
  lua_pushinteger(L, kernel->GetTypeIndex());
  lua_setglobal(L, "__type_id");
  lua_pushlightuserdata(L, kernel);
  lua_setglobal(L, "__ptr");
  // The global table's handle is kept by the registry, not by a field.
  PushRegistry(L, RK_IDENTITIES);
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  NewHandle(L, kernel, HANDLE_OBJECT);
  lua_pushvalue(L, -1);
  SetRegistry(L, RK_GLOBAL_HANDLE);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  PushRegistry(L, RK_MT_OBJECT);
  lua_setmetatable(L, LUA_GLOBALSINDEX);
}

void RegisterTextLoaders(lua_State* L) {
  lua_pushcfunction(L, L_loadstring);
  lua_setglobal(L, "loadstring");
  lua_pushcfunction(L, L_load);
  lua_setglobal(L, "load");
}

int32_t LoadText(lua_State* L, const char* text, size_t size, const char* chunkName) {
  if (size > 0 && text[0] == LUA_SIGNATURE[0]) {
    lua_pushliteral(L, "precompiled chunks are not accepted");
    return LUA_ERRSYNTAX;
  }
  return luaL_loadbuffer(L, text, size, chunkName);
}

void ReportErrors(lua_State* L, int32_t base) {
  for (int32_t i = lua_gettop(L); i > base; --i) {
    const char* text = lua_tostring(L, i);
    CV_LOG(LOG_ERROR, "ERROR: %s", "LUA: %s", text ? text : "(error object is not a string)");
  }
  lua_settop(L, base);
}

void PushObject(lua_State* L, PluginNode* object) {
  if (!object) {
    lua_pushnil(L);
    return;
  }
  // Engine values may hold plain pointers: only live objects reach scripts.
  if (!PluginNode::IsAlive(object)) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::PushObject->ERROR: %s", "Refused an object that is not alive (%p)",
           static_cast<void*>(object));
    lua_pushnil(L);
    return;
  }
  PushObjectTable(L, object);
}

void PushHeldObject(lua_State* L, PluginNode* object) {
  if (object)
    PushObjectTable(L, object);
  else
    lua_pushnil(L);
}

void PushVector(lua_State* L, const float* components, int32_t n) {
  lua_createtable(L, 0, 6);
  SetIntegerField(L, "__size", n);
  SetIntegerField(L, "__type_hint", n + 5);
  for (int32_t i = 0; i < 4; ++i) {
    lua_pushnumber(L, i < n ? components[i] : 0.0f);
    lua_setfield(L, -2, s_aComponentNames[i]);
  }
  SetMetatable(L, RK_MT_VECTOR);
}

void PushStruct(lua_State* L, const Struct& value, PluginNode* owner) {
  lua_createtable(L, 0, 3);
  SetIntegerField(L, "__type_hint", PT_STRUCT);
  new (lua_newuserdata(L, sizeof(Struct))) Struct(value);
  SetMetatable(L, RK_MT_STRUCT_GC);
  lua_setfield(L, -2, "__ptr");
  if (owner) {
    // Keeps the owner alive while the struct table lives.
    NewHandle(L, owner, HANDLE_OBJECT);
    lua_setfield(L, -2, "__udata");
  }
  SetMetatable(L, RK_MT_STRUCT);
}

void PushArray(lua_State* L, uint32_t count, const Variant* values) {
  lua_createtable(L, static_cast<int>(count), 1);
  SetIntegerField(L, "__size", count);
  for (uint32_t i = 0; i < count; ++i) {
    PushVariant(L, values[i]);
    lua_rawseti(L, -2, static_cast<int>(i));
  }
  SetMetatable(L, RK_MT_ARRAY);
}

void PushVariant(lua_State* L, const Variant& value) {
  switch (value.GetType()) {
    case PT_INT:
    case PT_ENUM:
      lua_pushinteger(L, value.ToInt());
      break;
    case PT_BOOL:
      lua_pushboolean(L, value.ToBool());
      break;
    case PT_FLOAT:
      lua_pushnumber(L, value.ToFloat());
      break;
    case PT_STRING: {
      const std::string text = value.ToStdString();
      lua_pushlstring(L, text.data(), text.size());
      break;
    }
    case PT_OBJECT:
      // Every script-visible object is a plug-in node, whose only base is
      // Scriptable: the address is the same. It may name a freed object, so it
      // is not cast (which may read the object) before PushObject finds it
      // among the live objects.
      PushObject(L, reinterpret_cast<PluginNode*>(value.ToObject()));
      break;
    case PT_VECTOR2:
      PushVector(L, static_cast<const float*>(value.Payload()), 2);
      break;
    case PT_VECTOR3:
      PushVector(L, static_cast<const float*>(value.Payload()), 3);
      break;
    case PT_VECTOR4:
    case PT_QUATERNION:
      PushVector(L, static_cast<const float*>(value.Payload()), 4);
      break;
    case PT_STRUCT:
      PushStruct(L, value.ToStruct(), nullptr);
      break;
    default:
      lua_pushnil(L);
      break;
  }
}

Variant ToVariant(lua_State* L, int32_t index, int32_t expected) {
  VariantSlot slot;
  const char* refusal = nullptr;
  if (!ReadValue(L, AbsoluteIndex(L, index), expected, slot.Get(), &refusal))
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::ToVariant->ERROR: %s", "Refused a value: %s", refusal);
  Variant value(*slot.Get());
  slot.Get()->~Variant();
  return value;
}

}  // namespace Corvane::LuaBinding
