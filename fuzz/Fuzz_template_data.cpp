// Reads arbitrary text as a template's "Data": a map actor's split into the
// statements that would run (each piece within the data, none naming the
// template), an effect's rewritten whole (same length, within the buffer).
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
  std::string whole = text;
  if (MapActorTemplate::RewriteData(whole) != read || whole.size() != size) std::abort();
  // Quotes change kind and separators between quotes become blanks; nothing else moves.
  for (size_t i = 0; i < size; ++i)
    if (whole[i] != text[i] && !(text[i] == '\'' && whole[i] == '"') && !(whole[i] == ' ' && (text[i] == ';' || text[i] == '\n')))
      std::abort();
  return 0;
}
