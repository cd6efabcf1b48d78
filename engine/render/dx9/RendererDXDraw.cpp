// Matrices, shader constants, clears, buffers and draw calls of the
// Direct3D 9 renderer.
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/RenderBufferDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/StateCacheDX.h"
#include "engine/render/dx9/TextureDataDX.h"
#include "engine/render/dx9/VertexFormatsDX.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

namespace {

// Turns renderer calls into Direct3D 9 work in two steps: matrices, shaders and globals are
// recorded with a dirty mark, and clears and draws bring the device up to date before they run.
// Shader constants pass through a shadow copy, so registers whose bytes did not change are not
// sent again. A draw needs its buffers bound beforehand, and PrepareDraw decides whether the
// device call goes ahead. ReplayDrawRecords shortens this for runs of like renderables, using the
// counts an indexed draw leaves while capturing and the clean-commit mark that state changes
// reset.
const TextureDataDX* DeviceData(const BaseTexture* texture) {
  if (!texture) return nullptr;
  const TextureDataDX* data = static_cast<const TextureDataDX*>(texture->GetDeviceData());
  return data && data->IsUsable() ? data : nullptr;
}

}  // namespace

void RendererDX::CreateVertexFormat(uint32_t id) {
  if (m_pVertexFormats) m_pVertexFormats->CreateRegisteredFormat(id);
}

// ---- matrices and constants ----

// The world matrix stays in the renderer (SetMatrix keeps it there).
void RendererDX::SendMatrix(int32_t kind, const Matrix& matrix) {
  switch (kind) {
    case MATRIX_WORLD:
      m_mWorld = matrix;
      // The clean-commit mark is left alone here, unlike for view and projection, because the
      // replay path sends the world matrix for each draw itself.
      m_bWorldDirty = true;
      break;
    case MATRIX_VIEW: {
      m_mView = matrix;
      const Matrix inverse = MatrixInverse(matrix);
      // The last row of the inverted view matrix is the camera's position in the world. A view
      // that only shifts by (0, 0, 5) inverts to (0, 0, -5), so the camera stands at z = -5.
      m_aCamera[0] = inverse.m[3][0];
      m_aCamera[1] = inverse.m[3][1];
      m_aCamera[2] = inverse.m[3][2];
      // m_aCamera is nine registers of four floats: position from 0, view from 4, projection from
      // 20. ApplyConstants sends the block as it lies, so these offsets fix which register holds
      // what.
      std::memcpy(m_aCamera + 4, matrix.Data(), 64);
      m_bCameraDirty = true;
      m_uCleanCommit = CLEAN_NONE;
      break;
    }
    case MATRIX_PROJECTION:
      m_mProjection = matrix;
      std::memcpy(m_aCamera + 20, matrix.Data(), 64);
      m_bCameraDirty = true;
      m_uCleanCommit = CLEAN_NONE;
      break;
    default:
      break;
  }
}

// Counts a state change only when registers really changed. The commit calls WriteConstants
// directly, so its own uploads are not counted.
void RendererDX::SetShaderConstants(int32_t stage, int32_t firstRegister, const float* data, uint32_t registerCount) {
  if (WriteConstants(stage, firstRegister, data, registerCount)) CountStateChange();
}

// Returns true when the values differed from the shadow and were recorded, false for refused input
// or values already held. Stage 0 is the vertex shader and stage 1 the pixel shader; stage 2 is
// recorded but not sent to the device.
bool RendererDX::WriteConstants(int32_t stage, int32_t firstRegister, const float* data, uint32_t registerCount) {
  if (!m_pDevice || !data || !m_pCaps || m_pCaps->DeviceShaderModel == 0) return false;
  // Registers run from 0 to 255: first 250 with count 6 passes, count 7 is refused.
  if (stage < 0 || stage > 2 || firstRegister < 0 || firstRegister + registerCount > 256) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RendererDX::SetShaderConstants(2611)->ERROR: %s",
           "Registers %i..%i of stage %i do not exist", firstRegister, firstRegister + int32_t(registerCount) - 1,
           stage);
    return false;
  }
  float* shadow = m_aShadow[stage] + firstRegister * 4;
  const size_t bytes = registerCount * 16;
  // Compares bytes, not float values, so 0.0 and -0.0 differ and a NaN with the same bits is
  // equal.
  if (std::memcmp(shadow, data, bytes) == 0) return false;
  std::memcpy(shadow, data, bytes);
  if (stage == 0)
    m_pDevice->SetVertexShaderConstantF(firstRegister, data, registerCount);
  else if (stage == 1)
    m_pDevice->SetPixelShaderConstantF(firstRegister, data, registerCount);
  return true;
}

