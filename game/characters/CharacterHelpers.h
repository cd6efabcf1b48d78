// Small helpers shared by the character's sources.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/Reflection.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/EntityResource.h"

namespace Corvane {
class MaterialInstance;
class Resource;
class Map;
}

namespace CharacterHelpers {

// The terrain's height at (x, z); 0 without a ready terrain.
float TerrainHeight(Corvane::Map* map, float x, float z);

// The model instance's world matrix.
inline Corvane::Matrix ModelWorld(Corvane::SkinModelInstance* model) {
  return static_cast<Corvane::EntityResourceInstance*>(model)->GetWorldMatrix();
}

// A material of the material manager by name, looked up once while it lives
// (a new program run makes new ones, found again by name); null without one.
struct CachedMaterial {
  const char* name;
  Corvane::Resource* material = nullptr;
  int32_t serial = 0;
  Corvane::PluginNode* Get();
};

// Whether object is of the registered type typeName or derived from it
// (for classes of libraries above the characters).
bool IsOfType(const Corvane::Scriptable* object, const char* typeName);

// The model instance's material; a model without one first takes its resource's.
Corvane::MaterialInstance* MaterialOrResources(Corvane::PluginNode* instance);
// Draws only the meshes of the model whose bits are set in flags.
void SetMeshRenderFlags(Corvane::SkinModelInstance* model, int32_t flags);
// The inverse of a unit rotation.
inline Corvane::Quaternion Conjugate(const Corvane::Quaternion& q) { return Corvane::Quaternion(-q.x, -q.y, -q.z, q.w); }

inline uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

inline bool Finite(const Corvane::Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// All three at once: a part less itself is 0 when finite and NaN when not,
// and a NaN carries through the sum.
inline bool Finite(const Corvane::Vector3& a, const Corvane::Vector3& b, const Corvane::Vector3& c) {
  const float sum = ((a.x - a.x) + (a.y - a.y) + (a.z - a.z)) + ((b.x - b.x) + (b.y - b.y) + (b.z - b.z)) +
                    ((c.x - c.x) + (c.y - c.y) + (c.z - c.z));
  return sum == sum;
}

// The network roles: until the networking says otherwise this machine hosts
// its own game.
bool IsNetworkAuthority();
bool IsNetworkClient();
// The local player's network id (0 without a game).
int32_t LocalPlayerId();

// The characters' own random numbers: 15 bits (0 to 32767).
uint32_t Random15();
// Uniform in [-1, 1) and in [0, 1), in steps of 1/10000.
float RandomSigned();
float RandomUnit();

}  // namespace CharacterHelpers
