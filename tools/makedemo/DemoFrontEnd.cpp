/*
 * Paints placeholder GUI pictures in memory and saves them, then writes a small scene as text.
 * WriteDemoFrontEnd walks DEMO_GUI_TEXTURES, lets the entry's index choose a painter, and hands
 * the finished Picture to Write, which picks the path and file format. A failed picture does not
 * stop the run; the result is false if anything failed. The scenes folder must exist beforehand,
 * because only the pictures' own folders are created here; WriteDemoLevels makes it.
 */
#include "tools/makedemo/DemoFrontEnd.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/makedemo/DemoTextures.h"

namespace {

// An RGBA image, four bytes a pixel, rows from the top. It starts all zero, so pixels a painter
// skips stay fully transparent.
struct Picture {
  uint32_t w, h;
  std::vector<uint8_t> rgba;

  Picture(uint32_t width, uint32_t height) : w(width), h(height), rgba(size_t(width) * height * 4, 0) {}
  // Does no range check: x must be below w and y below h. With w = 256, pixel (2, 1) starts at
  // byte (256 + 2) * 4 = 1032.
  uint8_t* At(uint32_t x, uint32_t y) { return &rgba[(size_t(y) * w + x) * 4]; }
  // Replaces the pixel, alpha included; nothing is blended.
  void Put(uint32_t x, uint32_t y, const uint8_t c[4]) {
    uint8_t* t = At(x, y);
    for (int i = 0; i < 4; ++i) t[i] = c[i];
  }
};

// Top colour to bottom colour, opaque.
Picture Gradient(uint32_t w, uint32_t h, const uint8_t top[3], const uint8_t bottom[3]) {
  Picture p(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    // Runs from 0 on the first row to exactly 1 on the last, so both end colours appear unmixed. h
    // must be at least 2, or this divides by zero.
    const float f = float(y) / float(h - 1);
    // The bytes are promoted to int before subtracting, so a falling channel works: from 30 to 10
    // the last row gives 30 + (-20) * 1 = 10.
    const uint8_t c[4] = {uint8_t(top[0] + (bottom[0] - top[0]) * f), uint8_t(top[1] + (bottom[1] - top[1]) * f),
                          uint8_t(top[2] + (bottom[2] - top[2]) * f), 255};
    for (uint32_t x = 0; x < w; ++x) p.Put(x, y, c);
  }
  return p;
}

// A filled panel with a 3-texel light frame.
Picture Panel(uint32_t w, uint32_t h, const uint8_t fill[4], const uint8_t frame[4]) {
  Picture p(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Adding 3 to x, rather than taking 3 from w, keeps the unsigned sum from wrapping on tiny
      // panels. At w = 256 the frame takes columns 0 to 2 and 253 to 255.
      const bool edge = x < 3 || y < 3 || x + 3 >= w || y + 3 >= h;
      p.Put(x, y, edge ? frame : fill);
    }
  return p;
}

// The speech box: a dark panel with a light frame and a clear round window
// near its left end where the speaker's portrait, drawn first, shows through
// (through the same window of the mirrored box at its right end).
Picture SpeechBox(uint32_t w, uint32_t h) {
  static const uint8_t fill[4] = {16, 20, 36, 225}, frame[4] = {200, 210, 230, 255};
  Picture p = Panel(w, h, fill, frame);
  // The window spans x 34 to 134 and y 15.5 to 115.5, which keeps it clear of the frame in a box
  // 128 high. Moving it means moving the portrait drawn behind it too.
  const float cx = 84.0f, cy = 65.5f, radius = 50.0f;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
      // Clears the alpha only; the fill's colour stays in the hidden pixels.
      if (dx * dx + dy * dy <= radius * radius) p.At(x, y)[3] = 0;
    }
  return p;
}

