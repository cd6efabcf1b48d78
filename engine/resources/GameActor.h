// The base of every game object in a level: an entity with a network id, by
// which the map's actor registry finds it, and an impact effect. A game actor
// files itself in the registry when it enters a scene and leaves it when it
// leaves the scene; Restart puts it back into its level-start state.
#pragma once
#include <cstdint>

#include "engine/resources/Entity.h"

namespace Corvane {

class ICameraPlayer;
class IMapCharacter;

class GameActor : public Entity {
  CV_CLASS(GameActor, Entity)
  CV_TYPE_NAME("GameActor")
  CV_MASTER(GameActor)

 public:
  GameActor();
  ~GameActor() override;

  const char* GetClassName() const override { return "GameActor"; }
  void RegisterProperties(const char* typeName) override;
  void onAddToScene() override;
  void onRemoveFromScene() override;

  // Back to the level-start state; the plain actor has nothing to reset.
  virtual void Restart() {}
  // What the map needs of a character; null for every other actor.
  virtual IMapCharacter* AsMapCharacter() { return nullptr; }
  // What the gameplay camera reads of a player character; null for the others.
  virtual ICameraPlayer* AsCameraPlayer() { return nullptr; }

  int32_t GetNetworkID() const { return m_iNetworkID; }
  // A listed actor is filed again under its new id.
  void SetNetworkID(int32_t id);
  PluginNode* GetImpactEffect() const { return m_pImpactEffect; }

  // Property setters.
  void SetNetworkIDCB(const Variant* value, uint32_t element);
  // Keeps a counted reference to the effect; a value that is not an object empties it.
  void SetImpactEffectCB(const Variant* value, uint32_t element);

 protected:
  int32_t m_iNetworkID = 0;
  PluginNode* m_pImpactEffect = nullptr;
  bool m_bRegistered = false;
};

}  // namespace Corvane
