// What entities need of the scene manager, which lives above them. The scene
// manager installs itself as the host when it is created.
#pragma once
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class Entity;

class IEntitySceneHost {
 public:
  virtual ~IEntitySceneHost() = default;
  // Whether the current scene is loading (entities then skip their logic).
  virtual bool IsCurrentSceneLoading() = 0;
  // Whether the current scene is not the main scene (a preview scene of the menus).
  virtual bool IsOutsideMainScene() = 0;
  // Requests the removal of entity from its scene; false when refused.
  virtual bool RequestRemove(Entity* entity) = 0;
  // Queues entity into the current scene; false when there is none.
  virtual bool AddToCurrentScene(Entity* entity) = 0;
};

inline IEntitySceneHost* GetEntitySceneHost() { return ServiceSlot<IEntitySceneHost>::Get(); }
inline void SetEntitySceneHost(IEntitySceneHost* host) { ServiceSlot<IEntitySceneHost>::Set(host); }

}  // namespace Corvane
