/*
 * Gives trigger scripts access to scene objects and the game camera, and tells triggers the state
 * and frame time of the game. A property is found by name or id, and its value is then read or
 * written by id; CAMERA_ID is answered here, while other ids go to the scene manager. Without a
 * scene manager, lookups give default records and writes do nothing.
 */
#include "game/logic/TriggerScripting.h"

#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"

using namespace Corvane;

namespace TriggerScripting {

PropertyInfo ObjectRecord(uint32_t id, const char* name) {
  PropertyInfo info;
  info.uid = id;
  info.name = name ? name : "";
  info.count = 1;
  info.type = PT_OBJECT;
  info.size = GetPropertyTypeSize(PT_OBJECT);
  return info;
}

PropertyInfo FindProperty(const char* name) {
  if (!name) return PropertyInfo();
  if (std::strcmp(name, "Camera") == 0) return ObjectRecord(CAMERA_ID, "Camera");
  SceneManager* scenes = SceneManager::Get();
  return scenes ? scenes->FindDynamicProperty(name) : PropertyInfo();
}

PropertyInfo GetProperty(uint32_t id) {
  if (id == CAMERA_ID) return ObjectRecord(CAMERA_ID, "Camera");
  SceneManager* scenes = SceneManager::Get();
  return scenes ? scenes->GetDynamicProperty(id) : PropertyInfo();
}

Variant GetValue(uint32_t id, uint32_t element) {
  if (id == CAMERA_ID) {
    Game* game = Game::Get();
    GameCamera* camera = game ? game->GetGameCamera() : nullptr;
    return camera ? Variant(static_cast<Scriptable*>(camera)) : Variant();
  }
  SceneManager* scenes = SceneManager::Get();
  return scenes ? scenes->GetDynamicValue(id, element) : Variant();
}

void SetValue(uint32_t id, uint32_t element, const Variant& value) {
  // The camera can't be replaced by assigning to the property; SetCamera is the way to point it
  // elsewhere.
  if (id == CAMERA_ID) return;
  if (SceneManager* scenes = SceneManager::Get()) scenes->SetDynamicValue(id, element, value);
}

void SetCamera(uint32_t argc, const Variant* argv) {
  if (argc == 0 || !argv) return;
  Game* game = Game::Get();
  GameCamera* camera = game ? game->GetGameCamera() : nullptr;
  if (!camera) return;
  const float blend = argc > 1 ? argv[1].ToFloat() : 0.0f;
  const Variant& target = argv[0];
  if (target.GetType() == PT_OBJECT) {
    GameCamera::SetCamera(camera, target.ToObject(), blend);
  } else if (target.GetType() == PT_STRING) {
    GameCamera::SetCameraByName(camera, target.ToStdString().c_str(), blend);
  } else {
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    Entity* node = scene ? scene->FindById(target.ToInt()) : nullptr;
    // A number that matches no entity, or a missing scene, passes a null node on to the camera.
    GameCamera::SetCamera(camera, node, blend);
  }
}

bool InGame() {
  Game* game = Game::Get();
  return game && game->GetState() == GS_GAME;
}

bool GamePaused() {
  Game* game = Game::Get();
  // False also when there is no game, so it doesn't show that play is running; TimerTrigger asks
  // InGame first.
  return game && game->IsPaused();
}

uint64_t FrameMicroseconds() {
  Application* app = Application::Get();
  const int64_t us = app ? app->GetTimeMicroseconds() : 0;
  // A negative time counts as 0. Cast directly, -1 would become 18446744073709551615, and a timer
  // adding it up would go wrong.
  return us > 0 ? static_cast<uint64_t>(us) : 0;
}

}  // namespace TriggerScripting
