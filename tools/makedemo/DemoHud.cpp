/*
 * Draws the HUD's pictures and writes them under the names the HUD loads. Shapes and letters all
 * reach a Canvas through its Blend, TextPen turns strings into glyph coverage, and Save puts the
 * finished canvas on disk. WriteDemoHud opens its three pens first and gives up before writing
 * anything if one fails, so the font must already be in the fonts folder.
 */
#include "tools/makedemo/DemoHud.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tools/makedemo/DemoTextures.h"

namespace {

// Colour channels are not multiplied by alpha; Blend and the saved pixels keep them that way.
struct Rgba {
  uint8_t r, g, b, a;
};

// An RGBA drawing surface that starts fully transparent.
struct Canvas {
  uint32_t w, h;
  std::vector<uint8_t> rgba;
  Canvas(uint32_t width, uint32_t height) : w(width), h(height), rgba(size_t(width) * height * 4, 0) {}
  // Source-over blending of c at coverage a (0..1).
  void Blend(int32_t x, int32_t y, Rgba c, float a = 1.0f) {
    // Clips to the canvas, so shapes and text may hang over an edge without harm.
    if (x < 0 || y < 0 || uint32_t(x) >= w || uint32_t(y) >= h) return;
    uint8_t* t = &rgba[(size_t(y) * w + uint32_t(x)) * 4];
    const float sa = float(c.a) / 255.0f * a, da = float(t[3]) / 255.0f;
    const float oa = sa + da * (1.0f - sa);
    // Both layers are fully transparent: nothing changes, and the division by oa below is avoided.
    if (oa <= 0.0f) return;
    const uint8_t src[3] = {c.r, c.g, c.b};
    // Weights each colour by its share of the result and divides by the new alpha. On an empty
    // pixel da is 0, so the source colour is kept exactly and only alpha carries the coverage; at
    // half coverage over an opaque pixel the two colours are averaged.
    for (int i = 0; i < 3; ++i) t[i] = uint8_t(std::lround((src[i] * sa + t[i] * da * (1.0f - sa)) / oa));
    t[3] = uint8_t(std::lround(oa * 255.0f));
  }
  // x1 and y1 are excluded, and an empty or reversed range draws nothing. The fill blends, so a
  // translucent colour tints what is there instead of replacing it.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Rgba c) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) Blend(x, y, c);
  }
  // A rectangle's outline of thickness t.
  void Frame(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t t, Rgba c) {
    // The top and bottom strips take the corners and the sides start below them, so no pixel is
    // blended twice, which would show with a translucent colour.
    Fill(x0, y0, x1, y0 + t, c), Fill(x0, y1 - t, x1, y1, c);
    Fill(x0, y0 + t, x0 + t, y1 - t, c), Fill(x1 - t, y0 + t, x1, y1 - t, c);
  }
  void Disc(float cx, float cy, float r, Rgba c) {
    for (int32_t y = int32_t(cy - r - 1); y <= int32_t(cy + r + 1); ++y)
      for (int32_t x = int32_t(cx - r - 1); x <= int32_t(cx + r + 1); ++x) {
        const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
        // Softens the rim over one pixel: full coverage at r - 0.5, half at r, none at r + 0.5.
        // The loops reach a pixel past the radius to include that rim.
        Blend(x, y, c, std::clamp(r - d + 0.5f, 0.0f, 1.0f));
      }
  }
};

