/*
 * Keeps a game actor findable by its network id and mirrors its position and flags into the actor
 * tables it is linked to. The registry lists it from entering the scene until leaving it, and
 * m_bRegistered records this so that a new id refiles the actor and destruction unlists it.
 */
#include "engine/resources/GameActor.h"

#include "engine/resources/MapRegistry.h"
#include "engine/resources/NetworkSession.h"

namespace Corvane {

GameActor::GameActor() { m_uNodeFlags |= NODE_FLAG_GAME_ACTOR; }

GameActor::~GameActor() {
  // Nothing may stay listed under a pointer that is gone.
  if (m_bRegistered) MapRegistry::UnregisterGameActor(this);
  for (TableLink& link : m_aTableLinks)
    if (ActorTable* table = link.pTable.load()) {
      // Removal changes the rows, so it takes the exclusive hold that keeps RefreshRecords from
      // writing meanwhile.
      ScopedLock hold(table->GetLock());
      table->Remove(this);
    }
}

void GameActor::FillRecord(ActorRecord* out) const {
  *out = ActorRecord();
  out->vPos = m_vPos;
  out->vFoot = m_vPos;
  out->uFlags = m_uNodeFlags;
}

void GameActor::RefreshRecords() {
  ActorRecord record;
  bool filled = false;
  for (TableLink& link : m_aTableLinks) {
    ActorTable* table = link.pTable.load(std::memory_order_acquire);
    if (!table) continue;
    // Built at the first linked table and reused for the others; an actor without links skips the
    // work.
    if (!filled) {
      FillRecord(&record);
      filled = true;
    }
    // A shared hold: rows move only under an exclusive one.
    ScopedSharedLock hold(table->GetLock());
    // The link may change between the first load and the lock, so it is read again under the hold:
    // uRow belongs to this table only if the pointer still matches.
    if (link.pTable.load(std::memory_order_relaxed) == table) table->Write(link.uRow, record);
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
  // Leaving mirrors entering: the base runs first there and last here, so the registry entry lies
  // within Entity's own scene handling.
  MapRegistry::UnregisterGameActor(this);
  m_bRegistered = false;
  Entity::onRemoveFromScene();
}

// Goes through the property setter, so a call from code also raises the session's id and refiles
// the actor.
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
  // The member already holds the new id, so the registry is told the old one.
  if (m_bRegistered) MapRegistry::RefileGameActor(this, old);
}

void GameActor::SetImpactEffectCB(const Variant* value, uint32_t element) {
  const Variant none;
  // Anything but an object is passed on as an empty Variant.
  SetInstanceProperty("ImpactEffect", &m_pImpactEffect, element,
                      value && value->GetType() == PT_OBJECT ? value : &none);
}

void GameActor::SpawnImpactEffect(const Vector3& position, const Quaternion& rotation) {
  IGameEffects* effects = GetGameEffects();
  if (!m_pImpactEffect || !effects) return;
  Entity* effect = effects->CreateFromTemplate(m_pImpactEffect, nullptr);
  if (!effect) return;
  effect->SetRot(rotation);
  effect->SetPos(position);
  effects->RequestLifeTime(effect, 1.0f);
}

}  // namespace Corvane
