// The level's class-wide registries, kept for the whole run whichever map is
// current: game actors by network id and in registration order, volatile map
// objects and mesh bullets. The level map takes these services as a base, so
// they read Map::FindGameActor and so on.
//
// The lists hold plain pointers: whatever registers must unregister before it dies.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/resources/ActorTable.h"

namespace Corvane {

class Entity;
class GameActor;
class IMapBullet;

class MapRegistry {
 public:
  // Lists the actor once and files it under its network id (id 0 is never
  // filed). A second actor with a filed id is logged and takes the id over;
  // the earlier one stays listed.
  static void RegisterGameActor(GameActor* actor);
  // Unlists the actor and takes its entry (if it holds it) out of the id
  // map; another listed actor with the same id gets the id back. A
  // character's weight leaves the path grid.
  static void UnregisterGameActor(GameActor* actor);
  // A listed actor whose id changed from oldId is filed under its new one.
  static void RefileGameActor(GameActor* actor, int32_t oldId);
  // The actor filed under id, or null; main thread only, no lock taken.
  static GameActor* FindGameActor(int32_t id);
  // Every listed creature (creature type above 3 and not 4) is marked killed,
  // leaves the AI and is asked to die.
  static void KillAllCreatures();
  // Restart of every listed actor, over a copy of the list.
  static void RestartActors();

  static void RegisterVolatileMapObject(Entity* object);
  static void UnregisterVolatileMapObject(Entity* object);
  static void RegisterBullet(IMapBullet* bullet);
  static void UnregisterBullet(IMapBullet* bullet);
  static IMapBullet* FindBullet(uint32_t id);
  static void ClearBullets();

  // Snapshots and sizes for callers on the main thread.
  static std::vector<GameActor*> GetActors();
  // visit(actor) for every listed actor in order, under the actor lock and
  // without a copy; visit must not register or unregister actors.
  template <class Visit>
  static void ForEachActor(Visit&& visit) {
    ScopedLock hold(s_ActorLock);
    for (GameActor* actor : s_Actors.Actors()) visit(actor);
  }
  // visit(record, actor) for every listed actor in order, under a shared hold
  // of the actor lock: the walk reads the records and touches an actor only
  // when its record passes. visit must not register or unregister actors.
  template <class Visit>
  static void ForEachRecord(Visit&& visit) {
    ScopedSharedLock hold(s_ActorLock);
    s_Actors.ForEach(visit);
  }
  // The same over the actors whose ground circle may hold (x, z) with extra
  // added to its radius (ActorTable::ForEachNear): actors other than
  // characters are always visited.
  template <class Visit>
  static void ForEachRecordNear(float x, float z, float extra, Visit&& visit) {
    ScopedSharedLock hold(s_ActorLock);
    s_Actors.ForEachNear(x, z, extra, visit);
  }
  // A copy of the volatile map objects, taken under their lock, into the
  // caller's list (its storage is reused).
  static void GetVolatileMapObjects(std::vector<Entity*>* out);
  static size_t GetVolatileMapObjectCount();
  static size_t GetBulletCount();

  // The weight a character adds to its path-grid cell: the low 16 bits of the
  // current map's "CharGridWeight" as a signed number; 0 without a map.
  static int32_t GetCharacterWeight();

 private:
  // Under the actor lock.
  static void FileId(GameActor* actor, int32_t id);
  static void UnfileId(GameActor* actor, int32_t id);

  static ICriticalSection s_ActorLock;
  static std::map<int32_t, GameActor*> s_aActorsById;
  // In registration order.
  static ActorTable s_Actors;
  static ICriticalSection s_VolatileLock;
  static std::vector<Entity*> s_aVolatileObjects;
  // The list's length, written under the lock.
  static std::atomic<size_t> s_uVolatileCount;
  static std::vector<IMapBullet*> s_aBullets;
};

}  // namespace Corvane
