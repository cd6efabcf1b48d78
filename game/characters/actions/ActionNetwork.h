// What the action runner sends to the other peers, and the statistics its
// handlers count: the networking layer installs the sender at start-up.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Actions {

class ActionRunner;

class IActionSender {
 public:
  virtual ~IActionSender() = default;
  // Message 119: the ids of mask that the character runs, each with the
  // parameter pair of its running entry (the shot ids of the shooting ones).
  virtual void SendCharacterActions(int32_t networkId, ActionRunner& runner, uint64_t mask) = 0;
  // Message 117: the local player's move and aim directions and moving flag.
  virtual void SendCharacterState(int32_t networkId, const ActionRunner& runner) = 0;
  // A game event with its two values (15: the ids a character refreshed).
  virtual void SendGameEvent(int32_t event, int32_t first, int32_t second) = 0;
  // Adds one to the named statistic.
  virtual void IncrementStat(const char* name) = 0;
};

inline IActionSender* GetActionSender() { return Corvane::ServiceSlot<IActionSender>::Get(); }

}  // namespace Actions