// Integer registers have a shadow of their own, with one bit per register telling whether its
// content is known. Registers outside the shadow's range are sent on each call.
void RendererDX::SetShaderConstantsInt(int32_t stage, int32_t firstRegister, const int32_t* data, uint32_t count) {
  if (!m_pDevice || !data || !m_pCaps || m_pCaps->DeviceShaderModel == 0) return;
  // Registers the device holds with these values already are not sent again.
  if ((stage == 0 || stage == 1) && firstRegister >= 0 && count > 0 &&
      uint32_t(firstRegister) + count <= INT_SHADOW_REGISTERS) {
    // One bit for each register written: first 2 and count 3 give ((1 << 3) - 1) << 2 = 28, which
    // is bits 2, 3 and 4.
    const uint16_t registers = uint16_t(((1u << count) - 1u) << firstRegister);
    int32_t* shadow = m_aIntShadow[stage] + firstRegister * 4;
    const size_t bytes = count * 16;
    if ((m_aIntKnown[stage] & registers) == registers && std::memcmp(shadow, data, bytes) == 0) return;
    std::memcpy(shadow, data, bytes);
    m_aIntKnown[stage] |= registers;
  }
  CountStateChange();
  if (stage == 0)
    m_pDevice->SetVertexShaderConstantI(firstRegister, data, count);
  else if (stage == 1)
    m_pDevice->SetPixelShaderConstantI(firstRegister, data, count);
}

// Boolean constants have no shadow, so repeats are sent and counted again. A register takes one
// value here, where float and integer registers take four.
void RendererDX::SetShaderConstantsBool(int32_t stage, int32_t firstRegister, const int32_t* data, uint32_t count) {
  if (!m_pDevice || !data || !m_pCaps || m_pCaps->DeviceShaderModel == 0) return;
  CountStateChange();
  if (stage == 0)
    m_pDevice->SetVertexShaderConstantB(firstRegister, data, count);
  else if (stage == 1)
    m_pDevice->SetPixelShaderConstantB(firstRegister, data, count);
}

void RendererDX::SetConstantBuffer(int32_t stage, int32_t registerIndex, ShaderConstantBuffer* buffer,
                                   uint32_t size) {
  if (!buffer) return;
  SetConstantRegisters(stage, registerIndex, buffer->GetBytes(), size ? size : buffer->GetBufferSize());
}

// Sends raw bytes as float registers. The one negative index accepted is -3, which selects
// register 111; others are logged and dropped.
void RendererDX::SetConstantRegisters(int32_t stage, int32_t registerIndex, const void* data, uint32_t size) {
  if (!data) return;
  if (registerIndex < 0) {
    if (registerIndex != -3) {
      // No other symbolic register exists: uploading to register 0 would overwrite the globals.
      CV_LOG(LOG_ERROR, "Corvane::DX9::RendererDX::GetConstantBufferRegister(2704)->ERROR: %s", "%s",
             "Not implemented");
      return;
    }
    registerIndex = 111;
  }
  // A register is 16 bytes and a partial one is dropped: 40 bytes give 2 registers. The limit of
  // 256 also keeps the copy below inside its local array.
  const uint32_t count = size / 16;
  if (count == 0 || count > 256) return;
  if (reinterpret_cast<uintptr_t>(data) % alignof(float) == 0) {
    SetShaderConstants(stage, registerIndex, static_cast<const float*>(data), count);
    return;
  }
  alignas(16) float registers[256 * 4];
  std::memcpy(registers, data, count * 16);
  SetShaderConstants(stage, registerIndex, registers, count);
}

