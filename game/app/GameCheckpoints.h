// Where players appear, as the game object asks it of the checkpoints, which
// live above it: the logic library implements it and installs it at start-up.
// Without it every player starts at the origin.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class Entity;
}

class IGameCheckpoints {
 public:
  virtual ~IGameCheckpoints() = default;
  // A random checkpoint serving the current game mode (and, in the team
  // modes, team: TeamID + 1); null when there is none.
  virtual Corvane::Entity* GetRandomCheckpoint(int32_t team) = 0;
  // A random point inside the checkpoint's area.
  virtual Corvane::Vector3 GetRandomPosition(Corvane::Entity* checkpoint) = 0;
  // The first checkpoint serving the current game mode (and team) whose area holds at; null when none.
  virtual Corvane::Entity* FindCheckpointAt(const Corvane::Vector3& at, int32_t team) = 0;
};

inline IGameCheckpoints* GetGameCheckpoints() { return Corvane::ServiceSlot<IGameCheckpoints>::Get(); }
inline void SetGameCheckpoints(IGameCheckpoints* service) { Corvane::ServiceSlot<IGameCheckpoints>::Set(service); }

// A random point of a random checkpoint for team, or the origin without one.
inline Corvane::Vector3 PickSpawnPoint(int32_t team) {
  IGameCheckpoints* checkpoints = GetGameCheckpoints();
  Corvane::Entity* checkpoint = checkpoints ? checkpoints->GetRandomCheckpoint(team) : nullptr;
  return checkpoint ? checkpoints->GetRandomPosition(checkpoint) : Corvane::Vector3(0.0f, 0.0f, 0.0f);
}
