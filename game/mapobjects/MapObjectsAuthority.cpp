/*
 * Both answers come from the game type and the session's host flag: a missing Game counts as
 * offline, while an online game without a session gives false from both functions.
 */
#include "game/mapobjects/MapObjectsAuthority.h"

#include "engine/resources/NetworkSession.h"
#include "game/app/Game.h"

using namespace Corvane;

namespace MapObjectsAuthority {

// Any game type but 0 is online.
bool IsAuthority() {
  Game* game = Game::Get();
  if (!game || game->GetGameType() == 0) return true;
  INetworkSession* session = GetNetworkSession();
  return session && session->IsHost();
}

bool IsOnlineHost() {
  Game* game = Game::Get();
  if (!game || game->GetGameType() == 0) return false;
  INetworkSession* session = GetNetworkSession();
  return session && session->IsHost();
}

}  // namespace MapObjectsAuthority
