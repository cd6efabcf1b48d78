/*
 * Sets up GUI textures, turns script-table and localised texts into font text, cuts text to a
 * width and draws textured quads. The quad functions end in DrawScreenQuadUV, the snapped ones
 * after rounding, and it draws on whichever IScreenDraw is current. ScaledScreenDraw relies on
 * that: it takes the current one's place for its lifetime and hands transformed vertices on to it.
 */
#include "game/menus/GUIHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/foundation/Reflection.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Billboards.h"
#include "game/app/CharacterMap.h"

using namespace Corvane;

Texture* LoadGUITexture(const char* fileName) {
  TextureManager* textures = TextureManager::Get();
  if (!textures || !fileName) return nullptr;
  const std::string name = std::string("_gui/") + fileName;
  Resource* found = textures->Find(name.c_str());
  if (!found) found = textures->GetOrCreate(name.c_str(), "Texture");
  Texture* texture = ptr_cast<Texture>(found);
  if (!texture) return nullptr;
  texture->SetKeepLoaded(false);
  SetProperty(Variant(fileName), texture, "FileName");
  texture->SetSaveable(true);
  SetProperty(Variant(true), texture, "IgnoreQuality");
  SetProperty(Variant::Enum(0), texture, "InGameTextureSize");
  SetProperty(Variant::Enum(1), texture, "AllowCompression");
  SetProperty(Variant::Enum(1), texture, "Filtering");
  SetProperty(Variant(true), texture, "DisableMipmaps");
  SetProperty(Variant::Enum(1), texture, "Addressing");
  // A texture already loaded or on its way may have been read under other settings, so it is
  // reloaded for the properties above to count.
  const int32_t state = texture->GetLoadingState();
  if (state == LS_LOADED || state == LS_QUEUED || state == LS_LOADING)
    texture->Reload();
  else
    texture->Load();
  if (texture->GetLoadingState() == LS_NONE) texture->Load();
  texture->SetIdleTime(0.0f);
  texture->SetKeepLoaded(true);
  // The loading state is not checked here, so a caller can hold a texture that is still loading.
  return texture;
}

namespace {

// table[number] as text; "" when there is none.
std::string NumberedText(const char* table, int32_t number) {
  IScriptHost* scripts = GetScriptHost();
  if (!scripts) return std::string();
  char expression[48];
  // The longest expression, CharacterName with an eleven-character negative number, takes 26
  // characters and fits the buffer.
  std::snprintf(expression, sizeof(expression), "%s[%i]", table, number);
  Variant value;
  if (!scripts->Evaluate(value, expression, nullptr)) return std::string();
  const int32_t type = value.GetType();
  // An evaluation can succeed and still yield no value; that gives an empty text too.
  return type == PT_VOID || type == PT_NONE ? std::string() : ToFontText(value.ToStdString());
}

std::string MapText(int32_t index, int32_t entry) {
  // Entries count from 1, three to a map: map 0 has 1 to 3, map 2 has 7 to 9.
  return index < 0 ? std::string() : NumberedText("MapTexts", 3 * index + entry);
}

}  // namespace

std::string GetMapName(int32_t index) { return MapText(index, 1); }
std::string GetMapDescription(int32_t index) { return MapText(index, 2); }
std::string GetMapLoadingText(int32_t index) { return MapText(index, 3); }
std::string GetCharacterName(int32_t number) { return NumberedText("CharacterName", number); }
std::string GetCharacterDescription(int32_t number) { return NumberedText("CharacterDesc", number); }
std::string GetMenuText(const char* key) { return ToFontText(GetLocalisedText("MenuTexts", key, true)); }

std::string ToFontText(const std::string& text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || !IsValidUtf8(text)) return text;
  return CharacterMap::Shared().Utf8ToFontText(text.c_str());
}


