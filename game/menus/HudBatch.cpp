#include "game/menus/HudBatch.h"

#include <cstring>
#include <memory>
#include <vector>

#include "engine/render/BaseTexture.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "engine/render/TextureManager.h"
#include "engine/ui/GUIScissor.h"
#include "engine/ui/ImmediateScreenDraw.h"
#include "engine/ui/ScreenDraw.h"
#include "menuframework/SpriteBatch.h"

namespace Corvane {

using FennickFramework::ISpriteSink;
using FennickFramework::SpriteBatch;
using FennickFramework::SpriteQuad;
using FennickFramework::SpriteVertex;

namespace {

uint32_t Channel(float value) {
  const int32_t n = static_cast<int32_t>(value * 255.0f);  // truncated
  return static_cast<uint32_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}

// As the immediate renderer packs a colour with the renderer's channel shifts.
uint32_t Pack(const uint8_t* shifts, float r, float g, float b, float a) {
  return Channel(r) << shifts[0] | Channel(g) << shifts[1] | Channel(b) << shifts[2] | Channel(a) << shifts[3];
}

bool SameScissor(const GUIScissor& a, const GUIScissor& b) {
  return a.bOn == b.bOn && (!a.bOn || std::memcmp(a.aRect, b.aRect, sizeof(a.aRect)) == 0);
}

bool SameVertex(const SpriteVertex& a, const SpriteVertex& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
bool SamePlace(const SpriteVertex& a, const SpriteVertex& b) { return a.x == b.x && a.y == b.y; }
// A triangle with two corners on one point covers no pixel.
bool Degenerate(const SpriteVertex& a, const SpriteVertex& b, const SpriteVertex& c) {
  return SamePlace(a, b) || SamePlace(b, c) || SamePlace(a, c);
}

// The scissor of the quads from first on.
struct ScissorSpan {
  uint32_t first = 0;
  GUIScissor scissor;
};

// The renderer's sink with each record drawn under its quads' scissor; the
// scissor is set back when the flush ends, and the spans start again with
// the last one.
class ScissorSink final : public ISpriteSink {
 public:
  explicit ScissorSink(std::vector<ScissorSpan>* spans)
      : m_pSpans(spans), m_pNext(FennickFramework::MakeRendererSink()) {}
  void BeginFlush() override {
    m_Saved = m_Current = GUIScissor::Get();
    m_uSpan = 0;
    m_pNext->BeginFlush();
  }
  void DrawQuads(const FennickFramework::SpriteQuad* quads, uint32_t quadCount,
                 const FennickFramework::DrawRecord& record) override {
    const std::vector<ScissorSpan>& spans = *m_pSpans;
    while (m_uSpan + 1 < spans.size() && spans[m_uSpan + 1].first <= uint32_t(record.first)) ++m_uSpan;
    if (m_uSpan < spans.size() && !SameScissor(spans[m_uSpan].scissor, m_Current)) {
      m_Current = spans[m_uSpan].scissor;
      GUIScissor::Restore(m_Current);
    }
    m_pNext->DrawQuads(quads, quadCount, record);
  }
  void EndFlush() override {
    m_pNext->EndFlush();
    if (!SameScissor(m_Current, m_Saved)) GUIScissor::Restore(m_Saved);
    if (!m_pSpans->empty()) m_pSpans->assign(1, ScissorSpan{0, m_pSpans->back().scissor});
  }

 private:
  std::vector<ScissorSpan>* m_pSpans;
  std::unique_ptr<ISpriteSink> m_pNext;
  GUIScissor m_Saved, m_Current;
  size_t m_uSpan = 0;
};

class BatchDraw final : public IScreenDraw {
 public:
  // Opens the outermost scope on the immediate drawing.
  void Open(IScreenDraw* immediate) {
    m_pNext = immediate;
    m_iDepth = 1;
    m_bTextured = false;
    m_pTexture = nullptr;
    m_bForward = false;
    m_bFlushed = false;
    m_bShaderPending = false;
    ImmediateRenderer* renderer = ImmediateRenderer::Get();
    m_uColor = renderer ? renderer->GetCurrent().color : 0xFFFFFFFFu;
    static const uint8_t s_aShifts[4] = {16, 8, 0, 24};
    m_pShifts = Renderer::Get() ? Renderer::Get()->GetColorShifts() : s_aShifts;
    if (!m_pBatch) {
      m_pBatch = new SpriteBatch();
      m_pBatch->SetSink(std::make_unique<ScissorSink>(&m_aSpans));
    }
    SetScreenDraw(this);
  }
  // Closes the outermost scope: what is pending is drawn, and the state the
  // immediate drawing would have left is bound again.
  void Close() {
    FlushPending();
    Rebind();
    SetScreenDraw(m_pNext);
    m_pNext = nullptr;
    m_iDepth = 0;
  }
  int32_t& Depth() { return m_iDepth; }
  uint64_t GetFlushes() const { return m_uFlushes; }
  void Release() {
    for (Known& known : m_aKnown) known = Known();
    delete m_pBatch;
    m_pBatch = nullptr;
  }

  // Passed on when the immediate drawing next draws or the scope closes.
  void SelectShader(bool textured) override {
    m_bTextured = textured;
    m_bShaderPending = true;
  }
  void SetTexture(BaseTexture* texture) override { m_pTexture = texture; }
  // Packed as the immediate renderer packs it; it gets the colour when it draws next.
  void SetColor(float r, float g, float b, float a) override { m_uColor = Pack(m_pShifts, r, g, b, a); }
  void Begin(int32_t primitive) override {
    m_iPrimitive = primitive;
    m_uCount = 0;
    m_aStrip.clear();
    m_bForward = !((primitive == TRIANGLES || primitive == TRIANGLE_STRIP) && Open());
    if (m_bForward) {
      FlushPending();
      Rebind();
      m_pNext->Begin(primitive);
    }
  }
  bool AddQuads(BaseTexture* texture, const SpriteQuad* quads, uint32_t count) {
    m_pTexture = texture;
    if (!Open()) return false;
    m_pBatch->AddScreenQuads(m_iBlend, texture->GetSerial(), quads, count);
    return true;
  }

  void Vertex(float x, float y, float z, float u, float v) override {
    if (m_bForward) return m_pNext->Vertex(x, y, z, u, v);
    Add(SpriteVertex{x, y, z, m_uColor, u, v});
  }
  void Vertices(const ScreenVertex* vertices, size_t count) override {
    if (m_bForward) return m_pNext->Vertices(vertices, count);
    // Whole quads of a list go in as they are.
    if (m_iPrimitive == TRIANGLES)
      for (; m_uCount == 0 && count >= 6 && QuadOfSix(vertices); vertices += 6, count -= 6) {
      }
    for (size_t i = 0; i < count; ++i) {
      const ScreenVertex& s = vertices[i];
      Add(SpriteVertex{s.x, s.y, s.z, m_uColor, s.u, s.v});
    }
  }
  void End() override {
    if (m_bForward) {
      m_bForward = false;
      return m_pNext->End();
    }
    if (m_iPrimitive == TRIANGLE_STRIP) {
      Strip();
    } else if (m_uCount >= 3) {
      Quad(m_aPair[0], m_aPair[1], m_aPair[2], m_aPair[2]);
    }
    m_uCount = 0;
  }
  bool HasHalfPixelOffset() const override { return m_pNext->HasHalfPixelOffset(); }

 private:
  // The batch's blend code for the renderer's blend mode; -1 for one it does not carry.
  static int32_t BlendCode() {
    Renderer* renderer = Renderer::Get();
    const int32_t mode = renderer ? renderer->GetBlendMode() : -1;
    return mode == 1 ? FennickFramework::BLEND_DEFAULT : mode == 2 ? FennickFramework::BLEND_ADD : -1;
  }

  // Whether textured triangles go to the batch now, with the blend code they
  // take; quads under another scissor start a record and a span of their own.
  bool Open() {
    m_iBlend = BlendCode();
    if (!m_bTextured || m_iBlend < 0 || !Filed(m_pTexture)) return false;
    const GUIScissor scissor = GUIScissor::Get();
    if (m_pBatch->GetQuadCount() == 0) {
      m_aSpans.assign(1, ScissorSpan{0, scissor});
    } else if (!SameScissor(scissor, m_aSpans.back().scissor)) {
      m_pBatch->EndRecord();
      m_aSpans.push_back(ScissorSpan{m_pBatch->GetQuadCount(), scissor});
    }
    return true;
  }

  // Whether the texture is the one the sink finds under its serial.
  bool Filed(BaseTexture* texture) {
    if (!texture) return false;
    const int32_t serial = texture->GetSerial();
    for (const Known& known : m_aKnown)
      if (known.texture == texture && known.serial == serial) return true;
    TextureManager* textures = TextureManager::Get();
    if (!textures || textures->FindById(serial) != texture) return false;
    m_aKnown[m_uNextKnown++ % KNOWN] = Known{texture, serial};
    return true;
  }

  void Add(const SpriteVertex& vertex) {
    if (m_iPrimitive == TRIANGLE_STRIP) {
      m_aStrip.push_back(vertex);
      return;
    }
    m_aPair[m_uCount++] = vertex;
    if (m_uCount == 6) Pair();
  }

  static bool Same(const ScreenVertex& a, const ScreenVertex& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
  // Six vertices of one colour that make a quad, given as one; false when they do not.
  bool QuadOfSix(const ScreenVertex* t) {
    if (!((Same(t[3], t[1]) && Same(t[4], t[2])) || (Same(t[3], t[2]) && Same(t[4], t[1])))) return false;
    SpriteQuad quad;
    const int corners[4] = {0, 1, 2, 5};
    for (int k = 0; k < 4; ++k) {
      const ScreenVertex& v = t[corners[k]];
      quad.v[k] = SpriteVertex{v.x, v.y, v.z, m_uColor, v.u, v.v};
    }
    m_pBatch->AddToBatch(m_iBlend, m_pTexture->GetSerial());
    m_pBatch->AddScreenQuad(quad);
    return true;
  }

  // Two triangles of a list: one quad when the second shares the first's last edge.
  void Pair() {
    const SpriteVertex* t = m_aPair;
    m_uCount = 0;
    for (int i = 3; i < 6; ++i)
      for (int j = 3; j < 6; ++j) {
        if (i == j || !SameVertex(t[i], t[1]) || !SameVertex(t[j], t[2])) continue;
        return Quad(t[0], t[1], t[2], t[12 - i - j]);
      }
    Quad(t[0], t[1], t[2], t[2]);
    Quad(t[3], t[4], t[5], t[5]);
  }

  // The strip's triangles as quads; the joins that cover nothing are left out.
  void Strip() {
    const SpriteVertex* s = m_aStrip.data();
    const size_t n = m_aStrip.size();
    for (size_t i = 0; i + 2 < n;) {
      if (Degenerate(s[i], s[i + 1], s[i + 2])) {
        ++i;
      } else if (i + 3 < n && !Degenerate(s[i + 1], s[i + 2], s[i + 3])) {
        Quad(s[i], s[i + 1], s[i + 2], s[i + 3]);
        i += 2;
      } else {
        Quad(s[i], s[i + 1], s[i + 2], s[i + 2]);
        ++i;
      }
    }
    m_aStrip.clear();
  }

  void Quad(const SpriteVertex& a, const SpriteVertex& b, const SpriteVertex& c, const SpriteVertex& d) {
    m_pBatch->AddToBatch(m_iBlend, m_pTexture->GetSerial());
    SpriteQuad quad;
    quad.v[0] = a, quad.v[1] = b, quad.v[2] = c, quad.v[3] = d;
    m_pBatch->AddScreenQuad(quad);
  }

  void FlushPending() {
    if (!m_pBatch || m_pBatch->GetQuadCount() == 0) return;
    Renderer* renderer = Renderer::Get();
    const int32_t blend = renderer ? renderer->GetBlendMode() : 1;
    m_pBatch->Flush();
    ++m_uFlushes;
    if (renderer) renderer->SetBlendMode(blend);
    m_bFlushed = true;
  }

  // The immediate drawing's state as it would stand: a flush bound its own
  // shader, texture and colour.
  void Rebind() {
    // The sink leaves the textured screen shader bound.
    if (m_bShaderPending || (m_bFlushed && !m_bTextured)) m_pNext->SelectShader(m_bTextured);
    m_bShaderPending = false;
    m_bFlushed = false;
    m_pNext->SetTexture(m_pTexture);
    if (ImmediateRenderer* renderer = ImmediateRenderer::Get()) renderer->SetColorPacked(m_uColor);
  }

  static constexpr uint32_t KNOWN = 32;
  IScreenDraw* m_pNext = nullptr;
  const uint8_t* m_pShifts = nullptr;
  // Deleted by Release while the renderer lives; never at exit, after it.
  SpriteBatch* m_pBatch = nullptr;
  SpriteVertex m_aPair[6];
  std::vector<SpriteVertex> m_aStrip;
  // Textures found filed under their serials, kept from scope to scope.
  struct Known {
    BaseTexture* texture = nullptr;
    int32_t serial = -1;
  };
  Known m_aKnown[KNOWN];
  uint32_t m_uNextKnown = 0;
  // The scissors of the pending quads, in order.
  std::vector<ScissorSpan> m_aSpans;
  BaseTexture* m_pTexture = nullptr;
  uint32_t m_uColor = 0xFFFFFFFFu;
  uint32_t m_uCount = 0;
  uint64_t m_uFlushes = 0;
  int32_t m_iDepth = 0;
  int32_t m_iPrimitive = TRIANGLES;
  int32_t m_iBlend = 0;
  bool m_bTextured = false;
  bool m_bForward = false;
  bool m_bFlushed = false;
  bool m_bShaderPending = false;
};

BatchDraw s_Draw;
bool s_bEnabled = true;

}  // namespace

HudBatch::HudBatch() {
  if (!s_bEnabled) return;
  IScreenDraw* current = GetScreenDraw();
  if (current == &s_Draw) {
    ++s_Draw.Depth();
    m_bOpened = true;
    return;
  }
  if (!dynamic_cast<ImmediateScreenDraw*>(current) || !Renderer::Get() || !ImmediateRenderer::Get()) return;
  s_Draw.Open(current);
  m_bOpened = true;
}

HudBatch::~HudBatch() {
  if (!m_bOpened) return;
  if (--s_Draw.Depth() == 0) s_Draw.Close();
}

void HudBatch::SetEnabled(bool on) { s_bEnabled = on; }
bool HudBatch::IsEnabled() { return s_bEnabled; }
bool HudBatch::AddQuads(BaseTexture* texture, const SpriteQuad* quads, uint32_t count) {
  return GetScreenDraw() == &s_Draw && s_Draw.AddQuads(texture, quads, count);
}

uint32_t HudBatch::PackColor(float r, float g, float b, float a) {
  static const uint8_t s_aShifts[4] = {16, 8, 0, 24};
  return Pack(Renderer::Get() ? Renderer::Get()->GetColorShifts() : s_aShifts, r, g, b, a);
}

uint64_t HudBatch::GetFlushCount() { return s_Draw.GetFlushes(); }
void HudBatch::Release() { s_Draw.Release(); }

}  // namespace Corvane
