#include "game/app/SceneTalvor.h"

#include "engine/resources/Entity.h"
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

std::vector<Entity*> SceneTalvor::GetGameActors() {
  std::vector<Entity*> actors;
  for (Entity* object : GetObjects())
    if (object->FindProperty("NetworkID")) actors.push_back(object);
  return actors;
}

bool SceneTalvor::Save(const char* name) {
  ResetNetworkIds();
  // Renumbering goes through each actor's id setter, which moves the next free id past it.
  for (Entity* actor : GetGameActors()) {
    INetworkSession* session = GetNetworkSession();
    SetProperty(Variant(int32_t(session ? session->GetNextNetworkID() : 0)), actor, "NetworkID");
  }
  return Scene::Save(name);
}
