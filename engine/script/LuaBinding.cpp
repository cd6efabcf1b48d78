/*
 * Connects Lua 5.1 states to engine objects: it pushes engine values as Lua values, reads Lua
 * values back as Variants, and sets up the metatables and script loaders. An engine object reaches
 * scripts as a table whose handle userdata holds a reference to the node. The weak identities
 * table maps such a table to its handle, and reading a table back trusts that mapping rather than
 * the fields a script can write. Open has to run first, since it files the registry tables and
 * metatables that the other functions look up.
 */
#include "engine/script/LuaBinding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include <new>
#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/script/LuaBindingInternal.h"
#include "engine/script/LuaFieldAccess.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "engine/script/ScriptPrelude.h"

namespace Corvane::LuaBinding {

namespace Internal {

// ---------------------------------------------------------------- registry

char s_aRegistryKeys[RK_COUNT];

// The address of an array element serves as the key, so it cannot clash with string or integer
// keys in the registry. A key with nothing filed under it pushes nil.
void PushRegistry(lua_State* L, RegistryKey key) {
  lua_pushlightuserdata(L, &s_aRegistryKeys[key]);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// Files the value at the top under key and pops it.
void SetRegistry(lua_State* L, RegistryKey key) {
  lua_pushlightuserdata(L, &s_aRegistryKeys[key]);
  // lua_rawset wants the key below the value, so the key just pushed is moved under it.
  lua_insert(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Makes a relative index absolute, so that it still names the same slot after more values are
// pushed: with 5 values on the stack, -2 becomes 4. Pseudo-indices such as LUA_REGISTRYINDEX are
// not stack slots and pass unchanged.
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

// Compares the metatable itself with the filed one, which is how a userdata is recognised before
// its memory is cast to a C++ type. Leaves the stack as it was on both paths.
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

bool IsKernelType(TypeId type) {
  const ScriptKernel* kernel = ScriptKernel::Get();
  return kernel && type == kernel->GetTypeIndex();
}

// ---------------------------------------------------------------- handles

// Pushes a new handle of the object and answers it.
Handle* NewHandle(lua_State* L, PluginNode* node, HandleKind kind) {
  Handle* h = static_cast<Handle*>(lua_newuserdata(L, sizeof(Handle)));
  *h = Handle{node, kind, 0, 0, 0, 0};
  // Paired with the Release in CollectHandle, which runs as __gc through the metatable set next.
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
  // The stack is now table, handle, identities. Each -3 below counts from the top as it grows, so
  // the first copies the table as key and the second the handle as value. Identities is weak and
  // keeps neither alive.
  PushRegistry(L, RK_IDENTITIES);
  lua_pushvalue(L, -3);
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  // lua_setfield obeys __newindex, so the callers file the handle before they give the table its
  // metatable.
  lua_setfield(L, -2, "__udata");
}

// Limited to strings and numbers because lua_tostring gives null for other types, and the result
// goes into a %s.
const char* KeyText(lua_State* L, int32_t key) {
  const int32_t type = lua_type(L, key);
  return (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tostring(L, key) : "?";
}

// To be called only once the handle is known to be unusable: the tests narrow down the reason, and
// the last message is what remains when the first two do not apply. luaL_error jumps out of the
// calling C function.
[[noreturn]] void RefuseHandle(lua_State* L, const Handle* h, HandleKind kind, int32_t key) {
  if (!h || h->iKind != kind) luaL_error(L, "%s: not an engine object", KeyText(L, key));
  if (!h->pNode) luaL_error(L, "%s: the object was released", KeyText(L, key));
  luaL_error(L, "%s: the object is deleted", KeyText(L, key));
  std::abort();  // luaL_error does not return
}

// Offsets count from the Scriptable base, hence the cast before the addition. With offset 16 and
// size 12, element 2 lies at byte 16 + 24 = 40.
char* ElementAddress(PluginNode* node, const PropertyInfo& info, uint32_t element) {
  return reinterpret_cast<char*>(static_cast<Scriptable*>(node)) + info.offset + info.size * element;
}

// The address is worked out from the node at each use. uOffset already includes the element, as
// PushView stored it, so this agrees with ElementAddress.
float* ViewMemory(PluginNode* node, const Handle& h) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(static_cast<Scriptable*>(node)) + h.uOffset);
}

const char* PropertyName(uint32_t id) {
  const PropertyInfo* info = GetPropertyById(id);
  return info ? info->name.c_str() : "?";
}

void LogNonFinite(const char* name) {
  CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::_set->ERROR: %s", "Refused a value that is not finite for %s", name);
}

// ---------------------------------------------------------------- values

void PushAttribArray(lua_State* L, PluginNode* node, uint32_t id, int32_t kind) {
  // Room for the four fields set here and the "__udata" that FileHandle adds.
  lua_createtable(L, 0, 5);
  SetIntegerField(L, "__type_id", node->GetTypeIndex());
  SetIntegerField(L, "__type_hint", kind);
  SetPointerField(L, "__ptr", node);
  SetIntegerField(L, "__varId", static_cast<lua_Integer>(id));
  Handle* h = NewHandle(L, node, HANDLE_ATTRIB_ARRAY);
  // For this kind of handle iSize holds the property kind, not a number of components; ReadTable
  // reads it that way.
  h->iSize = kind;
  h->uId = id;
  FileHandle(L);
  SetMetatable(L, RK_MT_ATTRIB_ARRAY);
}

// A live view of n floats of a property element inside owner.
void PushView(lua_State* L, PluginNode* owner, const PropertyInfo& info, uint32_t element, int32_t n) {
  lua_createtable(L, 0, 5);
  SetIntegerField(L, "__size", n);
  // The sum is a property kind: ReadTable passes the same n + 5 to VectorVariant. A quaternion
  // element also comes with n = 4, so its view has the same hint as that of a four-component
  // vector.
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

// Numbers and booleans are pushed by value, while vector kinds become views, so a later read
// through the view sees the property's current floats. A kind not listed gives nil.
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
      // Going through PushVariant brings an object pointer to the liveness check in PushObject
      // before anything reads the object.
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

// A script can put any number in "__size", and the result indexes arrays of four, so it is clamped
// before it is narrowed: 7 gives 4, -1 gives 0. A value that is not a number reads as 0.
int32_t VectorSize(lua_State* L, int32_t index) {
  const lua_Integer n = lua_tointeger(L, index);
  return n < 0 ? 0 : (n > 4 ? 4 : static_cast<int32_t>(n));
}

// A raw field of the table at index (absolute) pushed on the stack.
void RawField(lua_State* L, int32_t index, const char* key) {
  // Raw access keeps a script's __index from running while the table is read. The index must be
  // absolute because the key is pushed before it is used.
  lua_pushstring(L, key);
  lua_rawget(L, index);
}

// Kinds other than the three named become a quaternion, so c must hold four floats for them. The
// callers pass vector kinds only.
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
  // Each path returns to this height, however many fields it has pushed.
  const int32_t base = lua_gettop(L);
  PushRegistry(L, RK_IDENTITIES);
  const Handle* h = PushHandleOf(L, index, base + 1);
  bool ok = true;
  if (h) {
    PluginNode* node = h->pNode;
    // The handle's reference keeps a deleted node's memory readable, so IsDeleted can be asked.
    // The pointer is null once CollectHandle has given the reference up.
    if (!node || node->IsDeleted()) {
      *refusal = node ? "the object is deleted" : "the object was released";
      ok = false;
    } else if (h->iKind == HANDLE_OBJECT) {
      *out = Variant(static_cast<Scriptable*>(node));
    } else if (h->iKind == HANDLE_VIEW) {
      float c[4] = {0, 0, 0, 0};
      // Copies the floats as they are now, so the Variant no longer follows the property. A view
      // has 2 to 4 components, which fits c.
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
  // A plain table without a numeric hint has no engine form. It is no error: the result stays
  // VOID.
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
    // A view has a handle and was dealt with above, and PushVector writes no "__ptr". A vector
    // table that has one but no handle is therefore refused, and its pointer is never followed.
    if (pointerType != LUA_TNIL) {
      *refusal = "not an engine vector";
      ok = false;
    } else {
      RawField(L, index, "__size");
      const int32_t n = VectorSize(L, -1);
      float c[4] = {0, 0, 0, 0};
      for (int32_t i = 0; i < n; ++i) {
        RawField(L, index, s_aComponentNames[i]);
        // A missing component, or one that does not convert to a number, reads as 0. Those from n
        // on keep their initial 0.
        c[i] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
      }
      *out = VectorVariant(c, hint);
    }
  } else if (hint == PT_STRUCT && pointerType != LUA_TNIL) {
    // Struct tables are not filed in identities, so this is their normal way in. The metatable
    // check comes before the cast because a script can store any userdata under "__ptr".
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
      // Only an expected PT_INT keeps a number whole. Otherwise it becomes a 32-bit float, which
      // cannot hold every large integer: 16777217 turns into 16777216.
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
      // Constructed before ReadTable runs, because that function assigns to it and leaves it
      // untouched on a refusal.
      new (out) Variant();
      return ReadTable(L, AbsoluteIndex(L, index), out, refusal);
    default:
      new (out) Variant();
      return true;
  }
}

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
  // One NaN or infinity among the n components in use is enough to fail the whole value.
  for (int32_t i = 0; i < n; ++i)
    if (!std::isfinite(c[i])) return false;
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
  // The slot is raw storage that ReadValue constructs on every path, so the destructor is called
  // by hand, once.
  slot.Get()->~Variant();
}

// ---------------------------------------------------------------- structs

Struct* StructAt(lua_State* L, int32_t index) {
  // Gives null unless the value carries the struct metatable, so a caller may hand it any stack
  // slot.
  if (lua_type(L, index) != LUA_TUSERDATA || !HasMetatable(L, index, RK_MT_STRUCT_GC)) return nullptr;
  return static_cast<Struct*>(lua_touserdata(L, index));
}

// ---------------------------------------------------------------- collection

int CollectHandle(lua_State* L) {
  if (lua_type(L, 1) != LUA_TUSERDATA || !HasMetatable(L, 1, RK_MT_HANDLE)) return 0;
  Handle* h = static_cast<Handle*>(lua_touserdata(L, 1));
  PluginNode* node = h->pNode;
  // Cleared before Release, so that code run by the release finds the handle empty and a second
  // call releases nothing.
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
bool ReadNamedFile(lua_State* L, std::string& text, std::string* pathOut = nullptr) {
  const int32_t top = lua_gettop(L);
  if (top < 1) return false;
  const std::string name = ToVariant(L, top, PT_NONE).ToStdString();
  const std::string path = ConfineToDataFolder(name.c_str());
  // An empty path means that the name was refused. That is logged here, and pathOut stays unset,
  // which lets L_dofile tell a refused name from a missing file and not report it twice.
  if (path.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::dofile(466)->ERROR: %s", "Path leaves the data folder: %s",
           name.c_str());
    return false;
  }
  if (pathOut) *pathOut = path;
  IFileAccess* files = GetFileAccess();
  // An empty file counts as a failure, the same as one that cannot be read.
  return files && files->ReadWholeFile(path.c_str(), text) && !text.empty();
}

// Answers the file's text as a string, unlike the stock loadfile, which answers a compiled
// function. On failure it answers nothing.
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
    // Both strings end with this block, so the source text is freed before the chunk runs.
    std::string text, path;
    if (!ReadNamedFile(L, text, &path)) {
      // A file that should run and cannot is named (loadfile only answers nothing).
      if (!path.empty())
        CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::dofile(470)->ERROR: %s", "Script file not found or empty: %s",
               path.c_str());
      return 0;
    }
    // The leading "@" tells Lua that the chunk name is a file name, so messages show the path
    // instead of quoting source.
    status = LoadText(L, text.c_str(), text.size(), ("@" + path).c_str());
  }
  // Exactly one result is asked for: a chunk that returns nothing answers nil, and further results
  // are dropped. An error is logged below and does not reach the calling script.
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
  // Puts nil under the message, which gives the usual pair of nil and error text.
  lua_insert(L, -2);
  return 2;
}

int L_load(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char* chunkName = luaL_optstring(L, 2, "=(load)");
  luaL_Buffer buffer;
  // A luaL_Buffer may keep pieces on the stack, so each round has to leave it balanced. This is
  // why the end marker is popped before each break, while luaL_addvalue takes the piece itself
  // off.
  luaL_buffinit(L, &buffer);
  for (;;) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_isstring(L, -1)) return luaL_error(L, "reader function must return a string");
    // An empty string ends the input just as nil does.
    if (lua_objlen(L, -1) == 0) {
      lua_pop(L, 1);
      break;
    }
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  size_t size = 0;
  // The joined text stays on the stack during the load, which keeps this pointer valid.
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
  // A null function means that Open leaves that metamethod out of the metatable.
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

// Creates an empty table and files it under key. A mode makes it weak: "k" for keys, "v" for
// values, "kv" for both; null makes it an ordinary table.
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

// The order of the pushes fixes the upvalue numbers, identities being the first and forwarders the
// fourth, and UV_COUNT must match their number. The closure keeps the tables it gets here, so they
// must be filed beforehand, and one filed later under the same key would not reach it.
void PushMetamethod(lua_State* L, lua_CFunction function) {
  PushRegistry(L, RK_IDENTITIES);
  PushRegistry(L, RK_TYPE_CACHES);
  PushRegistry(L, RK_EMPTY_ENV);
  PushRegistry(L, RK_FORWARDERS);
  lua_pushcclosure(L, function, UV_COUNT);
}

}  // namespace Internal

