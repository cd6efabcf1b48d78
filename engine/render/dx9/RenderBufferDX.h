// Render buffers with a Direct3D 9 vertex or index buffer. Any thread may
// make, map and fill a buffer; the device buffer is made, filled, locked and
// released on the main thread only, through the renderer's notify queue.
//
// Maps always hand out addresses in the CPU copy; the device buffer receives
// the mapped range at Unmap (main thread) or the whole copy through the
// Notify (other threads). A dynamic buffer keeps its copy current this way,
// so its device buffer rebuilt after a reset comes from current data.
#pragma once
#include <atomic>

#include "engine/render/RenderBuffer.h"
#include "engine/render/RendererTask.h"
#include "engine/resources/Notify.h"
#include "platform/d3d9/D3D9.h"

namespace Corvane::DX9 {

class RenderBufferDX : public RenderBuffer, public INotify, public IRendererResource {
 public:
  // Vertex buffer: count vertices of the format key; data may be null.
  RenderBufferDX(uint32_t flags, uint32_t count, uint32_t formatKey, const void* data);
  // Index buffer: count indices.
  RenderBufferDX(uint32_t flags, const void* data, uint32_t count);
  ~RenderBufferDX() override;

  void Release() override;
  void Delete() override;
  void* Map(uint32_t first, uint32_t last, uint32_t flags) override;
  bool Unmap() override;
  bool Flush(uint32_t first, uint32_t length, uint32_t flags) override;

  // Main thread: creates or refills the device buffer, or deletes the buffer.
  void Notify(int32_t param) override;

  void OnDeviceLost() override;
  void OnDeviceReset() override;
  void OnDeviceResized() override {}
  void OnDeviceDestroyed() override;

  Platform::D3D9::IDirect3DVertexBuffer9* GetVertexBuffer() const { return m_pVertexBuffer; }
  Platform::D3D9::IDirect3DIndexBuffer9* GetIndexBuffer() const { return m_pIndexBuffer; }
  bool HasDeviceBuffer() const { return m_pVertexBuffer || m_pIndexBuffer; }
  bool IsCreationPending() const { return m_bCreationPending.load(); }
  bool IsDeleteRequested() const { return m_bDeleteRequested.load(); }
  bool IsLockedDirectly() const { return m_bLockedDirectly.load(); }

 private:
  void Construct(const void* data, bool index);
  // Queues the Notify unless one is queued already.
  void RequestCreation();
  // Releases the device buffer (main thread only).
  void ReleaseD3DData();
  // Copies [offset, offset + size) bytes of the CPU copy into the device buffer.
  bool Upload(uint32_t offset, uint32_t size, uint32_t lockFlags);
  uint32_t Usage() const;
  Platform::D3D9::D3DPOOL Pool() const;

  Platform::D3D9::IDirect3DVertexBuffer9* m_pVertexBuffer = nullptr;
  Platform::D3D9::IDirect3DIndexBuffer9* m_pIndexBuffer = nullptr;
  std::atomic<bool> m_bLockedDirectly{false};
  std::atomic<bool> m_bCreationPending{false};
  std::atomic<bool> m_bDeleteRequested{false};
  // The open direct map: byte range and device lock flags.
  uint32_t m_uMapOffset = 0;
  uint32_t m_uMapSize = 0;
  uint32_t m_uMapLockFlags = 0;
};

}  // namespace Corvane::DX9
