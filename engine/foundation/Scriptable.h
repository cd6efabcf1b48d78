// The bottom of every class chain: aligned allocation and the reflection base
// whose properties and functions the registry describes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"

namespace Corvane {

class ITiXMLElement;

// Every plug-in object is allocated 16-byte aligned.
struct alignas(16) IAligned {
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;
};

class Scriptable : public IAligned {
 public:
  Scriptable();
  virtual ~Scriptable();

  // Whether o is of this object's class or derived from it.
  virtual bool IsInstance(const Scriptable* o) const { return o != nullptr; }
  // Sets the type index from the registered type name; overrides register members.
  virtual void RegisterProperties(const char* typeName);
  virtual bool HasDynamicProperties() const { return false; }
  virtual PropertyInfo GetDynamicProperty(uint32_t id) { return PropertyInfo(); }
  virtual PropertyInfo FindDynamicProperty(const char* name) { return PropertyInfo(); }
  virtual Variant GetDynamicValue(uint32_t id, uint32_t element) { return Variant(); }
  virtual void SetDynamicValue(uint32_t id, uint32_t element, const Variant& value) {}
  virtual void PostLoad() {}
  virtual void ReadUserXML(ITiXMLElement* element) {}
  virtual void WriteUserXML(ITiXMLElement* element) {}
  virtual bool IsSaveable() const { return m_bSaveable; }
  // The object's name as values print it; empty for unnamed objects.
  virtual std::string GetObjectName() const { return std::string(); }

  TypeId GetTypeIndex() const { return m_iTypeIndex; }
  void SetTypeIndex(TypeId id) { m_iTypeIndex = id; }
  int32_t GetSerial() const { return m_iSerial; }
  void SetSaveable(bool saveable) { m_bSaveable = saveable; }

  const PropertyInfo* FindProperty(const std::string& name) const;
  const std::unordered_map<std::string, const PropertyInfo*>& GetPropertyMap() const;

 protected:
  TypeId m_iTypeIndex = -1;
  int32_t m_iSerial = 0;
  bool m_bSaveable = true;
};

}  // namespace Corvane
