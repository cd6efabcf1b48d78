// Applying the abstract renderer's recorded state to the device: the commit
// run before every draw, group by group, through the device-state cache.
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/foundation/Math.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/StateCacheDX.h"
#include "engine/render/dx9/TextureDataDX.h"
#include "engine/render/dx9/VertexFormatsDX.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

namespace {
// Brings the device into line with the recorded renderer state. CommitGroups applies the groups
// whose dirty bits are set, in a fixed order, and returns m_bStateValid, which a missing texture,
// target or shader variant clears. Shaders come after the vertex format, which selects their
// variant, and before fixed function and constants, which ask what stages have a shader. Render
// and sampler states go through the state cache, which drops repeats. The flag below is shared by
// all renderers and atomic; ApplyTextures compares it with the value it last applied.
std::atomic<bool> s_bShadowMapsWrap{false};

// Direct3D 9 takes float render states as the DWORD with the same bits: 1.0 is passed as
// 0x3F800000, not as 1.
inline DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Translates one half of a packed blend mode, as split by ApplyBlend. An unlisted code gives the
// factor zero, so that side adds nothing.
D3DBLEND BlendFactor(uint32_t code) {
  switch (code) {
    case 0x20:
      return D3DBLEND_ONE;
    case 0x40:
      return D3DBLEND_SRCALPHA;
    case 0x80:
      return D3DBLEND_INVSRCALPHA;
    case 0x100:
      return D3DBLEND_SRCCOLOR;
    case 0x200:
      return D3DBLEND_DESTCOLOR;
    default:
      return D3DBLEND_ZERO;
  }
}

DWORD TextureOp(int32_t op) {
  static const DWORD ops[] = {D3DTOP_DISABLE,     D3DTOP_SELECTARG1, D3DTOP_MODULATE,  D3DTOP_MODULATE2X,
                              D3DTOP_MODULATE4X,  D3DTOP_ADD,        D3DTOP_ADDSIGNED, D3DTOP_ADDSIGNED2X,
                              D3DTOP_MULTIPLYADD, D3DTOP_LERP};
  // A value outside the table, such as a negative one, disables the operation instead of reading
  // past the array.
  return op >= 0 && op <= 9 ? ops[op] : D3DTOP_DISABLE;
}

DWORD TextureArg(int32_t code) {
  switch (code) {
    case 1:
      return D3DTA_SPECULAR;
    case 2:
      return D3DTA_TEXTURE;
    case 3:
      return D3DTA_TFACTOR;
    case 4:
      return D3DTA_CURRENT;
    default:
      return D3DTA_DIFFUSE;
  }
}

const TextureDataDX* DeviceData(const BaseTexture* texture) {
  if (!texture) return nullptr;
  const TextureDataDX* data = static_cast<const TextureDataDX*>(texture->GetDeviceData());
  return data && data->IsUsable() ? data : nullptr;
}

// The copy takes its size from the Direct3D matrix, so Matrix must hold its sixteen floats row by
// row as well.
D3DMATRIX ToD3D(const Matrix& m) {
  D3DMATRIX out;
  std::memcpy(out.m, m.m, sizeof(out.m));
  return out;
}

}  // namespace

// ---- reset ----

void RendererDX::ResetStates(bool full) {
  // The base class resets the recorded state first. A partial reset then only drops the shaders
  // and marks the constants dirty, while a full one also forgets all bindings and sends defaults
  // to the device.
  Renderer::ResetStates(full);
  if (full) {
    for (BaseTexture*& applied : m_apAppliedTextures) applied = nullptr;
    m_apStreams[0] = m_apStreams[1] = nullptr;
    m_pIndexBuffer = nullptr;
    m_pHeldVertices = m_pHeldIndices = nullptr;
  }
  if (full && m_pStateCache) {
    // All bits set is a NaN that no ordinary constant equals, so the next write to a register goes
    // out. Integers have no such value, hence the known bits cleared below.
    std::memset(m_aShadow, 0xFF, sizeof(m_aShadow));
    m_aIntKnown[0] = m_aIntKnown[1] = 0;
    StateCacheDX& c = *m_pStateCache;
    // Comes before the defaults, because the cache would drop a default it believes the device
    // already has.
    c.Invalidate();
    for (DWORD sampler = 0; sampler < SAMPLERS; ++sampler) c.SetTexture(sampler, nullptr);
    // Starts at 1, as Direct3D 9 does not allow render target 0 to be null.
    for (DWORD target = 1; target < StateCacheDX::RENDER_TARGETS; ++target) c.SetRenderTarget(target, nullptr);
    c.SetDepthStencilSurface(nullptr);
    c.SetVertexDeclaration(nullptr);
    c.SetFVF(0);
    c.SetRenderState(D3DRS_NORMALIZENORMALS, 1);
    c.SetRenderState(D3DRS_COLORVERTEX, 0);
    c.SetRenderState(D3DRS_SPECULARENABLE, 0);
    c.SetRenderState(D3DRS_AMBIENT, 0);
    c.SetInstanceCount(1);
    c.SetVertexShader(nullptr);
    c.SetPixelShader(nullptr);
    c.SetIndices(nullptr);
    for (UINT stream = 0; stream < 8; ++stream) {
      // The cache tracks the first STREAMS streams; the others up to 8 are cleared on the device
      // itself.
      if (stream < StateCacheDX::STREAMS)
        c.SetStreamSource(stream, nullptr, 0, 0);
      else
        m_pDevice->SetStreamSource(stream, nullptr, 0, 0);
    }
    c.SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, 1);
    SetMultisample(1);
    SetStencilEnable(0, 0);
    if (m_pFixedFunction) m_pFixedFunction->Reset();
    m_bVertexShaderBound = m_bPixelShaderBound = false;
  }
  SetShader(0, nullptr, 0, nullptr);
  SetShader(1, nullptr, 0, nullptr);
  // Set here as well, since SetShader returns early for a stage that was already empty.
  m_bGlobalsDirty = m_bCameraDirty = m_bWorldDirty = true;
  m_bStateValid = true;
  m_uCleanCommit = CLEAN_NONE;
}

