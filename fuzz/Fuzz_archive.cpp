// Opens arbitrary bytes as an archive and reads every entry, as the archive
// mount does: names, sizes from the directory, whole-entry reads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/resources/filesystem/FilePak.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  static Corvane::FilePak* s_pPak = new Corvane::FilePak();
  // Odd sizes try the pass phrase of the encrypted seed.
  if (!s_pPak->OpenFromMemory(data, size, (size & 1) ? "pw" : nullptr)) return 0;
  const uint32_t count = s_pPak->GetNumEntries();
  std::vector<uint8_t> buffer;
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    const std::string name = s_pPak->GetName(i);
    s_pPak->FileExists(name.c_str());
    const uint64_t length = s_pPak->GetEntrySize(i, true);
    if (length == 0 || length > (1u << 20)) continue;
    buffer.assign(length, 0);
    s_pPak->ReadEntry(i, buffer.data(), buffer.size());
  }
  return 0;
}
