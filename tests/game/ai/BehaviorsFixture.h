// A small arena for the behaviours: a creature at the origin facing +z with
// its reaches set, targets placed around it, one frame of a behaviour at a
// time, and what the creature asked of its action runner.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "AIWorld.h"
#include "game/ai/Behaviors.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionsManager.h"

namespace CorvaneTest {

class Arena {
 public:
  explicit Arena(AIManager* ai) : m_pAI(ai), m_Cast(ai) {}

  // A creature with MeleeRange 1.5, AwarenessRadius 20, ShootRange 10.
  Character* Creature(float x = 0.0f, float z = 0.0f, int32_t networkId = 1) {
    Character* c = m_Cast.Add(x, z);
    Corvane::SetProperty(Corvane::Variant(1.5f), c, "MeleeRange");
    Corvane::SetProperty(Corvane::Variant(20.0f), c, "AwarenessRadius");
    Corvane::SetProperty(Corvane::Variant(10.0f), c, "ShootRange");
    Corvane::SetProperty(Corvane::Variant(networkId), c, "NetworkID");
    return c;
  }
  // An unregistered character (a target).
  Character* Target(float x, float z, int32_t networkId = 100) {
    Character* c = m_Cast.Add(x, z, false);
    Corvane::SetProperty(Corvane::Variant(networkId), c, "NetworkID");
    return c;
  }
  AIController* Of(Character* c) { return m_Cast.ControllerOf(c); }
  // The behaviour alone on the stack (with its start), or null.
  template <class T = IBehavior>
  T* Start(Character* c, const char* name, const char* params = nullptr) {
    AIController* controller = Of(c);
    if (!controller || !controller->ChangeBehavior(name, params)) return nullptr;
    return dynamic_cast<T*>(controller->GetTopBehavior());
  }
  // One frame of the top behaviour, with the vectors cleared first.
  static void Frame(AIController* c, float dt = 1.0f / 60.0f) {
    c->SetMove(0.0f, 0.0f);
    c->SetFacing(0.0f, 0.0f);
    c->RunTopBehavior(dt);
  }
  // Forgets every request of the creature.
  static void ClearRequests(Character* c) {
    for (int32_t id = 0; id < 64; ++id)
      if (c->GetRunner().IsRequested(id)) c->GetRunner().StopAction(id);
  }
  // The action's definition for the creature type, made when missing.
  static Actions::ActionData* Define(int32_t creatureType, int32_t id) {
    Actions::ActionsManager* m = Actions::ActionsManager::Get();
    if (!m) return nullptr;
    if (Actions::ActionData* d = m->GetActionData(creatureType, id)) return d;
    return m->RegisterAction(id, creatureType);
  }
  static float Param0(Character* c, int32_t id) {
    uint32_t a = 0, b = 0;
    c->GetRunner().GetRequestParams(id, &a, &b);
    float f;
    std::memcpy(&f, &a, sizeof(f));
    return f;
  }
  static uint32_t Param1(Character* c, int32_t id) {
    uint32_t a = 0, b = 0;
    c->GetRunner().GetRequestParams(id, &a, &b);
    return b;
  }

  AIManager* m_pAI;
  AICast m_Cast;
};

}  // namespace CorvaneTest