// Refills the global block except floats 2 and 3, which SendHalfTexel fills. Nothing is uploaded
// here; ApplyConstants later sends the block to registers 0 to 3 of both shader stages.
void RendererDX::UpdateGlobalConstants() {
  // Scaled in double and narrowed last, so a large counter loses little precision: 2500000 becomes
  // 2.5.
  m_aGlobals[0] = static_cast<float>(static_cast<double>(m_uRunningTime) * 0.000001);
  const RenderScene* scene = m_pCurrentScene ? m_pCurrentScene : m_pDefaultScene;
  const IRenderCamera* camera = scene ? scene->GetCamera() : nullptr;
  m_aGlobals[1] = camera ? camera->GetZFar() : 1.0f;
  std::memcpy(m_aGlobals + 4, &m_vFogOptions, 16);
  std::memcpy(m_aGlobals + 8, &m_vFogColor, 16);
  std::memcpy(m_aGlobals + 12, &m_vVerticalFogColor, 16);
  m_bGlobalsDirty = true;
  m_uCleanCommit = CLEAN_NONE;
}

// Records the shader; ApplyShaders picks the variant at the next commit. The define names are kept
// as a pointer, so the array must still exist then. The same shader and mask again change nothing,
// even if the names pointer differs.
void RendererDX::SetShader(int32_t stage, ShaderDX* shader, uint64_t defineMask, const char* const* defineNames) {
  if (stage < 0 || stage > 1) return;
  Stage& s = m_aStages[stage];
  if (s.pShader == shader && s.uDefineMask == defineMask) return;
  // True when the vertex stage goes from no shader to one, or back. The dirty marks do not tell
  // which pipeline received the values, so after the switch all of them are sent again.
  const bool switchesPipeline = stage == 0 && (!s.pShader || !shader);
  s.pShader = shader;
  s.uDefineMask = defineMask;
  s.apDefineNames = defineNames;
  m_bShadersDirty = true;
  m_uCleanCommit = CLEAN_NONE;
  CountStateChange();
  // Constants go to shader registers, transforms to the fixed-function pipeline.
  if (switchesPipeline) m_bGlobalsDirty = m_bCameraDirty = m_bWorldDirty = true;
}

// ---- clears ----

void RendererDX::ClearTarget(uint32_t slot) {
  if (!m_pStateCache || slot >= MAX_TARGETS) return;
  // Only the blend and target groups are brought up to date, not the whole commit. The viewport
  // and scissor matter because a Direct3D 9 clear without rectangles is limited by both.
  m_bStateValid = true;
  if (m_State.m_uDirty & DIRTY_BLEND) {
    ApplyBlend();
    m_State.m_uDirty &= ~DIRTY_BLEND;
  }
  if (m_State.m_uDirty & (DIRTY_TARGETS | DIRTY_VIEWPORT | DIRTY_SCISSOR)) {
    const uint32_t dirty = m_State.m_uDirty;
    ApplyTargets(dirty);
    // After a failure the bits stay set, so the next clear or draw applies the targets again.
    if (m_bStateValid) m_State.m_uDirty &= ~(DIRTY_TARGETS | DIRTY_VIEWPORT | DIRTY_SCISSOR);
  }
  const TextureDataDX* data = DeviceData(m_State.m_apTargets[slot]);
  // Without a usable surface the clear is dropped, since the device would clear whichever target
  // is still bound.
  if (!data || !data->GetColorSurface(m_State.m_aTargetFaces[slot]) || !m_bStateValid) return;
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, m_uClearColor, 1.0f, 0);
}

