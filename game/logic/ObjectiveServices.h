// What the objectives ask of the libraries above them: the networking's
// message 133 and objective events, the achievements, and the completion
// effect. Installed at start-up; without them nothing is sent.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/ServiceSlot.h"

class IObjectiveMessages {
 public:
  virtual ~IObjectiveMessages() = default;
  // Message 133: the run's objectives, by network id, in play order.
  virtual void SendActiveObjectives(const std::vector<int32_t>& ids) = 0;
  // Game event 11: kind << 16 | id, and 0.
  virtual void SendObjectiveEvent(uint32_t word) = 0;
  // The mission ended on this peer.
  virtual void OnMissionCompleted(bool won) = 0;
};

inline IObjectiveMessages* GetObjectiveMessages() { return Corvane::ServiceSlot<IObjectiveMessages>::Get(); }

// Who decides objectives: a network client only follows the host.
namespace ObjectiveAuthority {
// The network manager's host flag clear and its connected-client flag set.
bool IsNetworkClient();
// An online game: any game type but the offline one.
bool IsOnlineGame();
}  // namespace ObjectiveAuthority
