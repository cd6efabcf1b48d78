// Taking an object out of its scene whatever its kind.
#pragma once
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"

namespace Corvane {

// A volatile object leaves through the current scene's volatile removal (once:
// a second request would name an object the scene may have ended); another
// through the scene manager, when it is in a scene.
inline void LeaveScene(Entity* entity) {
  SceneManager* scenes = SceneManager::Get();
  if (!entity || !scenes) return;
  if (!entity->IsVolatile()) {
    if (entity->IsInScene()) scenes->Remove(entity);
    return;
  }
  if (entity->IsDeleted()) return;
  if (Scene* scene = scenes->GetCurrentScene()) scene->RemoveVolatileObject(entity);
}

}  // namespace Corvane
