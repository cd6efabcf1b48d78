/*
 * Keeps an actor fixed to a bone of its owner and hands hits up the chain of owners. The owner is
 * held twice: m_OwnerRef is the reference resolved in each update, m_pOwner the plain pointer last
 * taken from it, and Update brings the two back in step before it uses the pointer. The bone index
 * is a cached lookup that holds for one owner and one bone name, so a change of owner resets it to
 * -1 and Update looks it up again.
 */
#include "game/characters/GameActorExtension.h"

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/SceneManager.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"

using namespace Corvane;

GameActorExtension::GameActorExtension() = default;

GameActorExtension::~GameActorExtension() = default;

void GameActorExtension::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Owner", CV_OFFSET(m_pOwner), 1,
                                          MakeSetter(&GameActorExtension::SetOwnerCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_STRING, "Bone", CV_OFFSET(m_sBone), 1, MakeSetter(&GameActorExtension::SetBoneCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "PhysicBody", CV_OFFSET(m_pPhysicBody), 1,
                                          MakeSetter(&GameActorExtension::SetPhysicBodyCB)));
}

void GameActorExtension::SetOwnerCB(const Variant* value, uint32_t) {
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  auto* owner = dynamic_cast<GameActor*>(object);
  if (!owner) return;
  // An owner whose own chain of owners leads back here would pass hits round for ever.
  GameActor* link = owner;
  // The depth limit ends the walk even where a loop does not pass through this extension. Depths 0
  // to 15 are accepted, so with this extension at the bottom a hit meets at most 16 of them, which
  // is as far as HitReceiver follows.
  for (int32_t depth = 0; link; ++depth) {
    if (link == this || depth >= MAX_CHAIN) {
      CV_LOG(LOG_ERROR, "GameActorExtension::SetOwnerCB->ERROR: %s", "%s",
             link == this ? "the owner's chain of owners leads back to the extension"
                          : "the owner's chain of owners is too long");
      return;
    }
    auto* extension = dynamic_cast<GameActorExtension*>(link);
    link = extension ? extension->m_OwnerRef.Get() : nullptr;
  }
  m_pOwner = owner;
  m_OwnerRef.Set(owner);
  m_iBone = -1;
}

void GameActorExtension::SetBoneCB(const Variant* value, uint32_t) {
  m_sBone = value ? value->ToStdString().c_str() : "";
  m_iBone = FindBone();
}

void GameActorExtension::SetPhysicBodyCB(const Variant* value, uint32_t element) {
  Scriptable* body = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  // The old body goes first; a null or non-object value stops there and puts no new one in.
  if (m_pPhysicBody) SetEntityResource(this, &m_pPhysicBody, nullptr, FindProperty("PhysicBody"), element);
  if (body) SetEntityResource(this, &m_pPhysicBody, body, FindProperty("PhysicBody"), element);
}

int32_t GameActorExtension::FindBone() {
  auto* owner = dynamic_cast<Character*>(m_pOwner);
  SkinModelInstance* model = owner ? owner->GetSkinModel() : nullptr;
  if (!model || !*m_sBone.c_str()) return -1;
  return model->GetBoneId(m_sBone.c_str());
}

void GameActorExtension::onAddToScene() {
  SetSaveable(false);
  GameActor::onAddToScene();
}

void GameActorExtension::Update() {
  if (!m_OwnerRef.Resolve()) {
    m_pOwner = nullptr;
    m_OwnerRef.Set(nullptr);
    if (SceneManager* scenes = SceneManager::Get())
      if (IsInScene()) scenes->Remove(this);
    GameActor::Update();
    return;
  }
  // The owner found again by name may be another object now.
  if (m_OwnerRef.Get() != m_pOwner) {
    m_pOwner = m_OwnerRef.Get();
    m_iBone = -1;
  }
  auto* owner = dynamic_cast<Character*>(m_pOwner);
  SkinModelInstance* model = owner ? owner->GetSkinModel() : nullptr;
  if (model && *m_sBone.c_str()) {
    // Retried in each update while unknown, because the owner's model may not have been there when
    // the bone name was set.
    if (m_iBone < 0) m_iBone = FindBone();
    Vector3 position;
    Quaternion rotation;
    if (m_iBone >= 0 && model->GetBoneTransform(m_iBone, position, rotation)) {
      // Bone to model to world, multiplied left to right; row 3 of the product holds the position
      // read below.
      const Matrix world = MatrixMultiply(MatrixFromRotationTranslation(QuaternionNormalized(rotation), position),
                                          CharacterHelpers::ModelWorld(model));
      SetPos(Vector3(world.m[3][0], world.m[3][1], world.m[3][2]));
      SetRot(QuaternionNormalized(QuaternionFromMatrix(world)));
    }
  }
  GameActor::Update();
}

GameActor* GameActorExtension::HitReceiver(GameActor* actor) {
  for (int32_t depth = 0; actor; ++depth) {
    auto* extension = dynamic_cast<GameActorExtension*>(actor);
    if (!extension) return actor;
    // A chain that loops (an owner found again by name may close one) or runs on is dropped.
    if (depth >= MAX_CHAIN || !extension->IsInScene() || extension->IsOutsideMainScene()) return nullptr;
    actor = extension->m_OwnerRef.Get();
  }
  return nullptr;
}

int32_t GameActorExtension::OnHit(int32_t kind, void* source, int32_t extra) {
  GameActor* receiver = HitReceiver(this);
  // The receiver's answer is dropped, so the sender goes on past the extension even when the owner
  // took the hit.
  if (receiver && !receiver->IsDeleted()) receiver->OnHit(kind, source, extra);
  return 0;
}
