// What the behaviours share: the character's place and the target's, seen
// on the ground plane, and the requests they make of the character.
#pragma once
#include <cstdint>

#include "game/ai/AIController.h"

namespace Corvane {
class GameActor;
class Scriptable;
}  // namespace Corvane

namespace AIBehavior {

constexpr float kDegrees = 0.017453292f;

// p, f, the current target entry and d, along, lateral from it.
struct View {
  Character* pCharacter = nullptr;
  float px = 0.0f, pz = 0.0f;
  float fx = 0.0f, fz = 1.0f;
  TrackedActorRef* pEntry = nullptr;
  Corvane::GameActor* pActor = nullptr;  // the entry's live actor
  float tx = 0.0f, tz = 0.0f;
  float dx = 0.0f, dz = 0.0f, d2 = 0.0f;
  float along = 0.0f, lateral = 0.0f;
};

// False without a character. The entry's position is refreshed from its actor.
bool Look(AIController* c, View* v);

void Face(AIController* c, const View& v, float x, float z);
// Moves toward the point, stopping within the character's half size + 0.2.
void MoveTo(AIController* c, float x, float z);
// Requests an action with the heading (degrees) and a second word.
void RequestWithHeading(Character* character, int32_t id, uint32_t second);
uint32_t FloatBits(float value);

// The held weapon definition's network id, 0 without a weapon.
int32_t WeaponNetworkId(Character* character);
bool HasWeapon(Character* character);
// The range the held weapon leads its shots over (0 without a weapon).
float WeaponShotRange(Character* character);
// The held weapon definition's "Range": 0 for a weapon without a definition.
float WeaponRange(Character* character);

// Parameter k of the creature type's action id; false when it has none.
bool ActionParam(Character* character, int32_t id, int32_t k, float* value);
float FloatProperty(const Corvane::Scriptable* object, const char* name);
// The network id modulo 8 (never negative).
int32_t Id8(Character* character);
// The game's match clock (microseconds), 0 without a game.
uint64_t MatchClock();
// |d|^2 < max(half size + 0.2, AwarenessRadius - 0.2)^2.
bool Aware(AIController* c, const View& v);
// max(CharSize.x x 0.5 + 0.2, r - 0.2), squared.
float ReachSq(Character* character, float r);
// The spawner of the character: its actor, or null.
Corvane::GameActor* Spawner(Character* character);
int32_t SpawnerDistribution(Character* character);
// The spawner's distribution type with its "SpawnRadius" and "AreaSize"; -1
// when the spawner does not carry the value its type reads (taken as a
// spawner of another type).
int32_t SpawnerArea(Character* character, float* radius, float* area);
float ArrivalRadius(Character* character);

}  // namespace AIBehavior