// ---- commit ----

bool RendererDX::CommitGroups() {
  const uint32_t dirty = m_State.m_uDirty;
  if (dirty & DIRTY_DEPTH_STENCIL) {
    ApplyDepthStencil();
    m_State.m_uDirty &= ~DIRTY_DEPTH_STENCIL;
  }
  if (dirty & DIRTY_BLEND) {
    ApplyBlend();
    m_State.m_uDirty &= ~DIRTY_BLEND;
  }
  if (dirty & DIRTY_RASTER) {
    ApplyRaster();
    m_State.m_uDirty &= ~DIRTY_RASTER;
  }
  if (dirty & DIRTY_VERTEX_FORMAT) {
    ApplyVertexFormat();
    m_State.m_uDirty &= ~DIRTY_VERTEX_FORMAT;
    m_bShadersDirty = true;  // the permutation depends on the format
  }
  if (dirty & (DIRTY_TARGETS | DIRTY_VIEWPORT | DIRTY_SCISSOR)) {
    ApplyTargets(dirty);
    m_State.m_uDirty &= ~(DIRTY_TARGETS | DIRTY_VIEWPORT | DIRTY_SCISSOR);
  }
  if (dirty & DIRTY_TEXTURES) {
    ApplyTextures();
    SendHalfTexel();
    m_State.m_uDirty &= ~DIRTY_TEXTURES;
  }
  // The permutation depends on the colour-write mode too.
  if (m_bShadersDirty || ShaderPassFlags() != m_uShaderPassFlags) {
    ApplyShaders();
    // Stays set after a failure, so the next commit looks for the variants again.
    if (m_bStateValid) m_bShadersDirty = false;
  }
  ApplyFixedFunction();
  ApplyConstants();
  const RendererFixedFunction* ff = m_pFixedFunction.get();
  m_uCleanCommit = CLEAN_NONE;
  // A clean mark says that nothing but the world matrix is left to send for a like draw. It is
  // withheld in screen space, when only one stage has a shader, and without shaders when fog or
  // lighting is on.
  if (m_bStateValid && ff && !m_State.m_bScreenSpace && !m_bShadersDirty && !m_bGlobalsDirty && !m_bCameraDirty) {
    if (HasVertexShader() && HasPixelShader())
      m_uCleanCommit = CLEAN_SHADERS;
    else if (!m_aStages[0].pShader && !m_aStages[1].pShader && !ff->m_iFogEnabled && !ff->m_bLighting)
      m_uCleanCommit = CLEAN_FIXED;
  }
  return m_bStateValid;
}

