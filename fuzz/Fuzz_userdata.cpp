// Reads arbitrary bytes as the user's score file: the strict score reader
// accepts only a whole int32, which the writer's text gives back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/app/UserData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int32_t score = 0;
  if (!UserData::ParseScore(text, &score)) return 0;
  if (size > UserData::MAX_FILE_SIZE) std::abort();
  int32_t again = 0;
  if (!UserData::ParseScore(UserData::Format(text.substr(0, 64), score), &again) || again != score) std::abort();
  return 0;
}
