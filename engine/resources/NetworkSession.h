// What the game asks of the network session: this peer's role and the next
// free network id, the id the next actor spawned on this peer receives. The
// network manager provides it; ids read from scene files or the network raise
// it, so ids handed out later never collide with them.
#pragma once
#include <cstdint>
#include <limits>

#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/MapRegistry.h"

class INetworkSession {
 public:
  virtual ~INetworkSession() = default;
  virtual bool IsHost() const = 0;
  virtual bool IsConnectedClient() const = 0;
  virtual int32_t GetNextNetworkID() const = 0;
  virtual void SetNextNetworkID(int32_t id) = 0;
};

inline INetworkSession* GetNetworkSession() { return Corvane::ServiceSlot<INetworkSession>::Get(); }

// The id after id; past the largest id the count starts again at 1.
inline int32_t FollowingNetworkID(int32_t id) {
  return id <= 0 || id == std::numeric_limits<int32_t>::max() ? 1 : id + 1;
}

// The next free id, advanced past it; 0 without a session. Ids a registered
// actor still holds are skipped (the next free id can fall behind them when a
// level load starts the count again), as are 0 and negative ids.
inline int32_t TakeNetworkID() {
  INetworkSession* session = GetNetworkSession();
  if (!session) return 0;
  int32_t id = session->GetNextNetworkID();
  if (id <= 0) id = 1;
  while (Corvane::MapRegistry::FindGameActor(id)) id = FollowingNetworkID(id);
  session->SetNextNetworkID(FollowingNetworkID(id));
  return id;
}

// An id now in use: the next free id moves past it (the largest id leaves
// the count where it is, which then skips the id while it is held).
inline void RaiseNetworkID(int32_t id) {
  INetworkSession* session = GetNetworkSession();
  if (session && id > 0 && id < std::numeric_limits<int32_t>::max() && session->GetNextNetworkID() < id + 1)
    session->SetNextNetworkID(id + 1);
}
