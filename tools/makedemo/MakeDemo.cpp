// makedemo: writes the demo data's archive, or checks that an archive holds
// exactly the entries it would write.
//   makedemo <folder>          writes <folder>/demo.pak, <folder>/textures, <folder>/fonts and <folder>/models/pistol.obj
//   makedemo --check <file>    exit status 0 when <file> matches
// The entries are fixed texts, stored with a fixed time, so that the archive
// is the same on every run.
#include <zip.h>

#include "tools/makedemo/DemoFonts.h"
#include "tools/makedemo/DemoGui.h"
#include "tools/makedemo/DemoRig.h"
#include "tools/makedemo/DemoSounds.h"
#include "tools/makedemo/DemoLevels.h"
#include "tools/makedemo/DemoMenu.h"
#include "tools/makedemo/DemoFrontEnd.h"
#include "tools/makedemo/DemoHud.h"
#include "tools/makedemo/DemoMapObjects.h"
#include "tools/makedemo/DemoMarks.h"
#include "tools/makedemo/DemoMission.h"
#include "tools/makedemo/DemoTerrain.h"
#include "tools/makedemo/DemoTextures.h"
#include "tools/makedemo/DemoVideo.h"
#include "tools/makedemo/DemoWeapons.h"
#include "tools/makedemo/DemoEndScreens.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both pointers refer to string literals, which live as long as the program. The length is taken
// with strlen, so a text cannot hold a zero byte.
struct Entry {
  const char* szName;
  const char* szText;
};

// Names in lower case, as the file system looks them up. "demo/shadowed.txt"
// is also on disk beside the archive, so the disk copy is the one read.
const Entry kEntries[] = {
    {"demo/readme.txt",
     "Corvane demo archive.\n"
     "The file system mounts every .zip and .pak file in the data folder; a file on\n"
     "disk hides an entry of the same name, and a later archive hides an earlier one.\n"},
    {"demo/shadowed.txt", "from demo.pak\n"},
    {"demo/archive_only.txt", "This entry exists only inside demo.pak.\n"},
};

constexpr time_t kFixedTime = 1262304000;  // 2010-01-01 00:00:00 UTC

bool Write(const std::string& path) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) {
    std::fprintf(stderr, "makedemo: cannot create %s (libzip error %d)\n", path.c_str(), error);
    return false;
  }
  for (const Entry& e : kEntries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // the text must stay valid until then.
    zip_source_t* src = zip_source_buffer(za, e.szText, std::strlen(e.szText), 0);
    const zip_int64_t index = src ? zip_file_add(za, e.szName, src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 || zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), kFixedTime, 0) != 0 ||
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0) {
      std::fprintf(stderr, "makedemo: cannot add %s: %s\n", e.szName, zip_strerror(za));
      // Discarding drops the pending changes, so nothing is written to disk.
      zip_discard(za);
      return false;
    }
  }
  // The archive is really written here, so a full disk or a missing folder shows up at this point.
  // After a failure za is still open: the message is read from it first, then it is discarded.
  if (zip_close(za) != 0) {
    std::fprintf(stderr, "makedemo: cannot write %s: %s\n", path.c_str(), zip_strerror(za));
    zip_discard(za);
    return false;
  }
  return true;
}

// Compares the number, names and contents of the entries. Times and compression are not looked at.
bool Check(const std::string& path) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!za) {
    std::fprintf(stderr, "makedemo: cannot open %s (libzip error %d)\n", path.c_str(), error);
    return false;
  }
  // Catches extra entries, which the loop over the expected names would never meet.
  bool ok = zip_get_num_entries(za, 0) == static_cast<zip_int64_t>(sizeof(kEntries) / sizeof(kEntries[0]));
  for (const Entry& e : kEntries) {
    const std::string expected = e.szText;
    // One byte more than expected, so that a longer entry gives itself away: "from demo.pak\n" has
    // 14 bytes, and an entry of 20 reads 15 into the buffer and differs.
    std::string got(expected.size() + 1, '\0');
    zip_file_t* f = zip_fopen(za, e.szName, 0);
    const zip_int64_t n = f ? zip_fread(f, got.data(), got.size()) : -1;
    if (f) zip_fclose(f);
    // A missing entry leaves n at -1 and fails here too. The loop goes on, so each differing entry
    // is reported.
    if (n != static_cast<zip_int64_t>(expected.size()) || got.compare(0, expected.size(), expected) != 0) {
      std::fprintf(stderr, "makedemo: %s: entry %s differs\n", path.c_str(), e.szName);
      ok = false;
    }
  }
  // Nothing was changed, so the archive is released without writing.
  zip_discard(za);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]) ? 0 : 1;
  // The chain stops at the first writer that fails, and what was written before stays. The archive
  // comes first and libzip makes no folders, so the target folder must already exist.
  if (argc == 2)
    return Write(std::string(argv[1]) + "/demo.pak") && WriteDemoTextures(argv[1]) && WriteDemoFonts(argv[1]) &&
                   WriteDemoRig(argv[1]) && WriteDemoCreature(argv[1], "creature", 1.0f) &&
                   WriteDemoCreature(argv[1], "small", 0.6f) && WriteDemoTerrain(argv[1]) && WriteDemoMissionGround(argv[1]) && WriteDemoCameraPaths(argv[1]) && WriteDemoLevels(argv[1]) &&
                   WriteDemoGui(argv[1]) && WriteDemoWeapons(argv[1]) &&
                   WriteDemoMapObjects(argv[1]) && WriteDemoPickupBox(argv[1]) && WriteDemoRifle(argv[1]) && WriteDemoSounds(argv[1]) &&
                   WriteDemoMenu(argv[1]) && WriteDemoVideo(argv[1]) && WriteDemoFrontEnd(argv[1]) &&
                   WriteDemoEndScreens(argv[1]) && WriteDemoHud(argv[1]) && WriteDemoMarks(argv[1])
               ? 0
               : 1;
  std::fprintf(stderr, "usage: makedemo <folder> | makedemo --check <archive>\n");
  return 2;
}
