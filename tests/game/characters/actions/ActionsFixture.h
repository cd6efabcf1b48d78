// A plug-in tree with the actions manager and the action data master, and a
// character stand-in that records what the handlers ask of it.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionsManager.h"

namespace ActionsTest {

// Plays the character for the runner: the getters hand out plain fields that a test sets, and the
// other calls leave their trace in fields too. Nothing moves by itself, so heading and forward
// stay as set, independent of each other, however long a turn runs.
struct Owner : Actions::ActionRunner::IOwner {
  void ResumeTrackedAnimations() override { ++resumed; }
  int32_t GetActionCreatureType() const override { return creatureType; }
  bool HasSkinnedModel() const override { return skinned; }
  void PlayActionAnimation(int32_t channel, int32_t id, float, bool, float) override { played.push_back(id); }
  void BlendActionAnimation(int32_t channel, int32_t id, float, float, bool, float) override {
    played.push_back(id);
    if (channel == 2) channelTwo.push_back(id);
  }
  void StopActionAnimation(int32_t channel, int32_t id, float) override {
    // Stored below zero so that a stop cannot be confused with a blend: id 0 gives -1, id 11 gives
    // -12.
    if (channel == 2) channelTwo.push_back(-1 - id);
  }
  void SetActionAnimationTimeFactor(int32_t id, float factor) override { timeFactor = factor; }
  float GetActionAnimationLength(int32_t) const override { return animationLength; }
  float GetActionTurnRate() const override { return turnRate; }
  float GetActionSpeed() const override { return speed; }
  float GetActionHeading() const override { return heading; }
  Corvane::Vector2 GetActionForward() const override { return forward; }
  void SetActionFade(float alpha) override { fade = alpha; }
  void ActionDie() override { ++died; }

  // Define registers under this type, so change it before defining actions.
  int32_t creatureType = 5;
  bool skinned = true;
  float animationLength = 1.0f;
  float turnRate = 4.0f;
  float speed = 2.0f;
  float heading = 0.0f;
  Corvane::Vector2 forward{0.0f, 1.0f};
  float timeFactor = 0.0f;
  int32_t resumed = 0;
  float fade = 1.0f;
  int32_t died = 0;
  std::vector<int32_t> played;
  // Channel 2's blends (the id) and stops (-1 - id), in order.
  std::vector<int32_t> channelTwo;
};

// Keeps its own copies of the log lines. They add up over a test, so clear them before looking for
// one particular message.
class LogCapture : public Corvane::ILogSink {
 public:
  void Write(int32_t, const char* text, int32_t) override { lines.push_back(text); }
  bool Has(const std::string& part) const {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

class ActionTree : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace Corvane;
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    RegisterPlugin<Entity>(m_pRoot);
    RegisterPlugin<GameActor>(m_pRoot);
    m_pManager = RegisterPlugin<Actions::ActionsManager>(m_pRoot);
    RegisterPlugin<Actions::ActionData>(m_pRoot);
    BuildTypeMatrix();
    m_pManager->Init();
    m_pActor = dynamic_cast<GameActor*>(GetPluginByName("GameActor"));
    runner.SetOwner(m_pActor, &owner);
    SetLogSink(&log);
  }
  // Detaches the sink while log still exists, and stops the actions before the actor, the
  // manager's contents and the root go.
  void TearDown() override {
    Corvane::SetLogSink(nullptr);
    runner.StopAllActions();
    if (m_pActor) m_pActor->Delete();
    m_pManager->Reset();
    m_pRoot->Delete();
  }

  // Registers id for the owner's type with a priority and couples.
  Actions::ActionData* Define(int32_t id, int32_t priority, uint64_t couples = 0, float cooldown = 0.0f) {
    // Registering an id again replaces its definition, so use the newest pointer. ASSERT macros
    // need a void function, hence EXPECT and the explicit null return.
    Actions::ActionData* d = m_pManager->RegisterAction(id, owner.creatureType);
    EXPECT_NE(d, nullptr);
    if (!d) return nullptr;
    d->Priority = priority;
    d->Couples = couples;
    d->Cooldown = cooldown;
    return d;
  }
  void Ready() {
    // A new definition enters the ordered list by sorting, so call this after the last Define.
    m_pManager->SortActions();
    m_pManager->SetReady(true);
  }
  // Frames of dt for a creature.
  void Frames(int32_t n, float dt = 1.0f / 60.0f, bool everyFrame = false) {
    for (int32_t i = 0; i < n; ++i) runner.Update(dt, everyFrame);
  }
  // The 64-bit one matters, since shifting an int by 49 would be undefined. id must be 0..63.
  static uint64_t Bit(int32_t id) { return uint64_t(1) << id; }

  Corvane::Plugins* m_pRoot = nullptr;
  Actions::ActionsManager* m_pManager = nullptr;
  Corvane::GameActor* m_pActor = nullptr;
  // Declared before runner, which is given its address, and so destroyed after it.
  Owner owner;
  Actions::ActionRunner runner;
  LogCapture log;
};

}  // namespace ActionsTest