void RendererDX::ApplyDepthStencil() {
  StateCacheDX& c = *m_pStateCache;
  // Direct3D comparison values start at 1, so 0 or less sends nothing. ALWAYS switches the depth
  // test off altogether.
  if (m_State.m_iDepthFunc > 0) {
    c.SetRenderState(D3DRS_ZENABLE, m_State.m_iDepthFunc == D3DCMP_ALWAYS ? 0 : 1);
    c.SetRenderState(D3DRS_ZFUNC, static_cast<DWORD>(m_State.m_iDepthFunc));
  }
  c.SetRenderState(D3DRS_ZWRITEENABLE, m_State.m_bDepthWrite);
  c.SetRenderState(D3DRS_STENCILENABLE, m_State.m_bStencilEnable);
  c.SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, m_State.m_bTwoSidedStencil);
  // -1 is the value nobody has set yet: nothing to send.
  auto state = [&](D3DRENDERSTATETYPE type, int32_t value) {
    // Zero is held back too, since comparison and stencil operation values start at 1.
    if (value > 0) c.SetRenderState(type, static_cast<DWORD>(value));
  };
  state(D3DRS_STENCILFUNC, m_State.m_aStencilFunc[0]);
  state(D3DRS_CCW_STENCILFUNC, m_State.m_aStencilFunc[1]);
  // Direct3D 9 shares the reference and the masks between both faces; only functions and
  // operations have a CCW counterpart.
  c.SetRenderState(D3DRS_STENCILREF, static_cast<DWORD>(m_State.m_iStencilRef));
  c.SetRenderState(D3DRS_STENCILMASK, static_cast<DWORD>(m_State.m_iStencilReadMask));
  c.SetRenderState(D3DRS_STENCILWRITEMASK, static_cast<DWORD>(m_State.m_iStencilWriteMask));
  // The first index picks the outcome (0 stencil fail, 1 depth fail, 2 pass), the second the face,
  // where 1 is counter-clockwise.
  state(D3DRS_STENCILFAIL, m_State.m_aStencilOp[0][0]);
  state(D3DRS_STENCILZFAIL, m_State.m_aStencilOp[1][0]);
  state(D3DRS_STENCILPASS, m_State.m_aStencilOp[2][0]);
  state(D3DRS_CCW_STENCILFAIL, m_State.m_aStencilOp[0][1]);
  state(D3DRS_CCW_STENCILZFAIL, m_State.m_aStencilOp[1][1]);
  state(D3DRS_CCW_STENCILPASS, m_State.m_aStencilOp[2][1]);
}

void RendererDX::ApplyBlend() {
  StateCacheDX& c = *m_pStateCache;
  // A negative mode leaves the device's blending as it is. Modes 0 to 3 are presets: opaque,
  // alpha, additive and alpha-weighted additive.
  if (m_State.m_iBlendMode >= 0) {
    DWORD enable = 1;
    D3DBLEND source, dest;
    switch (m_State.m_iBlendMode) {
      case 0:
        enable = 0;
        source = D3DBLEND_ONE;
        dest = D3DBLEND_ZERO;
        break;
      case 1:
        source = D3DBLEND_SRCALPHA;
        dest = D3DBLEND_INVSRCALPHA;
        break;
      case 2:
        source = dest = D3DBLEND_ONE;
        break;
      case 3:
        source = D3DBLEND_SRCALPHA;
        dest = D3DBLEND_ONE;
        break;
      default:
        // Other modes pack two factor codes, source in the low 16 bits and destination in the high
        // 16. 0x00800040 splits into 0x40 and 0x80, source alpha and inverse source alpha, the
        // same as preset 1.
        source = BlendFactor(static_cast<uint32_t>(m_State.m_iBlendMode) & 0xFFFF);
        dest = BlendFactor(static_cast<uint32_t>(m_State.m_iBlendMode) >> 16);
        break;
    }
    c.SetRenderState(D3DRS_ALPHABLENDENABLE, enable);
    c.SetRenderState(D3DRS_SRCBLEND, source);
    c.SetRenderState(D3DRS_DESTBLEND, dest);
  }
  // 1 writes every channel and 0 none; other values set only the lowest bit, which is the red
  // channel.
  c.SetRenderState(D3DRS_COLORWRITEENABLE, m_State.m_uColorWrite == 1 ? 0xFFFFFFFFu : (m_State.m_uColorWrite == 0 ? 0u : 1u));
  // The multisample switch is raised with this group, so it is applied here too.
  c.SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, m_State.m_bMultisample);
}

void RendererDX::ApplyRaster() {
  StateCacheDX& c = *m_pStateCache;
  c.SetRenderState(D3DRS_FILLMODE, m_State.m_iWireframe == 1 ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
  // Modes 0, 1 and 2 become D3DCULL_NONE, D3DCULL_CW and D3DCULL_CCW, whose values are 1 to 3.
  // Anything else keeps the device's culling.
  if (m_State.m_iCullMode >= 0 && m_State.m_iCullMode <= 2) c.SetRenderState(D3DRS_CULLMODE, static_cast<DWORD>(m_State.m_iCullMode + 1));
  c.SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, m_State.m_bMultisample);
  // The device counts a constant bias in window depth; the renderer's counts in the depth range.
  const float depthRange = m_State.m_aDepthRange[1] - m_State.m_aDepthRange[0];
  // With a depth range of 0 to 0.5, a bias of 0.001 is sent as 0.0005. The slope-scaled bias is a
  // factor and is sent as it is.
  c.SetRenderState(D3DRS_DEPTHBIAS, FloatBits(m_State.m_aDepthBias[0] * depthRange));
  c.SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(m_State.m_aDepthBias[1]));
}

void RendererDX::ApplyVertexFormat() {
  if (m_State.m_uVertexFormat == ~0u || !m_pVertexFormats) return;
  // With an effective shader model of 0 the layout goes out as an FVF code; otherwise, and when
  // there are no capabilities to ask, as a vertex declaration.
  if (m_pCaps && m_pCaps->GetEffectiveShaderModel() == 0)
    m_pStateCache->SetFVF(m_pVertexFormats->GetFVF(m_State.m_uVertexFormat));
  else
    m_pStateCache->SetVertexDeclaration(m_pVertexFormats->GetDeclaration(m_State.m_uVertexFormat));
}

