// What the in-game screens ask of an online match (the networking fills it
// at start-up; without it the match is offline): the board's names and pings,
// the traffic, and the chat's way out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/ServiceSlot.h"

class IMatchNetwork {
 public:
  virtual ~IMatchNetwork() = default;
  // Hosting, or connected to a host.
  virtual bool IsOnline() const = 0;
  virtual bool IsHost() const = 0;
  // The board name of the player slot's peer; empty when the board has no row for it.
  virtual std::string GetNameOfSlot(int32_t slot) const = 0;
  // Changes whenever the board's rows or names change.
  virtual uint32_t GetBoardRevision() const = 0;
  // This machine's player name.
  virtual std::string GetPlayerName() const = 0;
  // Message 116 to every peer.
  virtual void SendChat(const std::string& text) = 0;
  // Bytes per second over the last second and their peaks.
  struct Traffic {
    uint32_t sent = 0, peakSent = 0, received = 0, peakReceived = 0;
  };
  virtual Traffic GetTraffic() const = 0;
  // The board's rows in order.
  struct BoardLine {
    std::string name;
    int32_t ping = -1;
    bool own = false;   // this peer's row
    bool host = false;  // the host's row
  };
  virtual std::vector<BoardLine> GetBoardLines() const = 0;
};

inline IMatchNetwork* GetMatchNetwork() { return Corvane::ServiceSlot<IMatchNetwork>::Get(); }
