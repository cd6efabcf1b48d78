#include "tools/makedemo/DemoFonts.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

struct FontCopy {
  const char* szSource;
  const char* szTarget;
};

const FontCopy kFonts[] = {
    // The button font "internal/slkscr".
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", "fonts/slkscr.ttf"},
    // The system font "gui/sys_font" (the chat's network overlay).
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", "fonts/courbd.ttf"},
    // The menu faces: flag 0 and flag 1 of the menu fonts (floating texts use the first).
    // Files on disk carry the lower-case names the file system asks for.
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "fonts/creabbb_.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts/atwriter.ttf"},
    {"/usr/share/doc/fonts-dejavu-core/copyright", "fonts/LICENSE-DejaVu.txt"},
    // The timer's seven-segment face and the objective counter's face.
    {"/usr/share/fonts/truetype/dseg/DSEG7Classic-Bold.ttf", "fonts/lcd2n___.ttf"},
    {"/usr/share/doc/fonts-dseg/copyright", "fonts/LICENSE-DSEG.txt"},
    {"/usr/share/fonts/opentype/comic-neue/ComicNeue-Bold.otf", "fonts/cartoon_numbers.ttf"},
    {"/usr/share/doc/fonts-comic-neue/copyright", "fonts/LICENSE-ComicNeue.txt"},
};

}  // namespace

bool WriteDemoFonts(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(fs::path(folder) / "fonts", error);
  for (const FontCopy& font : kFonts) {
    fs::copy_file(font.szSource, fs::path(folder) / font.szTarget, fs::copy_options::overwrite_existing, error);
    if (error) {
      std::fprintf(stderr, "makedemo: cannot copy %s (%s; scripts/setup installs fonts-dejavu-core, fonts-dseg and fonts-comic-neue)\n", font.szSource,
                   error.message().c_str());
      return false;
    }
  }
  return true;
}
