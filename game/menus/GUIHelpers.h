// The menus' helpers: GUI textures from picture files, the map list's
// localised texts, and textured quads in back-buffer pixels.
#pragma once
#include <cstdint>
#include <string>

#include "engine/resources/ObjectRef.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"

namespace Corvane {
class Texture;
}

// The texture "_gui/<file>" of the texture manager, made when missing, set up
// for the GUI (full size, linear, clamped, no mip levels), loaded (or loaded
// again) and kept loaded. Null without a texture manager or when it cannot be made.
Corvane::Texture* LoadGUITexture(const char* fileName);

// The texts of map-list entry i from the script table MapTexts (three entries
// a map: name, description, loading text); "" when there is none.
std::string GetMapName(int32_t index);
std::string GetMapDescription(int32_t index);
std::string GetMapLoadingText(int32_t index);
// CharacterName[n] and CharacterDesc[n]; "" when there is none.
std::string GetCharacterName(int32_t number);
std::string GetCharacterDescription(int32_t number);
// A localised text (UTF-8) as the fonts' 8-bit text (the game's character
// map); a text that is not UTF-8 is taken as font text already and kept.
std::string ToFontText(const std::string& text);
// MenuTexts[key] as text (any value but nil), else the key followed by "(NO LOCALIZADO)".
std::string GetMenuText(const char* key);
// MenuTexts[key] with its first "%s" replaced by value (as font text, never read as a format).
std::string FormatMenuText(const char* key, const std::string& value);

// The text cut where its running width in the font reaches width, the last
// two characters kept turned into "..". A null font keeps the text; at most
// FIT_TEXT_LIMIT characters are kept.
constexpr size_t FIT_TEXT_LIMIT = 511;
std::string FitTextToWidth(Corvane::Font* font, const std::string& text, float width);

// A font a screen keeps between frames: the one held while it lives, else the
// one make() gives (a font family's function), which is then held.
class HeldFont {
 public:
  template <class Make>
  Corvane::Font* Get(Make make) {
    if (Corvane::Font* held = m_Font.Get()) return held;
    Corvane::Font* font = make();
    m_Font.Set(font);
    return font;
  }

 private:
  Corvane::NamedResourceRef<Corvane::Font> m_Font;
};

// One textured quad at (x, y) of size (w, h), y downwards, with the current
// colour, texture and blend mode: the whole texture, or the rectangle
// (left, top, right, bottom) of it.
void DrawScreenQuad(float x, float y, float w, float h);
void DrawScreenQuadUV(float left, float top, float right, float bottom, float x, float y, float w, float h);
// The same on whole pixels (position and size rounded down; half a pixel back
// where the device asks for it).
void DrawSnappedQuad(float x, float y, float w, float h);
void DrawSnappedQuadUV(float left, float top, float right, float bottom, float x, float y, float w, float h);

// While one lives, what is drawn on the screen drawing goes on scaled and
// moved: a point (x, y) lands at (sx x + tx, sy y + ty). The HUD's panels laid
// out for a 1080-pixel-high screen draw through one, so that letters scale
// with their places. Scopes nest; each ends by putting the previous drawing back.
class ScaledScreenDraw final : public Corvane::IScreenDraw {
 public:
  ScaledScreenDraw(float sx, float sy, float tx, float ty);
  ~ScaledScreenDraw() override;
  ScaledScreenDraw(const ScaledScreenDraw&) = delete;
  ScaledScreenDraw& operator=(const ScaledScreenDraw&) = delete;

  void SelectShader(bool textured) override { m_pNext->SelectShader(textured); }
  void SetTexture(Corvane::BaseTexture* texture) override { m_pNext->SetTexture(texture); }
  void SetColor(float r, float g, float b, float a) override { m_pNext->SetColor(r, g, b, a); }
  void Begin(int32_t primitive) override { m_pNext->Begin(primitive); }
  void Vertex(float x, float y, float z, float u, float v) override {
    m_pNext->Vertex(m_fSX * x + m_fTX, m_fSY * y + m_fTY, z, u, v);
  }
  void Vertices(const Corvane::ScreenVertex* vertices, size_t count) override;
  void End() override { m_pNext->End(); }
  bool HasHalfPixelOffset() const override { return m_pNext->HasHalfPixelOffset(); }

 private:
  Corvane::IScreenDraw* m_pNext;
  float m_fSX, m_fSY, m_fTX, m_fTY;
};
