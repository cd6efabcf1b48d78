// What the game object asks of the combat library above it: the shot pools
// emptied when a state is left and the power-up rows read from a script table.
// The weapons library installs it at start-up; without it both do nothing.
#pragma once
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class Struct;
}

class IGameCombat {
 public:
  virtual ~IGameCombat() = default;
  virtual void ClearShots() = 0;
  virtual void LoadPowerUps(const Corvane::Struct& table) = 0;
};

inline IGameCombat* GetGameCombat() { return Corvane::ServiceSlot<IGameCombat>::Get(); }
inline void SetGameCombat(IGameCombat* combat) { Corvane::ServiceSlot<IGameCombat>::Set(combat); }
