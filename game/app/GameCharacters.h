// What the game object asks of the characters, which live above it: the
// characters library implements it and installs it at start-up.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class GameActor;
}
struct PlayerSlot;

class IGameCharacters {
 public:
  virtual ~IGameCharacters() = default;
  // Whether actor is a character (a creature, a turret or a player).
  virtual bool IsCharacter(Corvane::GameActor* actor) = 0;
  virtual void SetCreatureType(Corvane::GameActor* character, int32_t creatureType) = 0;
  // Turns the character to the heading (degrees) and its forward with it.
  virtual void SetYaw(Corvane::GameActor* character, float degrees) = 0;
  // Freezes the character's actions and tracked animations for seconds.
  virtual void PauseCharacter(Corvane::GameActor* character, float seconds) = 0;
  // Links a creature to the creature spawner that made it; false when spawner is none.
  virtual bool LinkToSpawner(Corvane::GameActor* creature, Corvane::GameActor* spawner) = 0;
  // Hands a player character its slot and input device; false when actor is no player.
  virtual bool SetPlayerInput(Corvane::GameActor* player, PlayerSlot* slot, uint8_t inputDevice) = 0;
  // The names of the creature types, null-ended.
  virtual const char* const* GetCreatureTypeNames() = 0;
  // Whether actor is a creature in play that is still alive (no player, hostage or turret).
  virtual bool IsLivingCreature(Corvane::GameActor* actor) = 0;
};

inline IGameCharacters* GetGameCharacters() { return Corvane::ServiceSlot<IGameCharacters>::Get(); }
inline void SetGameCharacters(IGameCharacters* service) { Corvane::ServiceSlot<IGameCharacters>::Set(service); }

// The spawn and drop messages of a network game (the networking fills them in).
class IGameSpawnMessages {
 public:
  virtual ~IGameSpawnMessages() = default;
  virtual void SendSpawnCreature(int32_t networkId, int32_t extra, int32_t creatureType, float yaw, float x,
                                 float z) = 0;
  virtual void SendSpawnPickup(int32_t networkId, int32_t itemType, int32_t weaponType, int32_t amount, float x,
                               float y, float z) = 0;
  // The host spawns the player of every occupied slot whose character is gone.
  virtual void SpawnMissingPlayers() = 0;
};

// The power-up table of the weapons (SetPowerUps hands it over).
namespace Corvane {
class Struct;
}
class IGamePowerUps {
 public:
  virtual ~IGamePowerUps() = default;
  virtual void LoadPowerUps(const Corvane::Struct& table) = 0;
};

inline IGameSpawnMessages* GetGameSpawnMessages() { return Corvane::ServiceSlot<IGameSpawnMessages>::Get(); }
inline IGamePowerUps* GetGamePowerUps() { return Corvane::ServiceSlot<IGamePowerUps>::Get(); }
