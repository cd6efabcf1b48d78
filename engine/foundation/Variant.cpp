/*
 * Converts, copies and stores tagged values. A Variant keeps numbers, vectors and object pointers
 * inside its payload, but for a text or a table the payload is a pointer to a heap String or
 * Struct that the Variant owns, so the tag decides what has to be freed. Struct handles share one
 * counted map, and a field set through one handle shows in the others. ReadProperty and
 * WriteProperty move values between variants and object memory; GetProperty and SetProperty find
 * the property first, and SetProperty also converts between kinds.
 */
#include "engine/foundation/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scriptable.h"

namespace Corvane {

static_assert(sizeof(Struct) == STRUCT_SIZE, "the registry's size of a Struct value");

// ---------------------------------------------------------------- Struct

Struct::Struct() : m_pCount(new std::atomic<int32_t>(1)), m_pFields(new std::map<std::string, Variant*>()) {}

Struct::Struct(const Struct& other) : m_pCount(other.m_pCount), m_pFields(other.m_pFields) {
  if (m_pCount) ++*m_pCount;
}

Struct& Struct::operator=(const Struct& other) {
  // Handles of one table need no count change. This also covers self-assignment, where Release
  // could free the table before it is taken over.
  if (m_pFields == other.m_pFields) return *this;
  Release();
  m_pCount = other.m_pCount;
  m_pFields = other.m_pFields;
  if (m_pCount) ++*m_pCount;
  return *this;
}

Struct::~Struct() { Release(); }

void Struct::Release() {
  // The atomic decrement lets just one handle see zero, and that one frees the variants, the map
  // and the count.
  if (m_pCount && --*m_pCount == 0) {
    for (auto& [name, value] : *m_pFields) delete value;
    delete m_pFields;
    delete m_pCount;
  }
  // The null pointers make a second Release, such as the destructor's after an explicit call, do
  // nothing.
  m_pCount = nullptr;
  m_pFields = nullptr;
}

bool Struct::HasField(const std::string& name) const { return GetField(name) != nullptr; }

const Variant* Struct::GetField(const std::string& name) const {
  if (!m_pFields) return nullptr;
  auto it = m_pFields->find(name);
  return it == m_pFields->end() ? nullptr : it->second;
}

Variant* Struct::GetField(const std::string& name) {
  return const_cast<Variant*>(static_cast<const Struct*>(this)->GetField(name));
}

void Struct::SetField(const std::string& name, const Variant& value) {
  // A handle emptied by Release starts a table of its own here; handles it used to share with do
  // not see the new field.
  if (!m_pFields) {
    m_pCount = new std::atomic<int32_t>(1);
    m_pFields = new std::map<std::string, Variant*>();
  }
  // Copy first: the value may live in the field being replaced.
  Variant* copy = value.IsVoid() ? nullptr : new Variant(value);
  auto it = m_pFields->find(name);
  if (it != m_pFields->end()) {
    // Pointers that GetField gave out for this name are invalid from here on, even when the field
    // is set again below.
    delete it->second;
    m_pFields->erase(it);
  }
  if (copy) (*m_pFields)[name] = copy;
}

size_t Struct::GetFieldCount() const {
  if (!m_pFields) return 0;
  size_t n = 0;
  for (auto& [name, value] : *m_pFields)
    if (value) ++n;
  return n;
}

std::string Struct::ToString() const {
  std::string text;
  if (!m_pFields) return text;
  for (auto& [name, value] : *m_pFields) {
    if (!value) continue;
    text += name;
    text += " = { ";
    // An INT field a holding 5 prints as "a = { 5 }; ", and a nested table comes back to this
    // function through ToStdString.
    text += value->ToStdString();
    text += " }; ";
  }
  return text;
}

// ---------------------------------------------------------------- text helpers

std::string Vector4ToString(const Vector4& v) { return FormatTemp("(%g,%g,%g,%g)", v.x, v.y, v.z, v.w); }
// Vector components keep the six significant digits of %g, while a lone float gets four.
std::string Vector3ToString(const Vector3& v) { return FormatTemp("(%g,%g,%g)", v.x, v.y, v.z); }
std::string Vector2ToString(const Vector2& v) { return FormatTemp("(%g,%g)", v.x, v.y); }
std::string IntToString(int32_t value) { return FormatTemp("%d", value); }
// 123456 comes out as 1.235e+05, so the text need not read back to the same value.
std::string FloatToString(float value) { return FormatTemp("%.4g", static_cast<double>(value)); }

// Text that does not start with a number gives 0, and whatever follows the number is ignored.
float StringToFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

namespace {

// Reads up to n floats from "(a, b, ...)"; writes those read. Returns the count read.
int ReadFloats(const char* text, float* out, int n) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // The opening parenthesis is required: "1,2,3" reads nothing.
  if (*p != '(') return 0;
  ++p;
  // Reading stops at the first mismatch and leaves the later components alone: "(1, 2)" read for
  // three returns 2 with out[2] unchanged. The closing parenthesis is not checked.
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      while (*p == ' ' || *p == '\t') ++p;
      if (*p != ',') return i;
      ++p;
    }
    char* end = nullptr;
    float value = std::strtof(p, &end);
    if (end == p) return i;
    out[i] = value;
    p = end;
  }
  return n;
}

