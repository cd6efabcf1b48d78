// What the minimap shows of an objective: markers and icons of its targets,
// read from what its target references hold now (never looked up by name).
#include "game/characters/Character.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveAreas.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/mapobjects/MapActor.h"

using namespace Corvane;

namespace {

// The cast accepts a null pointer and gives null, so a reference with no live entity and a live
// target of another class both drop out here, and callers test just one pointer.
const CreatureSpawner* LiveSpawner(const ObjectiveTarget& target) {
  return dynamic_cast<const CreatureSpawner*>(target.GetLive());
}

int32_t CountLiveMapActors(const ObjectiveTarget* refs) {
  int32_t n = 0;
  for (int32_t i = 0; i < Objective::TARGETS; ++i) n += refs[i].GetLive() ? 1 : 0;
  return n;
}

// Place n counts live references, not array slots: with slots 0 and 2 live and 1 dead, n = 1 gives
// slot 2. It must skip by the same test as CountLiveMapActors, or count and places would disagree.
// A live entity that is no GameActor still uses up its place and gives null.
GameActor* LiveMapActorAt(const ObjectiveTarget* refs, int32_t n) {
  for (int32_t i = 0; i < Objective::TARGETS; ++i) {
    Entity* live = refs[i].GetLive();
    if (!live) continue;
    if (n-- == 0) return dynamic_cast<GameActor*>(live);
  }
  return nullptr;
}

}  // namespace

int32_t Objective::CountCreatures(const ObjectiveTarget* refs) const {
  int32_t n = 0;
  for (int32_t i = 0; i < TARGETS; ++i)
    if (const CreatureSpawner* spawner = LiveSpawner(refs[i])) n += static_cast<int32_t>(spawner->GetCreatureCount());
  return n;
}

// The creature at place n of the live spawners' lists; creatureType takes the
// type of the spawner whose list holds it (-1 past the lists).
GameActor* Objective::CreatureAt(const ObjectiveTarget* refs, int32_t n, int32_t* creatureType) const {
  if (creatureType) *creatureType = -1;
  // n is what is left to skip. With spawners of 3 and 2 creatures, n = 4 passes the first (4 - 3 =
  // 1) and lands on index 1 of the second. A negative n doesn't enter the loop, so it can't become
  // an index.
  for (int32_t i = 0; i < TARGETS && n >= 0; ++i) {
    const CreatureSpawner* spawner = LiveSpawner(refs[i]);
    if (!spawner) continue;
    const int32_t count = static_cast<int32_t>(spawner->GetCreatureCount());
    if (n < count) {
      // The type is written before the creature is tested, so the place of a null or deleted
      // creature still yields its spawner's type, and GetIconIndex can choose an icon where no
      // actor is returned.
      if (creatureType) *creatureType = GetProperty(spawner, "CreatureType").ToInt();
      Character* creature = spawner->GetCreatures()[n];
      return creature && !creature->IsDeleted() ? creature : nullptr;
    }
    n -= count;
  }
  return nullptr;
}

int32_t Objective::CountLiveAreas() const {
  int32_t n = 0;
  for (const ObjectiveTarget& target : m_aAreas) n += ObjectiveAreas::IsArea(target.GetLive()) ? 1 : 0;
  return n;
}

GameActor* Objective::LiveAreaAt(int32_t n) const {
  for (const ObjectiveTarget& target : m_aAreas) {
    Entity* live = target.GetLive();
    if (!ObjectiveAreas::IsArea(live)) continue;
    if (n-- == 0) return dynamic_cast<GameActor*>(live);
  }
  return nullptr;
}

