/*
 * Stands between the renderer and the device and drops calls that would set what is already set.
 * Set methods compare with the recorded value, while Send methods record and forward without
 * comparing. Indices beyond the recorded arrays go straight to the device. With m_bEnabled off
 * everything is forwarded but still recorded, so the records are current when filtering resumes.
 * The records hold only if state changes go through here; otherwise Invalidate has to follow.
 */
#include "engine/render/dx9/StateCacheDX.h"

#include <cstring>

namespace Corvane::DX9 {

using namespace Platform::D3D9;

namespace {
// Objects are remembered by address alone; the cache takes no reference and never reads through
// the recorded value.
inline uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p); }
}  // namespace

StateCacheDX::StateCacheDX(IDirect3DDevice9* device) : m_pDevice(device) { Invalidate(); }

// Touches only the records, not the device: each gets a marker that real values are not expected
// to match, so the next call for it is forwarded.
void StateCacheDX::Invalidate() {
  std::memset(m_aLightEnable, 0xFF, sizeof(m_aLightEnable));
  m_uVertexShader = m_uPixelShader = m_uDepthStencil = UNSET_PTR;
  for (uintptr_t& target : m_aRenderTargets) target = UNSET_PTR;
  m_uFVF = UNSET;
  m_uDeclaration = UNSET_PTR;
  m_uIndices = UNSET_PTR;
  for (Stream& stream : m_aStreams) stream = Stream{UNSET_PTR, UNSET, UNSET, UNSET};
  std::memset(m_aRenderStates, 0xFF, sizeof(m_aRenderStates));
  for (uintptr_t& texture : m_aTextures) texture = UNSET_PTR;
  std::memset(m_aStageStates, 0xFF, sizeof(m_aStageStates));
  std::memset(m_aSamplerStates, 0xFF, sizeof(m_aSamplerStates));
  // Sampler states need separate set bits, because all ones can be a real value: an opaque white
  // border colour is 0xFFFFFFFF. Without the bits, the first such call would be dropped.
  std::memset(m_aSamplerStatesSet, 0, sizeof(m_aSamplerStatesSet));
  std::memset(&m_Scissor, 0xFF, sizeof(m_Scissor));
  std::memset(&m_Viewport, 0xFF, sizeof(m_Viewport));
  m_uInstanceCount = UNSET;
}

void StateCacheDX::SendRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state < RENDER_STATES) m_aRenderStates[state] = value;
  m_pDevice->SetRenderState(state, value);
}

void StateCacheDX::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (sampler < SAMPLERS && type < D3DSAMP_COUNT) {
    // One bit per state type within the sampler's word: type 5 uses bit 0x20.
    const uint32_t bit = 1u << type;
    if (m_bEnabled && (m_aSamplerStatesSet[sampler] & bit) && m_aSamplerStates[sampler][type] == value) return;
    m_aSamplerStates[sampler][type] = value;
    m_aSamplerStatesSet[sampler] |= bit;
  }
  m_pDevice->SetSamplerState(sampler, type, value);
}

void StateCacheDX::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage < STAGES && type < D3DTSS_COUNT) {
    if (m_bEnabled && m_aStageStates[stage][type] == value) return;
    m_aStageStates[stage][type] = value;
  }
  m_pDevice->SetTextureStageState(stage, type, value);
}

void StateCacheDX::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
  if (sampler < SAMPLERS) {
    if (m_bEnabled && m_aTextures[sampler] == Key(texture)) return;
    m_aTextures[sampler] = Key(texture);
  }
  m_pDevice->SetTexture(sampler, texture);
}

void StateCacheDX::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  if (index < RENDER_TARGETS) {
    if (m_bEnabled && m_aRenderTargets[index] == Key(surface)) return;
    m_aRenderTargets[index] = Key(surface);
  }
  m_pDevice->SetRenderTarget(index, surface);
}