int32_t ReadInt(const char* text) {
  if (!text) return 0;
  errno = 0;
  // Parsing ends at the first character that is no digit, so "12.7" gives 12 and "abc" gives 0.
  // The wider type lets the limits below clamp "3000000000" to 2147483647.
  long long value = std::strtoll(text, nullptr, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t RoundHalfEven(float value) {
  // NaN compares false with both limits and would reach the integer cast, which is undefined for
  // it.
  if (std::isnan(value)) return 0;
  // nearbyint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(static_cast<double>(value));
  if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (r < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

}  // namespace

bool Vector3FromString(const char* text, Vector3& out) {
  // Starting from the old components means a partial match changes only what was read: "(5)" into
  // (1,2,3) leaves (5,2,3) and answers false.
  float v[3] = {out.x, out.y, out.z};
  int n = ReadFloats(text, v, 3);
  out = Vector3(v[0], v[1], v[2]);
  return n == 3;
}

const char* ToEnumName(int32_t index, const char* const* names) {
  if (!names || index < 0) return "";
  // The list's length is known only by its null end, so the walk keeps an index that is too large
  // from reading past it.
  for (int32_t i = 0; names[i]; ++i)
    if (i == index) return names[i];
  return "";
}

// ---------------------------------------------------------------- Variant

String* Variant::StringPtr() const {
  String* p;
  std::memcpy(&p, m_aPayload, sizeof(p));
  return p;
}

Struct* Variant::StructPtr() const {
  Struct* p;
  std::memcpy(&p, m_aPayload, sizeof(p));
  return p;
}

Variant Variant::Enum(int32_t value) {
  // INT and ENUM keep their value in the same four bytes, so only the tag has to change.
  Variant v(value);
  v.m_iType = PT_ENUM;
  return v;
}

// Delegating to the default constructor zeroes the payload, so the bytes a small kind leaves
// unwritten are zero.
Variant::Variant(bool value) : Variant() {
  m_iType = PT_BOOL;
  m_aPayload[0] = value ? 1 : 0;
}

Variant::Variant(const String& value) : Variant() {
  m_iType = PT_STRING;
  String* s = new String(value);
  std::memcpy(m_aPayload, &s, sizeof(s));
}

// Null becomes an empty STRING, not a VOID value.
Variant::Variant(const char* value) : Variant(String(value)) {}

// The object is not owned: Clear leaves it alone, so it has to outlive its use through this
// variant. A null pointer still makes a value of kind OBJECT.
Variant::Variant(Scriptable* object) : Variant() {
  m_iType = PT_OBJECT;
  std::memcpy(m_aPayload, &object, sizeof(object));
}

Variant::Variant(const Vector2& v) : Variant() {
  m_iType = PT_VECTOR2;
  std::memcpy(m_aPayload, &v, sizeof(v));
}

Variant::Variant(const Vector3& v) : Variant() {
  m_iType = PT_VECTOR3;
  std::memcpy(m_aPayload, &v, sizeof(v));
}

Variant::Variant(const Vector4& v) : Variant() {
  m_iType = PT_VECTOR4;
  std::memcpy(m_aPayload, &v, sizeof(v));
}

Variant::Variant(const Quaternion& q) : Variant() {
  m_iType = PT_QUATERNION;
  std::memcpy(m_aPayload, &q, sizeof(q));
}

Variant::Variant(const Struct& s) : Variant() {
  m_iType = PT_STRUCT;
  // This copies the handle, not the table, so a field set later through s shows in this variant
  // too.
  Struct* p = new Struct(s);
  std::memcpy(m_aPayload, &p, sizeof(p));
}

void Variant::Clear() {
  if (m_iType == PT_STRING) {
    delete StringPtr();
  } else if (m_iType == PT_STRUCT) {
    delete StructPtr();
  }
  // Zeroing comes last because it wipes both the tag and the pointer that the deletes depend on.
  Zero();
}

// Afterwards the variant is a STRING with a text behind it. Another kind is dropped, not
// converted: an INT 5 becomes an empty text.
String& Variant::GetStringRef() {
  if (m_iType != PT_STRING) {
    Clear();
    m_iType = PT_STRING;
  }
  String* s = StringPtr();
  if (!s) {
    s = new String();
    std::memcpy(m_aPayload, &s, sizeof(s));
  }
  return *s;
}

// The table counterpart of GetStringRef: another kind is lost and replaced by an empty table.
Struct& Variant::GetStructRef() {
  if (m_iType != PT_STRUCT) {
    Clear();
    m_iType = PT_STRUCT;
  }
  Struct* s = StructPtr();
  if (!s) {
    s = new Struct();
    std::memcpy(m_aPayload, &s, sizeof(s));
  }
  return *s;
}

Variant& Variant::Assign(const Variant& other) {
  if (this == &other) return *this;
  // Clearing only on a change of kind lets a STRING keep its String object, whose buffer is reused
  // when the new text fits.
  if (m_iType != other.m_iType) {
    Clear();
    m_iType = other.m_iType;
  }
  switch (m_iType) {
    case PT_VOID:
      std::memset(m_aPayload, 0, sizeof(m_aPayload));
      break;
    case PT_STRING: {
      String* src = other.StringPtr();
      GetStringRef() = src ? *src : String();
      break;
    }
    case PT_STRUCT: {
      Struct* src = other.StructPtr();
      // Only the handle is assigned, so both variants share one table afterwards; a source without
      // a table gives a new empty one.
      GetStructRef() = src ? *src : Struct();
      break;
    }
    default:
      if (GetPropertyTypeSize(m_iType) == 4)
        std::memcpy(m_aPayload, other.m_aPayload, 4);
      else
        std::memcpy(m_aPayload, other.m_aPayload, sizeof(m_aPayload));
      break;
  }
  return *this;
}

int32_t Variant::ConvertToInt() const {
  switch (m_iType) {
    case PT_INT:
    case PT_ENUM: {
      int32_t v;
      std::memcpy(&v, m_aPayload, 4);
      return v;
    }
    case PT_BOOL:
      return m_aPayload[0] ? 1 : 0;
    case PT_FLOAT: {
      float f;
      std::memcpy(&f, m_aPayload, 4);
      return RoundHalfEven(f);
    }
    case PT_STRING: {
      String* s = StringPtr();
      // Text is truncated where a FLOAT is rounded: "2.9" gives 2, but the float 2.9 gives 3.
      return s ? ReadInt(s->c_str()) : 0;
    }
    default:
      return 0;
  }
}

bool Variant::ToBool() const {
  switch (m_iType) {
    case PT_INT:
    case PT_ENUM:
      return ToInt() != 0;
    case PT_BOOL:
      return m_aPayload[0] != 0;
    case PT_FLOAT: {
      float f;
      std::memcpy(&f, m_aPayload, 4);
      // NaN counts as true, being unequal to zero.
      return f != 0.0f;
    }
    case PT_STRING: {
      String* s = StringPtr();
      if (!s) return false;
      // Only these exact lower-case words are known. Other text goes by its leading integer, so
      // "1" is true while "True" and "0.5" are false.
      if (*s == "true") return true;
      if (*s == "false") return false;
      return ReadInt(s->c_str()) != 0;
    }
    default:
      return false;
  }
}

float Variant::ConvertToFloat() const {
  switch (m_iType) {
    case PT_INT:
      return static_cast<float>(ToInt());
    case PT_ENUM:
      // The unsigned step makes a negative ENUM large: -1 becomes about 4.29e9, where an INT gives
      // -1.
      return static_cast<float>(static_cast<uint32_t>(ToInt()));
    case PT_BOOL:
      return m_aPayload[0] ? 1.0f : 0.0f;
    case PT_FLOAT: {
      float f;
      std::memcpy(&f, m_aPayload, 4);
      return f;
    }
    case PT_STRING: {
      String* s = StringPtr();
      return s ? std::strtof(s->c_str(), nullptr) : 0.0f;
    }
    default:
      return 0.0f;
  }
}

namespace {
// Shared body of the vector conversions: n components into out.
bool ToFloats(const Variant& v, float* out, int n) {
  switch (v.GetType()) {
    case PT_INT:
    case PT_BOOL:
    case PT_FLOAT:
    case PT_ENUM: {
      const float f = v.ToFloat();
      // A single number fills every component: 2 read as a Vector3 is (2,2,2).
      for (int i = 0; i < n; ++i) out[i] = f;
      return true;
    }
    case PT_STRING: {
      // Components the text does not supply keep the caller's values, and the answer is true even
      // if none was read.
      ReadFloats(v.ToStdString().c_str(), out, n);
      return true;
    }
    case PT_VECTOR2:
    case PT_VECTOR3:
    case PT_VECTOR4:
    case PT_QUATERNION:
      // Asking for more components than the kind has reads the rest of the payload, which a
      // constructor left zero: (1,2) read as a Vector3 is (1,2,0).
      std::memcpy(out, v.Payload(), sizeof(float) * n);
      return true;
    default:
      return false;
  }
}
}  // namespace

// These four rely on the components lying next to each other in memory from x on.
void Variant::ToVector2(Vector2& out) const { ToFloats(*this, &out.x, 2); }
void Variant::ToVector3(Vector3& out) const { ToFloats(*this, &out.x, 3); }
void Variant::ToVector4(Vector4& out) const { ToFloats(*this, &out.x, 4); }
void Variant::ToQuaternion(Quaternion& out) const { ToFloats(*this, &out.x, 4); }

Scriptable* Variant::ToObject() const {
  if (m_iType != PT_OBJECT) return nullptr;
  Scriptable* p;
  std::memcpy(&p, m_aPayload, sizeof(p));
  return p;
}

Struct Variant::ToStruct() const {
  // The returned handle shares the variant's table, so setting a field on it changes the variant.
  // For other kinds the table is new and belongs to the caller alone.
  if (m_iType == PT_STRUCT && StructPtr()) return *StructPtr();
  return Struct();
}

int32_t Variant::ToEnum(const char* const* names) const {
  if (m_iType == PT_STRING && names) {
    String* s = StringPtr();
    const char* text = s ? s->c_str() : "";
    for (int32_t i = 0; names[i]; ++i)
      if (std::strcmp(names[i], text) == 0) return i;
  }
  // Text missing from the list is read as a number: with the names "off" and "on", "on" gives 1,
  // "7" gives 7 and "x" gives 0, the same as "off".
  return ToInt();
}

std::string Variant::ToStdString() const {
  switch (m_iType) {
    case PT_INT:
    case PT_ENUM:
      return IntToString(ToInt());
    case PT_BOOL:
      return m_aPayload[0] ? "true" : "false";
    case PT_FLOAT:
      return FloatToString(ToFloat());
    case PT_STRING: {
      String* s = StringPtr();
      return s ? s->ToStdString() : std::string();
    }
    case PT_OBJECT: {
      const Scriptable* object = ToObject();
      // An object is written by name only, so the text is empty for null and for unnamed objects
      // alike.
      return object ? object->GetObjectName() : std::string();
    }
    case PT_VECTOR2: {
      Vector2 v;
      std::memcpy(&v, m_aPayload, sizeof(v));
      return Vector2ToString(v);
    }
    case PT_VECTOR3: {
      Vector3 v;
      std::memcpy(&v, m_aPayload, sizeof(v));
      return Vector3ToString(v);
    }
    case PT_VECTOR4:
    case PT_QUATERNION: {
      Vector4 v;
      std::memcpy(&v, m_aPayload, sizeof(v));
      return Vector4ToString(v);
    }
    case PT_STRUCT: {
      Struct* s = StructPtr();
      return s ? s->ToString() : std::string();
    }
    default:
      return std::string();
  }
}

String Variant::ToString() const { return String(ToStdString()); }

// ---------------------------------------------------------------- properties

namespace {
// Array elements lie info.size bytes apart: offset 40, size 4 and element 2 give byte 48. The
// range is not checked here, so callers compare element with info.count first. The const_cast lets
// reads and writes share this.
char* ElementAddress(const PropertyInfo& info, const Scriptable* object, uint32_t element) {
  return reinterpret_cast<char*>(const_cast<Scriptable*>(object)) + info.offset + info.size * element;
}
}  // namespace

Variant ReadProperty(const PropertyInfo& info, const Scriptable* object, uint32_t element) {
  Variant v;
  // A null object or an element out of range reads as VOID.
  if (!object || element >= info.count) return v;
  const char* at = ElementAddress(info, object, element);
  switch (info.type) {
    case PT_INT:
    case PT_ENUM:
    case PT_FLOAT:
      // Raw bytes and tag can be set directly because v is new and owns nothing that would need
      // freeing.
      std::memcpy(v.Payload(), at, 4);
      v.SetType(info.type);
      break;
    case PT_BOOL:
      // The member is read as one byte, and a non-zero value of it becomes true.
      v = Variant(*reinterpret_cast<const uint8_t*>(at) != 0);
      break;
    case PT_STRING:
      v = Variant(*reinterpret_cast<const String*>(at));
      break;
    case PT_OBJECT: {
      Scriptable* p;
      std::memcpy(&p, at, sizeof(p));
      v = Variant(p);
      break;
    }
    case PT_VECTOR2:
    case PT_VECTOR3:
    case PT_VECTOR4:
    case PT_QUATERNION:
      // info.size must not exceed the 16 bytes of the payload.
      std::memcpy(v.Payload(), at, info.size);
      v.SetType(info.type);
      break;
    case PT_STRUCT:
      // The variant shares the member's table, so a field changed through it changes the object as
      // well; a STRING, by contrast, is copied.
      v = Variant(*reinterpret_cast<const Struct*>(at));
      break;
    default:
      break;
  }
  return v;
}

namespace {
Variant ReadFound(const PropertyInfo* info, const Scriptable* object, uint32_t element) {
  // A name without a property ends here as VOID, so callers cannot tell it from an element out of
  // range.
  if (!info || element >= info->count) return Variant();
  return ReadProperty(*info, object, element);
}
}  // namespace

Variant GetProperty(const Scriptable* object, const std::string& name, uint32_t element) {
  if (!object) return Variant();
  return ReadFound(object->FindProperty(name), object, element);
}

Variant GetProperty(const Scriptable* object, PropertyLookup& lookup, uint32_t element) {
  if (!object) return Variant();
  return ReadFound(lookup.Find(object->GetTypeIndex()), object, element);
}

void WriteProperty(const Variant& value, const PropertyInfo& info, Scriptable* object, uint32_t element) {
  if (!object || element >= info.count) return;
  // A setter takes the place of the direct store and receives the value unconverted, whatever its
  // kind.
  if (info.setter) {
    (object->*info.setter)(&value, element);
    return;
  }
  // Without a setter the kinds must match exactly or nothing is written; converting is left to
  // SetProperty.
  if (value.GetType() != info.type) return;
  char* at = ElementAddress(info, object, element);
  switch (info.type) {
    case PT_INT:
    case PT_ENUM:
    case PT_FLOAT:
    case PT_OBJECT:
      std::memcpy(at, value.Payload(), info.type == PT_OBJECT ? sizeof(void*) : 4);
      break;
    case PT_BOOL:
      *reinterpret_cast<uint8_t*>(at) = value.ToBool() ? 1 : 0;
      break;
    // Assigned, not copied as bytes, because the member owns its buffer and two owners would free
    // it twice. The Struct case needs this for its share count.
    case PT_STRING:
      *reinterpret_cast<String*>(at) = value.ToString();
      break;
    case PT_VECTOR2:
    case PT_VECTOR3:
    case PT_VECTOR4:
    case PT_QUATERNION:
      std::memcpy(at, value.Payload(), info.size);
      break;
    case PT_STRUCT:
      *reinterpret_cast<Struct*>(at) = value.ToStruct();
      break;
    default:
      break;
  }
}

void SetProperty(const Variant& value, Scriptable* object, const std::string& name, uint32_t element) {
  if (!object) return;
  const PropertyInfo* info = object->FindProperty(name);
  // An unknown name or an element out of range is ignored without a report.
  if (!info || element >= info->count) return;
  if (info->setter || value.GetType() == info->type) {
    WriteProperty(value, *info, object, element);
    return;
  }
  // From here on the kinds differ and there is no setter, so the member's type picks the
  // conversion: the text "12" stores 12 in an INT member.
  char* at = ElementAddress(*info, object, element);
  switch (info->type) {
    case PT_INT:
    case PT_ENUM: {
      int32_t v = value.ToInt();
      std::memcpy(at, &v, 4);
      break;
    }
    case PT_BOOL:
      *reinterpret_cast<uint8_t*>(at) = value.ToBool() ? 1 : 0;
      break;
    case PT_FLOAT: {
      float v = value.ToFloat();
      std::memcpy(at, &v, 4);
      break;
    }
    case PT_STRING:
      *reinterpret_cast<String*>(at) = value.ToString();
      break;
    case PT_OBJECT: {
      // Since the value is not an OBJECT here, ToObject gives null and the member is cleared.
      Scriptable* p = value.ToObject();
      std::memcpy(at, &p, sizeof(p));
      break;
    }
    // The member itself is the output, so what the conversion leaves untouched survives: the text
    // "(5)" changes only x, and an object or a table changes nothing.
    case PT_VECTOR2:
      value.ToVector2(*reinterpret_cast<Vector2*>(at));
      break;
    case PT_VECTOR3:
      value.ToVector3(*reinterpret_cast<Vector3*>(at));
      break;
    case PT_VECTOR4:
      value.ToVector4(*reinterpret_cast<Vector4*>(at));
      break;
    case PT_QUATERNION:
      value.ToQuaternion(*reinterpret_cast<Quaternion*>(at));
      break;
    // A value of another kind has no table to give, so the member ends up with a new empty one.
    case PT_STRUCT:
      *reinterpret_cast<Struct*>(at) = value.ToStruct();
      break;
    default:
      break;
  }
}

}  // namespace Corvane
