// The blood of hits: decals projected on what was hit and blood particles
// riding on a character. What stands is where they are and how long they
// live; cutting the decal into the target's triangles and drawing the
// particles come with the decal and particle renderers.
#pragma once
#include <cstdint>

#include "engine/foundation/String.h"
#include "engine/resources/Entity.h"
#include "engine/resources/ObjectRef.h"

class FiredDecal : public Corvane::Entity {
  CV_CLASS(FiredDecal, Corvane::Entity)
  CV_TYPE_NAME("FiredDecal")
  CV_MASTER(FiredDecal)

 public:
  FiredDecal();
  ~FiredDecal() override;

  const char* GetClassName() const override { return "FiredDecal"; }
  void RegisterProperties(const char* typeName) override;
  void UpdateLogic() override;

  // The surface the decal is cut from (a counted reference; the old one goes).
  void SetProjectionTarget(Corvane::Entity* target);
  Corvane::Entity* GetProjectionTarget() { return m_Target.Get(); }
  void SetMaterial(Corvane::Scriptable* material);
  Corvane::PluginNode* GetMaterial() const { return m_pMaterial; }
  // Seconds left, the second life value, and whether it moves with its target.
  void SetLifeTimes(float timeLeft, float secondLife, bool follow);
  float GetTimeLeft() const { return m_fTimeLeft; }
  float GetRadius() const { return m_fRadius; }

  void SetMaterialCB(const Corvane::Variant* value, uint32_t element);

 private:
  float m_fRadius = 1.0f;
  Corvane::PluginNode* m_pMaterial = nullptr;
  float m_fTimeLeft = 0.0f;
  float m_fSecondLife = 0.0f;
  bool m_bFollow = false;
  Corvane::ObjectRef<Corvane::Entity> m_Target;
  // Where the decal sits relative to its target when it follows it.
  Corvane::Vector3 m_vTargetOffset;
};

class BloodParticle : public Corvane::Entity {
  CV_CLASS(BloodParticle, Corvane::Entity)
  CV_TYPE_NAME("BloodParticle")
  CV_MASTER(BloodParticle)

 public:
  BloodParticle();
  ~BloodParticle() override;

  const char* GetClassName() const override { return "BloodParticle"; }
  void RegisterProperties(const char* typeName) override;
  void UpdateLogic() override;

  // Rides on actor (a counted reference) at its present offset.
  void AttachTo(Corvane::Entity* actor);
  Corvane::Entity* GetAttached() { return m_Actor.Get(); }

 private:
  Corvane::String m_sParticle;
  // Seconds the blood shows.
  float m_fTime = 1.0f;
  Corvane::ObjectRef<Corvane::Entity> m_Actor;
  Corvane::Vector3 m_vOffset;
};

namespace BloodEffectsService {

// Fills the characters' blood slot (idempotent).
void Install();

}  // namespace BloodEffectsService
