/*
 * Spawns a timed effect volume, keeps it in both the current scene and the map's list, and takes
 * it out again when its time is up. Spawn enters it in the two, setters fill in the rest, and
 * Update waits for the start time and then counts the lifetime down. m_bListed records whether the
 * map's list holds the object, so that Deactivate and the destructor unregister it once and not
 * twice.
 */
#include "game/mapobjects/VolatileMapObject.h"

#include "engine/foundation/Application.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"

using namespace Corvane;

namespace {

Scene* CurrentScene() {
  SceneManager* scenes = SceneManager::Get();
  return scenes ? scenes->GetCurrentScene() : nullptr;
}

uint64_t GameMicroseconds() {
  Game* game = Game::Get();
  return game ? game->GetPlayMicroseconds() : 0;
}

}  // namespace

VolatileMapObject::VolatileMapObject() = default;

VolatileMapObject::~VolatileMapObject() {
  // The map's list holds plain pointers.
  if (m_bListed) MapRegistry::UnregisterVolatileMapObject(this);
}

void VolatileMapObject::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Gameplay"));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "GameplayEffect", CV_OFFSET(m_iGameplayEffect), 1));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "FireConfiguration", CV_OFFSET(m_iFireConfiguration), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Range", CV_OFFSET(m_fRange), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "LifeTime", CV_OFFSET(m_fLifeTime), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Damage", CV_OFFSET(m_fDamage), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "BodyHeat", CV_OFFSET(m_fBodyHeat), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Visual"));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Resource", CV_OFFSET(m_pResource), 1));
}

VolatileMapObject* VolatileMapObject::Spawn(int32_t effect, const Vector3& position, float range) {
  Scene* scene = CurrentScene();
  if (!scene) return nullptr;
  auto* object = dynamic_cast<VolatileMapObject*>(GetPluginByName("VolatileMapObject"));
  if (!object) return nullptr;
  object->SetPos(position);
  object->m_iGameplayEffect = effect;
  object->m_fRange = range;
  scene->AddVolatileObject(object);
  MapRegistry::RegisterVolatileMapObject(object);
  // Set once the registration is done, because Deactivate and the destructor go by this flag;
  // without it the list would keep a dangling pointer.
  object->m_bListed = true;
  return object;
}

void VolatileMapObject::Deactivate() {
  m_bStarted = false;
  m_iOwnerId = -1;
  m_uStartTime = 0;
  if (m_bListed) MapRegistry::UnregisterVolatileMapObject(this);
  m_bListed = false;
}

void VolatileMapObject::Expire() {
  Deactivate();
  if (IsVolatile())
    if (Scene* scene = CurrentScene()) scene->RemoveVolatileObject(this);
}

void VolatileMapObject::onAddToScene() { Entity::onAddToScene(); }

void VolatileMapObject::Restart() { Expire(); }

void VolatileMapObject::Update() {
  if (IsDeleted()) return;
  // Tested before the start time, so an object without lifetime goes even if it never started.
  // Once it is out of both the list and the scene, further calls do nothing.
  if (m_fLifeTime <= 0.0f) {
    if (m_bListed || IsInScene()) Expire();
    return;
  }
  if (!m_bStarted) {
    // Waiting costs no lifetime, as the countdown below is not reached. A start time of 0 starts
    // at once, even without a Game, when the clock reads 0.
    if (GameMicroseconds() < m_uStartTime) return;
    m_bStarted = true;
  }
  Application* app = Application::Get();
  // Microseconds become seconds: 16000 takes 0.016 off. A lifetime that runs out here is acted on
  // by the next Update.
  m_fLifeTime -= app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 1e-6) : 0.0f;
}
