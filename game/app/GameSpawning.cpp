// The game object's spawning of creatures, turrets and pick-ups, and its
// registries of enemies, characters and items.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/MapTerrain.h"
#include "engine/resources/NetworkSession.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/app/GameCharacters.h"
#include "game/app/GameCheckpoints.h"

using namespace Corvane;

namespace {

// Creature type 22 is made as a "Turret" entity, and items 7, 8 and 9 are the ones given a weapon,
// power-up or grenade type.
constexpr int32_t kTurretType = 22;
constexpr int32_t kWeaponItem = 7;
constexpr int32_t kPowerUpItem = 8;
constexpr int32_t kGrenadeItem = 9;
constexpr int32_t kCreatureTypeCount = 36;
constexpr int32_t kItemTypeCount = 15;

// An item's place here is its type number, so the order must agree with the constants above:
// "PowerUp" stands at 8. The null closes the table, as ToEnum is given no length.
const char* const kItemTypeNames[] = {"None",          "HP+20",          "HP+50",
                                      "HP+100",        "Live",           "UltraCharge",
                                      "Money",         "Weapon",         "PowerUp",
                                      "Grenade",       "Turret/Sniper_Rifle", "Turret/Flamethrower",
                                      "Turret/Minigun", "Turret/Tesla",  "Turret/Rocket",
                                      nullptr};
// SpawnDropFN picks this table or one of the next two by item type, so 2 can mean a freeze
// grenade, WEAPON_DAMAGE_UP or Beam.
const char* const kGrenadeNames[] = {"Standard/1_Throwable", "Burn/1_Throwable", "Freeze/1_Throwable",
                                     "Stun/1_Throwable", nullptr};
const char* const kPowerUpNames[] = {"RATE_OF_FIRE_UP", "ACCURACY_UP",       "WEAPON_DAMAGE_UP", "MELEE_DAMAGE_UP",
                                     "REPEL_AMMO",      "SPEED_UP",          "AIMING_SPEED_UP",  "REVENGE_EXPLOSION",
                                     "ARMOR",           "REGENERATION_UP",   "SCORE_UP",         "ULTRA_CHARGE_UP",
                                     nullptr};
const char* const kWeaponKindNames[] = {"Bullet", "Hit", "Beam", "Mesh", "Spray", "Explosion", "Melee", nullptr};

bool Finite(float v) { return std::isfinite(v); }

// The two lists' complaints, logged after the lock is let go.
bool LoggedTwice(ScopedLock& hold) {
  hold.Release();
  CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Instance already registered from active enemies set. Skipping.");
  return false;
}

void LoggedAbsent(ScopedLock& hold) {
  hold.Release();
  CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Unregistered instance in active enemies set. Skipping removal.");
}

// Appends when absent; false (logged) when present.
bool AddOnce(std::vector<GameActor*>& list, GameActor* actor, ScopedLock& hold) {
  if (std::find(list.begin(), list.end(), actor) != list.end()) return LoggedTwice(hold);
  list.push_back(actor);
  return true;
}

// The last element takes the removed one's place.
void SwapRemove(std::vector<GameActor*>& list, GameActor* actor, ScopedLock& hold) {
  auto it = std::find(list.begin(), list.end(), actor);
  if (it == list.end()) return LoggedAbsent(hold);
  *it = list.back();
  // Order is lost but nothing shifts: removing A from A, B, C leaves C, B.
  list.pop_back();
}

void RunLua(const char* text, PluginNode* self) {
  if (IScriptHost* host = GetScriptHost()) host->RunString(text, self, 0, 0.0f);
}

}  // namespace

// In game type 1 only the session's host makes up new spawns, and without a session nobody does.
// Other peers still spawn what comes with a network id.
bool Game::MayDecideSpawns() const {
  if (m_iGameType != 1) return true;
  INetworkSession* session = GetNetworkSession();
  return session && session->IsHost();
}

