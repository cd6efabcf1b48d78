/*
 * Sends player characters that enter a sphere around an enabled teleporter to another teleporter
 * found by name. UpdateLogic runs Step, which tests the characters decided on this peer and
 * requests their teleport action. The visit lists at both ends, keyed by network id, carry the
 * state between steps: an entry stops a character standing inside from being sent again. Restart
 * and the Enabled property both go through SetEnabledCB, so the activation type and the peers
 * follow the flag.
 */
#include "game/mapobjects/Teleporter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/actions/ActionNetwork.h"
#include "game/mapobjects/MapObjectsAuthority.h"

using namespace Corvane;

namespace {

// Action parameters travel as uint32_t, so the float's bit pattern is copied; a numeric cast would
// drop the fraction and break negative coordinates.
uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

void Teleporter::RegisterProperties(const char* typeName) {
  MapActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Attributes"));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Radius", CV_OFFSET(m_fRadius), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "InitialState", CV_OFFSET(m_bInitialState), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1, MakeSetter(&Teleporter::SetEnabledCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Destination", CV_OFFSET(m_sDestination), 1,
                                          MakeSetter(&Teleporter::SetDestinationCB)));
}

void Teleporter::SetEnabledCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_bEnabled = value->ToBool();
  SetActivationType(m_bEnabled ? ACTIVATION_ALWAYS_ACTIVE : ACTIVATION_VISIBILITY);
  // The peers follow the host's (or the lone machine's) word.
  if (MapObjectsAuthority::IsAuthority())
    if (Actions::IActionSender* sender = Actions::GetActionSender())
      sender->SendGameEvent(5, GetNetworkID(), GetNetworkID() < 0 ? -1 : (m_bEnabled ? 1 : 0));
}

// Accepts a name or an object, but stores a name in both cases. A null object or one that is not
// an Entity clears the destination.
void Teleporter::SetDestinationCB(const Variant* value, uint32_t) {
  if (!value) return;
  if (value->GetType() == PT_STRING) {
    m_sDestination = value->ToStdString().c_str();
    return;
  }
  auto* entity = dynamic_cast<Entity*>(value->ToObject());
  m_sDestination = entity ? entity->GetName().c_str() : "";
}

Teleporter* Teleporter::GetDestination() const {
  if (m_sDestination.IsEmpty()) return nullptr;
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  return scene ? dynamic_cast<Teleporter*>(scene->Find(m_sDestination.c_str())) : nullptr;
}

void Teleporter::ApplyInitialState() {
  const Variant value(m_bInitialState);
  SetEnabledCB(&value, 0);
}

void Teleporter::Restart() {
  m_aVisits.clear();
  ApplyInitialState();
  MapActor::Restart();
}

Teleporter::Visit* Teleporter::FindVisit(int32_t networkId) {
  for (Visit& visit : m_aVisits)
    if (visit.iNetworkId == networkId) return &visit;
  return nullptr;
}

void Teleporter::AddVisit(int32_t networkId) {
  // A second add keeps the existing entry and its bSeenInside flag.
  if (!HasVisit(networkId)) m_aVisits.push_back(Visit{networkId, false});
}

void Teleporter::UpdateLogic() {
  MapActor::UpdateLogic();
  Step();
}

void Teleporter::Step() {
  Game* game = Game::Get();
  if (!m_bEnabled || !game) return;
  // The distance is measured in the teleporter's own space, so a scale in its matrix stretches the
  // sphere too.
  Matrix toLocal = GetWorldMatrix();
  MatrixInvert(toLocal);
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
    auto* character = dynamic_cast<Character*>(game->GetSlot(i).GetCharacter());
    // Each peer sends only the players it controls; the others arrive by their own peers' word.
    if (!character || character->IsDeleted() || character->IsDead() || !character->GetRunner().IsDecidedHere())
      continue;
    const int32_t id = character->GetNetworkID();
    const Vector3 p = Vector3TransformCoord(character->GetPos(), toLocal);
    const bool inside = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) < m_fRadius;
    Visit* visit = FindVisit(id);
    if (inside) {
      if (visit) {
        visit->bSeenInside = true;
        continue;
      }
      Teleporter* destination = GetDestination();
      // Without a destination no visit is recorded, so the character is tried again on the next
      // step.
      if (!destination) continue;
      AddVisit(id);
      destination->AddVisit(id);
      const Vector3& to = destination->GetPos();
      // Spreads arrivals by slot so they do not land on one point: slot 3 gets +0.25 in x and
      // +0.375 in z. The pattern repeats after four slots.
      const uint32_t params[2] = {FloatBits(to.x + static_cast<float>(i % 2) * 0.25f),
                                  FloatBits(to.z + static_cast<float>(i % 4) * 0.125f)};
      character->GetRunner().RequestAction(ACTION_TELEPORT, params);
    } else if (visit && visit->bSeenInside) {
      // An entry not yet seen inside stays, which covers a destination still waiting for its
      // arrival. The erase invalidates visit, so it must not be used afterwards.
      m_aVisits.erase(m_aVisits.begin() + (visit - m_aVisits.data()));
    }
  }
}
