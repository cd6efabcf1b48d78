/*
 * Draws rectangle widgets, keeps their hover flag and computes the layout of the full-screen one.
 * Input sets the hover flag through SetHovered, and DrawBody reads it to choose the tint. A render
 * prepares the texture and shader, opens one triangle strip, lets the virtual DrawFill add its
 * vertices and closes the strip; text and then the base class's Render follow. Whatever goes into
 * the strip must join what came before it, so vertices are repeated at the seams.
 */
#include "engine/ui/GUIRect.h"

#include <cmath>

#include "engine/render/BaseTexture.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/GUIScissor.h"
#include "engine/ui/ScreenDraw.h"
#include "platform/window/Window.h"

namespace Corvane {

namespace {

bool TextureSizeKnown(const BaseTexture* texture) {
  return texture && texture->IsLoaded() && texture->GetWidth() > 0 && texture->GetHeight() > 0;
}

void Quad(IScreenDraw* draw, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
  const ScreenVertex quad[4] = {
      {x0, y0, 0.5f, u0, v0}, {x1, y0, 0.5f, u1, v0}, {x0, y1, 0.5f, u0, v1}, {x1, y1, 0.5f, u1, v1}};
  draw->Vertices(quad, 4);
}

}  // namespace

void GUIRect::SetCornerColors(const Vector4 corners[4], bool on) {
  for (int i = 0; i < 4; ++i) m_aCornerColours[i] = corners[i];
  m_bCornerColours = on;
}

// The flag changes before the hook runs, so a hook that asks IsHovered gets the new state; setting
// the same state again calls nothing.
void GUIRect::SetHovered(bool hovered, bool hooks) {
  const bool changed = hovered != m_bHovered;
  m_bHovered = hovered;
  if (!changed || !hooks) return;
  if (hovered)
    OnMouseEnter();
  else
    OnMouseLeave();
}

int32_t GUIRect::OnInput(int32_t event, int32_t a, int32_t b) {
  if (event == EVENT_HOVER_REFRESH) {
    // A refresh with a at zero clears the flag without calling OnMouseLeave.
    if (a)
      SetHovered(HitTest(b), true);
    else
      m_bHovered = false;
  } else if (event == EVENT_MOUSE_MOVE) {
    bool hovered = HitTest(b);
    // A clipping parent hides what lies outside its draw rectangle, so the pointer must be
    // strictly inside that as well; on its edge the widget is not hovered.
    if (hovered && m_pParent && (m_pParent->GetStyle() & STYLE_CLIP)) {
      const GUIRectF& clip = m_pParent->GetDrawRect();
      const float dx = float(UnpackX(b)) - clip.x, dy = float(UnpackY(b)) - clip.y;
      hovered = 0 < dx && dx < clip.w && 0 < dy && dy < clip.h;
    }
    SetHovered(hovered, true);
  }
  // The base class gets the event even when input is ignored; ignoring only drops its answer.
  const int32_t r = GUIBase::OnInput(event, a, b);
  if (m_bInputIgnored) return 0;
  if (m_bEnabled && (event == EVENT_MOUSE_DOWN || event == EVENT_MOUSE_UP || event == EVENT_DOUBLE_CLICK ||
                     event == EVENT_WHEEL)) {
    if (r) return r;
    if (m_bHovered) return 1;  // swallows clicks and the wheel over it
  }
  if (event == EVENT_CONTAINS) {
    if (m_bQueryTransparent && r != 65) return 0;
    // Bit 0x40 alone is not a full answer: r = 64 leaves 0 after the mask and goes on to the hover
    // test, while r = 65 leaves 1 and returns 65.
    if (a == m_iWidgetId || (r & ~0x40)) return 65;
    if (m_bHovered) return 64;
  }
  return (r & 0x40) ? r : 0;
}

bool GUIRect::PrepareDraw(GUIBase& widget, BaseTexture* texture) {
  return PrepareDraw(widget, texture, GetScreenDraw());
}

bool GUIRect::PrepareDraw(GUIBase& widget, BaseTexture* texture, IScreenDraw* draw) {
  if (widget.GetSizeW() == -1.0f && widget.GetSizeH() == -1.0f) {
    if (!texture) return false;
    widget.SetSize(float(texture->GetWidth()), float(texture->GetHeight()));
  }
  draw->SelectShader(texture != nullptr);
  if (texture) {
    if (!texture->IsLoaded()) texture->Touch();
    texture->SetIdleTime(0.0f);
  }
  draw->SetTexture(texture);
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  return true;
}

void GUIRect::DrawCornerCells(BaseTexture* texture, float x, float y, float w, float h) {
  IScreenDraw* draw = GetScreenDraw();
  // A 96 x 96 texture gives cells of 32 x 32; in a rectangle 200 wide the right-hand cells start
  // 168 from its left. The texture must not be null.
  const float cw = float(texture->GetWidth()) / 3.0f, ch = float(texture->GetHeight()) / 3.0f;
  const float cells[4][4] = {{x, y, 0.0f, 0.0f}, {x + w - cw, y, 0.66f, 0.0f}, {x, y + h - ch, 0.0f, 0.66f},
                             {x + w - cw, y + h - ch, 0.66f, 0.66f}};
  // Each cell sends six vertices, an even number, so all cells keep the same winding in the strip.
  for (const auto& cell : cells) {
    const float x0 = cell[0], y0 = cell[1], u0 = cell[2], v0 = cell[3];
    // First and last vertices repeated: the cells join in one strip.
    draw->Vertex(x0, y0, 0.5f, u0, v0);
    Quad(draw, x0, y0, x0 + cw, y0 + ch, u0, v0, u0 + 0.33f, v0 + 0.33f);
    draw->Vertex(x0 + cw, y0 + ch, 0.5f, u0 + 0.33f, v0 + 0.33f);
  }
}

bool GUIRect::DrawBody() {
  IScreenDraw* draw = GetScreenDraw();
  if (!PrepareDraw(*this, m_pTexture, draw)) return false;
  const float x = std::floor(m_fX), y = std::floor(m_fY), w = std::floor(m_fWidth), h = std::floor(m_fHeight);
  const Vector4& tint = m_bHovered ? m_vHoverColour : m_vColour;
  const float alpha = tint.w * m_fAlpha;
  // True, not false: the children of a fully transparent rectangle are still drawn.
  if (alpha <= 0.0f) return true;
  draw->SetColor(tint.x, tint.y, tint.z, alpha);
  draw->Begin(IScreenDraw::TRIANGLE_STRIP);
  if (m_uStyle & STYLE_BORDER) {
    draw->SetColor(0, 0, 0, alpha);
    Quad(draw, x - 1, y - 1, x + w + 1, y + h + 1, 0, 0, 1, 1);
    draw->Vertex(x + w + 1, y + h + 1, 0.5f, 1, 1);
    draw->SetColor(tint.x, tint.y, tint.z, alpha);
  }
  DrawFill(draw, x - 0.5f, y - 0.5f, w, h);
  draw->End();
  return true;
}

void GUIRect::DrawFill(IScreenDraw* draw, float px, float py, float w, float h) {
  // Corner cells win over corner colours and texture coordinates; without a texture the plain fill
  // is used.
  if (m_bCornerCells && m_pTexture) {
    DrawCornerCells(m_pTexture, px, py, w, h);
    return;
  }
  const float* t = m_aTexCoords;
  // The first vertex twice: the fill joins the strip before it.
  const ScreenVertex fill[5] = {{px, py, 0.5f, t[0], t[1]},
                                {px, py, 0.5f, t[0], t[1]},
                                {px + w, py, 0.5f, t[2], t[1]},
                                {px, py + h, 0.5f, t[0], t[3]},
                                {px + w, py + h, 0.5f, t[2], t[3]}};
  if (!m_bCornerColours) {
    draw->Vertices(fill, 5);
    return;
  }
  // A colour per corner, each set before its vertex.
  const Vector4* corner = m_aCornerColours;
  // Vertices 0 and 1 are the same corner, so the first colour covers both and the others one
  // vertex each. These colours replace the tint, the hover tint included.
  static constexpr int FIRST[4] = {0, 2, 3, 4};
  static constexpr int COUNT[4] = {2, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    draw->SetColor(corner[i].x, corner[i].y, corner[i].z, corner[i].w * m_fAlpha);
    draw->Vertices(fill + FIRST[i], size_t(COUNT[i]));
  }
}

void GUIRect::Render() {
  if (DrawBody()) GUIBase::Render();
}

void GUIRect::DrawAlignedText(const GUIBase& widget, Font* font, const std::string& text, uint32_t alignment,
                              const Vector4& colour) {
  if (!font || text.empty()) return;
  const GUIScissor saved = GUIScissor::Get();
  const GUIRectF& rect = widget.GetDrawRect();
  if (widget.GetStyle() & STYLE_CLIP) {
    const int32_t clip[4] = {int32_t(rect.x), int32_t(rect.y), int32_t(rect.x + rect.w), int32_t(rect.y + rect.h)};
    GUIScissor::Set(clip);
  }
  float x = widget.GetX(), y = widget.GetY();
  // CENTER | MIDDLE is 0x22 and splits into 2 and 2. A value not tested below, such as LEFT or
  // TOP, adds no alignment shift.
  const uint32_t horizontal = alignment & 0x0F, vertical = (alignment >> 4) & 0x0F;
  if (horizontal == 2 || horizontal == 4) {
    const float textWidth = float(font->MeasureText(text.c_str()));
    // With a widget 200 wide and text 80 wide, centring adds 60 and right alignment 120.
    x += horizontal == 2 ? (widget.GetWidth() - textWidth) / 2 : widget.GetWidth() - textWidth;
  }
  if (vertical == 2) y += widget.GetHeight() / 2;
  if (vertical == 4) y += widget.GetHeight();
  y += float(font->GetPixelSize() / 3);
  x = std::floor(x);
  y = std::floor(y);
  GetScreenDraw()->SelectShader(true);
  const std::string wrapped = font->WrapText(text.c_str(), Vector2(rect.w, rect.h));
  font->DrawText(wrapped.c_str(), Vector4(colour.x, colour.y, colour.z, colour.w * widget.GetAlpha()), Vector2(x, y));
  GUIScissor::Restore(saved);
}

// Text rectangles show the whole texture in one tint: texture coordinates, corner colours and
// corner cells have no effect here.
void GUITextRect::DrawFill(IScreenDraw* draw, float px, float py, float w, float h) {
  draw->Vertex(px, py, 0.5f, 0, 0);
  Quad(draw, px, py, px + w, py + h, 0, 0, 1, 1);
}

void GUITextRect::Render() {
  if (!DrawBody()) return;
  DrawAlignedText(*this, m_pFont, m_sText, m_uTextAlign, m_vTextColour);
  GUIBase::Render();
}

GUIFullscreenRect::GUIFullscreenRect(const char* name) : GUIRect(name) {
  m_uAlign = ALIGN_CENTER_X | ALIGN_CENTER_Y;
  m_fPivotX = m_fPivotY = 0.5f;
}

GUIFullscreenRect::Layout GUIFullscreenRect::ComputeLayout(float W, float H, float screen, float display,
                                                           bool keepAspect, float textureW, float textureH) {
  const bool sized = textureW > 0.0f && textureH > 0.0f;
  const float design = sized ? textureW / textureH : 1.7777778f;
  float target = W;
  // With equal screen and display aspects, a 512 x 256 texture and H = 768 give a target width of
  // 2 * 768 = 1536 and a scale of 3 both ways. Without keepAspect the target is W, so the two
  // scales may differ.
  if (keepAspect) target = (screen / (display > 0.0f ? display : 1.0f)) * design * H;
  if (sized) return {textureW, textureH, target / textureW, H / textureH};
  return {1920.0f, 1080.0f, target * 0.00052083336f, H * 0.0009259259f};
}

void GUIFullscreenRect::Update() {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !renderer->GetBackBufferWidth() || !renderer->GetBackBufferHeight()) {
    // No back buffer yet: the layout set last stays.
    GUIBase::Update();
    return;
  }
  const float W = renderer ? float(renderer->GetBackBufferWidth()) : 0.0f;
  const float H = renderer ? float(renderer->GetBackBufferHeight()) : 0.0f;
  float screen = H > 0.0f ? W / H : 1.7777778f;
  // In a window the desktop's aspect stands for the screen's; if it cannot be read, the back
  // buffer's is kept.
  if (!(renderer && renderer->GetLastFullscreen())) {
    int32_t dw = 0, dh = 0;
    if (Platform::GetDesktopSize(dw, dh) && dw > 0 && dh > 0) screen = float(dw) / float(dh);
  }
  const bool sized = TextureSizeKnown(m_pTexture);
  const Layout layout =
      ComputeLayout(W, H, screen, Renderer::GetDisplayAspect(), m_bKeepAspect, sized ? float(m_pTexture->GetWidth()) : 0.0f,
                    sized ? float(m_pTexture->GetHeight()) : 0.0f);
  // Offsets, size and scale are written before GUIBase::Update so that it works from the current
  // layout.
  m_fOffsetX = m_fOffsetY = 0.0f;
  m_fSizeW = layout.fSizeW;
  m_fSizeH = layout.fSizeH;
  m_fOwnScaleX = layout.fScaleX;
  m_fOwnScaleY = layout.fScaleY;
  GUIBase::Update();
}

}  // namespace Corvane
