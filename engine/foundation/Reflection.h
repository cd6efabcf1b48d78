// The reflection registry: dense type indices by first registration, the
// property and method records of every type, and the type-compatibility matrix
// behind ptr_cast<T>. Filled on the main thread while registration is open;
// read-only and lock-free once the matrix is built.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvane {

class Scriptable;
class Variant;

using TypeId = int32_t;

enum PropertyType : int32_t {
  PT_VOID = 0,
  PT_INT = 1,
  PT_BOOL = 2,
  PT_FLOAT = 3,
  PT_STRING = 4,
  PT_ENUM = 5,
  PT_OBJECT = 6,
  PT_VECTOR2 = 7,
  PT_VECTOR3 = 8,
  PT_VECTOR4 = 9,
  PT_QUATERNION = 10,
  PT_COLOR = 11,
  PT_STRUCT = 12,
  PT_NONE = 13,  // no type: a group heading, or a type text that names nothing
};

// Names of the kinds in code order ("void" .. "struct").
const char* GetPropertyTypeName(int32_t type);
uint32_t GetPropertyTypeSize(int32_t type);
// Case-insensitive kind name after leading blanks; otherwise OBJECT when a node
// is registered under the text, else PT_NONE.
int32_t ParsePropertyType(const char* text);

// Which texts name object types: the plug-in tree's root answers while it
// exists; without one no text does.
class IObjectTypes {
 public:
  virtual ~IObjectTypes() = default;
  virtual bool IsObjectType(const char* typeName) = 0;
};
// A Struct value: its share count and its fields (checked where Struct is defined).
constexpr uint32_t STRUCT_SIZE = 2 * sizeof(void*);

// Setter: (new value, element index). Handler: (result, argument count, arguments).
using PropertySetter = void (Scriptable::*)(const Variant* value, uint32_t element);
using FunctionHandler = Variant* (Scriptable::*)(Variant* result, uint32_t argc, Variant* argv);

template <class T>
PropertySetter MakeSetter(void (T::*setter)(const Variant*, uint32_t)) {
  return static_cast<PropertySetter>(setter);
}
template <class T>
FunctionHandler MakeHandler(Variant* (T::*handler)(Variant*, uint32_t, Variant*)) {
  return static_cast<FunctionHandler>(handler);
}

struct PropertyInfo {
  uint32_t uid = 0;
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t count = 0;
  int32_t type = PT_NONE;
  PropertySetter setter = nullptr;

  PropertyInfo() = default;
  // A property record with the next uid and the element size of its type.
  PropertyInfo(int32_t type, const char* name, uint32_t offset, uint32_t count, PropertySetter setter = nullptr);
  // A group heading (type 13, count 0).
  static PropertyInfo Group(const char* name);
  bool IsGroup() const { return type == PT_NONE && count == 0; }
};

struct FunctionInfo {
  static constexpr uint32_t MAX_ARGS = 16;
  uint32_t uid = 0;
  std::string name;
  int32_t result = PT_VOID;
  int32_t argTypes[MAX_ARGS] = {};
  uint32_t argCount = 0;
  FunctionHandler handler = nullptr;

  FunctionInfo() = default;
  // From a signature such as "(STRING, OBJECT)", the method name, a result text
  // such as "VOID", the given argument count and the handler.
  FunctionInfo(const char* signature, const char* name, const char* result, uint32_t count, FunctionHandler handler);
};

// Registration (ignored while registration is closed, except RegisterType's lookup).
TypeId RegisterType(const std::string& typeName);
TypeId FindTypeId(const std::string& typeName);  // -1 when not registered
const std::string& GetTypeNameById(TypeId id);
int32_t GetTypeCount();
void RegisterProperty(const std::string& typeName, const PropertyInfo& info);
void UnregisterProperty(const std::string& typeName, const std::string& propertyName);
void RegisterFunction(const std::string& typeName, const FunctionInfo& info);
void IndexTypeMembers(const std::string& typeName);

bool IsRegistrationOpen();
void CloseRegistration();

// Per-type tables (empty tables for an unknown id).
const std::vector<PropertyInfo>& GetPropertyList(TypeId id);
const std::vector<FunctionInfo>& GetFunctionList(TypeId id);
const std::unordered_map<std::string, const PropertyInfo*>& GetPropertyMap(TypeId id);
const PropertyInfo* FindPropertyInfo(TypeId id, const std::string& name);

// FindPropertyInfo of one name, kept for the last type asked about until the
// types' indexes next change: a walk reading the same property of many
// objects each frame looks the name up once per type. One thread's own.
class PropertyLookup {
 public:
  explicit PropertyLookup(const char* name) : m_Name(name) {}
  const PropertyInfo* Find(TypeId id);

 private:
  std::string m_Name;
  TypeId m_Type = -1;
  uint32_t m_uIndexes = 0;
  const PropertyInfo* m_pInfo = nullptr;
};
const FunctionInfo* FindFunctionInfo(TypeId id, const std::string& name);
const PropertyInfo* GetPropertyById(uint32_t uid);

// The shared serial counter of nodes and records; starts at 1.
int32_t NextSerial();

// Hook through which the script manager takes over the member registration
// (BuildTypeMatrix, with the plug-in tree's registration, runs it).
using TypeRegistrationHook = void (*)();
void SetTypeRegistrationHook(TypeRegistrationHook hook);
TypeRegistrationHook GetTypeRegistrationHook();

// Installs the type matrix: GetTypeCount() squared cells, cell [a, b] at b + n * a.
void SetTypeMatrix(std::vector<uint8_t> cells);
bool HasTypeMatrix();
// Cell [a, b]: 255 when type a is a kind of type b.
uint8_t GetTypeMatrixCell(TypeId a, TypeId b);

// The installed matrix as the casts read it, with the type count it was built
// for (no matrix: no cells).
struct TypeMatrixView {
  const uint8_t* pCells = nullptr;
  size_t uCount = 0;
};
extern TypeMatrixView g_TypeMatrix;

// Cell [a, b] of the installed matrix, or null when there is none or either
// id is outside it.
inline const uint8_t* FindTypeMatrixCell(TypeId a, TypeId b) {
  const TypeMatrixView& m = g_TypeMatrix;
  if (!m.pCells || a < 0 || b < 0 || static_cast<size_t>(a) >= m.uCount || static_cast<size_t>(b) >= m.uCount)
    return nullptr;
  return &m.pCells[static_cast<size_t>(b) + m.uCount * static_cast<size_t>(a)];
}

// 1 when type a is a kind of type b, 0 when not, -1 when the matrix cannot
// tell (none yet, or an id it does not know); one look for ptr_cast.
inline int32_t TypeMatrixKindOf(TypeId a, TypeId b) {
  const uint8_t* cell = FindTypeMatrixCell(a, b);
  return cell ? (*cell ? 1 : 0) : -1;
}
void ReleaseTypeMatrix();

// Forgets every type, record and the matrix and reopens registration; for
// tests that build several trees in one process. The class type ids handed
// out by registration go back to -1, so a class the next tree does not file
// is not taken for whatever type reuses its old index.
void ResetTypeRegistry();
// Notes a class's type id variable for ResetTypeRegistry.
void RememberClassTypeId(TypeId* id);

}  // namespace Corvane
