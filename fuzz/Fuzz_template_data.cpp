// Reads arbitrary text as a map actor template's "Data" and splits it into
// the statements that would run: each piece must lie within the data and
// none may name the template.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/mapobjects/MapActorTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> statements;
  const bool read = MapActorTemplate::SplitData(text, &statements);
  if (read != (size < MapActorTemplate::DATA_BUFFER)) std::abort();
  size_t total = 0;
  for (const std::string& s : statements) {
    if (s.empty() || s.find("Template") != std::string::npos || s.find(';') != std::string::npos) std::abort();
    total += s.size();
  }
  if (total > size) std::abort();
  return 0;
}
