/*
 * Draws a slowly turning character, with a weapon in its hand, from a private scene into a
 * rectangle of the screen. Render advances the turn, builds the scene on the first call that has a
 * working renderer, and hands over to Draw, which picks the models, poses them and renders. The
 * engine keeps its current scene, viewport and render state globally, so each step that changes
 * them saves the old values and puts them back. FreeScene undoes MakeScene and leaves null
 * pointers behind.
 */
#include "game/menus/CharacterPreview.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/render/Material.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Camera.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"

namespace Corvane {

namespace {

// Null when the manager is not there as well as when Find has no such model, so callers need only
// one test.
Resource* FindSkinModel(const char* name) {
  auto* models = dynamic_cast<ResourceManager*>(GetPluginNodeByName("SkinModelManager"));
  return models ? models->Find(name) : nullptr;
}

// Accepts a null actor, so the public getters can be called before the scene is made.
SkinModelInstance* SkinOf(const Actor* actor) {
  return actor ? dynamic_cast<SkinModelInstance*>(actor->GetResource(0)) : nullptr;
}

// The model's own material on the instance, at the preview's opacity.
void Dress(SkinModelInstance* instance, float alpha) {
  if (!instance) return;
  // The material is copied over from the model only while the instance has none; the opacity below
  // is set on each call, so a new alpha from Place shows in the next frame.
  if (!instance->GetMaterialInstance())
    SetProperty(GetProperty(instance->GetSkinModel(), "Material"), instance, "Material");
  if (MaterialInstance* material = instance->GetMaterialInstance()) SetProperty(Variant(alpha), material, "Alpha");
}

// The preview's scene and render scene are current while it is set up and drawn.
class PreviewCurrent {
 public:
  // Remembers what was current before switching, and the destructor puts it back, so an early
  // return cannot leave the game working in the preview's scene. A manager that is missing here is
  // also left alone at the end.
  PreviewCurrent(Scene* scene, RenderScene* renderScene) {
    m_pScenes = SceneManager::Get();
    m_pRenderer = Renderer::Get();
    if (m_pScenes) {
      m_pScene = m_pScenes->GetCurrentScene();
      m_pScenes->SetCurrentScene(scene);
    }
    if (m_pRenderer) {
      m_pRenderScene = m_pRenderer->GetCurrentRenderScene();
      m_pRenderer->SetCurrentRenderScene(renderScene);
    }
  }
  ~PreviewCurrent() {
    if (m_pScenes) m_pScenes->SetCurrentScene(m_pScene);
    if (m_pRenderer) m_pRenderer->SetCurrentRenderScene(m_pRenderScene);
  }
  // A copy would restore the old scenes a second time, perhaps after something else had become
  // current.
  PreviewCurrent(const PreviewCurrent&) = delete;
  PreviewCurrent& operator=(const PreviewCurrent&) = delete;

