/*
 * Computes five small pictures pixel by pixel and writes them as PNG files. Each painter returns a
 * bare byte vector, so the width, height and channel count that WriteDemoGui passes to WritePng
 * must match what the painter used. Pictures with transparency have four bytes a pixel and pass 4;
 * the loading and lobby pictures have three and leave that argument out.
 */
#include "tools/makedemo/DemoGui.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tools/makedemo/DemoTextures.h"

namespace {

// An amber disc with a dark ring and a notch: the program's emblem.
std::vector<uint8_t> Icon(uint32_t side) {
  std::vector<uint8_t> texels(size_t(side) * side * 4, 0);
  // The centre lies between pixels for an even side: 64 gives centre 31.5 and radius 31, one pixel
  // short of the border.
  const float centre = 0.5f * float(side - 1), radius = 0.5f * float(side) - 1.0f;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float dx = float(x) - centre, dy = float(y) - centre;
      const float r = std::sqrt(dx * dx + dy * dy);
      uint8_t* t = &texels[(size_t(y) * side + x) * 4];
      if (r > radius) continue;
      // At side 64 the ring lies between 17.05 and 23.25 from the centre. The last condition cuts
      // the notch at the lower right, as y grows downwards: from straight right to about 63
      // degrees below it.
      const bool ring = r > radius * 0.55f && r < radius * 0.75f && !(dx > 0.0f && dy > 0.0f && dx > dy * 0.5f);
      t[0] = ring ? 40 : 240;
      t[1] = ring ? 30 : 170;
      t[2] = ring ? 20 : 40;
      t[3] = 255;
    }
  return texels;
}

// Plain sky over plain ground, so a picture test knows each half's colour.
std::vector<uint8_t> LoadingPicture() {
  std::vector<uint8_t> texels(size_t(DEMO_LOADING_WIDTH) * DEMO_LOADING_HEIGHT * 3);
  for (uint32_t y = 0; y < DEMO_LOADING_HEIGHT; ++y)
    for (uint32_t x = 0; x < DEMO_LOADING_WIDTH; ++x) {
      // Height 144 puts rows 0 to 71 in the sky and 72 to 143 on the ground.
      const uint8_t* colour = y < DEMO_LOADING_HEIGHT / 2 ? DEMO_LOADING_SKY : DEMO_LOADING_GROUND;
      uint8_t* t = &texels[(size_t(y) * DEMO_LOADING_WIDTH + x) * 3];
      t[0] = colour[0];
      t[1] = colour[1];
      t[2] = colour[2];
    }
  return texels;
}

// The demo mission's small picture in the lobby: its loading picture, halved.
std::vector<uint8_t> LobbyPicture() {
  // Halves by taking every second pixel of every second row, without averaging, so the colours
  // stay exact and the split falls at row 36. The 128 and 72 here are half of DEMO_LOADING_WIDTH
  // and DEMO_LOADING_HEIGHT and must change with them.
  const std::vector<uint8_t> full = LoadingPicture();
  std::vector<uint8_t> texels(size_t(128) * 72 * 3);
  for (uint32_t y = 0; y < 72; ++y)
    for (uint32_t x = 0; x < 128; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        texels[(size_t(y) * 128 + x) * 3 + c] = full[(size_t(y * 2) * DEMO_LOADING_WIDTH + x * 2) * 3 + c];
  return texels;
}

// Sixteen 64 x 64 frames side by side: a white dot going once round a circle.
std::vector<uint8_t> LoadingIcon() {
  constexpr uint32_t side = 64, frames = 16;
  std::vector<uint8_t> texels(size_t(side) * frames * side * 4, 0);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    // Steps of 22.5 degrees, clockwise from the top: frame 0 has the dot at (32, 12), frame 4 at
    // (52, 32). A frame 16 would equal frame 0, so the strip loops without a jump.
    const float angle = 6.2831853f * float(frame) / float(frames);
    const float cx = 32.0f + 20.0f * std::sin(angle), cy = 32.0f - 20.0f * std::cos(angle);
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) {
        const float dx = float(x) - cx, dy = float(y) - cy;
        const float d = std::sqrt(dx * dx + dy * dy);
        // Opaque up to 7 pixels from the dot's centre, fading to nothing at 8. With the orbit of
        // 20 the dot reaches at most 28 from the cell's middle, so it never spills into the next
        // frame.
        const float alpha = std::fmax(0.0f, std::fmin(1.0f, 8.0f - d));
        // A row of the strip spans all the frames, 1024 pixels, so the frame only shifts the
        // column.
        uint8_t* t = &texels[(size_t(y) * side * frames + frame * side + x) * 4];
        t[0] = t[1] = t[2] = 255;
        t[3] = uint8_t(std::lround(alpha * 255.0f));
      }
  }
  return texels;
}

// The player's reticle, seen from above: a ring with four ticks and a solid
// centre dot in the reticle colour, transparent elsewhere.
std::vector<uint8_t> Crosshair(uint32_t side) {
  std::vector<uint8_t> texels(size_t(side) * side * 4, 0);
  const float centre = 0.5f * float(side - 1), outer = 0.5f * float(side) - 1.0f;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float dx = float(x) - centre, dy = float(y) - centre;
      const float r = std::sqrt(dx * dx + dy * dy);
      const bool ring = r > outer * 0.72f && r < outer * 0.88f;
      // With side 64, dx and dy fall on halves, so only -0.5 and 0.5 pass and each tick is two
      // pixels wide. The ticks run from about 14 to 31 and cross the ring.
      const bool tick = (std::fabs(dx) < 1.5f || std::fabs(dy) < 1.5f) && r > outer * 0.45f && r < outer;
      const bool dot = r < outer * 0.18f;
      if (!ring && !tick && !dot) continue;
      uint8_t* t = &texels[(size_t(y) * side + x) * 4];
      t[0] = DEMO_RETICLE[0];
      t[1] = DEMO_RETICLE[1];
      t[2] = DEMO_RETICLE[2];
      t[3] = 255;
    }
  return texels;
}

}  // namespace

// File names are already in lower case here, unlike the front end's table. Each write comes before
// && ok, so one failure does not skip the later pictures.
bool WriteDemoGui(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder + "/gui/maps", error);
  bool ok = WritePng(folder + "/gui/icon.png", 64, 64, Icon(64), 4);
  ok = WritePng(folder + "/gui/maps/demo_loading.png", DEMO_LOADING_WIDTH, DEMO_LOADING_HEIGHT, LoadingPicture()) && ok;
  ok = WritePng(folder + "/gui/maps/loading_icon.png", 64 * 16, 64, LoadingIcon(), 4) && ok;
  ok = WritePng(folder + "/gui/maps/demo_lobby.png", 128, 72, LobbyPicture()) && ok;
  ok = WritePng(folder + "/gui/crosshair.png", 64, 64, Crosshair(64), 4) && ok;
  if (!ok) std::fprintf(stderr, "makedemo: the demo GUI pictures could not all be written\n");
  return ok;
}
