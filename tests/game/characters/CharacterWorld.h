// The program as wyx wires it, on the null device without the match flow,
// with a test body run at the first frame; and small stand-ins for a skinned
// model (recording what it is asked) and a character that takes them.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/Engine.h"
#include "engine/foundation/Math.h"
#include "engine/models/SkinModelInstance.h"
#include "game/characters/Character.h"
#include "wyx/ProgramRun.h"

namespace CorvaneTest {

// Runs the program; step gets the frame number and answers whether to go on
// (at most a minute, then the test fails as out of time: frames on the null
// device are short, loads are not).
inline int32_t RunWorld(const std::function<bool(uint64_t)>& step, const char* commandLine = "-nogame") {
  return RunGameFor(step, 60, commandLine);
}

// Runs body once, at the first frame.
inline int32_t RunOnce(const std::function<void()>& body) {
  return RunWorld([&](uint64_t) {
    body();
    return false;
  });
}

// A skinned model that records the animation calls and knows three bones:
// "Bip01 Spine1" (1) at (0, 1, 0), "grip_r" (2) at (0.5, 1, 0), the root (0) at the origin.
class FakeSkin : public Corvane::SkinModelInstance {
 public:
  std::vector<std::string> calls;
  void SetWorld(const Corvane::Matrix& world) { m_mWorld = world; }
  void PlayAnimation(int32_t id, float, bool loop, float) override {
    calls.push_back((loop ? "loop " : "play ") + std::to_string(id));
  }
  void BlendAnimation(int32_t id, float, float, bool loop, float) override {
    calls.push_back((loop ? "blendloop " : "blend ") + std::to_string(id));
  }
  void StopAnimation(int32_t id, float, float) override { calls.push_back("stop " + std::to_string(id)); }
  void StopAllAnimations(float, float) override { calls.push_back("stopall"); }
  int32_t GetBoneId(const char* name) override {
    const std::string n = name ? name : "";
    return n == "Bip01 Spine1" ? 1 : n == "grip_r" ? 2 : -1;
  }
  bool GetBoneTransform(int32_t bone, Corvane::Vector3& position, Corvane::Quaternion& rotation) override {
    const Corvane::Vector3 places[] = {{0, 0, 0}, {0, 1, 0}, {0.5f, 1, 0}};
    position = bone >= 0 && bone < 3 ? places[bone] : Corvane::Vector3();
    rotation = Corvane::Quaternion();
    return bone >= 0 && bone < 3;
  }
};

// A character whose model slot a test fills with a stand-in.
class TestCharacter : public Character {
 public:
  void UseModel(Corvane::PluginNode* model) { m_pModel = model; }
  void UseMiscRes(int32_t slot, Corvane::PluginNode* misc) { m_apMiscRes[slot] = misc; }
  void UseDead(bool dead) { m_bDead = dead; }
  void UseTypeFactor(int32_t type, float factor) { m_afDamageTypeFactors[type] = factor; }
  void UseHealth(float health, float maximum) {
    m_fHealth = health;
    m_fMaxHealth = maximum;
  }
  void UseBodyHeat(float heat, float maximum) {
    m_fBodyHeat = heat;
    m_fMaxBodyHeat = maximum;
  }
  void UsePush(const Corvane::Vector2& push) { m_vPush = push; }
  void UseForward(const Corvane::Vector2& forward) { m_vForward = forward; }
  void UseVolatileObjects(float dt) { ApplyVolatileObjects(dt); }
  void UseCreatureType(int32_t type) { m_iCreatureType = type; }
};

}  // namespace CorvaneTest
