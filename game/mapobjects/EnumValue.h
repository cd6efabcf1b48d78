// An ENUM value as an index into a null-ended name list: a listed name, or a
// number (scene files carry numbers as text).
#pragma once
#include <cstdint>

#include "engine/foundation/Variant.h"

namespace MapObjectsEnum {

// The index of value within 0..count-1; false for an unlisted name, text that
// is no number, or a number out of range.
bool ToIndex(const Corvane::Variant& value, const char* const* names, int32_t count, int32_t* out);

}  // namespace MapObjectsEnum
