#include "engine/resources/GameActor.h"

#include "engine/resources/MapRegistry.h"
#include "engine/resources/NetworkSession.h"

namespace Corvane {

GameActor::GameActor() = default;

GameActor::~GameActor() {
  // Nothing may stay listed under a pointer that is gone.
  if (m_bRegistered) MapRegistry::UnregisterGameActor(this);
  if (PluginNode* effect = m_pImpactEffect) {
    m_pImpactEffect = nullptr;
    effect->Release();
  }
}

void GameActor::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_INT, "NetworkID", CV_OFFSET(m_iNetworkID), 1,
                                          MakeSetter(&GameActor::SetNetworkIDCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "ImpactEffect", CV_OFFSET(m_pImpactEffect), 1,
                                          MakeSetter(&GameActor::SetImpactEffectCB)));
}

void GameActor::onAddToScene() {
  Entity::onAddToScene();
  MapRegistry::RegisterGameActor(this);
  m_bRegistered = true;
}

void GameActor::onRemoveFromScene() {
  MapRegistry::UnregisterGameActor(this);
  m_bRegistered = false;
  Entity::onRemoveFromScene();
}

void GameActor::SetNetworkID(int32_t id) {
  const Variant value(id);
  SetNetworkIDCB(&value, 0);
}

void GameActor::SetNetworkIDCB(const Variant* value, uint32_t) {
  if (!value) return;
  const int32_t id = value->ToInt();
  // An id in use moves the session's next free id past it.
  RaiseNetworkID(id);
  if (id == m_iNetworkID) return;
  const int32_t old = m_iNetworkID;
  m_iNetworkID = id;
  if (m_bRegistered) MapRegistry::RefileGameActor(this, old);
}

void GameActor::SetImpactEffectCB(const Variant* value, uint32_t) {
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  PluginNode* effect = ptr_cast<PluginNode>(object);
  if (effect == m_pImpactEffect) return;
  if (effect) effect->AddRef();
  PluginNode* old = m_pImpactEffect;
  m_pImpactEffect = effect;
  if (old) old->Release();
}

}  // namespace Corvane
