// The sprite batch's drawing on the engine's renderer: the quads of a flush
// go into one dynamic vertex buffer, drawn a record at a time over indices
// built once; texts go to the menus' fonts in their own world matrices.
#include <memory>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/TextureManager.h"
#include "engine/ui/Font.h"
#include "menuframework/MenuHost.h"
#include "menuframework/MenuResource.h"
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
    m_bWritten = false;
    if (!m_pRenderer) return;
    m_pRenderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
    m_pRenderer->SetCullMode(0);
    if (ImmediateRenderer* immediate = ImmediateRenderer::Get()) immediate->SetColor(1, 1, 1, 1);
  }

  void DrawQuads(const SpriteQuad* quads, uint32_t quadCount, const DrawRecord& record) override {
    if (!m_pRenderer || !MakeBuffers()) return;
    if (!m_bWritten) {
      m_bWritten = true;
      m_aVertices.resize(size_t(quadCount) * 4);
      for (uint32_t q = 0; q < quadCount; ++q)
        for (int c = 0; c < 4; ++c) m_aVertices[size_t(q) * 4 + size_t(c)].v = quads[q].v[c];
      m_pVertices->Write(0, quadCount * 4, m_aVertices.data(), RenderBuffer::MF_WRITE | RenderBuffer::MF_DISCARD);
    }
    if (record.texture != m_iTexture) {
      m_iTexture = record.texture;
      TextureManager* textures = TextureManager::Get();
      Corvane::Resource* found = textures && record.texture >= 0 ? textures->FindById(record.texture) : nullptr;
      m_pRenderer->SetTexture(0, ptr_cast<BaseTexture>(found));
    }
    if (record.blend != m_iBlend && record.blend >= 0 && record.blend <= 3) {
      m_iBlend = record.blend;
      m_pRenderer->SetBlendMode(record.blend == 1 || record.blend == 2 ? 2 : 1);
    }
    if (ShaderManager* shaders = ShaderManager::Get()) shaders->BindBasic(true, false, false);
    m_pRenderer->SetVertexFormat(m_uFormat, 0, 0);
    m_pRenderer->SetVertexBuffer(m_pVertices, 0);
    m_pRenderer->SetIndexBuffer(m_pIndices);
    m_pRenderer->SetPrimitiveType(3);
    m_pRenderer->DrawIndexed(uint32_t(record.count) * 6, uint32_t(record.first) * 6, 0, 0);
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
    font->DrawText(text.text.c_str(), Vector4(text.color.r, text.color.g, text.color.b, text.color.a), Vector2(0, 0),
                   false);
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
    constexpr uint32_t quads = SpriteBatch::QUAD_CAPACITY;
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

  Renderer* m_pRenderer = nullptr;
  RenderBuffer* m_pVertices = nullptr;
  RenderBuffer* m_pIndices = nullptr;
  uint32_t m_uFormat = 0;
  int32_t m_iTexture = -2;
  int32_t m_iBlend = -2;
  bool m_bWritten = false;
  bool m_bTextShaders = false;
  std::vector<DeviceVertex> m_aVertices;
};

}  // namespace

std::unique_ptr<ISpriteSink> MakeRendererSink() { return std::make_unique<RendererSink>(); }

}  // namespace FennickFramework
