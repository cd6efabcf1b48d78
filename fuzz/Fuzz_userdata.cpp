// Reads arbitrary bytes as the user's score file, from disk through
// UserData::Read: it takes the score exactly when the strict reader does (a
// whole int32, the file no longer than the limit), keeps the total otherwise
// and sets the bad file aside whole, and a score it took is written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "FuzzTemp.h"
#include "engine/foundation/Log.h"
#include "game/app/UserData.h"

namespace {

// Once per process: a private folder for the file.
const std::string& FilePath() {
  static const std::string* s_pPath = [] {
    Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1);
    return new std::string(FuzzTemp::MakeFolder("corvane-fuzz-userdata") + "/userdata.txt");
  }();
  return *s_pPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  int32_t parsed = 0;
  const bool valid = UserData::ParseScore(text, &parsed);
  if (valid && size > UserData::MAX_FILE_SIZE) std::abort();

  const int32_t kept = 0x5EED;
  int32_t total = kept;
  const bool read = UserData::Read(path, &total);
  if (read != valid) std::abort();
  if (total != (valid ? parsed : kept)) std::abort();
  // A bad file was set aside whole, and the name is free again for the next input.
  if (std::filesystem::exists(path) == !read) std::abort();
  if (!read) {
    std::ifstream aside(path + ".damaged", std::ios::binary);
    const std::string copy((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    if (copy != text) std::abort();
    std::filesystem::remove(path + ".damaged");
    return 0;
  }

  if (!UserData::Write(path, text.substr(0, 64), total)) std::abort();
  int32_t again = kept;
  if (!UserData::Read(path, &again) || again != total) std::abort();
  return 0;
}