using namespace Internal;

// ---------------------------------------------------------------- engine side

bool Open(lua_State* L, std::string& error) {
  ResetMemberCaches();
  // These five come before the metatables because PushMetamethod captures four of them.
  NewRegistryTable(L, RK_IDENTITIES, "kv");
  NewRegistryTable(L, RK_CONTEXTS, "v");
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
    // One copy goes to the registry for the C++ side, the other into the prelude's table under its
    // name.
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
  // When the load succeeds, the comma expression passes the private table to the prelude as its
  // only argument. Either failure leaves its message on top of the stack, where the branch reads
  // it.
  if (luaL_loadbuffer(L, prelude.c_str(), prelude.size(), "=prelude") != 0 ||
      (lua_pushvalue(L, table), lua_pcall(L, 1, 0, 0) != 0)) {
    const char* text = lua_tostring(L, -1);
    // Copied before the stack is cut, because Lua may free the text once it is popped.
    error = text ? text : "(error object is not a string)";
    lua_settop(L, table - 1);
    return false;
  }
  // The prelude leaves its "Forwarder" in the private table. It is filed in the registry because
  // that table is dropped right after.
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
  // Identities holds the handle only weakly, so this strong entry is what keeps it from being
  // collected.
  SetRegistry(L, RK_GLOBAL_HANDLE);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  // The metatable comes last: lua_setglobal obeys __newindex, and the assignments above are meant
  // to land in the table itself.
  PushRegistry(L, RK_MT_OBJECT);
  lua_setmetatable(L, LUA_GLOBALSINDEX);
}