void RendererDX::ClearDepthStencil(bool depth, bool stencil) {
  if (!m_pStateCache || (!depth && !stencil)) return;
  m_bStateValid = true;
  if (m_State.m_uDirty & (DIRTY_TARGETS | DIRTY_VIEWPORT | DIRTY_SCISSOR)) {
    const uint32_t dirty = m_State.m_uDirty;
    ApplyTargets(dirty);
    if (m_bStateValid) m_State.m_uDirty &= ~(DIRTY_TARGETS | DIRTY_VIEWPORT | DIRTY_SCISSOR);
  }
  const TextureDataDX* data = DeviceData(m_State.m_pDepthTarget);
  IDirect3DSurface9* surface = data ? data->GetDepthSurface(m_State.m_uDepthFace) : nullptr;
  if (!surface || !m_bStateValid) return;
  // A depth surface without stencil (a shadow map's) clears its depth alone.
  D3DSURFACE_DESC desc{};
  if (stencil && SUCCEEDED(surface->GetDesc(&desc)) && desc.Format != D3DFMT_D24S8) stencil = false;
  const DWORD flags = (depth ? D3DCLEAR_ZBUFFER : 0) | (stencil ? D3DCLEAR_STENCIL : 0);
  // Asking for stencil alone on a surface without stencil leaves nothing to clear.
  if (flags == 0) return;
  m_pDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
}

// Copies the colour of target 0 into the given texture, scaling with linear filtering when the
// sizes differ. Only face 0 of each is used.
void RendererDX::ResolveTo(RenderTexture* target) {
  if (!target || !m_pDevice) return;
  target->Touch();
  const TextureDataDX* source = DeviceData(m_State.m_apTargets[0]);
  const TextureDataDX* dest = DeviceData(target);
  if (!source || !dest) return;
  IDirect3DSurface9* from = source->GetColorSurface(0);
  IDirect3DSurface9* to = dest->GetColorSurface(0);
  if (from && to) m_pDevice->StretchRect(from, nullptr, to, nullptr, D3DTEXF_LINEAR);
}

// ---- buffers ----

RenderBuffer* RendererDX::CreateIndexBuffer(uint32_t count, uint32_t flags, const void* data) {
  // Data before count selects the index buffer constructor; the vertex buffers below pass the
  // count first and then a format key.
  return new RenderBufferDX(flags, data, count);
}

RenderBuffer* RendererDX::CreateVertexBuffer(uint32_t count, uint32_t formatKey, uint32_t flags, const void* data) {
  return new RenderBufferDX(flags, count, formatKey, data);
}

RenderBuffer* RendererDX::CreateSecondaryVertexBuffer(uint32_t count, uint32_t secondaryKind, uint32_t flags,
                                                      const void* data) {
  // The kind sits above the low 8 bits of the format key, so kind 1 becomes 0x100.
  return new RenderBufferDX(flags, count, secondaryKind << 8, data);
}

// A buffer that is missing, not ready or without a device buffer leaves the stream recorded as
// empty, and draws that need it return early. m_pHeldVertices is cleared first and set again only
// once an enabled cache has taken the buffer.
inline void RendererDX::BindVertexBuffer(RenderBuffer* buffer, uint32_t stream) {
  if (stream > 1) return;
  if (stream == 0) m_pHeldVertices = nullptr;
  // The bound buffer was checked when it was bound (a deleted one is forgotten).
  RenderBufferDX* dx = nullptr;
  if (buffer && buffer->IsReady())
    dx = buffer == m_apStreams[stream] ? static_cast<RenderBufferDX*>(buffer) : dynamic_cast<RenderBufferDX*>(buffer);
  if (!dx || !dx->GetVertexBuffer()) {
    m_apStreams[stream] = nullptr;
    return;
  }
  m_apStreams[stream] = dx;
  if (!m_pStateCache) return;
  m_pStateCache->SetStreamSource(stream, dx->GetVertexBuffer(), 0, dx->GetElementSize());
  if (stream == 0 && m_pStateCache->IsEnabled()) m_pHeldVertices = dx;
}