// dirty is a local copy that grows on the way: new targets cause the viewport, and an active
// scissor, to be sent again. The order matters, because the scissor is worked out from the
// viewport values filled in just before it.
void RendererDX::ApplyTargets(uint32_t dirty) {
  StateCacheDX& c = *m_pStateCache;
  if (dirty & DIRTY_TARGETS) {
    IDirect3DSurface9* depth = nullptr;
    if (m_State.m_pDepthTarget) {
      const TextureDataDX* data = DeviceData(m_State.m_pDepthTarget);
      if (!data) {
        // A target without usable data makes the commit fail, whereas NO_FACE simply leaves the
        // surface null.
        m_bStateValid = false;
      } else if (m_State.m_uDepthFace != NO_FACE) {
        depth = data->GetDepthSurface(m_State.m_uDepthFace);
      }
    }
    uint32_t count = m_State.m_uTargetCount < 1 ? 1 : m_State.m_uTargetCount;
    if (count > StateCacheDX::RENDER_TARGETS) count = StateCacheDX::RENDER_TARGETS;
    for (uint32_t i = 0; i < count; ++i) {
      IDirect3DSurface9* surface = nullptr;
      if (m_State.m_apTargets[i]) {
        const TextureDataDX* data = DeviceData(m_State.m_apTargets[i]);
        if (!data)
          m_bStateValid = false;
        else if (m_State.m_aTargetFaces[i] != NO_FACE)
          surface = data->GetColorSurface(m_State.m_aTargetFaces[i]);
      }
      if (!surface && i == 0) continue;  // target 0 is never unbound
      c.SetRenderTarget(i, surface);
    }
    c.SetDepthStencilSurface(depth);
    if (m_State.m_bScissor) dirty |= DIRTY_SCISSOR;
    // Direct3D 9 resets the viewport to the full surface when render target 0 is set, so the
    // recorded one must follow.
    dirty |= DIRTY_VIEWPORT;
  }
  if (dirty & DIRTY_VIEWPORT) {
    if (!m_State.m_bViewportSet) {
      // A viewport nobody set covers colour target 0, or the depth target when there is no colour.
      // It is stored in m_State because the scissor and the screen-space projection read it from
      // there. With no target the size is 0 and no viewport is sent.
      const RenderTexture* sized = m_State.m_apTargets[0] ? m_State.m_apTargets[0] : m_State.m_pDepthTarget;
      m_State.m_aViewport[0] = m_State.m_aViewport[1] = 0;
      m_State.m_aViewport[2] = sized ? static_cast<int32_t>(sized->GetWidth()) : 0;
      m_State.m_aViewport[3] = sized ? static_cast<int32_t>(sized->GetHeight()) : 0;
    }
    if (m_State.m_aViewport[2] > 0 && m_State.m_aViewport[3] > 0) {
      D3DVIEWPORT9 viewport{static_cast<DWORD>(m_State.m_aViewport[0]),
                            static_cast<DWORD>(m_State.m_aViewport[1]),
                            static_cast<DWORD>(m_State.m_aViewport[2]),
                            static_cast<DWORD>(m_State.m_aViewport[3]),
                            m_State.m_aDepthRange[0],
                            m_State.m_aDepthRange[1]};
      c.SetViewport(viewport);
    }
  }
  if (dirty & DIRTY_SCISSOR) {
    RECT rect{0, 0, 0, 0};
    if (m_State.m_bScissor) {
      const int32_t width = m_State.m_aViewport[2] - m_State.m_aViewport[0];
      const int32_t height = m_State.m_aViewport[3] - m_State.m_aViewport[1];
      auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
      rect.left = m_State.m_aScissor[0] > width ? width : m_State.m_aScissor[0];
      rect.top = m_State.m_aScissor[1] > height ? height : m_State.m_aScissor[1];
      rect.right = clamp(m_State.m_aScissor[2], rect.left, width);
      rect.bottom = clamp(m_State.m_aScissor[3], rect.top, height);
    }
    c.SetScissorRect(rect);
    c.SetRenderState(D3DRS_SCISSORTESTENABLE, m_State.m_bScissor ? 1 : 0);
  }
}

// Only stores the choice; ApplyTextures notices the difference the next time the texture group is
// applied.
void RendererDX::SetShadowMapsWrap(bool wrap) { s_bShadowMapsWrap.store(wrap); }

