// What the combat actions ask of map objects (boxes, destroyable objects),
// which live above characters: the map-objects library installs it. Without
// it no actor counts as a map object.
#pragma once
#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class GameActor;
}

class ICombatMapActors {
 public:
  virtual ~ICombatMapActors() = default;
  virtual bool IsMapActor(Corvane::GameActor* actor) = 0;
  virtual bool IsDestroyable(Corvane::GameActor* actor) = 0;
  virtual bool IsPickupsBox(Corvane::GameActor* actor) = 0;
  virtual void TakeHit(Corvane::GameActor* actor, const Corvane::Quaternion& rotation, const Corvane::Vector3& point,
                       float amount, int32_t attackerId) = 0;
};

inline ICombatMapActors* GetCombatMapActors() { return Corvane::ServiceSlot<ICombatMapActors>::Get(); }