// Discs in a grid of columns x rows cells of side pixels, each its own hue.
Picture Discs(uint32_t columns, uint32_t rows, uint32_t side) {
  Picture p(columns * side, rows * side);
  static const uint8_t hues[4][3] = {{220, 60, 50}, {60, 110, 230}, {60, 190, 80}, {235, 200, 40}};
  for (uint32_t y = 0; y < p.h; ++y)
    for (uint32_t x = 0; x < p.w; ++x) {
      const uint32_t column = x / side, row = y / side;
      // Distance from the cell's centre to the pixel's centre. With side 64 it runs evenly from
      // -31.5 to 31.5, so the disc is symmetric.
      const float dx = float(x % side) - side * 0.5f + 0.5f, dy = float(y % side) - side * 0.5f + 0.5f;
      const float r = std::sqrt(dx * dx + dy * dy);
      // With side 64 the disc ends at 28.8 pixels and its white ring begins beyond 24.32, leaving
      // a clear margin round each cell.
      if (r > side * 0.45f) continue;
      // Adding the row shifts the hues by one on each row, so neighbours differ: cell (0, 1) has
      // the same hue as cell (1, 0).
      const uint8_t* hue = hues[(column + row) % 4];
      const bool ring = r > side * 0.38f;
      const uint8_t c[4] = {ring ? uint8_t(255) : hue[0], ring ? uint8_t(255) : hue[1], ring ? uint8_t(255) : hue[2],
                            255};
      p.Put(x, y, c);
    }
  return p;
}

// The hit arrow: a wedge pointing up from the middle, red, fading towards its base.
Picture HitArrow(uint32_t side) {
  Picture p(side, side);
  const float mid = float(side) * 0.5f;
  // Rows below the middle are left transparent.
  for (uint32_t y = 0; y < side / 2; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float t = float(y) / mid;  // 0 at the tip
      // Half the wedge's width on this row. With side 128 it grows to about 25 pixels at the base;
      // the first pixels appear on row 2, where it is 0.8 and passes the 0.5 offset of the middle
      // columns.
      const float half = t * side * 0.2f;
      if (std::fabs(float(x) + 0.5f - mid) > half) continue;
      const uint8_t c[4] = {230, 30, 20, uint8_t(255 * (1.0f - 0.5f * t))};
      p.Put(x, y, c);
    }
  return p;
}

// A full-screen tint: transparent in the middle, colour towards the edges.
Picture Vignette(uint32_t side, const uint8_t colour[3]) {
  Picture p(side, side);
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float dx = (float(x) + 0.5f) / side * 2 - 1, dy = (float(y) + 0.5f) / side * 2 - 1;
      // Dividing by 1.3 makes the corners, about 1.41 away, reach the cap of 1 while the middle of
      // an edge stays near 0.77. Squared below, that gives alpha 255 in the corners and about 150
      // at mid-edge.
      const float r = std::min(1.0f, std::sqrt(dx * dx + dy * dy) / 1.3f);
      const uint8_t c[4] = {colour[0], colour[1], colour[2], uint8_t(255 * r * r)};
      p.Put(x, y, c);
    }
  return p;
}

// A bar strip: a frame round a coloured fill (light unless given).
Picture Bar(uint32_t w, uint32_t h, uint32_t index, const uint8_t* frame = nullptr) {
  // Derives a repeatable colour from the index so that the bars can be told apart. Each remainder
  // keeps its channel at 239 or less, so no byte overflows; index 11 gives 107, 221, 143.
  const uint8_t fill[4] = {uint8_t(60 + (index * 37) % 180), uint8_t(80 + (index * 71) % 160),
                           uint8_t(70 + (index * 53) % 170), 230};
  static const uint8_t light[4] = {240, 240, 240, 255};
  return Panel(w, h, fill, frame ? frame : light);
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Only the file name is put in lower case; the folder is used as given. The extension is tested
// after that, so ".TGA" would also choose the TGA writer.
bool Write(const std::string& folder, const std::string& file, const Picture& p) {
  const std::string path = folder + "/" + Lower(file);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // The size test comes first so that size() - 4 cannot wrap on a short path.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tga") == 0) return WriteTga(path, p.w, p.h, p.rgba);
  return WritePng(path, p.w, p.h, p.rgba, 4);
}

}  // namespace