void RendererDX::ApplyTextures() {
  StateCacheDX& c = *m_pStateCache;
  const uint8_t maxAnisotropy = m_pCaps ? m_pCaps->MaxAnisotropy : 1;
  const bool shadowMapsWrap = s_bShadowMapsWrap.load(std::memory_order_relaxed);
  if (shadowMapsWrap != m_bAppliedShadowMapsWrap) {
    // Every sampler takes its addressing again.
    m_bAppliedShadowMapsWrap = shadowMapsWrap;
    for (BaseTexture*& applied : m_apAppliedTextures) applied = nullptr;
  }
  for (DWORD sampler = 0; sampler < SAMPLERS; ++sampler) {
    BaseTexture* texture = m_State.m_apTextures[sampler];
    // Compared by pointer: a texture already on this sampler is skipped together with its filter
    // and addressing, which are read again only after the entry was cleared or replaced.
    if (texture == m_apAppliedTextures[sampler]) continue;
    if (!texture) {
      c.SetTexture(sampler, nullptr);
      m_apAppliedTextures[sampler] = nullptr;
      continue;
    }
    const TextureDataDX* data = DeviceData(texture);
    if (!data || !data->pTexture) {
      // The entry is not updated, so it keeps naming what the device still has on this sampler.
      m_bStateValid = false;
      continue;
    }
    const uint32_t filter = texture->GetFilterLevel();
    // A level above 0 is the wanted anisotropy, limited by the device: 16 with a maximum of 8
    // gives 8. Level 0 means point sampling without mipmaps.
    if (filter > 0) {
      c.SetSamplerState(sampler, D3DSAMP_MIPFILTER, texture->GetMipCount() > 1 ? D3DTEXF_LINEAR : D3DTEXF_NONE);
      c.SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
      c.SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      c.SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, filter < maxAnisotropy ? filter : maxAnisotropy);
    } else {
      c.SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      c.SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      c.SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    }
    DWORD u = D3DTADDRESS_WRAP, v = D3DTADDRESS_WRAP, w = D3DTADDRESS_WRAP;
    // 1 clamps all axes, 2 repeats along u only, 3 along v only, and other values repeat on all
    // three.
    switch (texture->GetAddressing()) {
      case 1:
        u = v = w = D3DTADDRESS_CLAMP;
        break;
      case 2:
        v = w = D3DTADDRESS_CLAMP;
        break;
      case 3:
        u = w = D3DTADDRESS_CLAMP;
        break;
      default:
        break;
    }
    if (texture->GetFlag(0) && texture->GetKind() == BaseTexture::KIND_2D && !shadowMapsWrap) {
      // A shadow map read outside its area compares against a white border
      // (the far plane): lit, instead of a depth from its other side.
      u = v = w = D3DTADDRESS_BORDER;
      c.SetSamplerState(sampler, D3DSAMP_BORDERCOLOR, 0xFFFFFFFFu);
    }
    c.SetSamplerState(sampler, D3DSAMP_ADDRESSU, u);
    c.SetSamplerState(sampler, D3DSAMP_ADDRESSV, v);
    c.SetSamplerState(sampler, D3DSAMP_ADDRESSW, w);
    c.SetTexture(sampler, data->pTexture);
    m_apAppliedTextures[sampler] = texture;
  }
  // Texture matrices belong to the fixed-function pipeline; a vertex shader produces its own
  // coordinates.
  if (HasVertexShader()) return;
  for (DWORD unit = 0; unit < FF_STAGES; ++unit) {
    if (const Matrix* matrix = GetTextureMatrix(unit)) {
      Matrix m = *matrix;
      // The fixed-function pipeline extends a two-dimensional coordinate to (u, v, 1), so the
      // offset must sit in row 2. An offset of 0.25 moved from m[3][0] to m[2][0] adds 0.25 to u.
      m.m[2][0] = m.m[3][0];
      m.m[2][1] = m.m[3][1];
      D3DMATRIX d3d = ToD3D(m);
      m_pDevice->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + unit), &d3d);
      c.SetTextureStageState(unit, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    } else {
      c.SetTextureStageState(unit, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
      D3DMATRIX identity = ToD3D(Matrix());
      m_pDevice->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + unit), &identity);
    }
  }
}

// Puts half a texel of the texture in slot 0 into the globals: a width of 256 gives 0.5 / 256 =
// 0.001953125. No texture or a zero size gives 0.
void RendererDX::SendHalfTexel() {
  if (!m_pCaps || !m_pCaps->HalfPixelOffset) return;
  const BaseTexture* texture = m_State.m_apTextures[0];
  const float z = texture && texture->GetWidth() ? 0.5f / float(texture->GetWidth()) : 0.0f;
  const float w = texture && texture->GetHeight() ? 0.5f / float(texture->GetHeight()) : 0.0f;
  m_aGlobals[2] = z;
  m_aGlobals[3] = w;
  // Register 0 is written as a whole, so the first two floats of m_aGlobals go along with the two
  // new ones.
  WriteConstants(0, 0, m_aGlobals, 1);
  WriteConstants(1, 0, m_aGlobals, 1);
}

