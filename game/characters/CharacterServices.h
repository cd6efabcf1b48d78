// What characters ask of the subsystems above them (AI, map objects, menus):
// small interfaces those libraries implement and install at start-up.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class Entity;
class GameActor;
class GUIBase;
class PluginNode;
class Scriptable;
}  // namespace Corvane

class Character;

// A creature spawner as the creatures it made see it.
class ICreatureSpawner {
 public:
  virtual ~ICreatureSpawner() = default;
  virtual Corvane::GameActor* AsActor() = 0;
  // Files the creature in the spawner's list and links it to the spawner.
  virtual void AddCreature(Character* creature) = 0;
  // The creature left the scene or died: the spawner counts it and forgets it.
  virtual void OnCreatureRemoved(Character* creature) = 0;
  // The Lua text run with each new creature as this; may be empty.
  virtual const char* GetSpawnScript() = 0;
  virtual int32_t GetDistributionType() = 0;
};

// The AI manager as characters see it.
class ICharacterAI {
 public:
  virtual ~ICharacterAI() = default;
  // Creates and binds the character's controller; null when refused.
  virtual Corvane::PluginNode* RegisterCharacter(Character* character) = 0;
  virtual void UnregisterCharacter(Character* character) = 0;
  // The registered controller of the character, or null.
  virtual Corvane::PluginNode* FindController(Character* character) = 0;
  virtual int32_t GetAIType(Corvane::PluginNode* controller) = 0;
  virtual void SetAIType(Corvane::PluginNode* controller, int32_t aiType, int32_t creatureType) = 0;
  // The current target of the character's controller, or null.
  virtual Corvane::GameActor* GetTarget(Character* character) { return nullptr; }
  // The controller of the character targets the object (an actor, a spawner
  // or a point where the object stands), as the script's SetTarget does.
  virtual void SetTarget(Character* character, Corvane::Scriptable* object) {}
};

// The health bar widget shown over an actor (menus make it).
class IHealthBars {
 public:
  virtual ~IHealthBars() = default;
  virtual Corvane::GUIBase* CreateHealthBar(Corvane::GameActor* actor, float verticalOffset, const char* text) = 0;
};

inline ICharacterAI* GetCharacterAI() { return Corvane::ServiceSlot<ICharacterAI>::Get(); }
inline IHealthBars* GetHealthBars() { return Corvane::ServiceSlot<IHealthBars>::Get(); }

// The terrain-following quads of the map objects (the hostage's circle).
class IGroundMarks {
 public:
  virtual ~IGroundMarks() = default;
  // One quad for this frame from corner0 to corner1 (x and z) at height, turned
  // by angle degrees, drawn with material and the colour.
  virtual void QueueGroundQuad(Corvane::PluginNode* material, float x0, float z0, float x1, float z1, float angle,
                               float height, float r, float g, float b, float a) = 0;
};

inline IGroundMarks* GetGroundMarks() { return Corvane::ServiceSlot<IGroundMarks>::Get(); }

// The messages and statistics of damage in a network game (the networking
// fills it in; without it this machine hosts its own game and sends nothing).
// The receiving side must take these only from the peer that decides the
// character, clamp health to [0, maximum] and ignore unknown ids.
class ICharacterNetwork {
 public:
  virtual ~ICharacterNetwork() = default;
  // Host, or not connected.
  virtual bool IsNetworkAuthority() = 0;
  // Connected and not the host.
  virtual bool IsNetworkClient() = 0;
  // Message 120: a change of health dealt here.
  virtual void SendCharacterDamage(int32_t networkId, int32_t damageType, int16_t angle, int32_t weaponId,
                                   float damage, float newHealth) = 0;
  // Message 121: a weapon hit dealt here.
  virtual void SendCharacterHit(int32_t networkId, float dx, float dz, int32_t weaponId, float damage,
                                float health) = 0;
  // Game event 14: the body heat applied here.
  virtual void SendBodyHeat(int32_t networkId, float bodyHeat) = 0;
  // The local player's statistics.
  virtual void AddKill(int32_t creatureType, int32_t damageKind, bool burned) = 0;
  virtual void AddHpHealed(float amount) = 0;
};