// An upper bound rather than a promise of actors: for a deleted creature, or a KILL place past the
// target spawners, GetMarkerActor gives null, so a caller has to test each place.
int32_t Objective::GetMarkerCount() const {
  switch (m_iObjectiveType) {
    case DESTROY:
    case PROTECT:
      return CountLiveMapActors(m_aMapActors);
    case KILL:
      return CountCreatures(m_aSpawners) + CountCreatures(m_aKeepAliveSpawners);
    case KEEP_ALIVE:
      return CountCreatures(m_aKeepAliveSpawners);
    case HOLD_AREA:
    case KEEP_ENEMIES_OUT:
      return CountLiveAreas();
    case SAFEKEEP_CREATURES:
      return CountLiveAreas() + CountCreatures(m_aKeepAliveSpawners);
    default:
      return 0;
  }
}

GameActor* Objective::GetMarkerActor(int32_t n) const {
  if (n < 0) return nullptr;
  switch (m_iObjectiveType) {
    case DESTROY:
    case PROTECT:
      return LiveMapActorAt(m_aMapActors, n);
    case KILL:
      // Past the target spawners' creatures, the keep-alive ones are counted only.
      return CreatureAt(m_aSpawners, n, nullptr);
    case KEEP_ALIVE:
      return CreatureAt(m_aKeepAliveSpawners, n, nullptr);
    case HOLD_AREA:
    case KEEP_ENEMIES_OUT:
      return LiveAreaAt(n);
    case SAFEKEEP_CREATURES: {
      // Places run through the areas first, then the creatures: with 2 live areas, n = 3 is
      // creature 1. GetIconIndex splits at the same point, so a change of order must be made in
      // both.
      const int32_t areas = CountLiveAreas();
      return n < areas ? LiveAreaAt(n) : CreatureAt(m_aKeepAliveSpawners, n - areas, nullptr);
    }
    default:
      return nullptr;
  }
}

Vector3 Objective::GetMarkerPosition(int32_t n) const {
  GameActor* actor = GetMarkerActor(n);
  return actor ? actor->GetPos() : Vector3();
}

Vector4 Objective::GetMarkerColor(int32_t) const {
  switch (m_iObjectiveType) {
    case DESTROY:
    case KILL:
      return Vector4(1.0f, 0.0f, 0.0f, 1.0f);
    case PROTECT:
    case KEEP_ALIVE:
    case HOLD_AREA:
    case KEEP_ENEMIES_OUT:
    case SAFEKEEP_CREATURES:
      return Vector4(1.0f, 1.0f, 0.0f, 1.0f);
    default:
      return Vector4(1.0f, 1.0f, 1.0f, 1.0f);
  }
}

int32_t Objective::GetIconCount() const {
  if (m_iObjectiveType == KILL && !m_bShowInGUI) return CountCreatures(m_aKeepAliveSpawners);
  return GetMarkerCount();
}

GameActor* Objective::GetIconActor(int32_t n) const {
  if (m_iObjectiveType == KILL && !m_bShowInGUI) return nullptr;
  return GetMarkerActor(n);
}

Vector3 Objective::GetIconPosition(int32_t n) const { return GetMarkerPosition(n); }

int32_t Objective::GetIconIndex(int32_t n) const {
  switch (m_iObjectiveType) {
    case DESTROY:
      return 7;
    case PROTECT:
      return 6;
    case KILL: {
      // Stays -1 when n lies past the spawners' lists, which gives icon 7; otherwise type 4, say,
      // gives 4 + 27 = 31.
      int32_t type = -1;
      CreatureAt(m_aSpawners, n, &type);
      return type >= 0 ? type + 27 : 7;
    }
    case KEEP_ALIVE: {
      int32_t type = -1;
      CreatureAt(m_aKeepAliveSpawners, n, &type);
      if (type < 0) return 6;
      // Type 4 is the one exception to the offset: it gives icon 4 here but 31 under KILL, while
      // type 2 gives 29 in both.
      return type == 4 ? 4 : type + 27;
    }
    case HOLD_AREA:
    case KEEP_ENEMIES_OUT:
      return 5;
    case SAFEKEEP_CREATURES:
      return n < CountLiveAreas() ? 5 : 4;
    default:
      return 7;
  }
}