// Text drawn with FreeType: a face file of the demo's fonts at a pixel size.
class TextPen {
 public:
  // Any failure leaves m_Face null. The pen can still be used then: Ok is false, Width gives 0 and
  // Draw does nothing.
  TextPen(const std::string& fontFile, uint32_t pixels) {
    if (FT_Init_FreeType(&m_Library) != 0) return;
    if (FT_New_Face(m_Library, fontFile.c_str(), 0, &m_Face) != 0) {
      std::fprintf(stderr, "makedemo: cannot open the font %s\n", fontFile.c_str());
      m_Face = nullptr;
      return;
    }
    // A width of 0 tells FreeType to use the height for both.
    FT_Set_Pixel_Sizes(m_Face, 0, pixels);
  }
  ~TextPen() {
    // The face belongs to the library, so it has to be released first.
    if (m_Face) FT_Done_Face(m_Face);
    if (m_Library) FT_Done_FreeType(m_Library);
  }
  bool Ok() const { return m_Face != nullptr; }
  int32_t Width(const std::string& text) {
    int32_t width = 0;
    for (unsigned char ch : text)
      if (m_Face && FT_Load_Char(m_Face, ch, FT_LOAD_DEFAULT) == 0) width += int32_t(m_Face->glyph->advance.x >> 6);
    return width;
  }
  // Baseline at y; x the left end (or the centre when centred).
  void Draw(Canvas& canvas, const std::string& text, int32_t x, int32_t y, Rgba colour, bool centred = false) {
    if (!m_Face) return;
    if (centred) x -= Width(text) / 2;
    for (unsigned char ch : text) {
      if (FT_Load_Char(m_Face, ch, FT_LOAD_RENDER) != 0) continue;
      // The face has a single glyph slot that the next FT_Load_Char overwrites, so the bitmap must
      // be used up within this pass.
      const FT_GlyphSlot g = m_Face->glyph;
      for (uint32_t row = 0; row < g->bitmap.rows; ++row)
        for (uint32_t col = 0; col < g->bitmap.width; ++col) {
          // pitch is the number of bytes from one row to the next and can be larger than the
          // width.
          const uint8_t cover = g->bitmap.buffer[row * uint32_t(g->bitmap.pitch) + col];
          // bitmap_top counts upwards from the baseline, hence the minus: with the baseline at 44
          // and a top of 16, the first row lands at y = 28.
          if (cover) canvas.Blend(x + g->bitmap_left + int32_t(col), y - g->bitmap_top + int32_t(row), colour, cover / 255.0f);
        }
      x += int32_t(g->advance.x >> 6);
    }
  }

 private:
  // Both handles are owned. A copied pen would release them a second time, so pens are passed by
  // reference.
  FT_Library m_Library = nullptr;
  FT_Face m_Face = nullptr;
};

// The same four hues, in the same order, as the first row of Discs in DemoFrontEnd.cpp, so frames
// and portraits match.
const Rgba kPlayerHues[4] = {{220, 60, 50, 255}, {60, 110, 230, 255}, {60, 190, 80, 255}, {235, 200, 40, 255}};
const Rgba kGold = {255, 210, 60, 255}, kWhite = {245, 245, 245, 255}, kInk = {14, 18, 30, 220};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Lower-cases the name just as the front end's Write does, so a picture of the same name lands on
// that placeholder and replaces it.
bool Save(const std::string& folder, const std::string& file, const Canvas& c) {
  const std::string path = folder + "/" + Lower(file);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tga") == 0) return WriteTga(path, c.w, c.h, c.rgba);
  return WritePng(path, c.w, c.h, c.rgba, 4);
}

// Five frame cells side by side: a player hue each, the fifth gold (ultra ready).
Canvas Frames(uint32_t cellW, uint32_t cellH, int32_t thickness) {
  Canvas c(cellW * 5, cellH);
  for (uint32_t i = 0; i < 5; ++i) {
    const Rgba hue = i < 4 ? kPlayerHues[i] : kGold;
    const int32_t x0 = int32_t(i * cellW);
    // Inset by one pixel, which leaves two clear columns between neighbouring cells: at width 224
    // the first frame ends at column 222 and the next starts at 225.
    c.Frame(x0 + 1, 1, x0 + int32_t(cellW) - 1, int32_t(cellH) - 1, thickness, hue);
  }
  return c;
}

Canvas Strip(uint32_t w, uint32_t h, Rgba fill) {
  Canvas c(w, h);
  c.Fill(0, 0, int32_t(w), int32_t(h), fill);
  c.Frame(0, 0, int32_t(w), int32_t(h), 2, kWhite);
  return c;
}

// Sixteen rows of the ultra bar, brightening and dimming once.
Canvas Flash() {
  Canvas c(88, 16 * 16);
  for (int32_t row = 0; row < 16; ++row) {
    // Starts at 0.5, peaks at 1 on row 4 and falls to 0 on row 12. Row 16 would equal row 0, so
    // the cycle repeats smoothly.
    const float glow = 0.5f + 0.5f * std::sin(float(row) / 16.0f * 6.2831853f);
    const Rgba colour = {uint8_t(120 + 135 * glow), uint8_t(180 + 75 * glow), 255, 255};
    c.Fill(0, row * 16, 88, row * 16 + 16, colour);
  }
  return c;
}

Canvas Grenades() {
  Canvas c(8 * 32, 32);
  for (int32_t i = 0; i < 8; ++i) {
    // The factors keep every channel within a byte for the eight cells: the last one is 220, 76,
    // 214.
    const Rgba hue = {uint8_t(80 + 20 * i), uint8_t(160 - 12 * i), uint8_t(60 + 22 * i), 255};
    c.Disc(float(i * 32) + 16.0f, 18.0f, 11.0f, hue);
    // Drawn after the disc, whose top is at about y = 7, so the cap overlaps it and leaves no gap.
    c.Fill(i * 32 + 13, 3, i * 32 + 19, 8, kWhite);
  }
  return c;
}

