/*
 * Gives reflected objects their aligned storage, their serial and their type index, and passes
 * property lookups on to the registry under that index.
 */
#include "engine/foundation/Scriptable.h"

#include <cstdlib>
#include <new>

namespace Corvane {

void* IAligned::operator new(std::size_t size) {
  // aligned_alloc wants a size that is a multiple of the alignment, so 20 bytes are rounded up to
  // 32.
  void* p = std::aligned_alloc(16, (size + 15) & ~std::size_t(15));
  if (!p) throw std::bad_alloc();
  return p;
}

void IAligned::operator delete(void* p) noexcept { std::free(p); }

Scriptable::Scriptable() : m_iSerial(NextSerial()) {}
Scriptable::~Scriptable() = default;

void Scriptable::RegisterProperties(const char* typeName) { m_iTypeIndex = RegisterType(typeName ? typeName : ""); }

const PropertyInfo* Scriptable::FindProperty(const std::string& name) const {
  return FindPropertyInfo(m_iTypeIndex, name);
}

const std::unordered_map<std::string, const PropertyInfo*>& Scriptable::GetPropertyMap() const {
  return Corvane::GetPropertyMap(m_iTypeIndex);
}

}  // namespace Corvane