inline ICharacterNetwork* GetCharacterNetwork() { return Corvane::ServiceSlot<ICharacterNetwork>::Get(); }

// The blood the effects make for characters.
class IBloodEffects {
 public:
  virtual ~IBloodEffects() = default;
  // A decal of material named name, at position, projected on target and
  // following it; it lives life seconds (secondLife its second value).
  virtual Corvane::Entity* CreateDecal(const char* name, Corvane::Scriptable* material, float radius,
                                       const Corvane::Vector3& position, Corvane::Entity* target, float life,
                                       float secondLife) = 0;
  // A blood particle "FX/Blood" at position and rotation, riding on actor.
  virtual Corvane::Entity* CreateBloodParticle(const Corvane::Vector3& position, const Corvane::Quaternion& rotation,
                                               Corvane::Entity* actor) = 0;
};

inline IBloodEffects* GetBloodEffects() { return Corvane::ServiceSlot<IBloodEffects>::Get(); }

// The HUD's marker of where the local player was hit from (menus fill it).
class IDamageMarker {
 public:
  virtual ~IDamageMarker() = default;
  virtual void ShowDamageDirection(float radians, float seconds) = 0;
};

inline IDamageMarker* GetDamageMarker() { return Corvane::ServiceSlot<IDamageMarker>::Get(); }

// A player's weapon slots and ammunition as characters see them (the weapons
// library installs it). Weapons are named by their resource's serial number.
class IPlayerWeapons {
 public:
  virtual ~IPlayerWeapons() = default;
  // A new, empty inventory (one reference, for the caller to release).
  virtual Corvane::PluginNode* CreateInventory() = 0;
  // The weapon id filed in slot 0 or 1; -1 when empty or out of range.
  virtual int32_t GetSlotWeapon(Corvane::PluginNode* inventory, int32_t slot) = 0;
  // The weapon resource by id, or null.
  virtual Corvane::PluginNode* FindWeapon(int32_t id) = 0;
  // The id of a weapon resource or of an instance's resource; -1 otherwise.
  virtual int32_t GetWeaponId(Corvane::PluginNode* weapon) = 0;
  // Files the held weapon instance into a slot with its stock (a new stock,
  // a refill, or a reload of an empty clip) and binds the stock to it;
  // without an inventory the instance lets go of its stock.
  virtual void FileHeldWeapon(Corvane::PluginNode* inventory, Corvane::PluginNode* held) = 0;
  // Plays the weapon's change sound at the point, when it has one.
  virtual void PlayChangeSound(Corvane::PluginNode* held, const Corvane::Vector3& point) {}
  // The held weapon's muzzle height above the owner's feet, or fallback.
  virtual float GetMuzzleHeight(Corvane::PluginNode* held, float fallback) { return fallback; }
  // The held weapon's range; negative when held is no weapon instance.
  virtual float GetRange(Corvane::PluginNode* held) { return -1.0f; }
  // Files the weapon id into slot 0 or 1; a stock pushed out goes with it.
  virtual bool FileWeapon(Corvane::PluginNode* inventory, int32_t slot, int32_t id) { return false; }
  // Empties slot 0 or 1 and removes the stock of its weapon; when a stock was
  // removed, held (the instance that used it) lets go of it. False for an
  // empty or bad slot.
  virtual bool EmptySlot(Corvane::PluginNode* inventory, int32_t slot, Corvane::PluginNode* held) { return false; }
  // The model resource a thrown weapon shows: its pick-up model, else its
  // weapon model; null without either.
  virtual Corvane::PluginNode* GetDropModel(Corvane::PluginNode* weapon) { return nullptr; }
  // Slot 0 or 1 without a stock, or with one that holds no rounds (an
  // unlimited reserve counting as none): the stock goes and the slot empties;
  // held lets go of a removed stock. False when the slot keeps its weapon.
  virtual bool EmptyDrySlot(Corvane::PluginNode* inventory, int32_t slot, Corvane::PluginNode* held) { return false; }
};

inline IPlayerWeapons* GetPlayerWeapons() { return Corvane::ServiceSlot<IPlayerWeapons>::Get(); }
