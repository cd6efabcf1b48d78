/*
 * Pairs a CPU copy of vertex or index data with a device buffer that is brought up to date from
 * it. Construction, Unmap and Flush either upload directly on the main thread or queue a Notify,
 * which creates or refills the device buffer. m_bCreationPending is the central state: while it is
 * set a Notify is due, so Flush refuses, Delete is postponed and no second request is queued.
 * m_bReady tells users when the device buffer may be used. Static buffers are filled once, dynamic
 * ones repeatedly.
 */
#include "engine/render/dx9/RenderBufferDX.h"

#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/render/dx9/RendererDX.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

namespace {

RendererDX* GetRendererDX() { return RendererDX::Current(); }

// Null until the renderer has created its device; Notify then queues itself again.
IDirect3DDevice9* GetDevice() {
  RendererDX* renderer = GetRendererDX();
  return renderer && renderer->IsDeviceCreated() ? renderer->GetDevice() : nullptr;
}

}  // namespace

RenderBufferDX::RenderBufferDX(uint32_t flags, uint32_t count, uint32_t formatKey, const void* data)
    : RenderBuffer(flags, count, formatKey, nullptr) {
  // The base is given null instead of the data: Construct passes it to Allocate after correcting a
  // zero size or count.
  Construct(data, false);
}

RenderBufferDX::RenderBufferDX(uint32_t flags, const void* data, uint32_t count) : RenderBuffer(flags, nullptr, count) {
  Construct(data, true);
}

void RenderBufferDX::Construct(const void* data, bool index) {
  if (m_uElementSize == 0) {
    if (index)
      CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::RenderBufferDX(15)->ERROR: %s", "%s", "Size == 0");
    else
      CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::RenderBufferDX(44)->ERROR: %s", "%s", "Size == 0");
    // A zero element size or count is reported and replaced by 1, since Direct3D 9 cannot create a
    // buffer of zero bytes and the object must stay usable.
    m_uElementSize = 1;
    m_uStride = 1;
  }
  if (m_uCount == 0) {
    if (index)
      CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::RenderBufferDX(20)->ERROR: %s", "%s", "Count == 0");
    else
      CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::RenderBufferDX(49)->ERROR: %s", "%s", "Count == 0");
    m_uCount = 1;
  }
  if (Renderer* renderer = Renderer::Get()) renderer->AddResource(this);
  m_bReady.store(false);
  // A static buffer without data gets neither copy nor device buffer yet. Its first Map goes to
  // the CPU copy and the matching Unmap queues the creation.
  if (data || (m_uFlags & CF_DYNAMIC)) {
    Allocate(data);
    RequestCreation();
  }
}

RenderBufferDX::~RenderBufferDX() {
  // The renderer must drop its pointers to this object before the device buffer and the object go
  // away.
  if (RendererDX* renderer = GetRendererDX()) renderer->ForgetBuffer(this);
  if (Renderer* renderer = Renderer::Get()) renderer->RemoveResource(this);
  ReleaseD3DData();
  m_iMapDepth.store(0);
}

// Write-only dynamic buffers cannot be read back from the device, so read maps are served from the
// CPU copy.
uint32_t RenderBufferDX::Usage() const { return (m_uFlags & CF_DYNAMIC) ? (D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY) : 0; }

// Direct3D 9 does not allow dynamic usage in the managed pool. Managed buffers survive a device
// reset, which is why OnDeviceLost and OnDeviceReset pass over static ones.
D3DPOOL RenderBufferDX::Pool() const { return (m_uFlags & CF_DYNAMIC) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED; }

void RenderBufferDX::RequestCreation() {
  // The exchange lets just one of several threads queue the Notify. The others may leave, because
  // it uploads the copy as it stands when it runs.
  if (m_bCreationPending.exchange(true)) return;
  // The Notify sends the whole copy, so an open direct map need not send its own range at Unmap.
  m_bLockedDirectly.store(false);
  if (Renderer* renderer = Renderer::Get()) renderer->QueueNotify(this);
}

void RenderBufferDX::ReleaseD3DData() {
  if (!HasDeviceBuffer()) return;
  if (!IsMainThread()) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::ReleaseD3DData(109)->ERROR: %s", "%s",
           "Trying to release a buffer from other thread");
    return;
  }
  // The renderer lets go of the buffer before the last references here are released.
  if (RendererDX* renderer = GetRendererDX()) renderer->DropHeldBuffer(this);
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  if (m_pIndexBuffer) m_pIndexBuffer->Release();
  m_pVertexBuffer = nullptr;
  m_pIndexBuffer = nullptr;
}

