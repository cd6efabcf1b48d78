// Shared byte blocks: DataBlock, a reference-counted handle that carries
// compiled shader code between a compile job, the build notify, the variant
// tables and the cache writer; ByteBuffer, the growable buffer in which the
// cache writer assembles its records.
#pragma once
#include <atomic>
#include <cstdint>

namespace Corvane {

class DataBlock {
 public:
  // An empty block: a count of 1, no bytes, owned.
  DataBlock();
  DataBlock(const DataBlock& other);
  DataBlock& operator=(const DataBlock& other);
  ~DataBlock();

  // Refers to the given bytes with a new count; owned bytes are freed (std::free) with the last handle.
  void Adopt(void* data, uint32_t size, bool owned);
  // Holds a new owned copy of size bytes.
  void Assign(uint32_t size, const void* source);
  // Drops this handle's share; the handle is then empty.
  void Release();

  const uint8_t* GetData() const { return m_pData; }
  uint8_t* GetData() { return m_pData; }
  uint32_t GetSize() const { return m_uSize; }
  bool IsOwned() const { return m_bOwned; }
  bool IsEmpty() const { return m_uSize == 0; }
  // Handles sharing these bytes (0 for an empty handle).
  int32_t GetShareCount() const { return m_pCount ? m_pCount->load() : 0; }
  bool SharesWith(const DataBlock& other) const { return m_pCount && m_pCount == other.m_pCount; }

 private:
  std::atomic<int32_t>* m_pCount = nullptr;
  uint8_t* m_pData = nullptr;
  uint32_t m_uSize = 0;
  bool m_bOwned = true;
};

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Grows to n bytes (never shrinks); new capacity: 32, or the next power of two.
  void Resize(uint32_t n);
  void Append(const void* data, uint32_t size);
  template <class T>
  void AppendValue(T value) {
    Append(&value, sizeof(value));
  }

  uint32_t GetSize() const { return m_uSize; }
  uint32_t GetCapacity() const { return m_uCapacity; }
  const uint8_t* GetData() const { return m_pData; }
  uint8_t* GetData() { return m_pData; }

 private:
  uint32_t m_uSize = 0;
  uint32_t m_uCapacity = 0;
  uint8_t* m_pData = nullptr;
};

}  // namespace Corvane
