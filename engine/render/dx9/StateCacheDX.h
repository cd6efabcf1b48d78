// The device-state cache: every cached setter compares the requested value
// with what it last sent and makes the one device call only on a change.
// Entries start unset (all bits 1), so the first request always goes out.
#pragma once
#include <cstdint>

#include "platform/d3d9/D3D9.h"

namespace Corvane {
class RenderBuffer;
}

namespace Corvane::DX9 {

namespace D3D = Platform::D3D9;

class StateCacheDX {
 public:
  static constexpr uint32_t LIGHTS = 8;
  static constexpr uint32_t RENDER_TARGETS = 4;
  static constexpr uint32_t STREAMS = 2;
  static constexpr uint32_t RENDER_STATES = D3D::D3DRS_BLENDOPALPHA + 1;
  static constexpr uint32_t SAMPLERS = 16;
  static constexpr uint32_t STAGES = 8;

  explicit StateCacheDX(D3D::IDirect3DDevice9* device);

  // Marks every entry unset; the device stays.
  void Invalidate();
  // Off, every request reaches the device (to measure what the cache saves).
  // Turning it off drops the owner's held bindings (see SetHeldBindings).
  void SetEnabled(bool enabled) {
    m_bEnabled = enabled;
    if (enabled || !m_ppHeldVertices) return;
    *m_ppHeldVertices = nullptr;
    *m_ppHeldIndices = nullptr;
  }
  // The owner's buffers that it does not set again while the cache is on.
  void SetHeldBindings(RenderBuffer** vertices, RenderBuffer** indices) {
    m_ppHeldVertices = vertices;
    m_ppHeldIndices = indices;
  }
  bool IsEnabled() const { return m_bEnabled; }
  D3D::IDirect3DDevice9* GetDevice() const { return m_pDevice; }

  // The per-draw setters compare inline and call out only to send.
  void SetRenderState(D3D::D3DRENDERSTATETYPE state, D3D::DWORD value) {
    if (m_bEnabled && state < RENDER_STATES && m_aRenderStates[state] == value) return;
    SendRenderState(state, value);
  }
  void SetSamplerState(D3D::DWORD sampler, D3D::D3DSAMPLERSTATETYPE type, D3D::DWORD value);
  void SetTextureStageState(D3D::DWORD stage, D3D::D3DTEXTURESTAGESTATETYPE type, D3D::DWORD value);
  void SetTexture(D3D::DWORD sampler, D3D::IDirect3DBaseTexture9* texture);
  void SetRenderTarget(D3D::DWORD index, D3D::IDirect3DSurface9* surface);
  void SetDepthStencilSurface(D3D::IDirect3DSurface9* surface);
  void SetVertexShader(D3D::IDirect3DVertexShader9* shader);
  void SetPixelShader(D3D::IDirect3DPixelShader9* shader);
  void SetVertexDeclaration(D3D::IDirect3DVertexDeclaration9* declaration);
  void SetFVF(D3D::DWORD fvf);
  void SetIndices(D3D::IDirect3DIndexBuffer9* buffer) {
    if (m_bEnabled && m_uIndices == reinterpret_cast<uintptr_t>(buffer)) return;
    SendIndices(buffer);
  }
  void SetStreamSource(D3D::UINT stream, D3D::IDirect3DVertexBuffer9* buffer, D3D::UINT offset, D3D::UINT stride) {
    if (m_bEnabled && stream < STREAMS && m_aStreams[stream].uBuffer == reinterpret_cast<uintptr_t>(buffer) &&
        m_aStreams[stream].uOffset == offset && m_aStreams[stream].uStride == stride)
      return;
    SendStreamSource(stream, buffer, offset, stride);
  }
  void SetStreamSourceFreq(D3D::UINT stream, D3D::UINT setting);
  void SetScissorRect(const D3D::RECT& rect);
  void SetViewport(const D3D::D3DVIEWPORT9& viewport);
  void LightEnable(D3D::DWORD index, D3D::BOOL enable);
  // Instance count n: above 1 sets the two stream frequencies for instancing, else both to 1.
  void SetInstanceCount(D3D::UINT count) {
    if (m_bEnabled && m_uInstanceCount == count) return;
    SendInstanceCount(count);
  }

  D3D::DWORD GetRenderState(D3D::D3DRENDERSTATETYPE state) const {
    return state < RENDER_STATES ? m_aRenderStates[state] : UNSET;
  }
  uintptr_t GetTexture(D3D::DWORD sampler) const { return sampler < SAMPLERS ? m_aTextures[sampler] : UNSET_PTR; }
  uintptr_t GetRenderTarget(D3D::DWORD index) const {
    return index < RENDER_TARGETS ? m_aRenderTargets[index] : UNSET_PTR;
  }
  uintptr_t GetVertexShader() const { return m_uVertexShader; }
  uintptr_t GetPixelShader() const { return m_uPixelShader; }

  static constexpr D3D::DWORD UNSET = 0xFFFFFFFFu;
  static constexpr uintptr_t UNSET_PTR = ~uintptr_t(0);

 private:
  // Record the value and make the device call.
  void SendRenderState(D3D::D3DRENDERSTATETYPE state, D3D::DWORD value);
  void SendIndices(D3D::IDirect3DIndexBuffer9* buffer);
  void SendStreamSource(D3D::UINT stream, D3D::IDirect3DVertexBuffer9* buffer, D3D::UINT offset, D3D::UINT stride);
  void SendInstanceCount(D3D::UINT count);

  struct Stream {
    uintptr_t uBuffer;
    D3D::UINT uOffset;
    D3D::UINT uStride;
    D3D::UINT uFrequency;
  };

  D3D::IDirect3DDevice9* m_pDevice;
  bool m_bEnabled = true;
  RenderBuffer** m_ppHeldVertices = nullptr;
  RenderBuffer** m_ppHeldIndices = nullptr;
  uint8_t m_aLightEnable[LIGHTS];
  uintptr_t m_uVertexShader;
  uintptr_t m_uPixelShader;
  uintptr_t m_uDepthStencil;
  uintptr_t m_aRenderTargets[RENDER_TARGETS];
  D3D::DWORD m_uFVF;
  uintptr_t m_uDeclaration;
  uintptr_t m_uIndices;
  Stream m_aStreams[STREAMS];
  D3D::DWORD m_aRenderStates[RENDER_STATES];
  uintptr_t m_aTextures[SAMPLERS];
  D3D::DWORD m_aStageStates[STAGES][D3D::D3DTSS_COUNT];
  D3D::DWORD m_aSamplerStates[SAMPLERS][D3D::D3DSAMP_COUNT];
  // Which sampler states were set since the cache was invalidated: a state's
  // value may be UNSET's bits (a white border colour).
  uint32_t m_aSamplerStatesSet[SAMPLERS];
  D3D::RECT m_Scissor;
  D3D::D3DVIEWPORT9 m_Viewport;
  D3D::UINT m_uInstanceCount;
};

}  // namespace Corvane::DX9
