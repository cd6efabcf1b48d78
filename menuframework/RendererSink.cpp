// The sprite batch's drawing on the engine's renderer: each record's quads
// (trimmed to where their texture shows) go on into one dynamic vertex
// buffer, drawn over indices built once; texts go to the menus' fonts in
// their own world matrices.
#include <cmath>
#include <memory>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/TexelCoverage.h"
#include "engine/render/TextureManager.h"
#include "engine/ui/Font.h"
#include "engine/ui/IFontFT.h"
#include "menuframework/MenuHost.h"
#include "menuframework/MenuResource.h"
#include "menuframework/QuadTrim.h"
#include "menuframework/SpriteBatch.h"

using namespace Corvane;

namespace FennickFramework {

namespace {

// The device's vertices: the sprite vertex and a second texture coordinate
// pair, the built-in format the immediate renderer draws with.
constexpr uint32_t kVertexFormat = 4;
struct DeviceVertex {
  SpriteVertex v;
  float u1 = 0.0f, v1 = 0.0f;
};
static_assert(sizeof(DeviceVertex) == 32, "format 4 vertices are 32 bytes");

class RendererSink : public ISpriteSink {
 public:
  ~RendererSink() override {
    if (m_pVertices) m_pVertices->Delete();
    if (m_pIndices) m_pIndices->Delete();
  }

  void BeginFlush() override {
    m_pRenderer = Renderer::Get();
    m_iTexture = m_iBlend = -2;
    m_uNext = 0;
    if (!m_pRenderer) return;
    m_pRenderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
    m_pRenderer->SetCullMode(0);
    if (ImmediateRenderer* immediate = ImmediateRenderer::Get()) immediate->SetColor(1, 1, 1, 1);
  }

  void DrawQuads(const SpriteQuad* quads, uint32_t quadCount, const DrawRecord& record) override {
    if (!m_pRenderer || !MakeBuffers() || record.first < 0 || record.count <= 0 ||
        uint32_t(record.first) + uint32_t(record.count) > quadCount)
      return;
    BaseTexture* texture = m_pTexture;
    if (record.texture != m_iTexture) {
      m_iTexture = record.texture;
      TextureManager* textures = TextureManager::Get();
      Corvane::Resource* found = textures && record.texture >= 0 ? textures->FindById(record.texture) : nullptr;
      texture = m_pTexture = ptr_cast<BaseTexture>(found);
      m_pRenderer->SetTexture(0, texture);
    }
    if (record.blend != m_iBlend && record.blend >= 0 && record.blend <= 3) {
      m_iBlend = record.blend;
      m_pRenderer->SetBlendMode(Blended(record.blend) ? 1 : 2);
    }
    const SpriteQuad* drawn = quads + record.first;
    uint32_t count = uint32_t(record.count);
    if (const TexelCoverage* coverage = Coverage(texture)) {
      // Quads blended by their alpha change nothing where their texture is
      // clear: those parts are left out.
      m_aParts.clear();
      for (uint32_t q = 0; q < count; ++q) {
        const size_t before = m_aParts.size();
        if (TrimQuad(drawn[q], *coverage, m_aParts))
          CountTrimmedQuad(uint32_t(m_aParts.size() - before));
        else
          m_aParts.push_back(drawn[q]);
      }
      if (m_aParts.size() <= RING_QUADS) {
        drawn = m_aParts.data();
        count = uint32_t(m_aParts.size());
      }
      if (count == 0) return;
    }
    // Each record's quads follow the last ones; a full ring starts again.
    if (m_uNext + count > RING_QUADS) m_uNext = 0;
    m_aVertices.resize(size_t(count) * 4);
    for (uint32_t q = 0; q < count; ++q)
      for (int c = 0; c < 4; ++c) m_aVertices[size_t(q) * 4 + size_t(c)].v = drawn[q].v[c];
    const uint32_t flags = RenderBuffer::MF_WRITE | (m_uNext == 0 ? RenderBuffer::MF_DISCARD : RenderBuffer::MF_NO_OVERWRITE);
    if (!m_pVertices->Write(m_uNext * 4, count * 4, m_aVertices.data(), flags)) return;
    if (ShaderManager* shaders = ShaderManager::Get()) shaders->BindBasic(true, false, false);
    m_pRenderer->SetVertexFormat(m_uFormat, 0, 0);
    m_pRenderer->SetVertexBuffer(m_pVertices, 0);
    m_pRenderer->SetIndexBuffer(m_pIndices);
    m_pRenderer->SetPrimitiveType(3);
    m_pRenderer->DrawIndexed(count * 6, m_uNext * 6, 0, 0);
    m_uNext += count;
  }

