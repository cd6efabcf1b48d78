// What the game asks of the network session: this peer's role and the next
// free network id, the id the next actor spawned on this peer receives. The
// network manager provides it; ids read from scene files or the network raise
// it, so ids handed out later never collide with them.
#pragma once
#include <cstdint>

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

// The next free id, advanced past it; 0 without a session. Ids a registered
// actor still holds are skipped (the next free id can fall behind them when a
// level load starts the count again), as is 0, which is never filed.
inline int32_t TakeNetworkID() {
  INetworkSession* session = GetNetworkSession();
  if (!session) return 0;
  int32_t id = session->GetNextNetworkID();
  while (id == 0 || Corvane::MapRegistry::FindGameActor(id)) ++id;
  session->SetNextNetworkID(id + 1);
  return id;
}

// An id now in use: the next free id moves past it.
inline void RaiseNetworkID(int32_t id) {
  INetworkSession* session = GetNetworkSession();
  if (session && id != 0 && session->GetNextNetworkID() < id + 1) session->SetNextNetworkID(id + 1);
}