// Puts loaders that go through LoadText in place of the stock ones, which would also take
// precompiled chunks. Opening Lua's base library after this would bring the stock ones back.
void RegisterTextLoaders(lua_State* L) {
  lua_pushcfunction(L, L_loadstring);
  lua_setglobal(L, "loadstring");
  lua_pushcfunction(L, L_load);
  lua_setglobal(L, "load");
}

int32_t LoadText(lua_State* L, const char* text, size_t size, const char* chunkName) {
  // Lua itself tells binary from text by this first byte. The refusal leaves a message and a
  // status just as a syntax error does, so callers need no separate case.
  if (size > 0 && text[0] == LUA_SIGNATURE[0]) {
    lua_pushliteral(L, "precompiled chunks are not accepted");
    return LUA_ERRSYNTAX;
  }
  return luaL_loadbuffer(L, text, size, chunkName);
}

const char kQuitStopText[] = "stopped: the program is quitting";

void ReportErrors(lua_State* L, int32_t base) {
  // Treats every value above base as an error message, from the top down, and then removes them.
  // The caller therefore takes base before it pushes anything: with base 1 and a top of 2, slot 2
  // is logged and slot 1 stays.
  for (int32_t i = lua_gettop(L); i > base; --i) {
    const char* text = lua_tostring(L, i);
    // A script stopped by the quit did nothing wrong; the warning still names it.
    if (text && std::strstr(text, kQuitStopText))
      CV_LOG(LOG_WARNING, "Warning: %s", "LUA: %s", text);
    else
      CV_LOG(LOG_ERROR, "ERROR: %s", "LUA: %s", text ? text : "(error object is not a string)");
  }
  lua_settop(L, base);
}