inline void RendererDX::BindIndexBuffer(RenderBuffer* buffer) {
  m_pHeldIndices = nullptr;
  RenderBufferDX* dx = nullptr;
  if (buffer && buffer->IsReady())
    dx = buffer == m_pIndexBuffer ? static_cast<RenderBufferDX*>(buffer) : dynamic_cast<RenderBufferDX*>(buffer);
  if (!dx || !dx->GetIndexBuffer()) {
    m_pIndexBuffer = nullptr;
    return;
  }
  m_pIndexBuffer = dx;
  if (!m_pStateCache) return;
  m_pStateCache->SetIndices(dx->GetIndexBuffer());
  if (m_pStateCache->IsEnabled()) m_pHeldIndices = dx;
}

// SetVertexBuffer and SetIndexBuffer of a buffer not held; held means the
// enabled state cache would find its device buffer set already.
void RendererDX::RebindVertexBuffer(RenderBuffer* buffer, uint32_t stream) { BindVertexBuffer(buffer, stream); }

void RendererDX::RebindIndexBuffer(RenderBuffer* buffer) { BindIndexBuffer(buffer); }

// Has to run when a buffer is deleted. The bind methods skip the type check for a pointer equal to
// the bound one, so a stale pointer would let a new object at the same address be cast unchecked.
void RendererDX::ForgetBuffer(RenderBuffer* buffer) {
  for (RenderBuffer*& stream : m_apStreams)
    if (stream == buffer) stream = nullptr;
  if (m_pIndexBuffer == buffer) m_pIndexBuffer = nullptr;
  DropHeldBuffer(buffer);
}

// ---- draws ----

void RendererDX::Draw(uint32_t vertexCount, uint32_t firstVertex) {
  if (!m_apStreams[0]) return;
  const uint32_t primitives = PrimitiveCount(vertexCount);
  if (primitives == 0 || !PrepareDraw(1)) return;
  m_pDevice->DrawPrimitive(PrimitiveType(), firstVertex, primitives);
  NoteCapturedDraw(vertexCount, firstVertex, 0, false);
}

inline void RendererDX::DrawIndexedRange(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex) {
  if (!m_apStreams[0] || !m_pIndexBuffer) return;
  const uint32_t primitives = PrimitiveCount(indexCount);
  if (primitives == 0 || !PrepareDraw(1)) return;
  // The vertex range counts from baseVertex: 100 vertices with base 40 leave 60. A base beyond the
  // end gives 0 instead of a wrapped unsigned number.
  const int32_t vertices = static_cast<int32_t>(m_apStreams[0]->GetCount()) - baseVertex;
  const UINT vertexCount = vertices > 0 ? UINT(vertices) : 0;
  // Kept for ReplayDrawRecords, which repeats the device call with this type and these counts.
  if (m_bCapturing) {
    NoteCapturedDraw(indexCount, firstIndex, baseVertex, true);
    m_iCapturedType = PrimitiveType();
    m_uCapturedVertices = vertexCount;
    m_uCapturedPrimitives = primitives;
  }
  m_pDevice->DrawIndexedPrimitive(PrimitiveType(), baseVertex, 0, vertexCount, firstIndex, primitives);
}

