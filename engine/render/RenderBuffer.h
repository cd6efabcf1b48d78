// Vertex and index buffers, back-end neutral: a CPU copy with map, write and
// flush. A back end adds the device buffer (see dx9/RenderBufferDX.h).
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class RenderBuffer : public IAligned {
 public:
  enum CreateFlags : uint32_t {
    CF_DYNAMIC = 1,
    CF_INDEX32 = 2,
    CF_KEEP_COPY = 4,
    CF_KEEP_ON_RELEASE = 8,
  };
  enum MapFlags : uint32_t {
    MF_WRITE = 1,
    MF_DISCARD = 4,
    MF_NO_OVERWRITE = 8,
    MF_READ_ONLY = 0x10,
    MF_BYTES = 0x20,
  };
  enum Kind : uint32_t { KIND_VERTEX = 0, KIND_INDEX = 1 };

  // A vertex buffer of count vertices of the format key; data may be null.
  RenderBuffer(uint32_t flags, uint32_t count, uint32_t formatKey, const void* data);
  // An index buffer of count 16-bit (32-bit with CF_INDEX32) indices.
  RenderBuffer(uint32_t flags, const void* data, uint32_t count);

  // Frees any CPU copy and makes a new one from data (zero-filled without).
  virtual bool Allocate(const void* data);
  // Closes an open map, frees the CPU copy unless a flag keeps it, not ready.
  virtual void Release();
  virtual ~RenderBuffer();
  virtual void Delete();
  // Copies length elements (bytes with MF_BYTES) from data at first; 0 and 0: the whole buffer.
  virtual bool Write(uint32_t first, uint32_t length, const void* data, uint32_t flags);
  // Opens a map of [first, last) and returns the address of first; 0 and 0: the whole buffer.
  virtual void* Map(uint32_t first, uint32_t last, uint32_t flags);
  virtual bool Unmap();
  // Pushes a range of the CPU copy to the device; nothing here.
  virtual bool Flush(uint32_t first, uint32_t length, uint32_t flags);

  uint8_t* GetData() const { return m_pData; }
  uint32_t GetFlags() const { return m_uFlags; }
  uint32_t GetCount() const { return m_uCount; }
  uint32_t GetElementSize() const { return m_uElementSize; }
  uint32_t GetByteSize() const { return m_uCount * m_uElementSize; }
  uint32_t GetKind() const { return m_uKind; }
  uint32_t GetFormat() const { return m_uFormat; }
  uint16_t GetStride() const { return m_uStride; }
  int32_t GetMapDepth() const { return m_iMapDepth.load(); }
  bool IsReady() const { return m_bReady.load(); }
  bool IsMapped() const { return m_iMapDepth.load() > 0; }

 protected:
  // Whether the flags keep the CPU copy after upload or release.
  bool KeepsCopy() const { return (m_uFlags & (CF_DYNAMIC | CF_KEEP_COPY | CF_KEEP_ON_RELEASE)) != 0; }
  void FreeData();
  // The capacity in the unit of the flags (bytes with MF_BYTES, else elements).
  uint32_t Capacity(uint32_t flags) const { return (flags & MF_BYTES) ? GetByteSize() : m_uCount; }
  uint32_t Unit(uint32_t flags) const { return (flags & MF_BYTES) ? 1 : m_uElementSize; }

  uint8_t* m_pData = nullptr;
  uint32_t m_uFlags = 0;
  uint32_t m_uCount = 1;
  uint32_t m_uElementSize = 1;
  std::atomic<int32_t> m_iMapDepth{0};
  uint32_t m_uKind = KIND_VERTEX;
  uint32_t m_uFormat = 0;
  uint16_t m_uStride = 0;
  std::atomic<bool> m_bReady{true};
};

}  // namespace Corvane
