/*
 * Manages the memory behind both byte containers. DataBlock handles share one heap-allocated
 * count, and the last to let go frees the count and any owned bytes. ByteBuffer has a single owner
 * and moves to larger zeroed storage as it grows.
 */
#include "engine/render/DataBlock.h"

#include <cstdlib>
#include <cstring>

namespace Corvane {

// ---------------------------------------------------------------- DataBlock

DataBlock::DataBlock() : m_pCount(new std::atomic<int32_t>(1)) {}

DataBlock::DataBlock(const DataBlock& other)
    : m_pCount(other.m_pCount), m_pData(other.m_pData), m_uSize(other.m_uSize), m_bOwned(other.m_bOwned) {
  if (m_pCount) m_pCount->fetch_add(1);
}

DataBlock& DataBlock::operator=(const DataBlock& other) {
  // Also covers self-assignment, where Release would clear the very fields about to be copied.
  if (m_pCount == other.m_pCount) return *this;  // the same bytes: no count changes
  Release();
  m_pCount = other.m_pCount;
  m_pData = other.m_pData;
  m_uSize = other.m_uSize;
  m_bOwned = other.m_bOwned;
  if (m_pCount) m_pCount->fetch_add(1);
  return *this;
}

DataBlock::~DataBlock() { Release(); }

void DataBlock::Release() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last handle.
  if (m_pCount && m_pCount->fetch_sub(1) == 1) {
    if (m_bOwned) std::free(m_pData);
    delete m_pCount;
  }
  m_pCount = nullptr;
  m_pData = nullptr;
  m_uSize = 0;
}

void DataBlock::Adopt(void* data, uint32_t size, bool owned) {
  Release();
  m_pCount = new std::atomic<int32_t>(1);
  m_pData = static_cast<uint8_t*>(data);
  m_uSize = size;
  m_bOwned = owned;
}

// The copy is made before Adopt releases the old bytes, so source may lie inside this block. A
// null source gives zeroes; a failed allocation gives size 0.
void DataBlock::Assign(uint32_t size, const void* source) {
  uint8_t* copy = nullptr;
  if (size > 0) {
    copy = static_cast<uint8_t*>(std::malloc(size));
    if (copy && source) std::memcpy(copy, source, size);
    if (copy && !source) std::memset(copy, 0, size);
  }
  Adopt(copy, copy ? size : 0, true);
}

// ---------------------------------------------------------------- ByteBuffer

ByteBuffer::~ByteBuffer() { std::free(m_pData); }

void ByteBuffer::Resize(uint32_t n) {
  if (n <= m_uSize) return;
  if (n <= m_uCapacity) {
    m_uSize = n;
    return;
  }
  uint32_t capacity = 32;
  if (n >= 32) {
    capacity = n;
    if ((n & (n - 1)) != 0) {
      // Rounds up, so 100 becomes 128. Doubling stops at 0x80000000, since one more shift would
      // wrap to 0; a larger n is then used exactly.
      capacity = 1;
      while (capacity < n && capacity < 0x80000000u) capacity <<= 1;
      if (capacity < n) capacity = n;
    }
  }
  auto* storage = static_cast<uint8_t*>(std::calloc(capacity, 1));
  if (!storage) return;  // out of memory: the buffer stays as it was
  if (m_pData) std::memcpy(storage, m_pData, m_uSize);
  std::free(m_pData);
  m_pData = storage;
  m_uCapacity = capacity;
  m_uSize = n;
}

void ByteBuffer::Append(const void* data, uint32_t size) {
  if (size == 0) return;
  const uint32_t at = m_uSize;
  Resize(at + size);
  // The size differs when the allocation failed or at + size wrapped; nothing is appended then.
  if (m_uSize != at + size) return;
  std::memcpy(m_pData + at, data, size);
}

}  // namespace Corvane