// Works byte by byte and adds up the widths of single characters, so the text must already be font
// text; multi-byte UTF-8 could be split.
std::string FitTextToWidth(Font* font, const std::string& text, float width) {
  if (!font) return text;
  std::string copy;
  float sum = 0.0f;
  size_t i = 0;
  for (; i < text.size() && i < FIT_TEXT_LIMIT; ++i) {
    // MeasureText loads the font when needed and restarts its idle time.
    const char one[2] = {text[i], 0};
    sum += float(font->MeasureText(one));
    // The character that brings the sum up to the width is left out, so what is kept measures less
    // than the width.
    if (sum >= width) break;
    copy += text[i];
  }
  // True when either the width or the limit cut something off. "Abcd" kept of a longer text
  // becomes "Ab..", "Ab" becomes "A.", and a single character stays as it is.
  if (i < text.size()) {
    const size_t kept = copy.size();
    if (kept >= 3)
      copy.replace(kept - 2, 2, "..");
    else if (kept == 2)
      copy.back() = '.';
  }
  return copy;
}

void DrawScreenQuad(float x, float y, float w, float h) { DrawScreenQuadUV(0.0f, 0.0f, 1.0f, 1.0f, x, y, w, h); }

namespace {

void Snap(float& x, float& y, float& w, float& h) {
  // Floor also rounds negative positions down, -0.5 to -1, so a quad crossing the screen's edge
  // moves the same way as the others.
  x = std::floor(x), y = std::floor(y), w = std::floor(w), h = std::floor(h);
  if (GetScreenDraw()->HasHalfPixelOffset()) x -= 0.5f, y -= 0.5f;
}

}  // namespace

void DrawSnappedQuad(float x, float y, float w, float h) {
  Snap(x, y, w, h);
  DrawScreenQuad(x, y, w, h);
}

void DrawSnappedQuadUV(float left, float top, float right, float bottom, float x, float y, float w, float h) {
  Snap(x, y, w, h);
  DrawScreenQuadUV(left, top, right, bottom, x, y, w, h);
}

void DrawScreenQuadUV(float left, float top, float right, float bottom, float x, float y, float w, float h) {
  IScreenDraw* draw = GetScreenDraw();
  // Strip order: the two top corners, then the two bottom ones, so that both triangles share the
  // diagonal from top right to bottom left.
  const ScreenVertex corners[4] = {{x, y, 0.5f, left, top},
                                   {x + w, y, 0.5f, right, top},
                                   {x, y + h, 0.5f, left, bottom},
                                   {x + w, y + h, 0.5f, right, bottom}};
  draw->Begin(IScreenDraw::TRIANGLE_STRIP);
  draw->Vertices(corners, 4);
  draw->End();
}

std::string FormatMenuText(const char* key, const std::string& value) {
  std::string text = GetMenuText(key);
  const size_t at = text.find("%s");
  // The menu text is font text already, so the value is converted to match before it goes in.
  if (at != std::string::npos) text.replace(at, 2, ToFontText(value));
  return text;
}

ScaledScreenDraw::ScaledScreenDraw(float sx, float sy, float tx, float ty)
    : m_pNext(GetScreenDraw()), m_fSX(sx), m_fSY(sy), m_fTX(tx), m_fTY(ty) {
  SetScreenDraw(this);
}

// Nested scopes must end in reverse order: if an outer one went first, the inner one would later
// put back a pointer to a destroyed object.
ScaledScreenDraw::~ScaledScreenDraw() { SetScreenDraw(m_pNext); }

void ScaledScreenDraw::Vertices(const ScreenVertex* vertices, size_t count) {
  // Passed on in runs of whole quads (six vertices of a list), moved on the stack.
  constexpr size_t RUN = 192;
  ScreenVertex moved[RUN];
  while (count > 0) {
    const size_t n = count < RUN ? count : RUN;
    for (size_t i = 0; i < n; ++i) {
      // The whole vertex is copied first to carry depth and texture coordinates over; the caller's
      // array stays unchanged.
      moved[i] = vertices[i];
      moved[i].x = m_fSX * vertices[i].x + m_fTX;
      moved[i].y = m_fSY * vertices[i].y + m_fTY;
    }
    // 300 vertices go on as 192 and then 108, within the same open batch.
    m_pNext->Vertices(moved, n);
    vertices += n;
    count -= n;
  }
}