// An arrow pointing up, white (tinted when drawn).
Canvas Arrow() {
  Canvas c(64, 64);
  for (int32_t y = 4; y < 60; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // The head widens by 0.9 a row to 24.3 each side at row 31; from row 32 the shaft is 16
      // pixels wide.
      const float half = y < 32 ? float(y - 4) * 0.9f : 8.0f;
      if (std::fabs(float(x) + 0.5f - 32.0f) <= half) c.Blend(x, y, kWhite);
    }
  return c;
}

// Cells: 0 the fill, 1 the back, 2 the front frame, 3 unused.
Canvas HealthStrip() {
  Canvas c(4 * 32, 8);
  c.Fill(0, 0, 32, 8, {70, 210, 70, 255});
  c.Fill(32, 0, 64, 8, {30, 30, 30, 200});
  c.Frame(64, 0, 96, 8, 1, kWhite);
  return c;
}

Canvas Gradient() {
  Canvas c(128, 32);
  for (int32_t x = 0; x < 128; ++x) {
    // Rises from 0 at either end to 1 over 24 columns. Alpha is 0 at x = 0, 100 at x = 12 and
    // stays at 200 from 24 to 103.
    const float edge = std::min(float(x), float(127 - x)) / 24.0f;
    c.Fill(x, 0, x + 1, 32, {10, 10, 20, uint8_t(200 * std::min(1.0f, edge))});
  }
  return c;
}

Canvas Labelled(uint32_t w, uint32_t h, TextPen& pen, const char* text, Rgba fill) {
  Canvas c(w, h);
  c.Fill(0, 0, int32_t(w), int32_t(h), fill);
  c.Frame(0, 0, int32_t(w), int32_t(h), 3, kWhite);
  // Draw takes a baseline, not a middle, so the 10 pixels downwards bring the capitals near the
  // centre.
  pen.Draw(c, text, int32_t(w) / 2, int32_t(h) / 2 + 10, kWhite, true);
  return c;
}

// A help picture: its title and a few lines.
Canvas Help(TextPen& title, TextPen& body, const char* heading, std::initializer_list<const char*> lines) {
  Canvas c(512, 256);
  c.Fill(0, 0, 512, 256, kInk);
  c.Frame(0, 0, 512, 256, 3, {200, 210, 230, 255});
  title.Draw(c, heading, 256, 44, kGold, true);
  int32_t y = 96;
  for (const char* line : lines) {
    body.Draw(c, line, 24, y, kWhite);
    // Baselines fall at 96, 130, 164, 198 and 232, so five lines fit; a sixth at 266 would mostly
    // be clipped. Lines are not wrapped.
    y += 34;
  }
  return c;
}

Canvas MinimapFrame() {
  Canvas c(DEMO_MINIMAP_FRAME_W, DEMO_MINIMAP_FRAME_H);
  c.Frame(0, 0, int32_t(c.w), int32_t(c.h), 10, {40, 46, 60, 255});
  // Lies over the inner two pixels of the dark band, so the clear opening stays 133 x 132.
  c.Frame(8, 8, int32_t(c.w) - 8, int32_t(c.h) - 8, 2, {210, 220, 240, 255});
  return c;
}

// Eight 16 x 16 cells: the four players, a weapon, an objective (white, tinted when drawn), a pick-up.
Canvas MinimapIcons() {
  Canvas c(8 * 16, 16);
  for (int32_t i = 0; i < 4; ++i) c.Disc(float(i * 16) + 8.0f, 8.0f, 6.0f, kPlayerHues[i]);
  c.Fill(4 * 16 + 3, 6, 4 * 16 + 13, 10, {200, 200, 210, 255});
  c.Disc(5 * 16 + 8.0f, 8.0f, 6.5f, kWhite);
  c.Fill(6 * 16 + 4, 4, 6 * 16 + 12, 12, {90, 200, 255, 255});
  return c;
}

}  // namespace

