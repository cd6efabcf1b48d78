/*
 * Writes four credits texts and three pictures below a given folder. The texts are fixed literals
 * in a table; the pictures are computed pixel by pixel from formulas with no random input or
 * source image. Each painter function returns its own RGBA buffer, and the one public function
 * creates the folders, writes the texts, then hands the buffers to the PNG and TGA writers. A
 * failed write does not stop the later ones; it only turns the combined result false.
 */
#include "tools/makedemo/DemoEndScreens.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/makedemo/DemoTextures.h"

namespace {

// One credits file: code goes into its name ("en" gives credits.en.txt) and text is its whole
// content.
struct DemoCredits {
  const char* code;
  const char* text;
};

// Headings start with '$' (blanks before it allowed); empty lines space the sections.
const DemoCredits kCredits[] = {
    {"en",
     "$Corvane demo\n"
     "\n"
     "$Programming\n"
     "The engine team\n"
     "The game team\n"
     "\n"
     "$Art\n"
     "Pictures drawn by makedemo\n"
     "\n"
     "$Fonts\n"
     "DejaVu, DSEG7 and Comic Neue\n"
     "\n"
     "  $Thanks\n"
     "Everybody who played the demo\n"},
    {"po",
     "$Demo Corvane\n"
     "\n"
     "$Programowanie\n"
     "Zespół silnika\n"
     "Zespół gry\n"
     "\n"
     "$Grafika\n"
     "Obrazy narysowane przez makedemo\n"
     "\n"
     "$Czcionki\n"
     "DejaVu, DSEG7 i Comic Neue\n"
     "\n"
     "  $Podziękowania\n"
     "Wszystkim, którzy zagrali w demo\n"},
    {"cz",
     "$Demo Corvane\n"
     "\n"
     "$Programování\n"
     "Tým enginu\n"
     "Tým hry\n"
     "\n"
     "$Grafika\n"
     "Obrázky nakreslené programem makedemo\n"
     "\n"
     "$Písma\n"
     "DejaVu, DSEG7 a Comic Neue\n"
     "\n"
     "  $Poděkování\n"
     "Všem, kdo demo hráli\n"},
    {"sp",
     "$Demo de Corvane\n"
     "\n"
     "$Programación\n"
     "El equipo del motor\n"
     "El equipo del juego\n"
     "\n"
     "$Arte\n"
     "Imágenes dibujadas por makedemo\n"
     "\n"
     "$Fuentes\n"
     "DejaVu, DSEG7 y Comic Neue\n"
     "\n"
     "  $Agradecimientos\n"
     "A todos los que jugaron la demo\n"},
};

// A picture of four bytes a pixel, rows from the top. It starts as all zeros, so a pixel never put
// stays fully transparent.
struct EndPicture {
  uint32_t w, h;
  std::vector<uint8_t> rgba;
  EndPicture(uint32_t width, uint32_t height) : w(width), h(height), rgba(size_t(width) * height * 4, 0) {}
  void Put(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // No bounds check: x must be below w and y below h. In a picture 512 wide, (1, 2) starts at
    // byte (2 * 512 + 1) * 4 = 4100.
    uint8_t* t = &rgba[(size_t(y) * w + x) * 4];
    t[0] = r, t[1] = g, t[2] = b, t[3] = a;
  }
};

// Night sky: deep violet to black with a sprinkle of fixed stars.
EndPicture CreditsBackground() {
  EndPicture p(512, 288);
  for (uint32_t y = 0; y < p.h; ++y)
    for (uint32_t x = 0; x < p.w; ++x) {
      const float f = float(y) / float(p.h - 1);
      // A fixed pattern: (0, 0) gives 0 and is a star. As 997 is prime and wider than the 512
      // columns, a row holds at most one.
      const bool star = ((x * 7919u + y * 104729u) % 997u) == 0;
      if (star)
        p.Put(x, y, 255, 250, 220, 255);
      else
        p.Put(x, y, uint8_t(40 * (1 - f)), uint8_t(10 * (1 - f)), uint8_t(70 * (1 - f) + 10), 255);
    }
  return p;
}

// The valley at sunset: an orange sky over a green hill line.
EndPicture Ending() {
  EndPicture p(512, 288);
  for (uint32_t y = 0; y < p.h; ++y)
    for (uint32_t x = 0; x < p.w; ++x) {
      // The line stays between rows 165 and 215, so every column has both sky and ground, and the
      // division by hill below is never by zero.
      const float hill = 190.0f + 25.0f * std::sin(float(x) * 0.02f);
      if (float(y) > hill) {
        p.Put(x, y, 30, uint8_t(90 + (y - 190) / 3), 40, 255);
      } else {
        const float f = float(y) / hill;
        p.Put(x, y, uint8_t(250 - 60 * f), uint8_t(120 + 60 * f), uint8_t(40 + 80 * f), 255);
      }
    }
  return p;
}

// The stamp over a completed mission's picture: a green ring with a tick, transparent elsewhere.
EndPicture MissionComplete() {
  EndPicture p(128, 128);
  for (uint32_t y = 0; y < p.h; ++y)
    for (uint32_t x = 0; x < p.w; ++x) {
      // 63.5 is the midpoint of pixels 0 to 127, which keeps the ring symmetric.
      const float dx = float(x) - 63.5f, dy = float(y) - 63.5f;
      const float r = std::sqrt(dx * dx + dy * dy);
      const bool ring = r > 50.0f && r < 60.0f;
      // The tick: a short stroke down-right, then a long one up-right.
      const bool shortStroke = x >= 34 && x <= 58 && std::fabs(float(y) - (64.0f + float(x - 34))) < 5.0f;
      // The range test comes first so that the unsigned x - 56 cannot wrap. The stroke's middle
      // climbs from row 88 at x = 56 to row 44 at x = 96, and shares columns 56 to 58 with the
      // short one, which joins them.
      const bool longStroke = x >= 56 && x <= 96 && std::fabs(float(y) - (88.0f - 1.1f * float(x - 56))) < 5.0f;
      if (ring || shortStroke || longStroke) p.Put(x, y, 40, 200, 70, 230);
    }
  return p;
}

}  // namespace

bool WriteDemoEndScreens(const std::string& folder) {
  // Filled in so that the calls do not throw, but not read: a folder that could not be made shows
  // up when a file in it fails to open.
  std::error_code error;
  std::filesystem::create_directories(folder + "/loc", error);
  std::filesystem::create_directories(folder + "/gui/menu", error);
  std::filesystem::create_directories(folder + "/gui/maps", error);
  bool ok = true;
  for (const DemoCredits& c : kCredits) {
    std::ofstream out(folder + "/loc/credits." + c.code + ".txt", std::ios::binary);
    out << c.text;
    ok = bool(out) && ok;
  }
  const EndPicture background = CreditsBackground(), ending = Ending(), stamp = MissionComplete();
  // The write stands before "&& ok", as the other order would skip it after an earlier failure.
  ok = WritePng(folder + "/gui/menu/credits_background.png", background.w, background.h, background.rgba, 4) && ok;
  ok = WritePng(folder + "/gui/maps/ending.png", ending.w, ending.h, ending.rgba, 4) && ok;
  ok = WriteTga(folder + "/gui/maps/mission_complete.tga", stamp.w, stamp.h, stamp.rgba) && ok;
  if (!ok) std::fprintf(stderr, "makedemo: the end screens' credits or pictures could not all be written\n");
  return ok;
}
