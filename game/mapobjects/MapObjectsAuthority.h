// Who decides the map objects' outcomes: the single machine of an offline
// game, or the host of an online one.
#pragma once

namespace MapObjectsAuthority {

// Offline, or the host of an online game.
bool IsAuthority();
// A client of an online game.
inline bool IsNetworkClient() { return !IsAuthority(); }
// The host of an online game: the peer that sends its decisions.
bool IsOnlineHost();

}  // namespace MapObjectsAuthority