  void DrawText(const TextRecord& text) override {
    IMenuHost* host = GetMenuHost();
    Corvane::Font* font = host ? host->GetMenuFont(FontIdSize(text.fontId), FontIdIndex(text.fontId) != 0) : nullptr;
    if (!m_pRenderer || !font) return;
    if (!m_bTextShaders) {
      m_bTextShaders = true;
      if (ShaderManager* shaders = ShaderManager::Get()) shaders->BindBasic(true, false, false);
      m_pRenderer->SetBlendMode(1);
    }
    Matrix world;
    TransformToMatrix(text.transform, world);
    m_pRenderer->SetMatrix(Renderer::MATRIX_WORLD, world);
    font->DrawText(text.text.c_str(), Vector4(text.color.r, text.color.g, text.color.b, text.color.a),
                   Vector2(0, Baseline(*font)), false);
  }

  void EndFlush() override {
    if (m_pRenderer) m_pRenderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
    m_bTextShaders = false;
    m_pRenderer = nullptr;
  }

 private:
  bool MakeBuffers() {
    if (m_pVertices && m_pIndices) return true;
    m_uFormat = kVertexFormat;
    constexpr uint32_t quads = RING_QUADS;
    if (!m_pVertices) m_pVertices = m_pRenderer->CreateVertexBuffer(quads * 4, m_uFormat, RenderBuffer::CF_DYNAMIC, nullptr);
    if (!m_pIndices) {
      std::vector<uint16_t> indices(quads * 6);
      for (uint32_t i = 0; i < quads; ++i) {
        const uint16_t b = uint16_t(i * 4);
        // A strip's order (its second triangle 2, 1, 3): a quad from a strip
        // rasterises to the same pixels as the strip drawn directly.
        const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)};
        std::copy(quad, quad + 6, indices.begin() + i * 6);
      }
      m_pIndices = m_pRenderer->CreateIndexBuffer(quads * 6, 0, indices.data());
    }
    return m_pVertices && m_pIndices;
  }

  // A queued text's frame starts at the top of its line, the face draws from
  // its baseline: the baseline goes where the capitals sit centred in the line.
  static float Baseline(Corvane::Font& font) {
    const float line = font.GetLineHeight();
    const auto* face = dynamic_cast<const IFontFT*>(font.GetFace());
    float capitals = face ? face->GetCapitalHeight() : 0.0f;
    if (capitals <= 0.0f || capitals > line) capitals = line * 0.7f;
    return std::round((line + capitals) * 0.5f);
  }

  // Blend codes drawn by source alpha over the target (the others add).
  static bool Blended(int32_t blend) { return blend != BLEND_ADD && blend != BLEND_ADD2; }

  // The coverage of the texture, when it says where the quads drawn now can
  // be trimmed: they are blended by their source alpha (modes 1 and 3) and
  // read the single level with at most a bilinear filter.
  const TexelCoverage* Coverage(const BaseTexture* texture) const {
    const int32_t mode = m_pRenderer->GetBlendMode();
    if (!IsQuadTrimming() || !texture || (mode != 1 && mode != 3) || texture->GetFilterLevel() > 1 ||
        texture->GetMipCount() != 1)
      return nullptr;
    return texture->GetTexelCoverage().get();
  }

  // Quads the vertex ring holds: a full batch several times over, for trimmed parts.
  static constexpr uint32_t RING_QUADS = SpriteBatch::QUAD_CAPACITY * 4;

  Renderer* m_pRenderer = nullptr;
  BaseTexture* m_pTexture = nullptr;
  RenderBuffer* m_pVertices = nullptr;
  RenderBuffer* m_pIndices = nullptr;
  uint32_t m_uFormat = 0;
  int32_t m_iTexture = -2;
  int32_t m_iBlend = -2;
  uint32_t m_uNext = 0;
  bool m_bTextShaders = false;
  std::vector<DeviceVertex> m_aVertices;
  std::vector<SpriteQuad> m_aParts;
};

}  // namespace

std::unique_ptr<ISpriteSink> MakeRendererSink() { return std::make_unique<RendererSink>(); }

}  // namespace FennickFramework
