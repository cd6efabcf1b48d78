// Reads arbitrary bytes as a skinned-model description file: the lines and
// every callback value of every line kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/models/SkinDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t sum = 0;
  for (const Corvane::SkinDescriptionLine& line : Corvane::ParseSkinDescription(text)) {
    std::string file, name;
    Corvane::SplitSkinFileSpec(line.sValue, file, name);
    sum += file.size() + name.size() + Corvane::SkinDescriptionBase(line.sValue).size();
    for (int32_t kind = 0; kind < 4; ++kind) {
      Corvane::SkinCallbackSpec spec;
      int32_t failed = 0;
      if (Corvane::ParseSkinCallback(line.sValue, kind, spec, failed)) sum += spec.sScript.size();
    }
  }
  return sum == static_cast<size_t>(-1) ? 1 : 0;
}