// Offset and size are in bytes and are not checked against the buffer: Flush, Map and Notify must
// supply a valid range. False means that nothing was copied, which includes an empty range or an
// absent CPU copy.
bool RenderBufferDX::Upload(uint32_t offset, uint32_t size, uint32_t lockFlags) {
  if (!m_pData || size == 0) return false;
  void* target = nullptr;
  HRESULT hr = m_pVertexBuffer  ? m_pVertexBuffer->Lock(offset, size, &target, lockFlags)
               : m_pIndexBuffer ? m_pIndexBuffer->Lock(offset, size, &target, lockFlags)
                                : D3DERR_INVALIDCALL;
  if (FAILED(hr) || !target) return false;
  std::memcpy(target, m_pData + offset, size);
  if (m_pVertexBuffer)
    m_pVertexBuffer->Unlock();
  else
    m_pIndexBuffer->Unlock();
  return true;
}

void RenderBufferDX::Notify(int32_t param) {
  // Deletion is tested before anything else, and no member may be touched after it.
  if (m_bDeleteRequested.load()) {
    delete this;
    return;
  }
  Renderer* renderer = Renderer::Get();
  // Someone is still writing into the copy. The pending flag stays set while the Notify goes round
  // again, so nobody queues a second one.
  if (IsMapped()) {
    CV_LOG(LOG_WARNING, "Corvane::DX9::RenderBufferDX::Notify(305)->Warning: %s", "%s", "Buffer locked");
    if (renderer) renderer->QueueNotify(this);
    return;
  }
  IDirect3DDevice9* device = GetDevice();
  if (!device) {
    // No device yet (or any more): try again at a later notify run.
    if (renderer) renderer->QueueNotify(this);
    return;
  }
  const uint32_t bytes = GetByteSize();
  // Discard is valid only for dynamic buffers; a static one is locked without flags.
  const DWORD lockFlags = (m_uFlags & CF_DYNAMIC) ? D3DLOCK_DISCARD : 0;
  if (HasDeviceBuffer()) {
    Upload(0, bytes, lockFlags);
  } else {
    HRESULT hr;
    if (m_uKind == KIND_INDEX)
      hr = device->CreateIndexBuffer(bytes, Usage(), (m_uFlags & CF_INDEX32) ? D3DFMT_INDEX32 : D3DFMT_INDEX16, Pool(),
                                     &m_pIndexBuffer, nullptr);
    else
      hr = device->CreateVertexBuffer(bytes, Usage(), 0, Pool(), &m_pVertexBuffer, nullptr);
    if (FAILED(hr)) {
      m_pVertexBuffer = nullptr;
      m_pIndexBuffer = nullptr;
      m_bReady.store(false);
      // With the flag cleared, a later Unmap can ask for the creation again instead of waiting for
      // a Notify that is no longer queued.
      m_bCreationPending.store(false);
      CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Notify(334)->ERROR: %s", "Cannot create %s buffer (size: %i)",
             m_uKind == KIND_INDEX ? "Index" : "Vertex", static_cast<int32_t>(bytes));
      return;
    }
    if (m_pData) Upload(0, bytes, lockFlags);
  }
  // A static buffer without CF_KEEP_COPY gives up its copy here. From then on Map refuses it and
  // Flush finds no data.
  if (!(m_uFlags & (CF_DYNAMIC | CF_KEEP_COPY))) FreeData();
  m_bReady.store(true);
  m_bCreationPending.store(false);
}

// The range is counted in elements and excludes last. Map(0, 0) means the whole buffer, so only an
// equal pair other than zero, such as Map(10, 10), is an empty range.
void* RenderBufferDX::Map(uint32_t first, uint32_t last, uint32_t flags) {
  if (IsMapped()) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Map(142)->ERROR: %s", "%s", "Buffer already mapped");
    return nullptr;
  }
  if (first != 0 && first == last) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Map(148)->ERROR: %s", "%s", "Trying to lock 0 bytes");
    return nullptr;
  }
  // A map without MF_WRITE counts as a read. It needs a CPU copy that outlives the upload, or a
  // buffer whose creation has not been requested yet.
  if ((flags & MF_READ_ONLY) || !(flags & MF_WRITE)) {
    if (m_uFlags & (CF_DYNAMIC | CF_KEEP_COPY)) return RenderBuffer::Map(first, last, flags);
    if (!HasDeviceBuffer() && !m_bCreationPending.load()) return RenderBuffer::Map(first, last, flags);
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Map(165)->ERROR: %s", "%s",
           "To ReadOnly Lock a buffer, it must be created with CF_KEEP_COPY flag");
    return nullptr;
  }
  if (!(m_uFlags & CF_DYNAMIC)) {
    // A static buffer is filled through its CPU copy until its device buffer exists.
    if (!HasDeviceBuffer() && !m_bCreationPending.load()) return RenderBuffer::Map(first, last, flags);
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Map(173)->ERROR: %s", "%s",
           "Trying to lock a static RenderBuffer");
    return nullptr;
  }
  if (!HasDeviceBuffer()) {
    CV_LOG(LOG_DEBUG, "Corvane::DX9::RenderBufferDX::Map(220)->Debug: %s", "%s", "Buffer not ready, indirect lock");
    return RenderBuffer::Map(first, last, flags);
  }
  if (!IsMainThread()) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Map(212)->ERROR: %s", "%s",
           "DirectLock can only be used in MainThread");
    return nullptr;
  }
  // A direct lock: writes go to the CPU copy, which reaches the device buffer at Unmap.
  void* address = RenderBuffer::Map(first, last, flags);
  if (!address) return nullptr;
  // Changed only after the base map has succeeded, so a failed map leaves the buffer ready. It
  // stays unready until Unmap has sent the range.
  m_bReady.store(false);
  m_bLockedDirectly.store(true);
  const uint32_t unit = Unit(flags);
  // The element range becomes bytes for the upload: with a unit of 16 bytes, Map(10, 20) gives
  // offset 160 and size 160.
  if (first == 0 && last == 0) last = Capacity(flags);
  m_uMapOffset = first * unit;
  m_uMapSize = (last - first) * unit;
  // Discard wins when both flags are given.
  m_uMapLockFlags = (flags & MF_DISCARD) ? D3DLOCK_DISCARD : ((flags & MF_NO_OVERWRITE) ? D3DLOCK_NOOVERWRITE : 0);
  return address;
}