// networkId 0 asks for a new spawn with a fresh id; another value repeats a spawn decided
// elsewhere. extra is packed team and turret type for a turret, and for other creatures the id of
// their spawner. Null means nothing was spawned.
GameActor* Game::SpawnCreature(const Vector2& ground, float yaw, int32_t creatureType, int32_t networkId,
                               int32_t extra) {
  if (m_iGameType == 1 && !MayDecideSpawns() && networkId == 0) return nullptr;
  // A NaN would pass on unnoticed into the terrain lookup and the transform.
  if (!Finite(ground.x) || !Finite(ground.y) || !Finite(yaw)) {
    CV_LOG(LOG_ERROR, "Game::SpawnCreature->ERROR: %s", "%s", "A spawn position or yaw is not a finite number");
    return nullptr;
  }
  if (creatureType < 0 || creatureType >= kCreatureTypeCount) {
    CV_LOG(LOG_ERROR, "Game::SpawnCreature->ERROR: %s", "No creature type %i", creatureType);
    return nullptr;
  }
  Vector3 position(ground.x, 0.0f, ground.y);
  Map* map = GetMap();
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  // The Vector2's y is the world's z. Without a ready terrain the height stays 0.
  if (terrain && terrain->IsReady()) position.y = terrain->GetHeight(ground.x, ground.y);

  SceneManager* scenes = SceneManager::Get();
  if (!scenes) return nullptr;
  char name[64];
  const bool turret = creatureType == kTurretType;
  std::snprintf(name, sizeof(name), turret ? "ZTemp/turret_%u" : "ZTemp/creature_%u", ++m_uSpawnCount);
  Entity* made = scenes->CreateByTypeName(turret ? "Turret" : "Character", name, "");
  auto* creature = dynamic_cast<GameActor*>(made);
  if (!creature) return nullptr;
  // Set directly, not through a Lua text: the values may come from the network.
  IGameCharacters* characters = GetGameCharacters();
  creature->SetPos(position);
  if (characters) characters->SetCreatureType(creature, creatureType);
  // A peer keeps the id it was given, so both sides know the creature by the same number.
  if (networkId == 0) networkId = TakeNetworkID();
  creature->SetPos(position);
  creature->SetNetworkID(networkId);
  SetProperty(Variant(false), creature, "Saveable");
  if (characters) characters->SetYaw(creature, yaw);
  // The low 16 bits are the team, the high 16 the turret type: 0x00030002 gives TeamID 2 and
  // TurretType 3. The shift is unsigned so that a set top bit does not fill the type with ones.
  if (turret && extra != 0) {
    SetProperty(Variant(int32_t(extra & 0xFFFF)), creature, "TeamID");
    if (creature->FindProperty("TurretType"))
      SetProperty(Variant::Enum(static_cast<int32_t>(static_cast<uint32_t>(extra) >> 16)), creature, "TurretType");
  }
  // The host sends the final id to the peers, without the height, since SpawnCreature takes only a
  // ground position and finds the height itself. A peer instead links the creature to the spawner
  // named by extra.
  if (m_iGameType == 1) {
    INetworkSession* session = GetNetworkSession();
    if (session && session->IsHost()) {
      if (IGameSpawnMessages* messages = GetGameSpawnMessages())
        messages->SendSpawnCreature(networkId, extra, creatureType, yaw, position.x, position.z);
    } else if (!turret && extra != 0 && characters) {
      if (characters->LinkToSpawner(creature, MapRegistry::FindGameActor(extra)))
        SetProperty(Variant(false), creature, "Saveable");
    }
  }
  return creature;
}

