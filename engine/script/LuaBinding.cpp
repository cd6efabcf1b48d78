#include "engine/script/LuaBinding.h"

#include <strings.h>

#include <cstring>
#include <lua.hpp>
#include <new>
#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"

namespace Corvane::LuaBinding {

namespace {

using MT = ScriptManagerLUA::Metatable;

ScriptManagerLUA* Manager() { return ScriptManagerLUA::GetActive(); }

int32_t AbsoluteIndex(lua_State* L, int32_t index) {
  return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

void PushMetatable(lua_State* L, MT which) {
  ScriptManagerLUA* manager = Manager();
  const int32_t ref = manager ? manager->GetMetatableRef(which) : LUA_NOREF;
  if (ref > 0)
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  else
    lua_pushnil(L);
}

// Gives the value at the top its metatable, if the prelude made one.
void SetMetatable(lua_State* L, MT which) {
  PushMetatable(L, which);
  if (lua_isnil(L, -1))
    lua_pop(L, 1);
  else
    lua_setmetatable(L, -2);
}

bool HasMetatable(lua_State* L, int32_t index, MT which) {
  index = AbsoluteIndex(L, index);
  if (!lua_getmetatable(L, index)) return false;
  PushMetatable(L, which);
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

// "__udata": the full userdata whose collection gives the reference back.
void SetOwnerField(lua_State* L, PluginNode* owner) {
  auto** slot = static_cast<PluginNode**>(lua_newuserdata(L, sizeof(PluginNode*)));
  *slot = owner;
  owner->AddRef();
  SetMetatable(L, MT::MT_OBJECT_GC);
  lua_setfield(L, -2, "__udata");
}

PluginNode* NodeAt(lua_State* L, int32_t index) {
  if (lua_type(L, index) != LUA_TLIGHTUSERDATA) return nullptr;
  return static_cast<PluginNode*>(lua_touserdata(L, index));
}

Struct* StructAt(lua_State* L, int32_t index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !HasMetatable(L, index, MT::MT_STRUCT_GC)) return nullptr;
  return static_cast<Struct*>(lua_touserdata(L, index));
}

const PropertyInfo* FindMember(const PluginNode* node, const char* name) {
  const PropertyInfo* info = FindPropertyInfo(node->GetTypeIndex(), name);
  return info && !info->IsGroup() ? info : nullptr;
}

bool FindMethod(const PluginNode* node, const char* name) {
  return FindFunctionInfo(node->GetTypeIndex(), name) != nullptr;
}

bool DynamicKnown(const PropertyInfo& info) { return !info.name.empty() || info.type != PT_NONE; }

// A property record by id, only when it belongs to the object's type.
const PropertyInfo* MemberById(const PluginNode* node, uint32_t id) {
  const PropertyInfo* info = GetPropertyById(id);
  if (!info || info->IsGroup()) return nullptr;
  return FindPropertyInfo(node->GetTypeIndex(), info->name) == info ? info : nullptr;
}

char* ElementAddress(PluginNode* node, const PropertyInfo& info, uint32_t element) {
  return reinterpret_cast<char*>(static_cast<Scriptable*>(node)) + info.offset + info.size * element;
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
      PushOwnedVector(L, node, reinterpret_cast<float*>(at), 2);
      break;
    case PT_VECTOR3:
      PushOwnedVector(L, node, reinterpret_cast<float*>(at), 3);
      break;
    case PT_VECTOR4:
    case PT_QUATERNION:
      PushOwnedVector(L, node, reinterpret_cast<float*>(at), 4);
      break;
    case PT_STRUCT:
      PushStruct(L, *reinterpret_cast<Struct*>(at), node);
      break;
    default:
      lua_pushnil(L);
      break;
  }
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

void PushAttribArray(lua_State* L, PluginNode* node, uint32_t id, int32_t kind) {
  lua_createtable(L, 0, 5);
  SetIntegerField(L, "__type_id", node->GetTypeIndex());
  SetIntegerField(L, "__type_hint", kind);
  SetPointerField(L, "__ptr", node);
  SetOwnerField(L, node);
  SetIntegerField(L, "__varId", static_cast<lua_Integer>(id));
  SetMetatable(L, MT::MT_ATTRIB_ARRAY);
}

bool InRange(lua_Integer index, uint32_t count) { return index >= 0 && static_cast<uint64_t>(index) < count; }

#define CV_INDEX_ERROR(site, info, index, count)                                                                       \
  CV_LOG(LOG_ERROR, site, "Index %ld out of range of %s (%u elements)", static_cast<long>(index), (info).name.c_str(), \
         static_cast<unsigned>(count))

// The name argument: a string, or a number read as text.
const char* NameAt(lua_State* L, int32_t index) {
  const int32_t type = lua_type(L, index);
  return (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tostring(L, index) : nullptr;
}

int32_t PushCode(lua_State* L, int32_t code) {
  lua_pushinteger(L, code);
  return 1;
}

// ---------------------------------------------------------------- C functions

int L_log(lua_State* L) { return 0; }

int L_isatt(lua_State* L) {
  PluginNode* node = NodeAt(L, 2);
  const char* name = NameAt(L, 3);
  if (!node || !name) return 0;
  const TypeId typeId = static_cast<TypeId>(lua_tointeger(L, 1));
  ScriptKernel* kernel = ScriptKernel::Get();
  const bool global = kernel && typeId == kernel->GetTypeIndex();
  if (global) {
    ScriptManagerLUA* manager = Manager();
    PluginNode* context = manager ? manager->GetContext() : nullptr;
    if (context && context != kernel) {
      if (FindMember(context, name)) return PushCode(L, -3);
      if (FindMethod(context, name)) return PushCode(L, -4);
      if (context->HasDynamicProperties() && DynamicKnown(context->FindDynamicProperty(name))) return PushCode(L, -3);
    } else if (context && std::strcmp(name, "this") == 0) {
      return PushCode(L, 1);
    }
  }
  if (FindMember(node, name)) return PushCode(L, 1);
  if (FindMethod(node, name)) return PushCode(L, 0);
  if (node->HasDynamicProperties() && DynamicKnown(node->FindDynamicProperty(name))) return PushCode(L, 1);
  return PushCode(L, global ? -2 : -1);
}

int L_get(lua_State* L) {
  PluginNode* node = NodeAt(L, 2);
  const char* name = NameAt(L, 3);
  if (!node || !name) return 0;
  if (const PropertyInfo* info = FindMember(node, name)) {
    if (info->count == 1)
      PushElement(L, node, *info, 0);
    else
      PushAttribArray(L, node, info->uid, info->type);
    return 1;
  }
  if (node->HasDynamicProperties()) {
    const PropertyInfo dynamic = node->FindDynamicProperty(name);
    if (DynamicKnown(dynamic)) {
      if (dynamic.count <= 1)
        PushVariant(L, node->GetDynamicValue(dynamic.uid, 0));
      else
        PushAttribArray(L, node, dynamic.uid, dynamic.type);
      return 1;
    }
  }
  return 0;
}

int L_set(lua_State* L) {
  PluginNode* node = NodeAt(L, 2);
  const char* name = NameAt(L, 3);
  if (!node || !name) return 0;
  if (const PropertyInfo* info = FindMember(node, name)) WriteElement(node, *info, ToVariant(L, 4, info->type), 0);
  if (node->HasDynamicProperties()) {
    const PropertyInfo dynamic = node->FindDynamicProperty(name);
    if (DynamicKnown(dynamic) && dynamic.type != PT_VOID && dynamic.type != PT_NONE)
      node->SetDynamicValue(dynamic.uid, 0, ToVariant(L, 4, dynamic.type));
  }
  return 0;
}

// Runs the handler with the arguments read from the stack and pushes its
// result (unless the handler put it on the stack itself).
void CallHandler(lua_State* L, PluginNode* node, const FunctionInfo& info, int32_t count) {
  alignas(Variant) unsigned char storage[sizeof(Variant) * MAX_CALL_ARGUMENTS];
  Variant* args = reinterpret_cast<Variant*>(storage);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t expected = static_cast<uint32_t>(i) < info.argCount ? info.argTypes[i] : PT_NONE;
    new (&args[i]) Variant(ToVariant(L, 4 + i, expected));
  }
  Variant result;
  ScriptManagerLUA* manager = Manager();
  lua_State* previous = manager ? manager->ExchangeCallState(L) : nullptr;
  Scriptable* object = node;
  (object->*info.handler)(&result, static_cast<uint32_t>(count), count ? args : nullptr);
  if (manager) manager->ExchangeCallState(previous);
  for (int32_t i = 0; i < count; ++i) args[i].~Variant();
  if (result.GetType() != RESULT_ON_STACK) PushVariant(L, result);
}

int L_call(lua_State* L) {
  PluginNode* node = NodeAt(L, 2);
  const char* name = NameAt(L, 3);
  if (!node || !name) return 0;
  const FunctionInfo* info = FindFunctionInfo(node->GetTypeIndex(), name);
  if (!info || !info->handler) return 0;
  int32_t count = lua_gettop(L) - 3;
  if (count < 0) count = 0;
  if (count > MAX_CALL_ARGUMENTS)
    return luaL_error(L, "%s: too many arguments (%d, at most %d)", name, count, MAX_CALL_ARGUMENTS);
  CallHandler(L, node, *info, count);
  bool canYield = false;
  ScriptManagerLUA* manager = Manager();
  if (manager && manager->TakeSleepRequest(L, canYield)) {
    if (!canYield) return luaL_error(L, "attempt to yield across metamethod/C-call boundary");
    return lua_yield(L, 1);
  }
  return 1;
}

int L_addLocals(lua_State* L) {
  PluginNode* node = NodeAt(L, 2);
  ScriptManagerLUA* manager = Manager();
  if (node && manager) manager->AddLocalsOwner(node);
  return 0;
}

int L_getAttribArr(lua_State* L) {
  PluginNode* node = NodeAt(L, 2);
  if (!node) return 0;
  const uint32_t id = static_cast<uint32_t>(lua_tointeger(L, 3));
  const lua_Integer index = lua_tointeger(L, 4);
  if (const PropertyInfo* info = MemberById(node, id)) {
    if (!InRange(index, info->count)) {
      CV_INDEX_ERROR("Corvane::ScriptManagerLUA::_getAttribArr(312)->ERROR: %s", *info, index, info->count);
      return 0;
    }
    PushElement(L, node, *info, static_cast<uint32_t>(index));
    return 1;
  }
  if (node->HasDynamicProperties()) {
    const PropertyInfo dynamic = node->GetDynamicProperty(id);
    if (!InRange(index, dynamic.count)) {
      CV_INDEX_ERROR("Corvane::ScriptManagerLUA::_getAttribArr(320)->ERROR: %s", dynamic, index, dynamic.count);
      return 0;
    }
    Variant value = node->GetDynamicValue(id, static_cast<uint32_t>(index));
    if (value.IsVoid()) return 0;
    PushVariant(L, value);
    return 1;
  }
  return 0;
}

int L_setAttribArr(lua_State* L) {
  PluginNode* node = NodeAt(L, 2);
  if (!node) return 0;
  const uint32_t id = static_cast<uint32_t>(lua_tointeger(L, 3));
  const lua_Integer index = lua_tointeger(L, 4);
  if (const PropertyInfo* info = MemberById(node, id)) {
    if (InRange(index, info->count))
      WriteElement(node, *info, ToVariant(L, 5, info->type), static_cast<uint32_t>(index));
    else
      CV_INDEX_ERROR("Corvane::ScriptManagerLUA::_setAttribArr(338)->ERROR: %s", *info, index, info->count);
  }
  if (node->HasDynamicProperties()) {
    const PropertyInfo dynamic = node->GetDynamicProperty(id);
    if (dynamic.type != PT_VOID && dynamic.type != PT_NONE) {
      if (InRange(index, dynamic.count))
        node->SetDynamicValue(id, static_cast<uint32_t>(index), ToVariant(L, 5, dynamic.type));
      else
        CV_INDEX_ERROR("Corvane::ScriptManagerLUA::_setAttribArr(346)->ERROR: %s", dynamic, index, dynamic.count);
    }
  }
  return 0;
}

int L_getAttribArrSize(lua_State* L) {
  PluginNode* node = NodeAt(L, 2);
  if (!node) return 0;
  const PropertyInfo* info = MemberById(node, static_cast<uint32_t>(lua_tointeger(L, 3)));
  if (!info) return 0;
  lua_pushinteger(L, info->count);
  return 1;
}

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

int32_t VectorSize(lua_State* L, int32_t index) {
  const lua_Integer n = lua_tointeger(L, index);
  return n < 0 ? 0 : (n > 4 ? 4 : static_cast<int32_t>(n));
}

int L_getVector(lua_State* L) {
  const int32_t n = VectorSize(L, 1);
  if (lua_type(L, 2) != LUA_TLIGHTUSERDATA) return 0;
  float* p = static_cast<float*>(lua_touserdata(L, 2));
  if (!p) return 0;
  const int32_t keyType = lua_type(L, 3);
  if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER) {
    PushVector(L, p, n);
    return 1;
  }
  if (keyType == LUA_TSTRING && n == 4) {
    const char* key = lua_tostring(L, 3);
    const Quaternion q(p[0], p[1], p[2], p[3]);
    float pitch = 0, yaw = 0, roll = 0;
    if (!strcasecmp(key, "yaw") || !strcasecmp(key, "pitch") || !strcasecmp(key, "roll")) {
      QuaternionToEuler(q, &pitch, &yaw, &roll);
      lua_pushnumber(L, !strcasecmp(key, "yaw") ? yaw : (!strcasecmp(key, "pitch") ? pitch : roll));
      return 1;
    }
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    if (!std::strcmp(key, "fw")) {
      const float v[3] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
      PushVector(L, v, 3);
      return 1;
    }
    if (!std::strcmp(key, "up")) {
      const float v[3] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
      PushVector(L, v, 3);
      return 1;
    }
    if (!std::strcmp(key, "rt")) {
      const float v[3] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
      PushVector(L, v, 3);
      return 1;
    }
  }
  const int32_t c = ComponentOf(lua_tostring(L, 3));
  if (c < 0) return 0;
  // Components past the view's size lie outside the property.
  lua_pushnumber(L, c < n ? p[c] : 0.0f);
  return 1;
}

int L_setVector(lua_State* L) {
  const int32_t n = VectorSize(L, 1);
  if (lua_type(L, 2) != LUA_TLIGHTUSERDATA) return 0;
  float* p = static_cast<float*>(lua_touserdata(L, 2));
  if (!p) return 0;
  const int32_t keyType = lua_type(L, 3);
  if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER) {
    for (int32_t i = 0; i < n && lua_type(L, 4 + i) == LUA_TNUMBER; ++i)
      p[i] = static_cast<float>(lua_tonumber(L, 4 + i));
    return 0;
  }
  if (keyType == LUA_TSTRING && n == 4) {
    const char* key = lua_tostring(L, 3);
    const bool isYaw = !strcasecmp(key, "yaw"), isPitch = !strcasecmp(key, "pitch"), isRoll = !strcasecmp(key, "roll");
    if (isYaw || isPitch || isRoll) {
      float pitch = 0, yaw = 0, roll = 0;
      QuaternionToEuler(Quaternion(p[0], p[1], p[2], p[3]), &pitch, &yaw, &roll);
      const float value = static_cast<float>(lua_tonumber(L, 4));
      if (isYaw) yaw = value;
      if (isPitch) pitch = value;
      if (isRoll) roll = value;
      const Quaternion q = QuaternionFromEulerDegrees(pitch, yaw, roll);
      p[0] = q.x;
      p[1] = q.y;
      p[2] = q.z;
      p[3] = q.w;
      return 0;
    }
  }
  const int32_t c = ComponentOf(lua_tostring(L, 3));
  if (c >= 0 && c < n) p[c] = static_cast<float>(lua_tonumber(L, 4));
  return 0;
}

int L_getStruct(lua_State* L) {
  Struct* s = StructAt(L, 1);
  const int32_t keyType = lua_type(L, 2);
  if (!s || (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)) return 0;
  const Variant* field = s->GetField(lua_tostring(L, 2));
  if (!field) return 0;
  PushVariant(L, *field);
  return 1;
}

int L_setStruct(lua_State* L) {
  Struct* s = StructAt(L, 1);
  const int32_t keyType = lua_type(L, 2);
  if (!s || (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)) return 0;
  s->SetField(lua_tostring(L, 2), ToVariant(L, 3, PT_NONE));
  return 0;
}

int L_Struct(lua_State* L) {
  PushStruct(L, Struct(), nullptr);
  return 1;
}

int L_gcStruct(lua_State* L) {
  if (Struct* s = StructAt(L, 1)) s->Release();
  return 0;
}

int L_Copy(lua_State* L) {
  const Variant value = ToVariant(L, 1, PT_NONE);
  if (value.IsVoid() || value.GetType() == RESULT_ON_STACK)
    lua_pushvalue(L, 1);
  else
    PushVariant(L, value);
  return 1;
}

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

int L_gc(lua_State* L) {
  if (lua_type(L, 1) != LUA_TUSERDATA || !HasMetatable(L, 1, MT::MT_OBJECT_GC)) return 0;
  auto** slot = static_cast<PluginNode**>(lua_touserdata(L, 1));
  PluginNode* node = *slot;
  *slot = nullptr;
  if (node) node->Release();
  return 0;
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

const luaL_Reg s_aFunctions[] = {
    {"_log", L_log},
    {"_isatt", L_isatt},
    {"_set", L_set},
    {"_get", L_get},
    {"_call", L_call},
    {"_addLocals", L_addLocals},
    {"_setAttribArr", L_setAttribArr},
    {"_getAttribArrSize", L_getAttribArrSize},
    {"_getAttribArr", L_getAttribArr},
    {"_setVector", L_setVector},
    {"_getVector", L_getVector},
    {"_setStruct", L_setStruct},
    {"_getStruct", L_getStruct},
    {"_Struct", L_Struct},
    {"_gcStruct", L_gcStruct},
    {"_Copy", L_Copy},
    {"dofile", L_dofile},
    {"loadfile", L_loadfile},
    {"_gc", L_gc},
    {nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------- engine side

void RegisterFunctions(lua_State* L) {
  luaL_register(L, "_G", s_aFunctions);
  lua_pop(L, 1);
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
  lua_createtable(L, 0, 4);
  SetIntegerField(L, "__type_id", object->GetTypeIndex());
  SetIntegerField(L, "__type_hint", PT_OBJECT);
  SetPointerField(L, "__ptr", object);
  SetOwnerField(L, object);
  SetMetatable(L, MT::MT_OBJECT);
}

void PushVector(lua_State* L, const float* components, int32_t n) {
  static const char* const s_aNames[4] = {"x", "y", "z", "w"};
  lua_createtable(L, 0, 6);
  SetIntegerField(L, "__size", n);
  SetIntegerField(L, "__type_hint", n + 5);
  for (int32_t i = 0; i < 4; ++i) {
    lua_pushnumber(L, i < n ? components[i] : 0.0f);
    lua_setfield(L, -2, s_aNames[i]);
  }
  SetMetatable(L, MT::MT_VECTOR);
}

void PushOwnedVector(lua_State* L, PluginNode* owner, float* memory, int32_t n) {
  lua_createtable(L, 0, 5);
  SetIntegerField(L, "__size", n);
  SetIntegerField(L, "__type_hint", n + 5);
  SetPointerField(L, "__ptr", memory);
  SetPointerField(L, "__node", owner);
  SetOwnerField(L, owner);
  SetMetatable(L, MT::MT_VECTOR);
}

void PushStruct(lua_State* L, const Struct& value, PluginNode* owner) {
  lua_createtable(L, 0, 3);
  SetIntegerField(L, "__type_hint", PT_STRUCT);
  new (lua_newuserdata(L, sizeof(Struct))) Struct(value);
  SetMetatable(L, MT::MT_STRUCT_GC);
  lua_setfield(L, -2, "__ptr");
  if (owner) SetOwnerField(L, owner);
  SetMetatable(L, MT::MT_STRUCT);
}

void PushArray(lua_State* L, uint32_t count, const Variant* values) {
  lua_createtable(L, static_cast<int>(count), 1);
  SetIntegerField(L, "__size", count);
  for (uint32_t i = 0; i < count; ++i) {
    PushVariant(L, values[i]);
    lua_rawseti(L, -2, static_cast<int>(i));
  }
  SetMetatable(L, MT::MT_ARRAY);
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
      PushObject(L, dynamic_cast<PluginNode*>(value.ToObject()));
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

namespace {

// A raw field of the table at index (absolute) pushed on the stack.
void RawField(lua_State* L, int32_t index, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, index);
}

Variant VectorFromTable(lua_State* L, int32_t index, int32_t kind) {
  RawField(L, index, "__size");
  const int32_t n = VectorSize(L, -1);
  lua_pop(L, 1);
  float c[4] = {0, 0, 0, 0};
  RawField(L, index, "__ptr");
  const float* memory =
      lua_type(L, -1) == LUA_TLIGHTUSERDATA ? static_cast<const float*>(lua_touserdata(L, -1)) : nullptr;
  lua_pop(L, 1);
  if (memory) {
    for (int32_t i = 0; i < n; ++i) c[i] = memory[i];
  } else {
    static const char* const s_aNames[4] = {"x", "y", "z", "w"};
    for (int32_t i = 0; i < n; ++i) {
      RawField(L, index, s_aNames[i]);
      c[i] = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
  }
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

}  // namespace

Variant ToVariant(lua_State* L, int32_t index, int32_t expected) {
  index = AbsoluteIndex(L, index);
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      return Variant(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
      if (expected == PT_INT) return Variant(static_cast<int32_t>(lua_tointeger(L, index)));
      return Variant(static_cast<float>(lua_tonumber(L, index)));
    case LUA_TSTRING: {
      size_t size = 0;
      const char* text = lua_tolstring(L, index, &size);
      return Variant(String(text, size));
    }
    case LUA_TTABLE: {
      RawField(L, index, "__type_hint");
      if (lua_type(L, -1) != LUA_TNUMBER) {
        lua_pop(L, 1);
        return Variant();
      }
      const int32_t hint = static_cast<int32_t>(lua_tointeger(L, -1));
      lua_pop(L, 1);
      if (hint == PT_OBJECT) {
        RawField(L, index, "__ptr");
        PluginNode* node = NodeAt(L, -1);
        lua_pop(L, 1);
        return Variant(static_cast<Scriptable*>(node));
      }
      if (hint >= PT_VECTOR2 && hint <= PT_QUATERNION) return VectorFromTable(L, index, hint);
      if (hint == PT_STRUCT) {
        RawField(L, index, "__ptr");
        Struct* s = StructAt(L, -1);
        Variant value = s ? Variant(*s) : Variant();
        lua_pop(L, 1);
        return value;
      }
      return Variant();
    }
    default:
      return Variant();
  }
}

}  // namespace Corvane::LuaBinding