void RendererDX::ApplyShaders() {
  StateCacheDX& c = *m_pStateCache;
  const uint16_t elements = static_cast<uint16_t>(VertexFormats::GetElementMask(m_State.m_uVertexFormat) & 0xFFFF);
  const uint16_t passFlags = ShaderPassFlags();
  // Remembered so that CommitGroups can tell when a change of the pass flags alone calls for
  // another variant.
  m_uShaderPassFlags = passFlags;
  for (int32_t stage = 0; stage < 2; ++stage) {
    Stage& s = m_aStages[stage];
    bool& bound = stage == 0 ? m_bVertexShaderBound : m_bPixelShaderBound;
    IUnknown* object = nullptr;
    if (s.pShader) {
      // The variant is looked up by vertex elements, pass flags and defines. A null result unbinds
      // the stage and fails the commit, so no shader of an earlier draw stays in use.
      object = s.pShader->GetDrawVariant(stage, elements, passFlags, s.uDefineMask, s.apDefineNames);
      if (!object) {
        if (stage == 0)
          c.SetVertexShader(nullptr);
        else
          c.SetPixelShader(nullptr);
        bound = false;
        m_bStateValid = false;
        return;  // after a failed vertex stage the pixel stage is not examined
      }
    }
    if (stage == 0)
      c.SetVertexShader(static_cast<IDirect3DVertexShader9*>(object));
    else
      c.SetPixelShader(static_cast<IDirect3DPixelShader9*>(object));
    // A stage with no shader was given null above, which hands it to the fixed-function pipeline.
    bound = object != nullptr;
  }
}

