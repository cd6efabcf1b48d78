// The engine's rectangle widgets: a textured, tinted rectangle that tracks
// the pointer; a rectangle with one text; and a rectangle laid out over the
// whole screen at a fixed design aspect (16:9, or its texture's).
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/MathTypes.h"
#include "engine/ui/GUIBase.h"

namespace Corvane {

class BaseTexture;
class Font;
class IScreenDraw;

class GUIRect : public GUIBase {
 public:
  explicit GUIRect(const char* name) : GUIBase(name) {}

  void Render() override;
  int32_t OnInput(int32_t event, int32_t a, int32_t b) override;
  virtual void OnMouseEnter() {}
  virtual void OnMouseLeave() {}

  void SetTexture(BaseTexture* texture) { m_pTexture = texture; }
  void SetColor(const Vector4& colour) { m_vColour = colour; }
  void SetHoverColor(const Vector4& colour) { m_vHoverColour = colour; }
  void SetCornerColors(const Vector4 corners[4], bool on);
  void SetTexCoords(float u0, float v0, float u1, float v1) { m_aTexCoords[0] = u0, m_aTexCoords[1] = v0, m_aTexCoords[2] = u1, m_aTexCoords[3] = v1; }
  void SetQueryTransparent(bool on) { m_bQueryTransparent = on; }
  void SetCornerCells(bool on) { m_bCornerCells = on; }
  BaseTexture* GetTexture() const { return m_pTexture; }
  bool IsHovered() const { return m_bHovered; }

 // Steps shared by the rectangles and the button.
  // The size from the texture when it is (-1, -1) (false: nothing to draw, not
  // even the children), then the shader and the texture.
  static bool PrepareDraw(GUIBase& widget, BaseTexture* texture);
  // The same on a drawing already at hand.
  static bool PrepareDraw(GUIBase& widget, BaseTexture* texture, IScreenDraw* draw);
  // The texture's four corner cells at the rectangle's corners.
  static void DrawCornerCells(BaseTexture* texture, float x, float y, float w, float h);
  // A text at the alignment within the widget, wrapped to its draw rectangle.
  static void DrawAlignedText(const GUIBase& widget, Font* font, const std::string& text, uint32_t alignment,
                              const Vector4& colour);

 protected:
  void SetHovered(bool hovered, bool hooks);
  // The tint, the border and the fill; false when nothing may be drawn at all.
  bool DrawBody();
  // The fill at pixel centres, inside a strip begun on draw.
  virtual void DrawFill(IScreenDraw* draw, float px, float py, float w, float h);

  BaseTexture* m_pTexture = nullptr;
  bool m_bHovered = false;
  Vector4 m_vColour{1, 1, 1, 1};
  Vector4 m_vHoverColour{1, 1, 1, 1};
  Vector4 m_aCornerColours[4];
  float m_aTexCoords[4] = {0, 0, 1, 1};
  bool m_bQueryTransparent = true;
  bool m_bCornerColours = false;
  bool m_bCornerCells = false;
};

class GUITextRect : public GUIRect {
 public:
  enum TextAlign : uint32_t {
    LEFT = 0x01, CENTER = 0x02, RIGHT = 0x04,
    TOP = 0x10, MIDDLE = 0x20, BOTTOM = 0x40,
  };

  explicit GUITextRect(const char* name) : GUIRect(name) {}

  void Render() override;

  void SetText(const char* text) { m_sText = text ? text : ""; }
  void SetTextColor(const Vector4& colour) { m_vTextColour = colour; }
  void SetTextAlign(uint32_t alignment) { m_uTextAlign = alignment; }
  void SetFont(Font* font) { m_pFont = font; }
  const std::string& GetText() const { return m_sText; }

 protected:
  void DrawFill(IScreenDraw* draw, float px, float py, float w, float h) override;

 private:
  uint32_t m_uTextAlign = 0;
  Vector4 m_vTextColour{0, 0, 0, 0};
  std::string m_sText;
  Font* m_pFont = nullptr;
};

class GUIFullscreenRect : public GUIRect {
 public:
  explicit GUIFullscreenRect(const char* name);

  void Update() override;
  void SetKeepAspect(bool on) { m_bKeepAspect = on; }

  struct Layout {
    float fSizeW, fSizeH, fScaleX, fScaleY;
  };
  // Size and own scale on a W x H back buffer: screen is the screen's aspect,
  // display the largest display mode's; texture sizes of 0 mean none known.
  static Layout ComputeLayout(float W, float H, float screen, float display, bool keepAspect, float textureW,
                              float textureH);

 private:
  bool m_bKeepAspect = true;
};

}  // namespace Corvane
