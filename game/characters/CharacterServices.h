// What characters ask of the subsystems above them (AI, map objects, menus):
// small interfaces those libraries implement and install at start-up.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class GameActor;
class GUIBase;
class PluginNode;
}  // namespace Corvane

class Character;

// A creature spawner as the creatures it made see it.
class ICreatureSpawner {
 public:
  virtual ~ICreatureSpawner() = default;
  virtual Corvane::GameActor* AsActor() = 0;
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
