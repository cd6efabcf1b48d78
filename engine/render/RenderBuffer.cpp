/*
 * Keeps the CPU side of a vertex or index buffer: one 16-byte aligned block, allocated when data
 * is given or at the first map. Write goes through Map and Unmap, which keep a count of open maps.
 * Release drops the block unless a flag keeps it, and a later Map then starts from a fresh, zeroed
 * one.
 */
#include "engine/render/RenderBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/render/VertexFormats.h"

namespace Corvane {

RenderBuffer::RenderBuffer(uint32_t flags, uint32_t count, uint32_t formatKey, const void* data)
    : m_uFlags(flags), m_uCount(count), m_uKind(KIND_VERTEX), m_uFormat(formatKey) {
  m_uElementSize = VertexFormats::GetVertexSize(formatKey);
  m_uStride = static_cast<uint16_t>(m_uElementSize);
  // A virtual call in a constructor stays in this class, so an override of Allocate does not run
  // here.
  if (data && m_uCount > 0 && m_uElementSize > 0) Allocate(data);
}

RenderBuffer::RenderBuffer(uint32_t flags, const void* data, uint32_t count)
    : m_uFlags(flags), m_uCount(count), m_uKind(KIND_INDEX), m_uFormat(0) {
  m_uElementSize = (flags & CF_INDEX32) ? 4 : 2;
  m_uStride = static_cast<uint16_t>(m_uElementSize);
  if (data && m_uCount > 0) Allocate(data);
}

// A kept copy belongs to the buffer all the same: nothing else would free it.
RenderBuffer::~RenderBuffer() { FreeData(); }

void RenderBuffer::FreeData() {
  if (m_pData) std::free(m_pData);
  m_pData = nullptr;
}

bool RenderBuffer::Allocate(const void* data) {
  FreeData();
  const size_t bytes = static_cast<size_t>(m_uCount) * m_uElementSize;
  // aligned_alloc wants a size that is a multiple of the alignment: six vertices of 28 bytes are
  // 168, rounded to 176. An empty buffer still gets 16 bytes.
  const size_t rounded = (bytes + 15) & ~size_t(15);
  m_pData = static_cast<uint8_t*>(std::aligned_alloc(16, rounded ? rounded : 16));
  if (!m_pData) return false;
  if (data)
    std::memcpy(m_pData, data, bytes);
  else
    std::memset(m_pData, 0, rounded ? rounded : 16);
  return true;
}

void RenderBuffer::Release() {
  // Pointers from an open map must not be used after this, and its Unmap will return false.
  if (m_iMapDepth.load() > 0) m_iMapDepth.store(0);
  if (!KeepsCopy()) FreeData();
  m_bReady.store(false);
}

// The object must come from new and is gone after the call.
void RenderBuffer::Delete() { delete this; }

bool RenderBuffer::Write(uint32_t first, uint32_t length, const void* data, uint32_t flags) {
  if (!data) return false;
  if (first == 0 && length == 0) {
    length = GetByteSize();
    flags |= MF_BYTES;
  }
  flags = (flags & ~MF_READ_ONLY) | MF_WRITE;
  void* target = Map(first, first + length, flags);
  if (!target) return false;
  std::memcpy(target, data, static_cast<size_t>(length) * Unit(flags));
  return Unmap();
}

void* RenderBuffer::Map(uint32_t first, uint32_t last, uint32_t flags) {
  if (first == 0 && last == 0) last = Capacity(flags);
  if (first > last || last > Capacity(flags)) {
    CV_LOG(LOG_ERROR, "Corvane::RenderBuffer::Map(64)->ERROR: %s", "Mapping outside buffer (%u..%u of %u)", first,
           last, Capacity(flags));
    return nullptr;
  }
  if (!m_pData && !Allocate(nullptr)) return nullptr;
  // Maps may nest; each one needs its own Unmap.
  m_iMapDepth.fetch_add(1);
  return m_pData + static_cast<size_t>(first) * Unit(flags);
}

bool RenderBuffer::Unmap() {
  if (m_iMapDepth.load() <= 0) return false;
  m_iMapDepth.fetch_sub(1);
  return true;
}

bool RenderBuffer::Flush(uint32_t first, uint32_t length, uint32_t flags) { return true; }

}  // namespace Corvane
