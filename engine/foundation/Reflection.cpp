/*
 * Keeps one process-wide registry that maps type names to dense ids and holds each type's member
 * records. Records are appended to per-type vectors while registration is open; IndexTypeMembers
 * then builds the name and uid lookups, which point into those vectors, so it has to run after the
 * last change to a type's members. Id-based getters go through Tables and answer unknown ids with
 * null or shared empty objects. The type matrix is stored here too, but casts read it through
 * g_TypeMatrix, which has to be emptied or replaced whenever the storage changes.
 */
#include "engine/foundation/Reflection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/String.h"

namespace Corvane {

namespace {

// Indexed by PropertyType code, so the order must match the enum. PT_NONE (13) has no entry, which
// is why the loops and range checks stop at 13.
const char* const s_aTypeNames[13] = {"void",   "int",     "bool",    "float",      "string", "enum",  "object",
                                      "vector2", "vector3", "vector4", "quaternion", "color",  "struct"};

struct TypeTables {
  std::string name;
  std::vector<PropertyInfo> properties;
  std::vector<FunctionInfo> functions;
  // Both indexes point into the vectors above. A push_back that reallocates, or an erase, leaves
  // them dangling until IndexTypeMembers runs again.
  std::unordered_map<std::string, const PropertyInfo*> propertyIndex;
  std::unordered_map<std::string, const FunctionInfo*> functionIndex;
};

struct Registry {
  std::unordered_map<std::string, TypeId> nameToId;
  // unique_ptr keeps the tables (and the records they index) where they are.
  std::vector<std::unique_ptr<TypeTables>> types;
  std::unordered_map<uint32_t, const PropertyInfo*> propertyById;
  bool bOpen = true;
  std::vector<uint8_t> matrix;
  bool bHasMatrix = false;
  TypeRegistrationHook hook = nullptr;
};

// Built on first use, so static initialisers in other files can register types, and never deleted,
// so it outlives static destructors.
Registry& R() {
  static Registry* s_pRegistry = new Registry();
  return *s_pRegistry;
}

std::atomic<int32_t> s_iSerial{1};
// Moved on whenever a type's property index is built again or the types go.
std::atomic<uint32_t> s_uIndexes{1};

const std::vector<PropertyInfo> s_EmptyProperties;
const std::vector<FunctionInfo> s_EmptyFunctions;
const std::unordered_map<std::string, const PropertyInfo*> s_EmptyPropertyIndex;
const std::string s_EmptyName;

// An id is simply an index into types; -1 and ids past the end give null.
TypeTables* Tables(TypeId id) {
  Registry& r = R();
  if (id < 0 || id >= static_cast<TypeId>(r.types.size())) return nullptr;
  return r.types[id].get();
}

TypeTables* TablesByName(const std::string& name) {
  auto it = R().nameToId.find(name);
  return it == R().nameToId.end() ? nullptr : Tables(it->second);
}

}  // namespace

// Returns the value before the increment, so the first serial is 1. Property and function records
// draw from the same counter and never share a uid.
int32_t NextSerial() { return s_iSerial.fetch_add(1); }

const char* GetPropertyTypeName(int32_t type) {
  if (type < 0 || type >= 13) return "";
  return s_aTypeNames[type];
}

uint32_t GetPropertyTypeSize(int32_t type) {
  switch (type) {
    case PT_INT:
    case PT_FLOAT:
    case PT_ENUM:
      return 4;
    case PT_BOOL:
      return 1;
    case PT_STRING:
      return sizeof(String);
    case PT_OBJECT:
      return sizeof(void*);
    case PT_VECTOR2:
      return 8;
    case PT_VECTOR3:
      return 12;
    case PT_VECTOR4:
    case PT_QUATERNION:
      return 16;
    case PT_STRUCT:
      return STRUCT_SIZE;
    default:
      return 0;
  }
}

int32_t ParsePropertyType(const char* text) {
  if (!text) return PT_NONE;
  while (*text == ' ' || *text == '\t') ++text;
  // Built-in kind names are tried first, so an object type with such a name would not be reached.
  // Only leading blanks are skipped; a trailing blank makes the comparison fail.
  for (int32_t i = 0; i < 13; ++i)
    if (::strcasecmp(text, s_aTypeNames[i]) == 0) return i;
  IObjectTypes* types = ServiceSlot<IObjectTypes>::Get();
  return types && types->IsObjectType(text) ? PT_OBJECT : PT_NONE;
}

PropertyInfo::PropertyInfo(int32_t type_, const char* name_, uint32_t offset_, uint32_t count_, PropertySetter setter_)
    : uid(static_cast<uint32_t>(NextSerial())),
      name(name_ ? name_ : ""),
      offset(offset_),
      size(GetPropertyTypeSize(type_)),
      count(count_),
      type(type_),
      setter(setter_) {}

PropertyInfo PropertyInfo::Group(const char* name) {
  PropertyInfo info(PT_NONE, name, 0, 0, nullptr);
  return info;
}

FunctionInfo::FunctionInfo(const char* signature, const char* name_, const char* resultText, uint32_t givenCount,
                           FunctionHandler handler_)
    : uid(static_cast<uint32_t>(NextSerial())), name(name_ ? name_ : ""), handler(handler_) {
  result = ParsePropertyType(resultText);
  const std::string sig = signature ? signature : "";
  // Commas plus one, so "()" also yields 1; a given count of 0 is therefore accepted as it stands.
  // For "(STRING, OBJECT)" n is 2: given counts 0, 1 and 2 are kept, while 5 becomes 2.
  const uint32_t n = 1 + static_cast<uint32_t>(std::count(sig.begin(), sig.end(), ','));
  argCount = (givenCount == 0 || givenCount == 1 || givenCount == n) ? givenCount : n;
  // argTypes has MAX_ARGS slots, and the loop below writes argCount of them.
  if (argCount > MAX_ARGS) argCount = MAX_ARGS;
  // Split at '(', ',' and ')', skipping empty tokens.
  std::vector<std::string> tokens;
  // "(STRING, OBJECT)" splits into "STRING" and " OBJECT"; ParsePropertyType skips the leading
  // blank. Arguments without a token become PT_NONE.
  std::string token;
  for (char c : sig) {
    if (c == '(' || c == ',' || c == ')') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(token);
  for (uint32_t i = 0; i < argCount; ++i)
    argTypes[i] = i < tokens.size() ? ParsePropertyType(tokens[i].c_str()) : PT_NONE;
}

TypeId RegisterType(const std::string& typeName) {
  Registry& r = R();
  auto it = r.nameToId.find(typeName);
  if (it != r.nameToId.end()) return it->second;
  // The matrix is sized by the types known when it was built.
  if (!r.bOpen) return -1;
  // The next free index becomes the id, so types must only grow; removing an entry would shift the
  // ids already handed out.
  const TypeId id = static_cast<TypeId>(r.types.size());
  auto tables = std::make_unique<TypeTables>();
  tables->name = typeName;
  r.types.push_back(std::move(tables));
  r.nameToId.emplace(typeName, id);
  return id;
}

TypeId FindTypeId(const std::string& typeName) {
  auto it = R().nameToId.find(typeName);
  return it == R().nameToId.end() ? -1 : it->second;
}

const std::string& GetTypeNameById(TypeId id) {
  const TypeTables* t = Tables(id);
  return t ? t->name : s_EmptyName;
}

int32_t GetTypeCount() { return static_cast<int32_t>(R().types.size()); }

void RegisterProperty(const std::string& typeName, const PropertyInfo& info) {
  if (!R().bOpen) return;
  // RegisterType returns -1 only while registration is closed, so after the check above Tables
  // cannot return null here.
  Tables(RegisterType(typeName))->properties.push_back(info);
}

void UnregisterProperty(const std::string& typeName, const std::string& propertyName) {
  if (!R().bOpen) return;
  TypeTables* t = TablesByName(typeName);
  if (!t) return;
  auto it = std::find_if(t->properties.begin(), t->properties.end(),
                         [&](const PropertyInfo& p) { return p.name == propertyName; });
  // Removes the first match only and shifts the records behind it, so the type has to be indexed
  // again before its lookups are used.
  if (it != t->properties.end()) t->properties.erase(it);
}

void RegisterFunction(const std::string& typeName, const FunctionInfo& info) {
  if (!R().bOpen) return;
  Tables(RegisterType(typeName))->functions.push_back(info);
}

// Rebuilds both name indexes from scratch. If two records share a name, the later one wins, while
// both properties stay reachable by uid.
void IndexTypeMembers(const std::string& typeName) {
  Registry& r = R();
  if (!r.bOpen) return;
  TypeTables* t = TablesByName(typeName);
  if (!t) return;
  t->propertyIndex.clear();
  t->functionIndex.clear();
  // Makes every PropertyLookup drop its kept pointer at its next Find, since the records may have
  // moved.
  s_uIndexes.fetch_add(1, std::memory_order_relaxed);
  for (const PropertyInfo& p : t->properties) {
    t->propertyIndex[p.name] = &p;
    r.propertyById[p.uid] = &p;
  }
  for (const FunctionInfo& f : t->functions) t->functionIndex[f.name] = &f;
}

bool IsRegistrationOpen() { return R().bOpen; }
void CloseRegistration() { R().bOpen = false; }

const std::vector<PropertyInfo>& GetPropertyList(TypeId id) {
  const TypeTables* t = Tables(id);
  return t ? t->properties : s_EmptyProperties;
}

const std::vector<FunctionInfo>& GetFunctionList(TypeId id) {
  const TypeTables* t = Tables(id);
  return t ? t->functions : s_EmptyFunctions;
}

const std::unordered_map<std::string, const PropertyInfo*>& GetPropertyMap(TypeId id) {
  const TypeTables* t = Tables(id);
  return t ? t->propertyIndex : s_EmptyPropertyIndex;
}

const PropertyInfo* FindPropertyInfo(TypeId id, const std::string& name) {
  const TypeTables* t = Tables(id);
  if (!t) return nullptr;
  auto it = t->propertyIndex.find(name);
  return it == t->propertyIndex.end() ? nullptr : it->second;
}

// A miss is kept as well, as a null m_pInfo. m_uIndexes starts at 0 and the shared counter at 1,
// so the first call does a real lookup even for id -1.
const PropertyInfo* PropertyLookup::Find(TypeId id) {
  const uint32_t indexes = s_uIndexes.load(std::memory_order_relaxed);
  if (id != m_Type || indexes != m_uIndexes) {
    m_pInfo = FindPropertyInfo(id, m_Name);
    m_Type = id;
    m_uIndexes = indexes;
  }
  return m_pInfo;
}

const FunctionInfo* FindFunctionInfo(TypeId id, const std::string& name) {
  const TypeTables* t = Tables(id);
  if (!t) return nullptr;
  auto it = t->functionIndex.find(name);
  return it == t->functionIndex.end() ? nullptr : it->second;
}

const PropertyInfo* GetPropertyById(uint32_t uid) {
  auto it = R().propertyById.find(uid);
  return it == R().propertyById.end() ? nullptr : it->second;
}

void SetTypeRegistrationHook(TypeRegistrationHook hook) { R().hook = hook; }
TypeRegistrationHook GetTypeRegistrationHook() { return R().hook; }

TypeMatrixView g_TypeMatrix;

void SetTypeMatrix(std::vector<uint8_t> cells) {
  Registry& r = R();
  r.matrix = std::move(cells);
  r.bHasMatrix = true;
  // Read with the type count it was made for, never past its cells.
  const size_t n = r.types.size();
  // The view borrows the registry's storage. With 3 types at least 9 cells are needed; with fewer,
  // the view stays empty and casts get no answer, though HasTypeMatrix still returns true.
  g_TypeMatrix = r.matrix.size() >= n * n && n > 0 ? TypeMatrixView{r.matrix.data(), n} : TypeMatrixView{};
}

bool HasTypeMatrix() { return R().bHasMatrix; }

// 0 covers both "not a kind of" and "no such cell"; TypeMatrixKindOf tells the two apart.
uint8_t GetTypeMatrixCell(TypeId a, TypeId b) {
  const uint8_t* cell = FindTypeMatrixCell(a, b);
  return cell ? *cell : 0;
}

void ReleaseTypeMatrix() {
  Registry& r = R();
  g_TypeMatrix = TypeMatrixView{};
  r.bHasMatrix = false;
  // Swapping with an empty vector gives the memory back, which clear() would not do. The view was
  // emptied first, so it does not point at freed cells.
  std::vector<uint8_t>().swap(r.matrix);
}

namespace {
std::mutex s_ClassIdLock;
std::vector<TypeId*>& ClassTypeIds() {
  static std::vector<TypeId*> s_ids;
  return s_ids;
}
}  // namespace

// A variable already noted is not added twice. Its address is kept, so it must stay valid until
// the next reset.
void RememberClassTypeId(TypeId* id) {
  std::lock_guard<std::mutex> hold(s_ClassIdLock);
  std::vector<TypeId*>& ids = ClassTypeIds();
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

void ResetTypeRegistry() {
  {
    std::lock_guard<std::mutex> hold(s_ClassIdLock);
    for (TypeId* id : ClassTypeIds()) *id = -1;
    ClassTypeIds().clear();
  }
  Registry& r = R();
  r.nameToId.clear();
  r.types.clear();
  // Ids are handed out from 0 again, so a kept lookup could otherwise match a new type's id and
  // return a destroyed record. The serial counter is not reset, so old uids do not come back.
  s_uIndexes.fetch_add(1, std::memory_order_relaxed);
  r.propertyById.clear();
  r.bOpen = true;
  g_TypeMatrix = TypeMatrixView{};
  r.bHasMatrix = false;
  r.matrix.clear();
  r.hook = nullptr;
}

}  // namespace Corvane