void RendererDX::ApplyFixedFunction() {
  if (!m_pFixedFunction) return;
  StateCacheDX& c = *m_pStateCache;
  RendererFixedFunction& ff = *m_pFixedFunction;
  if (HasVertexShader()) {
    // Fixed-function fog and lighting are turned off under a vertex shader. The recorded switches
    // are cleared too, so returning to fixed function does not turn them on again by itself.
    if (ff.m_iFogEnabled) {
      ff.m_iFogEnabled = 0;
      c.SetRenderState(D3DRS_FOGENABLE, 0);
      ff.ClearChanges(RendererFixedFunction::GROUP_FOG);
    }
    if (ff.m_bLighting) {
      ff.m_bLighting = 0;
      c.SetRenderState(D3DRS_LIGHTING, 0);
      ff.ClearChanges(RendererFixedFunction::GROUP_LIGHTING);
    }
  } else {
    // Fog: the values come from the renderer's fog options; the cache drops repeats.
    c.SetRenderState(D3DRS_FOGENABLE, ff.m_iFogEnabled ? 1 : 0);
    if (ff.m_iFogEnabled) {
      c.SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
      c.SetRenderState(D3DRS_RANGEFOGENABLE, 1);
      ff.m_fFogStart = m_vFogOptions.x;
      ff.m_fFogEnd = m_vFogOptions.y;
      c.SetRenderState(D3DRS_FOGSTART, FloatBits(ff.m_fFogStart));
      c.SetRenderState(D3DRS_FOGEND, FloatBits(ff.m_fFogEnd));
      const float color[3] = {m_vFogColor.x, m_vFogColor.y, m_vFogColor.z};
      auto channel = [](float v) {
        // Clamped and then rounded to the nearest step: 0.5 gives 127.5 and so 128, a negative
        // value gives 0.
        float x = (v < 1.0f ? v : 1.0f) * 255.0f;
        if (!(x > 0.0f)) x = 0.0f;
        return static_cast<DWORD>(std::lround(x));
      };
      std::memcpy(ff.m_aFogColor, color, sizeof(color));
      // Packed as alpha, red, green, blue from the top byte down: (1, 0.5, 0) becomes 0xFFFF8000.
      c.SetRenderState(D3DRS_FOGCOLOR,
                       0xFF000000u + (channel(color[0]) << 16) + (channel(color[1]) << 8) + channel(color[2]));
    }
    ff.ClearChanges(RendererFixedFunction::GROUP_FOG);
    // SetMaterial goes to the device without the cache, so this flag is what prevents a repeat at
    // each commit.
    if (ff.m_bMaterialChanged) {
      D3DMATERIAL9 material{};
      material.Ambient = {ff.m_aAmbient[0], ff.m_aAmbient[1], ff.m_aAmbient[2], 1.0f};
      material.Diffuse = {ff.m_aDiffuse[0], ff.m_aDiffuse[1], ff.m_aDiffuse[2], ff.m_aDiffuse[3]};
      material.Specular = {ff.m_aSpecular[0], ff.m_aSpecular[1], ff.m_aSpecular[2], 1.0f};
      material.Power = ff.m_fPower;
      m_pDevice->SetMaterial(&material);
      ff.ClearChanges(RendererFixedFunction::GROUP_MATERIAL);
    }
    const uint32_t elements = VertexFormats::GetElementMask(m_State.m_uVertexFormat == ~0u ? 0 : m_State.m_uVertexFormat);
    c.SetRenderState(D3DRS_COLORVERTEX, (elements & VertexFormats::COLOR) ? 1 : 0);
    c.SetRenderState(D3DRS_SPECULARENABLE, ff.m_fPower > 0.0f ? 1 : 0);
    c.SetRenderState(D3DRS_LIGHTING, ff.m_bLighting ? 1 : 0);
    ff.ClearChanges(RendererFixedFunction::GROUP_LIGHTING);
    if (ff.m_bLighting) {
      auto channel = [](float v) -> uint8_t {
        // Truncates where the fog conversion rounds: 0.5 gives 127 here.
        float x = v * 255.0f;
        if (x > 255.0f) x = 255.0f;
        return x > 0.0f ? static_cast<uint8_t>(x) : 0;
      };
      c.SetRenderState(D3DRS_AMBIENT,
                       PackColor(channel(m_vAmbient.x), channel(m_vAmbient.y), channel(m_vAmbient.z), 255));
      // Reached only while lighting is on. A light changed while it is off keeps its flag and is
      // sent once lighting returns.
      for (DWORD i = 0; i < RendererFixedFunction::LIGHTS; ++i) {
        if (!ff.m_aLightChanged[i]) continue;
        ff.m_aLightChanged[i] = 0;
        if (!ff.m_aLightSet[i]) {
          c.LightEnable(i, FALSE);
          continue;
        }
        const RendererFixedFunction::Light& l = ff.m_aLights[i];
        D3DLIGHT9 light{};
        // Kind 0 is directional, 2 a spot light, and other values a point light.
        light.Type = l.iKind == 0 ? D3DLIGHT_DIRECTIONAL : (l.iKind == 2 ? D3DLIGHT_SPOT : D3DLIGHT_POINT);
        light.Diffuse = light.Specular = {l.vColor.x, l.vColor.y, l.vColor.z, 1.0f};
        light.Position = {l.vPosition.x, l.vPosition.y, l.vPosition.z};
        // The squared length is compared with 0.01, so a direction of length 0.1 or less is
        // replaced by +z. Direct3D needs a direction that is not zero.
        const float length2 =
            l.vDirection.x * l.vDirection.x + l.vDirection.y * l.vDirection.y + l.vDirection.z * l.vDirection.z;
        light.Direction =
            length2 > 0.01f ? D3DVECTOR{l.vDirection.x, l.vDirection.y, l.vDirection.z} : D3DVECTOR{0.0f, 0.0f, 1.0f};
        light.Attenuation0 = 1.0f;
        if (light.Type == D3DLIGHT_DIRECTIONAL) {
          light.Range = 10000.0f;
        } else {
          light.Range = l.fRange;
          // Brightness falls as 1 / (1 + 2d / range): with a range of 10 it is 1/2 at distance 5
          // and 1/3 at 10, where the light ends.
          light.Attenuation1 = l.fRange > 0.0f ? 2.0f / l.fRange : 0.0f;
        }
        if (light.Type == D3DLIGHT_SPOT) {
          light.Falloff = 1.0f;
          // acos is defined only from -1 to 1, hence the clamp. Direct3D takes the full cone
          // angle: a cosine of 0.5 is 60 degrees from the axis and 120 in all. Equal Theta and Phi
          // leave no soft edge.
          const float cone = l.fConeCos < -1.0f ? -1.0f : (l.fConeCos > 1.0f ? 1.0f : l.fConeCos);
          light.Theta = light.Phi = 2.0f * std::acos(cone);
        }
        m_pDevice->SetLight(i, &light);
        c.LightEnable(i, TRUE);
      }
    }
  }
  if (HasPixelShader()) {
    // With ALWAYS each pixel passes the alpha test, whatever ALPHATESTENABLE was left at. The
    // texture stages are skipped, as a pixel shader replaces them.
    c.SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    return;
  }
  ApplyTextureStages();
  ff.ClearChanges(RendererFixedFunction::GROUP_STAGES);
  // 0 or less leaves the alpha test as the device has it; ALWAYS switches it off.
  if (m_State.m_iAlphaTest > 0) {
    c.SetRenderState(D3DRS_ALPHATESTENABLE, m_State.m_iAlphaTest != D3DCMP_ALWAYS ? 1 : 0);
    c.SetRenderState(D3DRS_ALPHAFUNC, static_cast<DWORD>(m_State.m_iAlphaTest));
  }
  // The stored alpha reference (128 after the frame's reset).
  c.SetRenderState(D3DRS_ALPHAREF, m_State.m_uAlphaRef);
}

