/*
 * Turns a property value into a checked list index: text is matched against the names first and
 * then read as a decimal number, while other types go through ToEnum.
 */
#include "game/mapobjects/EnumValue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/foundation/Reflection.h"

namespace MapObjectsEnum {

bool ToIndex(const Corvane::Variant& value, const char* const* names, int32_t count, int32_t* out) {
  int32_t index = -1;
  if (value.GetType() == Corvane::PT_STRING) {
    const std::string text = value.ToStdString();
    for (int32_t i = 0; names && names[i] && i < count; ++i)
      if (text == names[i]) index = i;
    if (index < 0) {
      char* end = nullptr;
      errno = 0;
      const long number = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || errno != 0 || !end || *end != '\0') return false;
      // The range is checked before narrowing, so a large long cannot wrap into a valid index.
      index = number < 0 || number >= count ? -1 : static_cast<int32_t>(number);
    }
  } else {
    index = value.ToEnum(names);
  }
  if (index < 0 || index >= count) return false;
  *out = index;
  return true;
}

}  // namespace MapObjectsEnum
