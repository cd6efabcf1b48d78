#include "game/mapobjects/MapObjectsAuthority.h"

#include "engine/resources/NetworkSession.h"
#include "game/app/Game.h"

using namespace Corvane;

namespace MapObjectsAuthority {

bool IsAuthority() {
  Game* game = Game::Get();
  if (!game || game->GetGameType() != 1) return true;
  INetworkSession* session = GetNetworkSession();
  return session && session->IsHost();
}

}  // namespace MapObjectsAuthority
