/*
 * Owns the zeroed storage behind a block of shader constants, sized in multiples of 16 bytes.
 */
#include "engine/render/ShaderConstantBuffer.h"

#include <cstdlib>
#include <cstring>

namespace Corvane {

ShaderConstantBuffer::~ShaderConstantBuffer() { std::free(m_pStorage); }

void ShaderConstantBuffer::Allocate(uint32_t size) {
  // Above this limit, adding 15 would wrap past 32 bits. A size of 20 becomes 32.
  if (size > 0xFFFFFFF0u) return;
  const uint32_t rounded = (size + 15u) & ~15u;
  auto* storage = static_cast<uint8_t*>(std::calloc(rounded ? rounded : 1, 1));
  if (!storage) return;
  // Freed only now, so a failed allocation keeps the old buffer and size.
  std::free(m_pStorage);
  m_pStorage = storage;
  m_uSize = rounded;
}

void ShaderConstantBuffer::Write(const void* source, uint32_t length) {
  if (!source || !m_pStorage) return;
  // With length 0 the source must hold the full buffer size.
  if (length == 0 || length > m_uSize) length = m_uSize;
  std::memcpy(m_pStorage, source, length);
}

}  // namespace Corvane
