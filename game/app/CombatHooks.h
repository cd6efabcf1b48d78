// What the game object asks of the shots, which live above it: the pools
// emptied when a state is left. The weapons library installs it at start-up;
// without it nothing is emptied.
#pragma once
#include "engine/foundation/ServiceSlot.h"

class IGameShots {
 public:
  virtual ~IGameShots() = default;
  virtual void ClearShots() = 0;
};

inline IGameShots* GetGameShots() { return Corvane::ServiceSlot<IGameShots>::Get(); }
inline void SetGameShots(IGameShots* shots) { Corvane::ServiceSlot<IGameShots>::Set(shots); }
