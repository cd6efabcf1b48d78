/*
 * Tracks the actors, volatile entities and bullets in play through raw pointers. Nothing here
 * deletes what the lists point to, so an object has to be unregistered before it goes away. An
 * actor is kept twice, in a table and in a map by network id, and registering, unregistering and
 * refiling bring both up to date under one lock. Volatile objects and bullets have a lock each and
 * are listed once however often they are registered. Taking an actor out also takes its weight off
 * the PathFinder grid.
 */
#include "engine/resources/MapRegistry.h"

#include <algorithm>
#include <mutex>

#include "engine/foundation/Log.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapCharacter.h"
#include "engine/resources/PathFinder.h"

namespace Corvane {

ICriticalSection MapRegistry::s_ActorLock;
std::map<int32_t, GameActor*> MapRegistry::s_aActorsById;
ActorTable MapRegistry::s_Actors(MapRegistry::s_ActorLock, true);
ICriticalSection MapRegistry::s_VolatileLock;
std::vector<Entity*> MapRegistry::s_aVolatileObjects;
std::atomic<size_t> MapRegistry::s_uVolatileCount{0};
std::vector<IMapBullet*> MapRegistry::s_aBullets;

namespace {
// The bullet list is also emptied from the map's load on a loading thread.
std::mutex g_BulletLock;
}  // namespace

// Without a current map the weight is 0, which UnregisterGameActor takes as nothing to give back
// to the grid.
int32_t MapRegistry::GetCharacterWeight() {
  Map* map = Map::GetCurrent();
  return map ? map->GetCharacterGridWeight() : 0;
}

// Id 0 means the actor has no id, so it is never filed. When two actors share an id the newcomer
// takes the entry over: with A and then B under id 7, a lookup of 7 gives B while A stays in the
// table.
void MapRegistry::FileId(GameActor* actor, int32_t id) {
  if (id == 0) return;
  auto filed = s_aActorsById.find(id);
  if (filed != s_aActorsById.end() && filed->second != actor)
    CV_LOG(LOG_FATAL_ERROR, "Corvane::Map::RegisterGameActor(63)->FATAL ERROR: %s", "Duplicated network id %i (%s - %s)",
           id, filed->second->GetName().c_str(), actor->GetName().c_str());
  s_aActorsById[id] = actor;
}

// An actor can take out its own entry only. If A leaves while B holds their shared id, the entry
// stays with B.
void MapRegistry::UnfileId(GameActor* actor, int32_t id) {
  if (id == 0) return;
  auto filed = s_aActorsById.find(id);
  if (filed == s_aActorsById.end() || filed->second != actor) return;
  s_aActorsById.erase(filed);
  // An earlier actor that shared the id and is still listed is found under it again.
  const std::vector<GameActor*>& actors = s_Actors.Actors();
  // Walked from the back, so of several actors that still share the id the one nearest the end of
  // the table gets the entry.
  for (auto it = actors.rbegin(); it != actors.rend(); ++it)
    if (*it != actor && (*it)->GetNetworkID() == id) {
      s_aActorsById[id] = *it;
      break;
    }
}

void MapRegistry::RegisterGameActor(GameActor* actor) {
  if (!actor) return;
  ScopedLock hold(s_ActorLock);
  FileId(actor, actor->GetNetworkID());
  s_Actors.Add(actor);
}

void MapRegistry::UnregisterGameActor(GameActor* actor) {
  if (!actor) return;
  ScopedLock hold(s_ActorLock);
  // The weight is given back only while the actor is still in the table, so a second unregister
  // does not subtract it twice.
  if (s_Actors.Contains(actor)) {
    if (IMapCharacter* character = actor->AsMapCharacter()) {
      const int32_t cell = character->GetCountedCell();
      const int32_t weight = GetCharacterWeight();
      if (weight != 0 && cell >= 0 && cell < PathFinder::CELL_COUNT) PathFinder::AddCellWeight(-weight, cell);
    }
    s_Actors.Remove(actor);
  }
  // Runs for an unlisted actor too; UnfileId leaves the entry alone if it belongs to another
  // actor.
  UnfileId(actor, actor->GetNetworkID());
}

// Call this after the actor has its new id: the new one is read from the actor, the old one has to
// be passed in. An unlisted actor is ignored, as registering files it under the id it has by then.
void MapRegistry::RefileGameActor(GameActor* actor, int32_t oldId) {
  if (!actor) return;
  ScopedLock hold(s_ActorLock);
  if (!s_Actors.Contains(actor)) return;
  UnfileId(actor, oldId);
  FileId(actor, actor->GetNetworkID());
}

GameActor* MapRegistry::FindGameActor(int32_t id) {
  if (id == 0) return nullptr;
  auto filed = s_aActorsById.find(id);
  return filed != s_aActorsById.end() ? filed->second : nullptr;
}

void MapRegistry::KillAllCreatures() {
  ScopedLock hold(s_ActorLock);
  // A copy, so the walk does not depend on the table staying unchanged while the actors' own code
  // runs.
  const std::vector<GameActor*> actors = s_Actors.Actors();
  for (GameActor* actor : actors) {
    IMapCharacter* character = actor->AsMapCharacter();
    if (!character) continue;
    const uint8_t type = character->GetCreatureType();
    // Creature types 0 to 4 are spared; 5 and above are killed.
    if (type <= 3 || type == 4) continue;
    character->SetKilled();
    character->UnregisterFromAI();
    character->RequestActions(IMapCharacter::ACTION_DIE);
  }
}

void MapRegistry::RestartActors() {
  ScopedLock hold(s_ActorLock);
  const std::vector<GameActor*> actors = s_Actors.Actors();
  for (GameActor* actor : actors) actor->Restart();
}

std::vector<GameActor*> MapRegistry::GetActors() {
  ScopedLock hold(s_ActorLock);
  return s_Actors.Actors();
}

void MapRegistry::RegisterVolatileMapObject(Entity* object) {
  if (!object) return;
  ScopedLock hold(s_VolatileLock);
  if (std::find(s_aVolatileObjects.begin(), s_aVolatileObjects.end(), object) == s_aVolatileObjects.end())
    s_aVolatileObjects.push_back(object);
  // The count mirrors the list size for the check without a lock in GetVolatileMapObjects, so each
  // change of the list has to store it again.
  s_uVolatileCount.store(s_aVolatileObjects.size(), std::memory_order_relaxed);
}

void MapRegistry::UnregisterVolatileMapObject(Entity* object) {
  ScopedLock hold(s_VolatileLock);
  auto it = std::find(s_aVolatileObjects.begin(), s_aVolatileObjects.end(), object);
  if (it != s_aVolatileObjects.end()) s_aVolatileObjects.erase(it);
  s_uVolatileCount.store(s_aVolatileObjects.size(), std::memory_order_relaxed);
}

void MapRegistry::GetVolatileMapObjects(std::vector<Entity*>* out) {
  // An empty list needs no hold: the copy is what a hold taken at that
  // moment would give.
  if (s_uVolatileCount.load(std::memory_order_relaxed) == 0) {
    out->clear();
    return;
  }
  ScopedLock hold(s_VolatileLock);
  out->assign(s_aVolatileObjects.begin(), s_aVolatileObjects.end());
}

size_t MapRegistry::GetVolatileMapObjectCount() {
  ScopedLock hold(s_VolatileLock);
  return s_aVolatileObjects.size();
}

void MapRegistry::RegisterBullet(IMapBullet* bullet) {
  std::lock_guard<std::mutex> hold(g_BulletLock);
  if (bullet && std::find(s_aBullets.begin(), s_aBullets.end(), bullet) == s_aBullets.end())
    s_aBullets.push_back(bullet);
}

void MapRegistry::UnregisterBullet(IMapBullet* bullet) {
  std::lock_guard<std::mutex> hold(g_BulletLock);
  auto it = std::find(s_aBullets.begin(), s_aBullets.end(), bullet);
  if (it != s_aBullets.end()) s_aBullets.erase(it);
}

IMapBullet* MapRegistry::FindBullet(uint32_t id) {
  std::lock_guard<std::mutex> hold(g_BulletLock);
  for (IMapBullet* bullet : s_aBullets)
    if (bullet->GetBulletID() == id) return bullet;
  return nullptr;
}

void MapRegistry::ClearBullets() {
  std::lock_guard<std::mutex> hold(g_BulletLock);
  s_aBullets.clear();
}

size_t MapRegistry::GetBulletCount() {
  std::lock_guard<std::mutex> hold(g_BulletLock);
  return s_aBullets.size();
}

}  // namespace Corvane
