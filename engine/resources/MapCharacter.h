// What the level map needs of a character, which lives above it (the
// characters implement it and hand it out through GameActor::AsMapCharacter).
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class IMapCharacter {
 public:
  // The bit of the requested-action mask that makes a killed creature die.
  static constexpr uint64_t ACTION_DIE = 0x2000;

  virtual ~IMapCharacter() = default;
  virtual uint8_t GetCreatureType() const = 0;
  // The path-grid cell the character was last counted in; -1 before its first step.
  virtual int32_t GetCountedCell() const = 0;
  virtual void SetCountedCell(int32_t cell) = 0;
  virtual void SetKilled() = 0;
  // Takes the character out of the AI manager when it is registered there.
  virtual void UnregisterFromAI() = 0;
  // Adds bits to the character's requested actions, keeping the others.
  virtual void RequestActions(uint64_t bits) = 0;
  // One step of its physics character (velocity in x and z per second); the
  // new x and z into out. False when it holds no physics character.
  virtual bool MoveOnPhysics(float vx, float vz, Vector3* out) = 0;
  // The character's offset vector (the cut-scene camera takes its y off).
  virtual Vector3 GetOffset() const = 0;
};

// The downward ray that glues walking characters to what stands on the
// ground (the physics manager provides it; without it the terrain's height counts).
class IMapGroundProbe {
 public:
  virtual ~IMapGroundProbe() = default;
  // The y of the first hit from (x, 1000, z) down to (x, -1000, z); false on none.
  virtual bool CastDown(float x, float z, float* y) = 0;
};

inline IMapGroundProbe* GetMapGroundProbe() { return ServiceSlot<IMapGroundProbe>::Get(); }
inline void SetMapGroundProbe(IMapGroundProbe* probe) { ServiceSlot<IMapGroundProbe>::Set(probe); }

// A mesh bullet as the map's bullet list sees it.
class IMapBullet {
 public:
  virtual ~IMapBullet() = default;
  virtual uint32_t GetBulletID() const = 0;
};

}  // namespace Corvane
