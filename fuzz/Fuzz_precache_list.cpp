// Reads arbitrary bytes as "precache.txt": every line through the bounded
// line reader, whose fields must stay within their limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/app/Precache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    PrecacheLine parsed;
    if (ParsePrecacheLine(text.substr(begin, end - begin), parsed) == PrecacheParse::OK) {
      if (parsed.sTag.empty() || parsed.sTag.size() > PRECACHE_MAX_TAG) std::abort();
      if (parsed.sName.empty() || parsed.sName.size() > PRECACHE_MAX_NAME) std::abort();
      if (parsed.sTag.find(':') != std::string::npos) std::abort();
    }
    begin = end + 1;
  }
  return 0;
}