// The GUI textures by number, as the game's table names them.
const char* const DEMO_GUI_TEXTURES[DEMO_GUI_TEXTURE_COUNT] = {
    "gui/menu/Main_menu_background.png", "gui/menu/credits_background.png", "gui/maps/ending.png",
    "gui/maps/mission_complete.tga", "gui/flash/FriendIcon.png", "gui/ingame/Gui_VoiceChat_on.png",
    "gui/ingame/Gui_VoiceChat_off.png", "gui/maps/Loading_Icon.png", "gui/ingame/Martian_dialogue_1.png",
    "gui/ingame/Gui_dialogue_1.png", "gui/ingame/Characters_circle.png", "gui/ingame/Character_gui.png",
    "gui/ingame/Character_gui_back.png", "gui/ingame/Character_gui_Lifes.png",
    "gui/ingame/Character_life_energy_bar.png", "gui/ingame/Character_power_energy_bar.png",
    "gui/ingame/Characters_small_circle.png", "gui/ingame/Sec_Character_gui.png",
    "gui/ingame/Character_gui_small_back.png", "gui/ingame/Sec_Character_life_energy_bar.png",
    "gui/ingame/Sec_Character_power_energy_bar.png", "gui/ingame/Primary_Wepon_frame.png",
    "gui/ingame/Primary_Wepon_frame.png", "gui/ingame/Character_power_energy_bar_flashing.png",
    "gui/ingame/grenades.tga", "gui/ingame/gui_boss_health.png", "gui/ingame/gui_boss_health_bar.png",
    "gui/ingame/Boss_Farm_HealthBar_Frame.png", "gui/ingame/Boss_Cem_HealthBar_Frame.png",
    "gui/ingame/Boss_Mars_HealthBar_Frame.png", "gui/ingame/Boss_HealthBar_Back.png",
    "gui/ingame/Boss_HealthBar_Bar.png", "gui/ingame/Damage_FX_1.png", "gui/ingame/Damage_FX_2.png",
    "gui/ingame/Damage_FX_3.png", "gui/ingame/Ingame_Icons.png", "gui/ingame/Arrows_1.png",
    "gui/ingame/Arrow_healthbar.png", "gui/ingame/grad.tga", "gui/ingame/Timer.png", "gui/ingame/Pause_menu.png",
    "gui/ingame/Help_Basic_controls.png", "gui/ingame/Help_character_gui.png", "gui/ingame/Help_minimap.png",
    "gui/ingame/Help_objectives.png", "gui/ingame/Help_ultra_attack.png",
};