// Follows SpawnCreature's rules for networkId and peers. weaponType goes into a property chosen by
// the item type and is ignored for items that are no weapon, power-up or grenade.
GameActor* Game::SpawnPickup(int32_t networkId, int32_t itemType, int32_t amount, const Vector2& ground,
                             int32_t weaponType) {
  if (m_iGameType == 1 && !MayDecideSpawns() && networkId == 0) return nullptr;
  if (!Finite(ground.x) || !Finite(ground.y)) {
    CV_LOG(LOG_ERROR, "Game::SpawnPickup->ERROR: %s", "%s", "A drop position is not a finite number");
    return nullptr;
  }
  if (itemType < 0 || itemType >= kItemTypeCount) {
    CV_LOG(LOG_ERROR, "Game::SpawnPickup->ERROR: %s", "No item type %i", itemType);
    return nullptr;
  }
  Vector3 position(ground.x, 0.0f, ground.y);
  // A ray straight down from 100 to -100 sets the height, so the drop rests on what it hits in the
  // physics world and not on the terrain height creatures use. A miss leaves 0.
  if (PhysicManager* physics = PhysicManager::Get()) {
    PhysicManager::RaycastResult hit;
    physics->RaycastClosest(Vector3(ground.x, 100.0f, ground.y), Vector3(ground.x, -100.0f, ground.y), 6, 128, &hit,
                            nullptr);
    if (hit.hit) position.y = hit.point.y;
  }
  SceneManager* scenes = SceneManager::Get();
  if (!scenes) return nullptr;
  char name[64];
  std::snprintf(name, sizeof(name), "ZTemp/Drops/%u", ++m_uSpawnCount);
  auto* pickup = dynamic_cast<GameActor*>(scenes->CreateByTypeName("PickupeableActor", name, ""));
  if (!pickup) return nullptr;
  pickup->SetPos(position);
  // The one value is the type of what the item gives: a weapon, a power-up or
  // a grenade; the other two keep their defaults.
  const char* typeField = itemType == kPowerUpItem ? "PowerUpType" : itemType == kGrenadeItem ? "GrenadeType"
                                                                  : itemType == kWeaponItem  ? "WeaponType"
                                                                                             : nullptr;
  if (typeField) SetProperty(Variant(weaponType), pickup, typeField);
  SetProperty(Variant(itemType), pickup, "ItemType");
  SetProperty(Variant(amount), pickup, "Amount");
  SetProperty(Variant(true), pickup, "OnPickupRemove");
  SetProperty(Variant(false), pickup, "Saveable");
  if (networkId == 0) networkId = TakeNetworkID();
  pickup->SetNetworkID(networkId);
  if (m_iGameType == 1)
    if (INetworkSession* session = GetNetworkSession(); session && session->IsHost())
      if (IGameSpawnMessages* messages = GetGameSpawnMessages())
        messages->SendSpawnPickup(networkId, itemType, weaponType, amount, position.x, position.y, position.z);
  return pickup;
}

// ---------------------------------------------------------------- respawn

void Game::NoteReachedCheckpoint() {
  // The mask keeps the index within the four slots. An empty slot casts to null and nothing is
  // noted.
  auto* player = dynamic_cast<Entity*>(m_aSlots[m_iLocalSlot & 3].GetCharacter());
  IGameCheckpoints* checkpoints = GetGameCheckpoints();
  if (!player || !checkpoints) return;
  // Checkpoints count teams from 1, so slot team 0 asks for 1. Keeping the serial and not the
  // pointer lets ChooseRespawnPoint find out that the checkpoint is gone. Between checkpoints the
  // last one stays.
  if (Entity* checkpoint = checkpoints->FindCheckpointAt(player->GetPos(), m_aSlots[m_iLocalSlot & 3].iTeam + 1))
    m_iReachedCheckpoint = checkpoint->GetSerial();
}

// Measured on the ground plane: 3 m off in x and 4 m in z is 5 m, whatever the height. With no
// living creature the answer is 1e9, which counts as clear.
float Game::NearestCreatureDistance(const Vector3& at) {
  IGameCharacters* characters = GetGameCharacters();
  float nearest = 1e9f;
  if (!characters) return nearest;
  for (GameActor* actor : GetCharacters())
    if (characters->IsLivingCreature(actor))
      nearest = std::min(nearest, std::hypot(actor->GetPos().x - at.x, actor->GetPos().z - at.z));
  return nearest;
}