void RendererDX::ApplyTextureStages() {
  StateCacheDX& c = *m_pStateCache;
  const RendererFixedFunction& ff = *m_pFixedFunction;
  const uint32_t stages = m_State.m_uTextureCount < FF_STAGES ? m_State.m_uTextureCount : FF_STAGES;
  for (DWORD stage = 0; stage < stages; ++stage) {
    const int32_t base = static_cast<int32_t>(stage) * RendererFixedFunction::STAGE_STRIDE;
    for (int32_t alpha = 0; alpha < 2; ++alpha) {
      // A stage owns STAGE_STRIDE consecutive values, and the slot of an operation is followed
      // directly by its arguments. Negative entries are unset and not sent.
      const int32_t opSlot =
          base + (alpha ? RendererFixedFunction::SLOT_ALPHA_OP : RendererFixedFunction::SLOT_COLOR_OP);
      const int32_t op = ff.m_aStageValues[opSlot];
      if (op < 0) continue;
      const DWORD d3dOp = TextureOp(op);
      c.SetTextureStageState(stage, alpha ? D3DTSS_ALPHAOP : D3DTSS_COLOROP, d3dOp);
      if (d3dOp == D3DTOP_DISABLE) continue;
      // Multiply-add and lerp take a third operand, which Direct3D keeps in ARG0; that is why ARG0
      // comes last in the tables below.
      const int32_t args = (d3dOp == D3DTOP_MULTIPLYADD || d3dOp == D3DTOP_LERP) ? 3 : 2;
      static const D3DTEXTURESTAGESTATETYPE colorArgs[3] = {D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_COLORARG0};
      static const D3DTEXTURESTAGESTATETYPE alphaArgs[3] = {D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_ALPHAARG0};
      for (int32_t a = 0; a < args; ++a) {
        const int32_t value = ff.m_aStageValues[opSlot + 1 + a];
        if (value < 0) continue;
        c.SetTextureStageState(stage, alpha ? alphaArgs[a] : colorArgs[a], TextureArg(value));
      }
    }
  }
}

// Sends what is dirty to the shader registers, to the fixed-function transforms, or to both when
// just one stage has a shader. It must run after ApplyShaders, which settles what is bound.
void RendererDX::ApplyConstants() {
  const bool vertexShader = HasVertexShader();
  const bool pixelShader = HasPixelShader();
  const bool screenSpace = m_State.m_bScreenSpace != 0;
  const bool screenNew = (m_State.m_uDirty & DIRTY_SCREEN_SPACE) != 0;
  Matrix screen;
  if (screenSpace && screenNew) {
    const float w = float(m_State.m_aViewport[2] - m_State.m_aViewport[0]);
    const float h = float(m_State.m_aViewport[3] - m_State.m_aViewport[1]);
    // Maps pixels to clip space with y pointing down. For a viewport of 800 by 600 at the origin,
    // x = 400 gives 400 * 2 / 800 - 1 = 0 and y = 600 gives 600 * -2 / 600 + 1 = -1, the bottom
    // edge. A zero size gives a scale of 0 instead of a division by zero.
    screen.m[0][0] = w != 0.0f ? 2.0f / w : 0.0f;
    screen.m[1][1] = h != 0.0f ? -2.0f / h : 0.0f;
    screen.m[3][0] = -1.0f;
    screen.m[3][1] = 1.0f;
  }
  if (vertexShader || pixelShader) {
    if (m_bGlobalsDirty) {
      WriteConstants(0, 0, m_aGlobals, 4);
      WriteConstants(1, 0, m_aGlobals, 4);
    }
    // While in screen space the camera waits (dirty) until it ends.
    if (screenSpace) {
      if (screenNew) {
        alignas(16) float block[36] = {};
        const Matrix identity;
        // Follows the layout of m_aCamera: a zero position, then identity as the view and the
        // screen matrix as the projection.
        std::memcpy(block + 4, identity.Data(), 64);
        std::memcpy(block + 20, screen.Data(), 64);
        WriteConstants(0, 4, block, 9);
        // The block has overwritten the camera's registers, so the camera must be sent again when
        // screen space ends.
        m_bCameraDirty = true;
      }
    } else if (m_bCameraDirty) {
      WriteConstants(0, 4, m_aCamera, 9);
      // The pixel shader receives only the first register of the block, the camera position.
      WriteConstants(1, 4, m_aCamera, 1);
    }
    if (m_bWorldDirty) WriteWorld();
  }
  if (!vertexShader || !pixelShader) {
    if (m_bWorldDirty) SendWorldTransform();
    if (screenSpace) {
      if (screenNew) {
        D3DMATRIX identity = ToD3D(Matrix());
        D3DMATRIX projection = ToD3D(screen);
        m_pDevice->SetTransform(D3DTS_VIEW, &identity);
        m_pDevice->SetTransform(D3DTS_PROJECTION, &projection);
        m_bCameraDirty = true;
      }
    } else if (m_bCameraDirty) {
      D3DMATRIX view = ToD3D(m_mView);
      D3DMATRIX projection = ToD3D(m_mProjection);
      m_pDevice->SetTransform(D3DTS_VIEW, &view);
      m_pDevice->SetTransform(D3DTS_PROJECTION, &projection);
    }
  }
  m_State.m_uDirty &= ~DIRTY_SCREEN_SPACE;
  // In screen space the marks stay up, so the globals are offered again at each commit and the
  // shadow in WriteConstants drops the repeats.
  if (!screenSpace) m_bGlobalsDirty = m_bCameraDirty = m_bWorldDirty = false;
}

}  // namespace Corvane::DX9