bool WriteDemoFrontEnd(const std::string& folder) {
  bool ok = true;
  for (uint32_t n = 0; n < DEMO_GUI_TEXTURE_COUNT; ++n) {
    // The table's name in lower case is the very file WriteDemoGui writes, so a picture drawn here
    // would compete with that strip.
    if (n == DEMO_GUI_LOADING_ICON) continue;  // the loading screen's strip, written with the GUI pictures
    if (n >= 1 && n <= 3) continue;  // the end screens' pictures (DemoEndScreens)
    static const uint8_t navy[3] = {20, 30, 70}, ink[3] = {5, 8, 20}, red[3] = {200, 0, 0}, frost[3] = {200, 230, 255};
    static const uint8_t dark[4] = {20, 24, 40, 230}, light[4] = {200, 210, 230, 255};
    static const uint8_t ink4[4] = {24, 26, 40, 255};
    Picture p(1, 1);
    // The case numbers are positions in DEMO_GUI_TEXTURES: 9 is Gui_dialogue_1.png, 32 is
    // Damage_FX_1.png. Inserting or moving a name there means renumbering here.
    switch (n) {
      case 0: p = Gradient(512, 288, DEMO_MENU_BACKGROUND_TOP, DEMO_MENU_BACKGROUND_BOTTOM); break;
      case 1: case 2: case 3: p = Gradient(256, 144, navy, ink); break;
      case 9: p = SpeechBox(768, 128); break;
      case 10: p = Discs(4, 7, 64); break;
      case 16: p = Discs(4, 2, 32); break;
      case 32: p = HitArrow(128); break;
      case 33: p = Vignette(256, red); break;
      case 34: p = Vignette(256, frost); break;
      case 35: p = Discs(32, 2, 32); break;
      // The panels' back plates: their counters stand over the top edge, white on a dark frame.
      case 12: case 18: p = Bar(256, 32, n, ink4); break;
      case 40: p = Panel(512, 256, dark, light); break;
      // Entries 4, 5, 6 and 8 become 96 x 96 squares, the rest 256 x 32 strips. Entries 21 and 22
      // share one file name, so the later colour is the one that remains.
      default: p = Bar(n == 8 || n == 4 || n == 5 || n == 6 ? 96 : 256, n == 8 || n == 4 || n == 5 || n == 6 ? 96 : 32, n);
    }
    // Write stands before && ok so that it still runs after an earlier failure.
    ok = Write(folder, DEMO_GUI_TEXTURES[n], p) && ok;
  }
  // The menus' background scene: the demo rig under a light, seen by a camera.
  std::ofstream scene(folder + "/scenes/character_selection.scene", std::ios::binary);
  // The camera stands 1.2 up and 5 back from the rig at the origin. Demo/Rig and Demo/Sun are only
  // named here, not created.
  scene << "<Camera>\n"
           "  <Att Name=\"TypeName\" Val=\"Camera\" />\n"
           "  <Att Name=\"Name\" Val=\"selectionEye\" />\n"
           "  <Att Name=\"Pos\" Val=\"(0,1.2,-5)\" />\n"
           "  <Att Name=\"ActivationType\" Val=\"2\" />\n"
           "  <Att Name=\"Fov\" Val=\"60\" />\n"
           "  <Att Name=\"zNear\" Val=\"0.5\" />\n"
           "  <Att Name=\"zFar\" Val=\"100\" />\n"
           "</Camera>\n"
           "<Actor>\n"
           "  <Att Name=\"TypeName\" Val=\"Actor\" />\n"
           "  <Att Name=\"Name\" Val=\"selectionRig\" />\n"
           "  <Att Name=\"Pos\" Val=\"(0,0,0)\" />\n"
           "  <Att Name=\"ActivationType\" Val=\"2\" />\n"
           "  <Att Name=\"Resource\" Index=\"0\">\n"
           "    <Att Name=\"InstanceManager\" Val=\"SkinModelManager\" />\n"
           "    <Att Name=\"Name\" Val=\"Demo/Rig\" />\n"
           "    <Att Name=\"TypeName\" Val=\"SkinModelInstance\" />\n"
           "  </Att>\n"
           "</Actor>\n"
           "<Actor>\n"
           "  <Att Name=\"TypeName\" Val=\"Actor\" />\n"
           "  <Att Name=\"Name\" Val=\"selectionSun\" />\n"
           "  <Att Name=\"Pos\" Val=\"(-10,5,-5)\" />\n"
           "  <Att Name=\"Rot\" Val=\"(0.7532,0.5858,0,0.2991)\" />\n"
           "  <Att Name=\"ActivationType\" Val=\"2\" />\n"
           "  <Att Name=\"Resource\" Index=\"0\">\n"
           "    <Att Name=\"InstanceManager\" Val=\"LightManager\" />\n"
           "    <Att Name=\"Name\" Val=\"Demo/Sun\" />\n"
           "    <Att Name=\"TypeName\" Val=\"LightInstance\" />\n"
           "  </Att>\n"
           "</Actor>\n";
  // A file that did not open leaves the stream failed, which turns the output above into a no-op
  // and makes this false.
  ok = bool(scene) && ok;
  if (!ok) std::fprintf(stderr, "makedemo: the front end's pictures or scene could not all be written\n");
  return ok;
}
