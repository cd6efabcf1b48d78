#include "engine/script/LuaFieldAccess.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/script/LuaBinding.h"
#include "engine/script/LuaBindingInternal.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"

namespace Corvane::LuaBinding::Internal {

namespace {
// Member records cached for names that a type does not have; bounded, since
// scripts can index with any text.
constexpr uint32_t MAX_CACHED_MISSES = 4096;
uint32_t s_uCachedMisses = 0;
}  // namespace

// ---------------------------------------------------------------- members

struct Member {
  const PropertyInfo* pProperty;
  const FunctionInfo* pFunction;
};

namespace {
// A small front for the types' cache tables, keyed by type and the name's
// interned Lua text; the text is kept and compared too, since a collected
// string's address may come back with other text.
struct FrontEntry {
  const char* pKey = nullptr;
  TypeId type = 0;
  uint32_t uSize = 0;
  char aText[24] = {};
  Member member{nullptr, nullptr};
};
constexpr uint32_t FRONT_SIZE = 256;
FrontEntry s_aFront[FRONT_SIZE];

FrontEntry& FrontSlot(TypeId type, const char* key) {
  const auto bits = reinterpret_cast<uintptr_t>(key);
  return s_aFront[((bits >> 4) ^ (bits >> 12) ^ (uintptr_t(type) * 31u)) % FRONT_SIZE];
}
bool FrontHolds(const FrontEntry& e, TypeId type, const char* key, size_t size) {
  return e.pKey == key && e.type == type && e.uSize == size && std::memcmp(e.aText, key, size) == 0;
}
}  // namespace

void ResetMemberCaches() {
  s_uCachedMisses = 0;
  for (FrontEntry& e : s_aFront) e = FrontEntry();
}

Member FindMembers(TypeId type, const std::string& name) {
  Member m{FindPropertyInfo(type, name), FindFunctionInfo(type, name)};
  if (m.pProperty && m.pProperty->IsGroup()) m.pProperty = nullptr;
  return m;
}

// The members of a type named by the string at key. Looked up once per type
// and name: the answer is kept in the type's cache table keyed by the Lua
// string itself (records stay put once registration has closed).
Member LookupMemberInTables(lua_State* L, TypeId type, int32_t key);

Member LookupMember(lua_State* L, TypeId type, int32_t key) {
  size_t keySize = 0;
  const char* keyText = lua_tolstring(L, key, &keySize);
  FrontEntry& front = FrontSlot(type, keyText);
  if (FrontHolds(front, type, keyText, keySize)) return front.member;
  const Member m = LookupMemberInTables(L, type, key);
  // Kept only once registration has closed, as the tables keep them.
  if (!IsRegistrationOpen() && keySize < sizeof(front.aText)) {
    front.pKey = keyText;
    front.type = type;
    front.uSize = uint32_t(keySize);
    std::memcpy(front.aText, keyText, keySize);
    front.member = m;
  }
  return m;
}

Member LookupMemberInTables(lua_State* L, TypeId type, int32_t key) {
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
    const bool isYaw = !strcasecmp(text, "yaw"), isPitch = !strcasecmp(text, "pitch"),
               isRoll = !strcasecmp(text, "roll");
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

// The struct of the struct table at slot 1 (its "__ptr") and the text of the
// key at slot 2 (a copy is pushed); null when either is missing.
Struct* StructAndKey(lua_State* L, const char** name) {
  RawField(L, 1, "__ptr");
  Struct* s = StructAt(L, -1);
  const int32_t keyType = lua_type(L, 2);
  if (!s || (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)) return nullptr;
  lua_pushvalue(L, 2);
  *name = lua_tostring(L, -1);
  return s;
}

int StructIndex(lua_State* L) {
  const char* name = nullptr;
  Struct* s = StructAndKey(L, &name);
  const Variant* field = s ? s->GetField(name) : nullptr;
  if (!field) return 0;
  PushVariant(L, *field);
  return 1;
}

int StructNewIndex(lua_State* L) {
  const char* name = nullptr;
  Struct* s = StructAndKey(L, &name);
  if (!s) return 0;
  VariantSlot slot;
  const char* refusal = nullptr;
  const bool ok = ReadValue(L, 3, PT_NONE, slot.Get(), &refusal);
  if (ok) s->SetField(name, *slot.Get());
  slot.Get()->~Variant();
  if (!ok) luaL_error(L, "%s: %s", name, refusal);
  return 0;
}

}  // namespace Corvane::LuaBinding::Internal
