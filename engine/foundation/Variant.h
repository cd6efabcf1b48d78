// The one value type between scripts, files and reflected objects, and the
// shared table value (Struct) that scripts see as a Lua table.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/String.h"

namespace Corvane {

class Variant;

// A handle of a shared, reference-counted map of named variants. Handles may
// be copied and dropped on any thread (the share count is atomic); the fields
// themselves are read and written on one thread at a time.
class Struct {
 public:
  Struct();
  Struct(const Struct& other);
  Struct& operator=(const Struct& other);
  ~Struct();

  // Drops this handle's share; the last one frees the table. The handle is empty afterwards.
  void Release();
  bool HasField(const std::string& name) const;
  const Variant* GetField(const std::string& name) const;
  Variant* GetField(const std::string& name);
  // Replaces the field; a VOID value removes it.
  void SetField(const std::string& name, const Variant& value);
  // "name = { value }; " for every field in name order.
  std::string ToString() const;
  size_t GetFieldCount() const;
  int32_t GetShareCount() const { return m_pCount ? m_pCount->load() : 0; }
  bool Shares(const Struct& other) const { return m_pFields == other.m_pFields; }
  const std::map<std::string, Variant*>* GetFields() const { return m_pFields; }

 private:
  std::atomic<int32_t>* m_pCount = nullptr;
  std::map<std::string, Variant*>* m_pFields = nullptr;
};

class alignas(16) Variant {
 public:
  Variant() { Zero(); }
  Variant(const Variant& other) : Variant() { *this = other; }
  // The plain kinds are made, copied and dropped without a call.
  explicit Variant(int32_t value) : Variant() { SetPlain(PT_INT, &value, 4); }
  explicit Variant(bool value);
  explicit Variant(float value) : Variant() { SetPlain(PT_FLOAT, &value, 4); }
  explicit Variant(const String& value);
  explicit Variant(const char* value);
  explicit Variant(Scriptable* object);
  explicit Variant(const Vector2& v);
  explicit Variant(const Vector3& v);
  explicit Variant(const Vector4& v);
  explicit Variant(const Quaternion& q);
  explicit Variant(const Struct& s);
  static Variant Enum(int32_t value);
  ~Variant() {
    if (m_iType == PT_STRING || m_iType == PT_STRUCT)
      Clear();
    else
      Zero();
  }

  Variant& operator=(const Variant& other) {
    // A 4-byte number over anything that owns nothing: its 4 bytes, the rest zero when the kind changes.
    if ((other.m_iType == PT_INT || other.m_iType == PT_FLOAT) && m_iType != PT_STRING && m_iType != PT_STRUCT) {
      if (m_iType != other.m_iType) Zero();
      SetPlain(other.m_iType, other.m_aPayload, 4);
      return *this;
    }
    return Assign(other);
  }
  void Clear();

  int32_t GetType() const { return m_iType; }
  bool IsVoid() const { return m_iType == PT_VOID; }

  String& GetStringRef();
  Struct& GetStructRef();
  // The text of a STRING value (null for other kinds, or an empty text).
  const String* GetString() const { return m_iType == PT_STRING ? StringPtr() : nullptr; }

  int32_t ToInt() const {
    if (m_iType != PT_INT) return ConvertToInt();
    int32_t v;
    std::memcpy(&v, m_aPayload, 4);
    return v;
  }
  bool ToBool() const;
  float ToFloat() const {
    if (m_iType != PT_FLOAT) return ConvertToFloat();
    float v;
    std::memcpy(&v, m_aPayload, 4);
    return v;
  }
  // The vector conversions write nothing for kinds without a vector meaning;
  // the out forms leave the caller's value as it was then.
  void ToVector2(Vector2& out) const;
  void ToVector3(Vector3& out) const;
  void ToVector4(Vector4& out) const;
  void ToQuaternion(Quaternion& out) const;
  Vector2 ToVector2() const { Vector2 v; ToVector2(v); return v; }
  Vector3 ToVector3() const { Vector3 v; ToVector3(v); return v; }
  Vector4 ToVector4() const { Vector4 v; ToVector4(v); return v; }
  Quaternion ToQuaternion() const { Quaternion q; ToQuaternion(q); return q; }
  Scriptable* ToObject() const;
  Struct ToStruct() const;
  // Index of the text in a null-ended list of names, else ToInt.
  int32_t ToEnum(const char* const* names) const;
  String ToString() const;
  std::string ToStdString() const;

  // Raw payload access for the property and script layers.
  void* Payload() { return m_aPayload; }
  const void* Payload() const { return m_aPayload; }
  void SetType(int32_t type) { m_iType = type; }

 private:
  void Zero() {
    std::memset(m_aPayload, 0, sizeof(m_aPayload));
    m_iType = PT_VOID;
  }
  void SetPlain(int32_t type, const void* bytes, size_t size) {
    m_iType = type;
    std::memcpy(m_aPayload, bytes, size);
  }
  Variant& Assign(const Variant& other);
  int32_t ConvertToInt() const;
  float ConvertToFloat() const;
  String* StringPtr() const;
  Struct* StructPtr() const;

  alignas(16) unsigned char m_aPayload[16];
  int32_t m_iType;
};

static_assert(sizeof(Variant) == 32, "a variant is 32 bytes");

const char* ToEnumName(int32_t index, const char* const* names);

std::string Vector4ToString(const Vector4& v);
std::string Vector3ToString(const Vector3& v);
std::string Vector2ToString(const Vector2& v);
std::string IntToString(int32_t value);
// 4 significant digits, as the configuration and scene files store floats.
std::string FloatToString(float value);
float StringToFloat(const std::string& text);
// Reads "(x, y, z)" with or without blanks after the commas; false when it does not match.
bool Vector3FromString(const char* text, Vector3& out);

// Reflected properties by name; element selects an element of an array property.
Variant GetProperty(const Scriptable* object, const std::string& name, uint32_t element = 0);
// The same through a kept lookup of the name.
Variant GetProperty(const Scriptable* object, PropertyLookup& lookup, uint32_t element = 0);
void SetProperty(const Variant& value, Scriptable* object, const std::string& name, uint32_t element = 0);
void WriteProperty(const Variant& value, const PropertyInfo& info, Scriptable* object, uint32_t element);
// The element's value as a variant (no lookup).
Variant ReadProperty(const PropertyInfo& info, const Scriptable* object, uint32_t element);

}  // namespace Corvane