bool RenderBufferDX::Unmap() {
  if (!IsMapped()) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Unmap(237)->ERROR: %s", "%s", "Buffer not locked");
    return false;
  }
  RenderBuffer::Unmap();
  // Reached after the first fill of a static buffer, or by a dynamic one whose device buffer was
  // released. If a Notify is already pending, it will take the written data along.
  if (!HasDeviceBuffer() && !m_bCreationPending.load()) {
    RequestCreation();
    return true;
  }
  if (m_bLockedDirectly.load()) {
    m_bLockedDirectly.store(false);
    if (!IsMainThread()) {
      // The device is the main thread's: the Notify uploads the whole copy.
      CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Unmap(269)->ERROR: %s", "%s",
             "Trying to unlock from another thread");
      RequestCreation();
      return true;
    }
    Upload(m_uMapOffset, m_uMapSize, m_uMapLockFlags);
  }
  // While a Notify is pending, setting the ready state is left to it.
  if (!m_bCreationPending.load()) m_bReady.store(true);
  return true;
}

bool RenderBufferDX::Flush(uint32_t first, uint32_t length, uint32_t flags) {
  if (m_bCreationPending.load()) {
    CV_LOG(LOG_WARNING, "Corvane::DX9::RenderBufferDX::Flush(283)->Warning: %s", "%s", "Buffer isn't ready");
    return false;
  }
  if (!m_pData) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Flush(285)->ERROR: %s", "%s", "Data is NULL");
    return false;
  }
  if (IsMapped()) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Flush(287)->ERROR: %s", "%s", "Buffer is locked");
    return false;
  }
  // The sum is formed in 64 bits so that it cannot wrap: first 4294967295 with length 2 gives
  // 4294967297 and is refused, where 32 bits would give 1.
  if (static_cast<uint64_t>(first) + length > Capacity(flags)) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderBufferDX::Flush(289)->ERROR: %s", "%s", "Writing outside buffer");
    return false;
  }
  // True here means that the request was accepted, not that the data has arrived. The Notify sends
  // the whole copy, not just this range.
  if (!IsMainThread() || !HasDeviceBuffer()) {
    RequestCreation();
    return true;
  }
  const uint32_t unit = Unit(flags);
  const DWORD lockFlags =
      (m_uFlags & CF_DYNAMIC)
          ? ((flags & MF_DISCARD) ? D3DLOCK_DISCARD : ((flags & MF_NO_OVERWRITE) ? D3DLOCK_NOOVERWRITE : 0))
          : 0;
  return Upload(first * unit, length * unit, lockFlags);
}

void RenderBufferDX::Release() {
  ReleaseD3DData();
  m_iMapDepth.store(0);
  m_bLockedDirectly.store(false);
  if (!KeepsCopy()) FreeData();
  m_bReady.store(false);
}

void RenderBufferDX::Delete() {
  // A queued Notify still points at the buffer: it deletes it when it runs.
  if (!IsMainThread() || m_bCreationPending.load()) {
    m_bReady.store(false);
    // If a Notify is already queued, setting the flag is enough, as that Notify will see it.
    // Otherwise one is queued, and the exchange keeps repeated calls from queueing more.
    if (!m_bDeleteRequested.exchange(true) && !m_bCreationPending.load()) {
      if (Renderer* renderer = Renderer::Get()) renderer->QueueNotify(this);
    }
    return;
  }
  delete this;
}

void RenderBufferDX::OnDeviceLost() {
  // Only default-pool buffers stand in the way of a device reset.
  if (!(m_uFlags & CF_DYNAMIC)) return;
  m_bReady.store(false);
  ReleaseD3DData();
}

void RenderBufferDX::OnDeviceReset() {
  // A pending Notify would rebuild the buffer anyway, from the CPU copy that dynamic buffers keep.
  if ((m_uFlags & CF_DYNAMIC) && !m_bCreationPending.load()) RequestCreation();
}

void RenderBufferDX::OnDeviceDestroyed() {
  m_bReady.store(false);
  // The device itself is going, so managed buffers are released here as well.
  ReleaseD3DData();
}

}  // namespace Corvane::DX9