bool WriteDemoHud(const std::string& folder) {
  TextPen big(folder + "/fonts/creabbb_.ttf", 40), medium(folder + "/fonts/creabbb_.ttf", 22),
      small(folder + "/fonts/creabbb_.ttf", 18);
  // Stops before any file is touched, so the earlier pictures of these names remain.
  if (!big.Ok() || !medium.Ok() || !small.Ok()) return false;
  bool ok = true;
  ok = Save(folder, "gui/ingame/Character_gui.png", Frames(224, 128, 4)) && ok;
  ok = Save(folder, "gui/ingame/Sec_Character_gui.png", Frames(148, 68, 3)) && ok;
  ok = Save(folder, "gui/ingame/Character_life_energy_bar.png", Strip(128, 32, {60, 200, 70, 255})) && ok;
  ok = Save(folder, "gui/ingame/Sec_Character_life_energy_bar.png", Strip(85, 20, {60, 200, 70, 255})) && ok;
  ok = Save(folder, "gui/ingame/Character_power_energy_bar.png", Strip(88, 16, {70, 130, 240, 255})) && ok;
  ok = Save(folder, "gui/ingame/Sec_Character_power_energy_bar.png", Strip(64, 12, {70, 130, 240, 255})) && ok;
  ok = Save(folder, "gui/ingame/Character_power_energy_bar_flashing.png", Flash()) && ok;
  ok = Save(folder, "gui/ingame/grenades.tga", Grenades()) && ok;
  ok = Save(folder, "gui/ingame/Arrows_1.png", Arrow()) && ok;
  ok = Save(folder, "gui/ingame/Arrow_healthbar.png", HealthStrip()) && ok;
  ok = Save(folder, "gui/ingame/grad.tga", Gradient()) && ok;
  // The box covers y 30 to 100, and the caption's baseline at 124 puts the word beneath it.
  Canvas timer(256, 128);
  timer.Fill(20, 30, 236, 100, kInk);
  timer.Frame(20, 30, 236, 100, 3, kGold);
  small.Draw(timer, "TIME", 128, 124, kGold, true);
  ok = Save(folder, "gui/ingame/Timer.png", timer) && ok;
  // A fill of alpha 0 leaves the canvas clear, so only the border and the name are drawn. Frame,
  // back and bar are all 96 x 48.
  ok = Save(folder, "gui/ingame/Boss_Farm_HealthBar_Frame.png", Labelled(96, 48, small, "FARM", {0, 0, 0, 0})) && ok;
  ok = Save(folder, "gui/ingame/Boss_Cem_HealthBar_Frame.png", Labelled(96, 48, small, "CEM", {0, 0, 0, 0})) && ok;
  ok = Save(folder, "gui/ingame/Boss_Mars_HealthBar_Frame.png", Labelled(96, 48, small, "MARS", {0, 0, 0, 0})) && ok;
  ok = Save(folder, "gui/ingame/Boss_HealthBar_Back.png", Strip(96, 48, {40, 10, 10, 220})) && ok;
  ok = Save(folder, "gui/ingame/Boss_HealthBar_Bar.png", Strip(96, 48, {220, 40, 40, 255})) && ok;
  ok = Save(folder, "gui/ingame/Pause_menu.png", Labelled(512, 256, big, "PAUSE", kInk)) && ok;
  ok = Save(folder, "gui/ingame/Help_Basic_controls.png",
            Help(medium, small, "Basic controls", {"Move: W A S D", "Aim: mouse", "Shoot: left button", "Roll: space"})) &&
       ok;
  ok = Save(folder, "gui/ingame/Help_character_gui.png",
            Help(medium, small, "Your panel", {"Portrait and lives", "Life bar, ultra bar", "Weapons and ammunition"})) &&
       ok;
  ok = Save(folder, "gui/ingame/Help_minimap.png",
            Help(medium, small, "Minimap", {"North is where you look", "Dots: objectives, pick-ups", "Arrows: off-screen"})) &&
       ok;
  ok = Save(folder, "gui/ingame/Help_objectives.png",
            Help(medium, small, "Objectives", {"The current goal at the top", "Timers and boss bars below"})) &&
       ok;
  ok = Save(folder, "gui/ingame/Help_ultra_attack.png",
            Help(medium, small, "Ultra attack", {"Fill the ultra bar by fighting", "When it flashes, unleash it"})) &&
       ok;
  // These two are not in DEMO_GUI_TEXTURES, so the front end writes no placeholder for them.
  ok = Save(folder, "gui/ingame/minimap_frame.png", MinimapFrame()) && ok;
  ok = Save(folder, "gui/ingame/minimap_icons.png", MinimapIcons()) && ok;
  if (!ok) std::fprintf(stderr, "makedemo: the HUD's pictures could not all be written\n");
  return ok;
}
