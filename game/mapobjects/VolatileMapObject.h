// A short-lived, invisible actor marking where a weapon's gameplay effect
// (fire, freeze, radiation, a gravity hole) works for a while. It lives in
// the current scene as a volatile object, never saved, and in the map's list
// of volatile map objects that characters walk each frame.
#pragma once
#include <cstdint>

#include "engine/resources/GameActor.h"
#include "game/characters/VolatileEffect.h"

class VolatileMapObject : public Corvane::GameActor, public IVolatileEffect {
  CV_CLASS(VolatileMapObject, Corvane::GameActor)
  CV_TYPE_NAME("VolatileMapObject")
  CV_MASTER(VolatileMapObject)

 public:
  VolatileMapObject();
  ~VolatileMapObject() override;

  const char* GetClassName() const override { return "VolatileMapObject"; }
  void RegisterProperties(const char* typeName) override;
  void Update() override;
  void onAddToScene() override;
  void Restart() override;

  // A new volume of effect kind at position with radius range, in the current
  // scene and the map's list, not started; null when none could be made.
  static VolatileMapObject* Spawn(int32_t effect, const Corvane::Vector3& position, float range);
  // Out of the map's list; no longer started, no owner.
  void Deactivate();

  int32_t GetGameplayEffect() const override { return m_iGameplayEffect; }
  int32_t GetFireConfiguration() const override { return m_iFireConfiguration; }
  float GetRange() const override { return m_fRange; }
  float GetLifeTime() const override { return m_fLifeTime; }
  float GetDamage() const override { return m_fDamage; }
  float GetBodyHeat() const override { return m_fBodyHeat; }
  bool IsStarted() const override { return m_bStarted; }
  int32_t GetOwnerId() const override { return m_iOwnerId; }
  uint64_t GetStartTime() const { return m_uStartTime; }
  void SetLifeTime(float seconds) { m_fLifeTime = seconds; }
  void SetOwnerId(int32_t id) { m_iOwnerId = id; }
  void SetFireConfiguration(int32_t value) { m_iFireConfiguration = value; }
  void SetDamage(float damage) { m_fDamage = damage; }
  void SetBodyHeat(float heat) { m_fBodyHeat = heat; }
  void SetStartTime(uint64_t microseconds) { m_uStartTime = microseconds; }

 private:
  // Deactivated and taken out of the current scene.
  void Expire();

  int32_t m_iGameplayEffect = 0;
  int32_t m_iFireConfiguration = 0;
  float m_fRange = 1.0f;
  float m_fLifeTime = 1.0f;
  float m_fDamage = 1.0f;
  float m_fBodyHeat = 0.0f;
  Corvane::ResourceInstance* m_pResource = nullptr;
  bool m_bStarted = false;
  bool m_bListed = false;
  int32_t m_iOwnerId = -1;
  uint64_t m_uStartTime = 0;
};