// Draws more renderables of the current run and returns the index where the caller has to go on.
// count is the end index in the list, not a length from first. Renderables outside the pass or the
// frustum are passed over; the first without a matching record ends the loop undrawn.
size_t RendererDX::ReplayDrawRecords(IRenderable* const* list, size_t first, size_t count, uint32_t passMask,
                                     IRenderCamera* camera) {
  // The run's full draw bound the kind's buffers; unless something ran or changed since.
  if (m_uStateSerial != m_uRunSerial || !m_apStreams[0] || !m_pIndexBuffer || !m_apStreams[0]->IsReady() ||
      !m_pIndexBuffer->IsReady()) {
    m_pRunKind = nullptr;
    return first;
  }
  // One kind and generation: the buffers the run's full draw bound.
  const void* kind = m_pRunKind;
  const uint64_t generation = m_uRunGeneration;
  // The draw before left the commit clean (both shaders bound, so a device
  // with shaders) and sent the alpha function and the instance count every
  // draw of the run sends: only the world matrix and the draw remain.
  const RendererFixedFunction* ff = m_pFixedFunction.get();
  const bool clean = m_uCleanCommit == CLEAN_SHADERS && m_State.m_uDirty == 0 && !ff->m_iFogEnabled && !ff->m_bLighting;
  const D3DPRIMITIVETYPE type = static_cast<D3DPRIMITIVETYPE>(m_iCapturedType);
  const UINT vertexCount = m_uCapturedVertices, primitives = m_uCapturedPrimitives;
  size_t i = first;
  for (; i < count; ++i) {
    const IRenderable* renderable = list[i];
    if ((renderable->m_uRenderMask & passMask) == 0) continue;
    const DrawRecord* record = renderable->m_pDrawRecord;
    if (!record || record->pKind != kind || record->uGeneration != generation) break;
    if (!camera->IsBoxInFrustum(record->pCorners)) continue;
    ++m_uReplayedDraws;
    if (!clean) {
      // What SetMatrix and DrawIndexedBuffers do once the format and buffers are bound.
      m_mWorld = *record->pWorld;
      m_bWorldDirty = true;
      DrawIndexedRange(record->uIndexCount, 0, 0);
      if (m_uStateSerial == m_uRunSerial) continue;
      // The commit counted a change: the next renderable draws in full.
      m_pRunKind = nullptr;
      // This renderable has been drawn already, so the caller continues with the one after it.
      return i + 1;
    }
    m_bStateValid = true;
    // No commit runs on this path. The world registers are written at once and the dirty mark is
    // dropped, or the next commit would send the matrix again.
    SendWorldRegisters(&record->pWorld->m[0][0]);
    m_bWorldDirty = false;
    m_pDevice->DrawIndexedPrimitive(type, 0, 0, vertexCount, 0, primitives);
  }
  return i;
}

void RendererDX::DrawIndexed(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex, uint32_t reserved) {
  DrawIndexedRange(indexCount, firstIndex, baseVertex);
}

void RendererDX::DrawIndexedBuffers(RenderBuffer* vertexBuffer, RenderBuffer* indexBuffer, uint32_t indexCount) {
  // Both buffers are checked before anything is bound, so a half-ready pair leaves the current
  // format and bindings as they were.
  if (!vertexBuffer || !indexBuffer || !vertexBuffer->IsReady() || !indexBuffer->IsReady()) return;
  SetVertexFormat(vertexBuffer->GetFormat(), 0, 0);
  BindVertexBuffer(vertexBuffer, 0);
  BindIndexBuffer(indexBuffer);
  DrawIndexedRange(indexCount, 0, 0);
}

void RendererDX::DrawInstanced(uint32_t a, uint32_t b, uint32_t c) {
  if (!m_apStreams[0] || !m_pIndexBuffer) return;
  // The recorded state still reaches the device, although the call then only logs an error and
  // draws nothing.
  Commit();
  CV_LOG(LOG_ERROR, "Corvane::DX9::RendererDX::DrawInstanced(2554)->ERROR: %s", "%s",
         "Non-Indexed Instanced isn't supported on DX9");
}

void RendererDX::DrawIndexedInstanced(uint32_t instanceCount, uint32_t indexCount, uint32_t firstIndex,
                                      int32_t baseVertex) {
  if (!m_apStreams[0] || !m_apStreams[1] || !m_pIndexBuffer) return;
  const uint32_t primitives = PrimitiveCount(indexCount);
  // The instance count goes to PrepareDraw because the Direct3D 9 draw call has no parameter for
  // it.
  if (primitives == 0 || !PrepareDraw(instanceCount)) return;
  const int32_t vertices = static_cast<int32_t>(m_apStreams[0]->GetCount()) - baseVertex;
  m_pDevice->DrawIndexedPrimitive(PrimitiveType(), baseVertex, 0, vertices > 0 ? UINT(vertices) : 0, firstIndex,
                                  primitives);
  NoteCapturedDraw(indexCount, firstIndex, baseVertex, false);
}

}  // namespace Corvane::DX9