 private:
  SceneManager* m_pScenes = nullptr;
  Renderer* m_pRenderer = nullptr;
  Scene* m_pScene = nullptr;
  RenderScene* m_pRenderScene = nullptr;
};

}  // namespace

CharacterPreview::~CharacterPreview() { FreeScene(); }

void CharacterPreview::Place(int32_t x, int32_t y, int32_t width, int32_t height, float alpha) {
  m_aViewport[0] = x;
  m_aViewport[1] = y;
  m_aViewport[2] = width;
  m_aViewport[3] = height;
  m_fAlpha = alpha;
  // An empty rectangle switches the preview off, and a later Place with a real size switches it on
  // again, overriding Switch.
  m_bEnabled = width > 0 && height > 0;
}

void CharacterPreview::Render(int32_t character, float seconds) {
  m_bDrawn = false;
  if (!m_bEnabled) return;
  if (character != m_iCharacter) {
    m_iCharacter = character;
    m_fAngle = 0.0f;
  }
  const float turn = 6.2831853f;
  // The turn advances before the renderer is checked, so it runs on while nothing can be drawn.
  // Half a second adds 0.4 radians, and fmod brings the angle back below a full turn, after about
  // 7.85 seconds. Negative time counts as none.
  m_fAngle = std::fmod(m_fAngle + TURN_SPEED * std::max(0.0f, seconds), turn);
  Renderer* renderer = Renderer::Get();
  if (!renderer || !renderer->IsDeviceReady() || !SceneManager::Get()) return;
  if (!m_pScene && !MakeScene()) return;
  Draw();
}

const char* CharacterPreview::ModelName(int32_t character) {
  static const char* const kNames[4] = {"Comunista", "Americano", "Ingles", "China"};
  return character >= 0 && character < 4 ? kNames[character] : "QuestionMark";
}

SkinModelInstance* CharacterPreview::GetModelInstance() const { return SkinOf(m_pCharacter); }

SkinModelInstance* CharacterPreview::GetWeaponInstance() const { return SkinOf(m_pWeapon); }

bool CharacterPreview::MakeScene() {
  // One failure is final for this object; otherwise each frame would try again and log the same
  // error.
  if (m_bSceneFailed) return false;
  m_pScene = GetPlugin<Scene>();
  m_pRenderScene = GetPlugin<RenderScene>();
  m_pCamera = GetPlugin<Camera>();
  m_pCharacter = GetPlugin<Actor>();
  m_pWeapon = GetPlugin<Actor>();
  if (!m_pScene || !m_pRenderScene || !m_pCamera || !m_pCharacter || !m_pWeapon) {
    CV_LOG(LOG_ERROR, "CharacterPreview->ERROR: %s", "%s", "The preview's scene cannot be made");
    m_bSceneFailed = true;
    FreeScene();
    return false;
  }
  m_pScene->SetName("CharacterPreview");
  m_pCamera->SetPos(Vector3(0.0f, 1.2f, -5.0f));
  for (Actor* actor : {m_pCharacter, m_pWeapon}) {
    actor->SetActivationType(Entity::ACTIVATION_MANUAL);
    actor->SetSaveable(false);
  }
  // With manual activation nothing starts by itself; the SetActive calls further down switch the
  // three objects on.
  m_pCamera->SetActivationType(Entity::ACTIVATION_MANUAL);
  m_pCamera->SetSaveable(false);
  m_pCharacter->SetRot(QuaternionFromEulerDegrees(0.0f, 180.0f, 0.0f));
  // The scene lists its own reference; these are the preview's.
  for (Entity* object : {static_cast<Entity*>(m_pCamera), static_cast<Entity*>(m_pCharacter),
                         static_cast<Entity*>(m_pWeapon)}) {
    // Balanced by Release in FreeScene. The extra reference keeps the pointers valid after the
    // scene has dropped its own.
    object->AddRef();
    m_pScene->AddObject(object);
  }
  // The setup runs with the preview's scene current; the game's scenes come back when this goes
  // out of scope.
  PreviewCurrent current(m_pScene, m_pRenderScene);
  m_pScene->Update();
  m_pScene->SetActiveCamera(m_pCamera);
  for (Entity* object : {static_cast<Entity*>(m_pCamera), static_cast<Entity*>(m_pCharacter),
                         static_cast<Entity*>(m_pWeapon)})
    object->SetActive(true);
  m_pScene->Update();
  return true;
}

void CharacterPreview::FreeScene() {
  Scene* scene = m_pScene;
  RenderScene* renderScene = m_pRenderScene;
  if (scene && SceneManager::Get() && Renderer::Get()) {
    // This scope has to end before the scenes are deleted below, or the managers would be left
    // pointing at deleted ones. If a manager is already gone, the block is skipped and the
    // references are still released.
    PreviewCurrent current(scene, renderScene);
    for (Actor* actor : {m_pCharacter, m_pWeapon})
      if (actor) Actor::SetResourceValue(actor, nullptr);
    for (Entity* object : {static_cast<Entity*>(m_pCamera), static_cast<Entity*>(m_pCharacter),
                           static_cast<Entity*>(m_pWeapon)})
      if (object) scene->RemoveObject(object);
    scene->Update();
  }
  for (Entity* object : {static_cast<Entity*>(m_pCamera), static_cast<Entity*>(m_pCharacter),
                         static_cast<Entity*>(m_pWeapon)})
    if (object && scene) object->Release();
  if (scene) scene->Delete();
  if (renderScene) renderScene->Delete();
  // Cleared so that a second call does nothing, and so that Render sees there is no scene to draw.
  m_pScene = nullptr;
  m_pRenderScene = nullptr;
  m_pCamera = nullptr;
  m_pCharacter = m_pWeapon = nullptr;
  m_pShownModel = nullptr;
  m_pShownWeapon = nullptr;
}

bool CharacterPreview::ChooseModel(int32_t character) {
  Resource* model = FindSkinModel(ModelName(character));
  SkinModelInstance* instance = SkinOf(m_pCharacter);
  // The resource is set only when the model differs; setting it each frame would restart the
  // animation. A model that cannot be found replaces the old one with null, which leads to the
  // false return below.
  if (!instance || instance->GetSkinModel() != model) {
    Actor::SetResourceValue(m_pCharacter, model);
    instance = SkinOf(m_pCharacter);
    if (instance) instance->PlayAnimation(0, 0.0f, true, 0.0f);
  }
  if (!instance) {
    if (m_pWeapon->GetResource(0)) Actor::SetResourceValue(m_pWeapon, nullptr);
    return false;
  }
  Dress(instance, m_fAlpha);
  // The weapon waits until the body is loaded, and index 4, shown as the question mark, gets none.
  // Since the weapon model is fixed, it is set only while the actor holds nothing.
  if (!instance->IsLoaded() || character == 4 || !m_bWeaponShown) {
    if (m_pWeapon->GetResource(0)) Actor::SetResourceValue(m_pWeapon, nullptr);
  } else if (!m_pWeapon->GetResource(0)) {
    if (Resource* weapon = FindSkinModel(WEAPON_MODEL)) Actor::SetResourceValue(m_pWeapon, weapon);
  }
  Dress(SkinOf(m_pWeapon), m_fAlpha);
  return true;
}

void CharacterPreview::PlaceWeapon(SkinModelInstance* instance) {
  if (!m_pWeapon->GetResource(0) || !instance) return;
  const int32_t bone = instance->GetBoneId(WEAPON_BONE);
  Vector3 position;
  Quaternion rotation;
  // Without the bone or its transform the weapon stays where it was last put.
  if (bone < 0 || !instance->GetBoneTransform(bone, position, rotation)) return;
  Matrix buffer;
  // The bone's transform is relative to the model, so it is multiplied by the model's world
  // matrix, bone first. The position is then in the fourth row, and the rotation is normalized
  // because it is taken back out of a product of matrices.
  const Matrix hand = MatrixMultiply(MatrixFromRotationTranslation(rotation, position), instance->GetWorldMatrix(buffer));
  m_pWeapon->SetPos(Vector3(hand.m[3][0], hand.m[3][1], hand.m[3][2]));
  m_pWeapon->SetRot(QuaternionNormalized(QuaternionFromMatrix(hand)));
}

void CharacterPreview::Draw() {
  Renderer* renderer = Renderer::Get();
  PreviewCurrent current(m_pScene, m_pRenderScene);
  const bool shown = ChooseModel(m_iCharacter);
  // The angle is in radians and is turned into degrees on top of the half turn set in MakeScene:
  // 0.4 gives about 202.9.
  m_pCharacter->SetRot(QuaternionFromEulerDegrees(0.0f, 180.0f + m_fAngle * 57.29578f, 0.0f));
  m_pScene->Update();
  m_pRenderScene->Update();
  SkinModelInstance* instance = SkinOf(m_pCharacter);
  // Comes after the turn and both updates, because it reads the character's world matrix.
  if (shown) PlaceWeapon(instance);
  // Every box counts as visible while the preview draws.
  const uint8_t planes = Camera::PlaneMask;
  Camera::PlaneMask = 0;
  const uint8_t screenSpace = renderer->GetScreenSpace();
  const int32_t mask = renderer->GetPassMask();
  int32_t* viewport = renderer->GetViewport();
  // The viewport pointer leads into the renderer's own array, which is overwritten below, so the
  // four values must be copied and not just the pointer.
  const int32_t saved[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
  const bool savedSet = renderer->IsViewportSet();
  // The GUI draws without a depth buffer; the model needs one.
  RenderTexture* depth = renderer->GetDepthTarget();
  const uint8_t depthFace = renderer->GetDepthTargetFace();
  renderer->SetDepthTarget(Renderer::DefaultTarget(), 0);
  renderer->SetScreenSpace(0);
  // Depths already in the buffer could otherwise hide parts of the model.
  renderer->ClearDepthStencil(true, true);
  renderer->SetPassMask(0x15);
  for (int k = 0; k < 4; ++k) viewport[k] = m_aViewport[k];
  renderer->SetViewportSet(true);
  // The viewport was written straight into the array, so the renderer has to be told that it
  // changed; the same holds after the restore below.
  renderer->SetDirtyFlags(Renderer::DIRTY_VIEWPORT | Renderer::DIRTY_SCREEN_SPACE);
  m_pRenderScene->Render();
  m_bDrawn = shown && instance && instance->IsLoaded();
  // Logs a change of model, not each frame.
  if (m_bDrawn && instance->GetSkinModel() != m_pShownModel) {
    m_pShownModel = instance->GetSkinModel();
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik character preview %s at %d %d %d %d", ModelName(m_iCharacter), m_aViewport[0],
           m_aViewport[1], m_aViewport[2], m_aViewport[3]);
  }
  SkinModelInstance* weapon = SkinOf(m_pWeapon);
  const SkinModel* held = m_bDrawn && weapon && weapon->IsLoaded() ? weapon->GetSkinModel() : nullptr;
  if (held && held != m_pShownWeapon)
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik character preview holds %s", held->GetName().c_str());
  // Becomes null when the weapon is put away, so taking it up again is logged again.
  m_pShownWeapon = held;
  for (int k = 0; k < 4; ++k) viewport[k] = saved[k];
  renderer->SetDepthTarget(depth, depthFace);
  renderer->SetViewportSet(savedSet);
  renderer->SetPassMask(mask);
  renderer->SetScreenSpace(screenSpace);
  renderer->SetDirtyFlags(Renderer::DIRTY_VIEWPORT | Renderer::DIRTY_SCREEN_SPACE);
  Camera::PlaneMask = planes;
}

}  // namespace Corvane
