/*
 * Answers the combat code's questions about map objects by casting the actor to MapActor and
 * passing the call on. An actor of another kind, or null, gives false or no effect.
 */
#include "game/mapobjects/CombatMapActors.h"

#include "engine/foundation/Reflection.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/characters/CombatServices.h"
#include "game/mapobjects/MapActor.h"

using namespace Corvane;

namespace {

class CombatMapActorsService final : public ICombatMapActors {
 public:
  bool IsMapActor(GameActor* actor) override { return dynamic_cast<MapActor*>(actor) != nullptr; }
  bool IsDestroyable(GameActor* actor) override {
    auto* mapActor = dynamic_cast<MapActor*>(actor);
    return mapActor && mapActor->IsDestroyable();
  }
  // A box of pick-ups is a map actor registered as the "PickupsBox" type.
  bool IsPickupsBox(GameActor* actor) override {
    // The test for 0 or more keeps the negative id of an unregistered type from matching an actor.
    const TypeId box = FindTypeId("PickupsBox");
    return box >= 0 && dynamic_cast<MapActor*>(actor) && actor->GetTypeIndex() == box;
  }
  void TakeHit(GameActor* actor, const Quaternion& rotation, const Vector3& point, float amount,
               int32_t attackerId) override {
    // MapActor takes the point before the rotation, the reverse of this interface.
    if (auto* mapActor = dynamic_cast<MapActor*>(actor)) mapActor->TakeHit(point, rotation, amount, attackerId);
  }
};

CombatMapActorsService g_Service;

}  // namespace

namespace CombatMapActors {

// The slot gets the address of the static object above, so nothing is allocated or freed.
void Install() { ServiceSlot<ICombatMapActors>::Set(&g_Service); }
void Uninstall() { ServiceSlot<ICombatMapActors>::Clear(&g_Service); }

}  // namespace CombatMapActors