// Searches around the last reached checkpoint, then around the start point, for the first spot to
// stand on with RESPAWN_CLEARANCE free of living creatures. When none is that clear, the clearest
// one seen is taken.
Vector3 Game::ChooseRespawnPoint(int32_t team) {
  Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
  IGameCheckpoints* checkpoints = GetGameCheckpoints();
  Map* map = GetMap();
  std::vector<Vector3> places;
  if (Entity* reached = scene && m_iReachedCheckpoint ? scene->FindById(m_iReachedCheckpoint) : nullptr)
    places.push_back(checkpoints ? checkpoints->GetRandomPosition(reached) : reached->GetPos());
  // Added in every case, so front() below is valid when no checkpoint was reached or it is gone.
  places.push_back(m_vStartPoint);
  Vector3 best = places.front();
  float bestClearance = -1.0f;
  // The ground must lie more than 0.2 above the water: at water level 1.0, a height of 1.1 is
  // refused and 1.3 taken. Without a map every point passes.
  auto standable = [&](const Vector3& p) {
    if (!map) return true;
    IMapTerrain* terrain = map->GetTerrain();
    const bool dry = !terrain || !terrain->IsReady() || terrain->GetHeight(p.x, p.z) > map->GetWaterLevel() + 0.2f;
    return map->IsInPlayableArea(p.x, p.z) && dry;
  };
  // Each place as it is, then rings around it, nearest first.
  for (const Vector3& place : places) {
    // Radius 0 tests the place once; the ten rings from 4 to 40 have 16 points each, 161 tests a
    // place at most.
    for (float radius = 0.0f; radius <= 40.0f; radius += 4.0f) {
      const int32_t steps = radius > 0.0f ? 16 : 1;
      for (int32_t i = 0; i < steps; ++i) {
        const float angle = 6.2831853f * float(i) / float(steps);
        const Vector3 p(place.x + radius * std::cos(angle), place.y, place.z + radius * std::sin(angle));
        if (!standable(p)) continue;
        const float clearance = NearestCreatureDistance(p);
        if (clearance >= RESPAWN_CLEARANCE) {
          CV_LOG(LOG_INFO, "Info: %s", "Respawn at (%.1f, %.1f), %.1f m from the nearest creature", p.x, p.z,
                 clearance < 1e8f ? clearance : -1.0f);
          return p;
        }
        // On equal clearance the earlier point stays. If no point was standable, best is still the
        // first place and -1 is logged.
        if (clearance > bestClearance) bestClearance = clearance, best = p;
      }
    }
  }
  CV_LOG(LOG_INFO, "Info: %s", "No place %.0f m clear of creatures; respawn %.1f m from one",
         RESPAWN_CLEARANCE, bestClearance);
  return best;
}

// ---------------------------------------------------------------- registries

bool Game::RegisterEnemy(GameActor* character) {
  if (!character) return false;
  // One lock guards both the enemies and the characters; items have their own.
  ScopedLock hold(m_ListLock);
  return AddOnce(m_aEnemies, character, hold);
}

void Game::UnregisterEnemy(GameActor* character) {
  ScopedLock hold(m_ListLock);
  SwapRemove(m_aEnemies, character, hold);
}

bool Game::RegisterCharacter(GameActor* character) {
  if (!character) return false;
  ScopedLock hold(m_ListLock);
  // LoggedTwice runs only when Add answers false, and makes the result false too.
  return m_Characters.Add(character) || LoggedTwice(hold);
}

void Game::UnregisterCharacter(GameActor* character) {
  ScopedLock hold(m_ListLock);
  if (!m_Characters.Remove(character)) LoggedAbsent(hold);
}

void Game::RegisterItem(GameActor* item) {
  if (!item) return;
  ScopedLock hold(m_ItemLock);
  // A second entry would outlive UnRegisterItem, which erases just one, and leave a stale pointer.
  if (std::find(m_aItems.begin(), m_aItems.end(), item) != m_aItems.end()) {
    hold.Release();
    CV_LOG(LOG_ERROR, "Game::RegisterItem(1431)->ERROR: %s", "Item already registered %s", item->GetName().c_str());
    return;
  }
  m_aItems.push_back(item);
}

void Game::UnRegisterItem(GameActor* item) {
  ScopedLock hold(m_ItemLock);
  auto it = std::find(m_aItems.begin(), m_aItems.end(), item);
  if (it == m_aItems.end()) {
    hold.Release();
    // A null item also ends here, since RegisterItem refuses null, so its name is read only after
    // a test.
    CV_LOG(LOG_ERROR, "Game::UnRegisterItem(1450)->ERROR: %s", "Item not registered %s",
           item ? item->GetName().c_str() : "");
    return;
  }
  m_aItems.erase(it);
}

// A copy made under the lock, so the caller can walk it while others register and unregister. It
// holds no references to the actors.
std::vector<GameActor*> Game::GetEnemies() {
  ScopedLock hold(m_ListLock);
  return m_aEnemies;
}

