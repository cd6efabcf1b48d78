// What the game and its characters ask of the AI: a controller per character
// (made when the character enters the scene, dropped when it leaves or dies),
// the switch of its AI type, and the AI's master switch. The AI manager fills
// the slot at construction; without it characters simply have no controller.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class PluginNode;
}

class IAIControl {
 public:
  virtual ~IAIControl() = default;
  // Switches to an AI type (0 "None" to 18 "Scripted") for a creature type.
  virtual void SetAIType(int32_t aiType, int32_t creatureType) = 0;
  virtual int32_t GetAIType() const = 0;
  // The controller as an object (script "GetAI").
  virtual Corvane::PluginNode* GetControllerNode() = 0;
};

class IAIService {
 public:
  virtual ~IAIService() = default;
  // A new controller for the character; null when it is already registered.
  virtual IAIControl* RegisterCharacter(Corvane::PluginNode* character) = 0;
  // Drops the character's controller and path slot (warns when there is none).
  virtual void UnregisterCharacter(Corvane::PluginNode* character) = 0;
  // The character's registered controller, or null.
  virtual IAIControl* FindController(Corvane::PluginNode* character) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;
  // The level map's restart: no more searches in this frame.
  virtual void ResetFrameSearches() = 0;
};

inline IAIService* GetAIService() { return Corvane::ServiceSlot<IAIService>::Get(); }
