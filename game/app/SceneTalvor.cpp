#include "game/app/SceneTalvor.h"

#include "engine/resources/Entity.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "game/app/Game.h"
#include "engine/resources/NetworkSession.h"

using namespace Corvane;

namespace {

void ResetNetworkIds() {
  if (INetworkSession* session = GetNetworkSession()) session->SetNextNetworkID(1);
}

}  // namespace

void SceneTalvor::Load(const char* name, bool immediate) {
  ResetNetworkIds();
  if (Game* game = Game::Get()) game->SetGameSessionID(game->GetGameSessionID() + 1);
  Scene::Load(name, immediate);
}

bool SceneTalvor::Save(const char* name) {
  ResetNetworkIds();
  // The level's registered actors, in registration order, leave the registry,
  // take 1, 2, 3, ... (each id moves the next free one past it), are saved
  // and come back under their new ids.
  const std::vector<GameActor*> actors = MapRegistry::GetActors();
  for (GameActor* actor : actors) MapRegistry::UnregisterGameActor(actor);
  for (GameActor* actor : actors) {
    INetworkSession* session = GetNetworkSession();
    actor->SetNetworkID(session ? session->GetNextNetworkID() : 0);
  }
  const bool saved = Scene::Save(name);
  for (GameActor* actor : actors) MapRegistry::RegisterGameActor(actor);
  // The level goes back to its start.
  if (Game* game = Game::Get())
    if (Map* map = game->GetMap()) map->Restart();
  return saved;
}
