// The 36 creature types every character belongs to, the AI types a character
// names, and the tests that tell player characters, the hostage, creatures
// and bosses apart by value.
#pragma once
#include <cstdint>

namespace CreatureTypes {

constexpr int32_t COUNT = 36;
// 36 (one past the list) and -1 stand for no creature type.
constexpr int32_t NONE = 36;
constexpr int32_t HOSTAGE = 4;
constexpr int32_t ZOMBIE_BASE = 5;
constexpr int32_t TURRET = 22;
constexpr int32_t AI_TYPE_COUNT = 19;

// Null-ended name lists, in value order.
extern const char* const NAMES[COUNT + 1];
extern const char* const AI_TYPE_NAMES[AI_TYPE_COUNT + 1];

// The name of a type; null outside 0..35.
const char* GetName(int32_t type);

inline bool IsPlayer(int32_t type) { return static_cast<uint32_t>(type) <= 3; }
inline bool IsHostage(int32_t type) { return type == HOSTAGE; }
inline bool IsCreature(int32_t type) { return type > 3 && type != HOSTAGE; }
inline bool IsBoss(int32_t type) { return type == 28 || type == 30 || type == 33 || type == 34 || type == 35; }

}  // namespace CreatureTypes