void StateCacheDX::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  if (m_bEnabled && m_uDepthStencil == Key(surface)) return;
  m_uDepthStencil = Key(surface);
  m_pDevice->SetDepthStencilSurface(surface);
}

void StateCacheDX::SetVertexShader(IDirect3DVertexShader9* shader) {
  if (m_bEnabled && m_uVertexShader == Key(shader)) return;
  m_uVertexShader = Key(shader);
  m_pDevice->SetVertexShader(shader);
}

void StateCacheDX::SetPixelShader(IDirect3DPixelShader9* shader) {
  if (m_bEnabled && m_uPixelShader == Key(shader)) return;
  m_uPixelShader = Key(shader);
  m_pDevice->SetPixelShader(shader);
}

void StateCacheDX::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  if (m_bEnabled && m_uDeclaration == Key(declaration)) return;
  m_uDeclaration = Key(declaration);
  m_pDevice->SetVertexDeclaration(declaration);
}

void StateCacheDX::SetFVF(DWORD fvf) {
  if (m_bEnabled && m_uFVF == fvf) return;
  m_uFVF = fvf;
  m_pDevice->SetFVF(fvf);
}

void StateCacheDX::SendIndices(IDirect3DIndexBuffer9* buffer) {
  m_uIndices = Key(buffer);
  m_pDevice->SetIndices(buffer);
}

// Leaves the stream's recorded frequency alone, since the device sets it through a separate call.
void StateCacheDX::SendStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  if (stream < STREAMS) {
    Stream& s = m_aStreams[stream];
    s.uBuffer = Key(buffer);
    s.uOffset = offset;
    s.uStride = stride;
  }
  m_pDevice->SetStreamSource(stream, buffer, offset, stride);
}

void StateCacheDX::SetStreamSourceFreq(UINT stream, UINT setting) {
  if (stream < STREAMS) {
    if (m_bEnabled && m_aStreams[stream].uFrequency == setting) return;
    m_aStreams[stream].uFrequency = setting;
  }
  m_pDevice->SetStreamSourceFreq(stream, setting);
}

void StateCacheDX::SetScissorRect(const RECT& rect) {
  // Compares the bytes of all four edges; a rectangle that differs in just one is sent whole.
  if (m_bEnabled && std::memcmp(&m_Scissor, &rect, sizeof(rect)) == 0) return;
  m_Scissor = rect;
  m_pDevice->SetScissorRect(&rect);
}

void StateCacheDX::SetViewport(const D3DVIEWPORT9& viewport) {
  // The comparison is bytewise, so depths of 0.0 and -0.0 count as different, which costs no more
  // than a redundant call.
  if (m_bEnabled && std::memcmp(&m_Viewport, &viewport, sizeof(viewport)) == 0) return;
  m_Viewport = viewport;
  m_pDevice->SetViewport(&viewport);
}

void StateCacheDX::LightEnable(DWORD index, BOOL enable) {
  // Any nonzero BOOL becomes 1, so TRUE and 2 match each other and neither can equal the 0xFF
  // marker.
  const uint8_t value = enable ? 1 : 0;
  if (index < LIGHTS) {
    if (m_bEnabled && m_aLightEnable[index] == value) return;
    m_aLightEnable[index] = value;
  }
  m_pDevice->LightEnable(index, enable);
}

void StateCacheDX::SendInstanceCount(UINT count) {
  m_uInstanceCount = count;
  // For 50 instances, stream 0 repeats its indexed geometry 50 times and stream 1 advances by one
  // element per instance. A count of 0 or 1 puts both streams back to 1, as a leftover instancing
  // setting would affect later ordinary draws. Both go through SetStreamSourceFreq, so repeated
  // counts are filtered there.
  if (count > 1) {
    SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | count);
    SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
  } else {
    SetStreamSourceFreq(0, 1);
    SetStreamSourceFreq(1, 1);
  }
}

}  // namespace Corvane::DX9
