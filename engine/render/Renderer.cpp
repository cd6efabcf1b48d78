// The state cache of the renderer: setters that compare before they raise a
// dirty group, the reset of the state, the base drawing helpers and the
// render-pass table.
#include "engine/render/Renderer.h"

#include <cstdlib>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/RendererTask.h"

namespace Corvane {

namespace {

// Room for 31 names and the terminating null.
char* s_apPassNames[Renderer::MAX_RENDER_PASSES + 1] = {};
// Also the index of the next free slot. The table and this count belong to the process, not to one
// renderer.
uint32_t s_uPassCount = 0;

// Passes the device events on to a camera listener.
class ListenerResource : public IRendererResource {
 public:
  explicit ListenerResource(IDeviceEventListener* listener) : m_pListener(listener) {}
  void OnDeviceLost() override { m_pListener->OnDeviceLost(); }
  void OnDeviceReset() override { m_pListener->OnDeviceReset(); }
  void OnDeviceResized() override { m_pListener->OnDeviceResized(); }
  void OnDeviceDestroyed() override { m_pListener->OnDeviceDestroyed(); }

 private:
  // Not owned: the listener must stay alive until RemoveDeviceListener has deleted this adapter.
  IDeviceEventListener* m_pListener;
};

}  // namespace

Renderer::Renderer() {
  for (Matrix& m : m_State.m_aTextureMatrices) m = Matrix();
  // The newest renderer serves the cameras (a back end replaces the base one).
  SetCameraRendererHost(this);
}

Renderer::~Renderer() {
  ServiceSlot<Renderer>::Clear(this);
  // A newer renderer may have become the host since, and its registration must survive the end of
  // this one.
  if (GetCameraRendererHost() == this) SetCameraRendererHost(nullptr);
  for (auto& entry : m_aDeviceListeners) delete entry.second;
  m_aDeviceListeners.clear();
}


// Wraps the listener in a ListenerResource, which is what the resource list gets to see. The pair
// is remembered so that RemoveDeviceListener can find the wrapper again; null and a listener
// already known are ignored.
void Renderer::AddDeviceListener(IDeviceEventListener* listener) {
  if (!listener) return;
  ScopedLock resourceHold(m_ResourceLock);
  for (const auto& entry : m_aDeviceListeners) {
    if (entry.first == listener) return;
  }
  IRendererResource* resource = new ListenerResource(listener);
  m_aDeviceListeners.emplace_back(listener, resource);
  // The lock guards the search and the insertion together, so two threads cannot both add the same
  // listener. AddResource runs after its release.
  resourceHold.Release();
  AddResource(resource);
}

// Undoes AddDeviceListener; a listener that was not added is ignored. The entry leaves the list
// under the lock, so only one caller can get hold of the wrapper and delete it.
void Renderer::RemoveDeviceListener(IDeviceEventListener* listener) {
  IRendererResource* resource = nullptr;
  ScopedLock resourceHold(m_ResourceLock);
  for (auto it = m_aDeviceListeners.begin(); it != m_aDeviceListeners.end(); ++it) {
    if (it->first == listener) {
      resource = it->second;
      m_aDeviceListeners.erase(it);
      break;
    }
  }
  resourceHold.Release();
  if (!resource) return;
  // The wrapper must be out of the resource list before it is deleted, or a device event could
  // reach a dead object.
  RemoveResource(resource);
  delete resource;
}

// ---- render passes ----

int32_t Renderer::RegisterRenderPass(const char* name) {
  if (!name) return -1;
  if (s_uPassCount >= MAX_RENDER_PASSES) {
    CV_LOG(LOG_ERROR, "Corvane::Renderer::RegisterRenderPass(71)->ERROR: %s", "Too many render passes (%s)", name);
    return -1;
  }
  // The table keeps its own copy, so the caller's string may go away after the call.
  const size_t length = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return -1;
  std::memcpy(copy, name, length + 1);
  s_apPassNames[s_uPassCount] = copy;
  // The array has one slot more than MAX_RENDER_PASSES, so the terminating null fits even behind
  // the last name.
  s_apPassNames[s_uPassCount + 1] = nullptr;
  // The result is the pass's bit number in the render masks: the first name gets 0, whose mask 1
  // << 0 is DEFAULT_PASS.
  return static_cast<int32_t>(s_uPassCount++);
}

// The pointer belongs to the table and is valid until FreeRenderPasses; an index past the last
// pass gives null.
const char* Renderer::GetRenderPassName(uint32_t index) {
  return index < s_uPassCount ? s_apPassNames[index] : nullptr;
}

uint32_t Renderer::GetRenderPassCount() { return s_uPassCount; }

void Renderer::FreeRenderPasses() {
  for (uint32_t i = 0; i < s_uPassCount; ++i) {
    std::free(s_apPassNames[i]);
    s_apPassNames[i] = nullptr;
  }
  // The next renderer registers its passes from 0 again.
  s_uPassCount = 0;
}

// ---- draw records ----

void Renderer::EndDrawCapture(const DrawRecord& record) {
  m_bCapturing = false;
  // Cleared first, so that each early return below leaves no run behind.
  m_pRunKind = nullptr;
  if (!m_bDrawRecords || !m_bApplyRuns || !m_bInSceneWalk || !record.pKind) return;
  // One draw of the record's indices from the start, and no state change after it.
  if (m_uCapturedDraws != 1 || m_uCapturedIndexCount != record.uIndexCount || m_uCapturedFirstIndex != 0 ||
      m_iCapturedBaseVertex != 0 || m_uCapturedSerial != m_uStateSerial)
    return;
  // Kind, generation and state serial are kept together, because the run stands for what the kind
  // drew at that generation under exactly this state. If the serial had moved from 40 at the draw
  // to 41 by now, the check above would have returned.
  m_pRunKind = record.pKind;
  m_uRunGeneration = record.uGeneration;
  m_uRunSerial = m_uStateSerial;
}

// ---- setters ----

void Renderer::SetDepthBias(float bias, float slopeScaledBias) {
  if (m_State.m_aDepthBias[0] == bias && m_State.m_aDepthBias[1] == slopeScaledBias) return;
  m_State.m_aDepthBias[0] = bias;
  m_State.m_aDepthBias[1] = slopeScaledBias;
  RaiseDirty(DIRTY_RASTER);
}

// The condition is written as a negated "inside" test so that a NaN is refused too. A refused
// range leaves the old one in force. The order of the two values is free: 1..0 is accepted.
void Renderer::SetDepthRange(float minZ, float maxZ) {
  if (!(minZ >= 0.0f && minZ <= 1.0f && maxZ >= 0.0f && maxZ <= 1.0f)) {
    CV_LOG(LOG_ERROR, "Corvane::Renderer::SetDepthRange->ERROR: %s", "depth range %g..%g outside 0..1", double(minZ),
           double(maxZ));
    return;
  }
  if (m_State.m_aDepthRange[0] == minZ && m_State.m_aDepthRange[1] == maxZ) return;
  m_State.m_aDepthRange[0] = minZ;
  m_State.m_aDepthRange[1] = maxZ;
  RaiseDirty(DIRTY_VIEWPORT | DIRTY_RASTER);
}

void Renderer::SetStencilEnable(int32_t enable, int32_t twoSided) {
  const uint8_t e = static_cast<uint8_t>(enable);
  const uint8_t t = static_cast<uint8_t>(twoSided);
  if (m_State.m_bStencilEnable == e && m_State.m_bTwoSidedStencil == t) return;
  m_State.m_bStencilEnable = e;
  m_State.m_bTwoSidedStencil = t;
  RaiseDirty(DIRTY_DEPTH_STENCIL);
}

void Renderer::SetStencilFunc(int32_t front, int32_t back) {
  if (m_State.m_aStencilFunc[0] == front && m_State.m_aStencilFunc[1] == back) return;
  m_State.m_aStencilFunc[0] = front;
  m_State.m_aStencilFunc[1] = back;
  RaiseDirty(DIRTY_DEPTH_STENCIL);
}

void Renderer::SetStencilRef(int32_t ref) {
  if (m_State.m_iStencilRef == ref) return;
  m_State.m_iStencilRef = ref;
  RaiseDirty(DIRTY_DEPTH_STENCIL);
}

void Renderer::SetStencilMask(int32_t readMask, int32_t writeMask) {
  if (m_State.m_iStencilReadMask == readMask && m_State.m_iStencilWriteMask == writeMask) return;
  m_State.m_iStencilReadMask = readMask;
  m_State.m_iStencilWriteMask = writeMask;
  RaiseDirty(DIRTY_DEPTH_STENCIL);
}

// Sets the three operations of one face and leaves the other face alone. The first index of the
// table is the operation (fail, depth fail, pass), the second the face: 0 when the low byte of
// face is 0, otherwise 1.
void Renderer::SetStencilOp(int32_t fail, int32_t depthFail, int32_t pass, int32_t face) {
  const int32_t f = (face & 0xFF) ? 1 : 0;
  if (m_State.m_aStencilOp[0][f] == fail && m_State.m_aStencilOp[1][f] == depthFail && m_State.m_aStencilOp[2][f] == pass) return;
  m_State.m_aStencilOp[0][f] = fail;
  m_State.m_aStencilOp[1][f] = depthFail;
  m_State.m_aStencilOp[2][f] = pass;
  RaiseDirty(DIRTY_DEPTH_STENCIL);
}

void Renderer::SetMultisample(uint8_t enable) {
  if (m_State.m_bMultisample == enable) return;
  m_State.m_bMultisample = enable;
  RaiseDirty(DIRTY_BLEND);
}

void Renderer::SetWireframe(int32_t enable) {
  // A forced mode other than -1 overrides the caller. Comparing the resolved value means that,
  // while a mode is forced, calls with differing arguments raise nothing once it is cached.
  const int32_t value = m_iForceWireframe != -1 ? (m_iForceWireframe != 0 ? 1 : 0) : enable;
  if (m_State.m_iWireframe == value) return;
  m_State.m_iWireframe = value;
  RaiseDirty(DIRTY_RASTER);
}

// Raises its group on every call, even when the value stays the same.
void Renderer::SetScreenSpace(uint8_t enable) {
  m_State.m_bScreenSpace = enable;
  RaiseDirty(DIRTY_SCREEN_SPACE);
}

// Takes four integers (left, top, right, bottom), or null to switch the scissor off. A rectangle
// raises the group even if unchanged; null does so only if a scissor was on, and leaves the old
// numbers in the cache.
void Renderer::SetScissorRect(const int32_t* rect) {
  if (rect) {
    std::memcpy(m_State.m_aScissor, rect, sizeof(m_State.m_aScissor));
    m_State.m_bScissor = true;
    RaiseDirty(DIRTY_SCISSOR);
  } else if (m_State.m_bScissor) {
    m_State.m_bScissor = false;
    RaiseDirty(DIRTY_SCISSOR);
  }
}

void Renderer::SetClearColor(float r, float g, float b, float a) {
  // Negative channels pack as 0, values above 1 as 255.
  auto channel = [](float v) -> uint32_t {
    float scaled = v * 255.0f;
    // The negated test also sends a NaN to 0, which must not reach the integer conversion.
    // Fractions are cut off: 0.5 becomes 127.5 and packs as 127.
    if (!(scaled > 0.0f)) return 0;
    if (scaled > 255.0f) scaled = 255.0f;
    return static_cast<uint32_t>(scaled) & 0xFF;
  };
  // Alpha takes the top byte, then red, green and blue: opaque red (1, 0, 0, 1) gives 0xFFFF0000.
  m_uClearColor = channel(a) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

uint32_t Renderer::PackColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const {
  // Each channel is widened before the shift, as a uint8_t would be promoted to a signed int and
  // 255 << 24 does not fit in one.
  return uint32_t(r) << m_aColorShifts[SHIFT_RED] | uint32_t(g) << m_aColorShifts[SHIFT_GREEN] |
         uint32_t(b) << m_aColorShifts[SHIFT_BLUE] | uint32_t(a) << m_aColorShifts[SHIFT_ALPHA];
}

// ---- textures and targets ----

void Renderer::SetTexture(uint32_t unit, BaseTexture* texture) {
  if (unit >= MAX_TEXTURE_UNITS) {
    CV_LOG(LOG_ERROR, "Corvane::Renderer::SetTexture(596)->ERROR: %s", "%s", "Unit >= 32");
    return;
  }
  // Only the pointer is compared, so new contents in a texture already bound raise nothing here.
  if (m_State.m_apTextures[unit] == texture) return;
  m_State.m_apTextures[unit] = texture;
  RaiseDirty(DIRTY_TEXTURES);
  // The count is one past the highest unit used: unit 5 on an empty cache makes it 6. Setting a
  // unit to null does not lower it; ClearTextures can.
  if (m_State.m_uTextureCount < unit + 1) m_State.m_uTextureCount = unit + 1;
}

BaseTexture* Renderer::GetTexture(uint32_t unit) const {
  return unit < MAX_TEXTURE_UNITS ? m_State.m_apTextures[unit] : nullptr;
}

void Renderer::SetTextureMatrix(uint32_t unit, const Matrix* matrix) {
  if (unit >= MAX_TEXTURE_UNITS) return;
  // Texture matrices raise no dirty group here. Moving the serial is what tells EndDrawCapture
  // that the state has changed since the captured draw.
  ++m_uStateSerial;
  if (matrix) {
    m_State.m_abTextureMatrix[unit] = 1;
    m_State.m_aTextureMatrices[unit] = *matrix;
  } else {
    m_State.m_abTextureMatrix[unit] = 0;
  }
}

// Null means the unit has no matrix. The pointer leads into the cache, so a later SetTextureMatrix
// for the unit changes what it shows.
const Matrix* Renderer::GetTextureMatrix(uint32_t unit) const {
  return unit < MAX_TEXTURE_UNITS && m_State.m_abTextureMatrix[unit] ? &m_State.m_aTextureMatrices[unit] : nullptr;
}

uint32_t Renderer::ClearTextures(uint32_t first, uint32_t count) {
  const uint32_t previous = m_State.m_uTextureCount;
  if (first >= MAX_TEXTURE_UNITS) return previous;
  // A count of 0 clears every unit from first on.
  if (count == 0 || first + count > MAX_TEXTURE_UNITS) count = MAX_TEXTURE_UNITS - first;
  // The range has been cut to the table by now: first 30 with count 5 clears units 30 and 31.
  for (uint32_t i = first; i < first + count; ++i) m_State.m_apTextures[i] = nullptr;
  RaiseDirty(DIRTY_TEXTURES);
  // The count may drop to first only if no used unit lies beyond the cleared range. With a count
  // of 6, clearing units 2 to 5 makes it 2, while clearing 2 and 3 leaves it at 6.
  if (m_State.m_uTextureCount >= first && m_State.m_uTextureCount <= first + count) m_State.m_uTextureCount = first;
  return previous;
}

void Renderer::SetRenderTarget(RenderTexture* target, uint32_t slot, uint8_t face) {
  if (slot >= MAX_TARGETS) {
    CV_LOG(LOG_ERROR, "Corvane::Renderer::SetRenderTarget(634)->ERROR: %s", "%s", "Target >= 8");
    return;
  }
  if (target == DefaultTarget()) target = m_pBackBufferTarget;
  if (m_State.m_apTargets[slot] == target && m_State.m_aTargetFaces[slot] == face) return;
  if (target) {
    target->Touch();
    // A target that is still not created after Touch is not bound; the slot keeps what it had.
    if (!target->IsCreated()) return;
    m_State.m_apTargets[slot] = target;
    m_State.m_aTargetFaces[slot] = face;
    RaiseDirty(DIRTY_TARGETS);
    // Grows only. Clearing a slot leaves the count, and a full ResetStates returns it to 0.
    if (m_State.m_uTargetCount < slot + 1) m_State.m_uTargetCount = slot + 1;
  } else {
    m_State.m_apTargets[slot] = nullptr;
    m_State.m_aTargetFaces[slot] = 0;
    RaiseDirty(DIRTY_TARGETS);
  }
}

void Renderer::SetDepthTarget(RenderTexture* target, uint8_t face) {
  if (target == DefaultTarget()) target = m_pDepthBufferTarget;
  // Without a target the face counts as 0, the value stored when clearing, so clearing twice
  // raises nothing whatever face is passed.
  if (m_State.m_pDepthTarget == target && m_State.m_uDepthFace == (target ? face : 0)) return;
  if (target) {
    target->Touch();
    if (!target->IsCreated()) return;
    m_State.m_pDepthTarget = target;
    m_State.m_uDepthFace = face;
  } else {
    m_State.m_pDepthTarget = nullptr;
    m_State.m_uDepthFace = 0;
  }
  RaiseDirty(DIRTY_TARGETS);
}

// Only the pointers are exchanged. Slots already bound to the former targets keep them until they
// are set again.
void Renderer::SetDefaultTargets(RenderTexture* backBuffer, RenderTexture* depthBuffer) {
  m_pBackBufferTarget = backBuffer;
  m_pDepthBufferTarget = depthBuffer;
}

// ---- reset ----

void Renderer::ResetStates(bool full) {
  // The scene, the serial and the run are reset even without a ready device, so no draw run
  // outlives a reset.
  m_pCurrentScene = m_pDefaultScene;
  ++m_uStateSerial;
  m_pRunKind = nullptr;
  // A full reset first puts values into the cache that the defaults below differ from, so their
  // setters raise the groups again. The stencil function goes from -1 to 8, for example, whereas a
  // partial reset that finds 8 there raises nothing.
  if (full) {
    m_State.m_iDepthFunc = -1;
    m_State.m_bDepthWrite = 0;
    m_State.m_bStencilEnable = 0;
    m_State.m_bTwoSidedStencil = 0;
    m_State.m_aStencilFunc[0] = m_State.m_aStencilFunc[1] = -1;
    for (auto& op : m_State.m_aStencilOp) op[0] = op[1] = -1;
    m_State.m_iStencilReadMask = m_State.m_iStencilWriteMask = -1;
    m_State.m_iStencilRef = -1;
    m_State.m_uColorWrite = 1;
    m_State.m_iBlendMode = -1;
    m_State.m_iAlphaTest = -1;
    m_State.m_uAlphaRef = 255;
    m_State.m_aDepthBias[0] = m_State.m_aDepthBias[1] = 0.0f;
    m_State.m_aDepthRange[0] = 0.0f;
    m_State.m_aDepthRange[1] = 1.0f;
    m_State.m_iWireframe = -1;
    m_State.m_iCullMode = -1;
    m_State.m_iPrimitiveType = -1;
    m_State.m_uVertexFormat = ~0u;
    for (uint32_t i = 0; i < MAX_TEXTURE_UNITS; ++i) {
      m_State.m_apTextures[i] = nullptr;
      m_State.m_abTextureMatrix[i] = 0;
    }
    m_State.m_uTextureCount = 0;
    for (uint32_t i = 0; i < MAX_TARGETS; ++i) {
      m_State.m_apTargets[i] = nullptr;
      m_State.m_aTargetFaces[i] = 0;
    }
    m_State.m_uTargetCount = 0;
    m_State.m_pDepthTarget = nullptr;
    m_State.m_uDepthFace = 0;
  }
  // Without a ready device the reset ends here, with no defaults set and no dirty group raised.
  if (!m_bDeviceReady) return;
  if (m_State.m_bScissor) {
    RaiseDirty(DIRTY_SCISSOR);
    m_State.m_bScissor = false;
  }
  m_State.m_bViewportSet = false;
  RaiseDirty(DIRTY_VIEWPORT);

  SetScreenSpace(0);
  SetDepthFunc(4);
  SetDepthWrite(1);
  SetStencilEnable(0, 0);
  SetStencilFunc(8, 8);
  SetBlendMode(1);
  SetAlphaTest(8);
  SetAlphaRef(128);
  // A forced wireframe mode still wins over this default.
  SetWireframe(0);
  SetCullMode(0);
  SetPrimitiveType(3);
  SetVertexFormat(5, 0, 0);
  SetVertexBuffer(nullptr, 0);
  SetVertexBuffer(nullptr, 1);
  SetIndexBuffer(nullptr);
  // After a partial reset this unbinds what earlier drawing left; after a full one the slots are
  // already null and the calls return early.
  for (uint32_t slot = 0; slot < MAX_TARGETS; ++slot) SetRenderTarget(nullptr, slot, 0);
  SetDepthTarget(nullptr, 0);
}

// ---- buffers ----

RenderBuffer* Renderer::CreateIndexBuffer(uint32_t count, uint32_t flags, const void* data) {
  // The order of the arguments picks the constructor: flags, data, count makes an index buffer,
  // while the vertex buffers below pass flags, count, format key, data.
  return new RenderBuffer(flags, data, count);
}

RenderBuffer* Renderer::CreateVertexBuffer(uint32_t count, uint32_t formatKey, uint32_t flags, const void* data) {
  return new RenderBuffer(flags, count, formatKey, data);
}

RenderBuffer* Renderer::CreateSecondaryVertexBuffer(uint32_t count, uint32_t secondaryKind, uint32_t flags,
                                                    const void* data) {
  // The kind sits above the low byte of the format key, which stays 0: kind 2 gives 0x200.
  return new RenderBuffer(flags, count, secondaryKind << 8, data);
}

void Renderer::DrawIndexedBuffers(RenderBuffer* vertexBuffer, RenderBuffer* indexBuffer, uint32_t indexCount) {
  // Tested before the first setter, so a draw that cannot happen leaves the state untouched.
  if (!vertexBuffer || !indexBuffer || !vertexBuffer->IsReady() || !indexBuffer->IsReady()) return;
  SetVertexFormat(vertexBuffer->GetFormat(), 0, 0);
  // Only stream 0 is bound; stream 1 keeps its buffer. The format and both buffers stay set after
  // the draw.
  SetVertexBuffer(vertexBuffer, 0);
  SetIndexBuffer(indexBuffer);
  DrawIndexed(indexCount, 0, 0, 0);
}

}  // namespace Corvane
