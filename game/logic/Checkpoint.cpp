/*
 * Keeps one shared list of the checkpoints that are in a scene and picks from it the places where
 * players appear. Joining a scene enters the checkpoint with a reference of its own, and leaving
 * takes it out and gives that reference back, both under the exclusive lock. Queries take the
 * shared lock and hand on copied pointers. The game reaches all this through an adapter object,
 * which Checkpoints::Install must hand over first.
 */
#include "game/logic/Checkpoint.h"

#include <algorithm>
#include <cstdlib>

#include "engine/foundation/Locks.h"
#include "game/app/Game.h"
#include "game/app/GameCheckpoints.h"

using namespace Corvane;

const char* const Checkpoint::TEAM_NAMES[] = {"RED", "BLUE", nullptr};

namespace {

// Every checkpoint in a scene, in the order they joined; each entry holds a reference.
struct CheckpointList {
  ICriticalSection lock;
  std::vector<Checkpoint*> entries;
};

CheckpointList& TheList() {
  static CheckpointList list;
  return list;
}

class GameCheckpoints final : public IGameCheckpoints {
 public:
  Entity* GetRandomCheckpoint(int32_t team) override { return Checkpoint::GetRandomCheckpoint(team); }
  Vector3 GetRandomPosition(Entity* checkpoint) override {
    auto* area = dynamic_cast<Area*>(checkpoint);
    // An entity that is no Area yields its own position, and null yields the origin.
    return area ? Area::GetRandomPosition(area) : checkpoint ? checkpoint->GetPos() : Vector3(0.0f, 0.0f, 0.0f);
  }
  Entity* FindCheckpointAt(const Vector3& at, int32_t team) override {
    Game* game = Game::Get();
    const int32_t mode = game ? game->GetGameMode() : 0;
    // The loop walks a copy, so the list lock is not held during the tests. Where areas overlap,
    // the first in list order wins.
    for (Checkpoint* checkpoint : Checkpoint::GetListed())
      if (checkpoint->Serves(mode, team) && checkpoint->IsInside(at)) return checkpoint;
    return nullptr;
  }
};

GameCheckpoints g_Checkpoints;

}  // namespace

void Checkpoints::Install() { SetGameCheckpoints(&g_Checkpoints); }

void Checkpoint::RegisterProperties(const char* typeName) {
  Area::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Attributes"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Type", CV_OFFSET(m_iType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "TeamID", CV_OFFSET(m_iTeamID), 1));
}

bool Checkpoint::Serves(int32_t gameMode, int32_t team) const {
  // Type holds one bit per game mode: 5 (binary 101) serves modes 0 and 2. The & 31 keeps the
  // shift below the 32 bits of the value.
  if (!((static_cast<uint32_t>(m_iType) >> (gameMode & 31)) & 1u)) return false;
  // Here team counts from 1 and TeamID from 0, so TEAM_BLUE (1) serves team 2. Other modes ignore
  // the team.
  if (gameMode == 2 || gameMode == 3) return team == m_iTeamID + 1;
  return true;
}

Checkpoint* Checkpoint::GetRandomCheckpoint(int32_t team) {
  Game* game = Game::Get();
  return GetRandomCheckpoint(team, game ? game->GetGameMode() : 0);
}

Checkpoint* Checkpoint::GetRandomCheckpoint(int32_t team, int32_t gameMode) {
  CheckpointList& list = TheList();
  std::vector<Checkpoint*> candidates;
  {
    ScopedSharedLock hold(list.lock);
    for (Checkpoint* checkpoint : list.entries)
      if (checkpoint->Serves(gameMode, team)) candidates.push_back(checkpoint);
  }
  // The pick happens after the lock is let go, on the copied candidates.
  if (candidates.empty()) return nullptr;
  return candidates[static_cast<size_t>(std::rand()) % candidates.size()];
}

std::vector<Checkpoint*> Checkpoint::GetListed() {
  CheckpointList& list = TheList();
  ScopedSharedLock hold(list.lock);
  return list.entries;
}

void Checkpoint::onAddToScene() {
  CheckpointList& list = TheList();
  {
    ScopedLock hold(list.lock);
    // The flag keeps a repeated add from listing the checkpoint twice or taking a second
    // reference.
    if (!m_bListed) {
      AddRef();
      list.entries.push_back(this);
      m_bListed = true;
    }
  }
  Area::onAddToScene();
}

void Checkpoint::onRemoveFromScene() {
  CheckpointList& list = TheList();
  bool found = false;
  {
    ScopedLock hold(list.lock);
    auto at = std::find(list.entries.begin(), list.entries.end(), this);
    if (at != list.entries.end()) {
      // The last entry takes its place: the order is not kept.
      *at = list.entries.back();
      list.entries.pop_back();
      found = true;
    }
    m_bListed = false;
  }
  Area::onRemoveFromScene();
  // Pairs with the AddRef of onAddToScene, and only if an entry was removed. It stays last because
  // it may free this object.
  if (found) Release();
}
