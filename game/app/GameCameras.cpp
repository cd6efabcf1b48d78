/*
 * Supplies the gameplay cameras to the engine through the installed host and switches them between
 * the top-down view and a cut-scene path. Each lookup prefers the game object's own camera or node
 * and falls back to a name search in the current scene. Start makes the named ones for that
 * fallback, while a path is shown by handing it to the ultra node and pointing the camera there.
 */
#include "game/app/GameCameras.h"

#include "engine/foundation/Log.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"

using namespace Corvane;

namespace {

template <class T>
T* FindInCurrentScene(const char* name) {
  SceneManager* manager = SceneManager::Get();
  Scene* scene = manager ? manager->GetCurrentScene() : nullptr;
  Entity* found = scene ? scene->Find(name) : nullptr;
  // An entity marked deleted counts as missing, so FindOrCreate makes a new one instead of reusing
  // it.
  return found && !found->IsDeleted() ? ptr_cast<T>(found) : nullptr;
}

template <class T>
T* FindOrCreate(const char* name) {
  if (T* found = FindInCurrentScene<T>(name)) return found;
  SceneManager* manager = SceneManager::Get();
  return manager ? manager->Create<T>(name) : nullptr;
}

}  // namespace

GameCameras& GameCameras::Get() {
  static GameCameras cameras;
  return cameras;
}

void GameCameras::Install() { SetGameCameraHost(&Get()); }

void GameCameras::Uninstall() {
  // Clears the host only while it is still this object, so a host installed later stays in place.
  if (GetGameCameraHost() == &Get()) SetGameCameraHost(nullptr);
}

// The game object's cameras while it has them, else those of the current scene.
GameCamera* GameCameras::GetGameCamera() {
  Game* game = Game::Get();
  if (game && game->GetGameCamera()) return game->GetGameCamera();
  return FindInCurrentScene<GameCamera>(CAMERA_NAME);
}

CameraNode* GameCameras::GetDefaultCameraNode() {
  Game* game = Game::Get();
  if (game && game->GetDefaultCameraNode()) return game->GetDefaultCameraNode();
  return FindInCurrentScene<GameCameraNode>(GAME_NODE_NAME);
}

int32_t GameCameras::GetFollowedNetworkID() {
  Game* game = Game::Get();
  // A local player id of 0 means none yet: id 7 gives 7, but id 0 gives the stored id, 1 by
  // default.
  return game && game->GetLocalPlayerId() ? game->GetLocalPlayerId() : m_iFollowedNetworkID;
}

void GameCameras::Start() {
  GameCamera* camera = FindOrCreate<GameCamera>(CAMERA_NAME);
  GameCameraNode* node = FindOrCreate<GameCameraNode>(GAME_NODE_NAME);
  FindOrCreate<UltraCameraNode>(ULTRA_NODE_NAME);
  // The ultra node has been requested by now, so a missing camera or game node skips only the
  // setup below.
  if (!camera || !node) return;
  SetProperty(Variant(true), node, "KeepPlayersWithin");
  SetProperty(Variant(true), node, "UsePartyDistance");
  SetProperty(Variant(0.7f), node, "GameAreaSize");
  if (SceneManager* manager = SceneManager::Get())
    if (Scene* scene = manager->GetMainScene()) scene->SetActiveCamera(camera);
  GameCamera::SetCamera(camera, node, 0.0f);
}

void GameCameras::ShowNotice(const std::string& text, float) {
  CV_LOG(LOG_INFO, "Info: %s", "%s", text.c_str());
}

UltraCameraNode* GameCameras::UltraNode() {
  Game* game = Game::Get();
  if (game && game->GetUltraCameraNode()) return game->GetUltraCameraNode();
  return FindInCurrentScene<UltraCameraNode>(ULTRA_NODE_NAME);
}

void GameCameras::ShowActorPath(CameraPathInstance* instance, PluginNode* actor, float blend) {
  GameCamera* camera = GetGameCamera();
  UltraCameraNode* ultra = UltraNode();
  if (!camera || !ultra) return;
  // The path is set first, so the ultra node already has it when the camera turns to it.
  ultra->SetPath(instance, ptr_cast<Entity>(actor));
  GameCamera::SetCamera(camera, ultra, blend);
}

void GameCameras::ClearActorPath() {
  if (UltraCameraNode* ultra = UltraNode()) ultra->SetPath(nullptr, nullptr);
}

void GameCameras::ShowDefaultCamera(float blend) {
  // The path is dropped even when there is no camera to switch back.
  ClearActorPath();
  if (GameCamera* camera = GetGameCamera()) GameCamera::SetCamera(camera, GetDefaultCameraNode(), blend);
}