std::vector<GameActor*> Game::GetCharacters() {
  ScopedLock hold(m_ListLock);
  return m_Characters.Actors();
}

std::vector<GameActor*> Game::GetItems() {
  ScopedLock hold(m_ItemLock);
  return m_aItems;
}

// Refills the caller's vector, which saves an allocation when it already has the room.
void Game::CopyItems(std::vector<GameActor*>& out) {
  ScopedLock hold(m_ItemLock);
  out.assign(m_aItems.begin(), m_aItems.end());
}

// ---------------------------------------------------------------- script methods

Variant* Game::SpawnFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc != 3) return result;
  IGameCharacters* characters = GetGameCharacters();
  const int32_t type = characters ? argv[0].ToEnum(characters->GetCreatureTypeNames()) : argv[0].ToInt();
  Vector3 position;
  argv[1].ToVector3(position);
  // With networkId 0, a peer that is not the host gets null here and the script gets 0.
  GameActor* creature = SpawnCreature(Vector2(position.x, position.z), argv[2].ToFloat(), type, 0, 0);
  if (creature) *result = Variant(static_cast<Scriptable*>(creature));
  return result;
}

Variant* Game::SpawnDropFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  Vector3 position;
  if (argc >= 1) argv[0].ToVector3(position);
  const int32_t item = argc >= 2 ? argv[1].ToEnum(kItemTypeNames) : 0;
  // "PowerUp" with "ARMOR" gives item 8 and weapon 8, which SpawnPickup stores as PowerUpType.
  const char* const* names = item == 9 ? kGrenadeNames : (item == 8 ? kPowerUpNames : kWeaponKindNames);
  const int32_t weapon = argc >= 3 ? argv[2].ToEnum(names) : 0;
  const int32_t amount = argc >= 4 ? argv[3].ToInt() : 1;
  if (!MayDecideSpawns()) return result;
  GameActor* pickup = SpawnPickup(0, item, amount, Vector2(position.x, position.z), weapon);
  if (pickup) *result = Variant(static_cast<Scriptable*>(pickup));
  return result;
}

Variant* Game::PlayersRunScriptFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc < 1) {
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Missing script to run");
    return result;
  }
  // The optional second argument goes in front, so it can define what the script uses. Nothing is
  // put between the two texts.
  const std::string text = (argc >= 2 ? argv[1].ToStdString() : std::string()) + argv[0].ToStdString();
  for (PlayerSlot& slot : m_aSlots) RunLua(text.c_str(), slot.GetCharacter());
  return result;
}

Variant* Game::CharactersRunScriptFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc < 1) {
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Missing script to run");
    return result;
  }
  const std::string text = (argc >= 2 ? argv[1].ToStdString() : std::string()) + argv[0].ToStdString();
  // A snapshot: a script may add or remove characters while the list is walked.
  std::vector<GameActor*> characters = GetCharacters();
  // All references are taken before the first script runs, so a script that deletes a character
  // later in the list cannot free it under this loop.
  for (GameActor* character : characters) character->AddRef();
  for (GameActor* character : characters) {
    if (!character->IsDeleted()) RunLua(text.c_str(), character);
    character->Release();
  }
  return result;
}

Variant* Game::PauseCreaturesFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  const float seconds = argc >= 1 ? argv[0].ToFloat() : 1.0f;
  // Only a pause that runs out ends: 0, a negative or a NaN time would
  // leave the creatures frozen for good.
  if (!(seconds > 0.0f)) {
    // 0 is ignored quietly; a NaN is logged like a negative time, as it compares unequal to 0.
    if (seconds != 0.0f)
      CV_LOG(LOG_ERROR, "Game::PauseCreatures->ERROR: %s", "A pause of %g s: the time must be positive", seconds);
    return result;
  }
  IGameCharacters* characters = GetGameCharacters();
  if (!characters) return result;
  ScopedLock hold(m_ListLock);
  for (GameActor* character : m_Characters.Actors()) characters->PauseCharacter(character, seconds);
  return result;
}

Variant* Game::SetPowerUpsFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc != 1) return result;
  if (IGamePowerUps* powerUps = GetGamePowerUps()) powerUps->LoadPowerUps(argv[0].ToStruct());
  return result;
}