void PushObject(lua_State* L, PluginNode* object) {
  // Null is an ordinary empty value and becomes nil without a log entry, unlike a pointer to a
  // dead object.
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

void PushContextTables(lua_State* L) { PushRegistry(L, RK_CONTEXTS); }

void PushContextObject(lua_State* L, PluginNode* object) {
  if (!object) {
    lua_pushnil(L);
    return;
  }
  PushRegistry(L, RK_CONTEXTS);
  PushContextObjectFrom(L, object);
}

// Expects the contexts table on top and puts the object's table in its place, so a caller that
// needs contexts again must push it again. An object whose table still exists gets that same
// table. The pointer is not checked here: it must name a live object.
void PushContextObjectFrom(lua_State* L, PluginNode* object) {
  lua_pushlightuserdata(L, object);
  lua_rawget(L, -2);
  if (lua_istable(L, -1)) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  // The table keeps the object; the entry goes when the table is collected.
  PushObjectTable(L, object);
  lua_pushlightuserdata(L, object);
  lua_pushvalue(L, -2);
  // The stack is contexts, object table, key, object table, so -4 is contexts.
  lua_rawset(L, -4);
  lua_remove(L, -2);
}

void PushVector(lua_State* L, const float* components, int32_t n) {
  lua_createtable(L, 0, 6);
  SetIntegerField(L, "__size", n);
  SetIntegerField(L, "__type_hint", n + 5);
  // All four names are written, with 0 from n on: for n = 2, z and w are 0. The table gets neither
  // "__ptr" nor a handle, which is how ReadTable knows to read it from its fields.
  for (int32_t i = 0; i < 4; ++i) {
    lua_pushnumber(L, i < n ? components[i] : 0.0f);
    lua_setfield(L, -2, s_aComponentNames[i]);
  }
  SetMetatable(L, RK_MT_VECTOR);
}

void PushStruct(lua_State* L, const Struct& value, PluginNode* owner) {
  lua_createtable(L, 0, 3);
  SetIntegerField(L, "__type_hint", PT_STRUCT);
  // Lua owns the memory and the copy is constructed in place. The metatable follows only
  // afterwards, so CollectStruct never meets an unconstructed struct.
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
  // Indices start at 0, as in the engine and not as is usual in Lua: three values fill 0, 1 and 2.
  // The count is kept in "__size" because Lua's length operator does not count index 0.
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
      const String* text = value.GetString();
      // A string value without a String object is pushed as an empty string, not as nil.
      if (text)
        lua_pushlstring(L, text->c_str(), text->GetLength());
      else
        lua_pushliteral(L, "");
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
  // A refused value is logged, and the caller gets a VOID Variant. ReadValue sets the reason on
  // each path that answers false, so refusal is not null here.
  if (!ReadValue(L, AbsoluteIndex(L, index), expected, slot.Get(), &refusal))
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::ToVariant->ERROR: %s", "Refused a value: %s", refusal);
  // Copied out before the slot's own value is destroyed.
  Variant value(*slot.Get());
  slot.Get()->~Variant();
  return value;
}

}  // namespace Corvane::LuaBinding
