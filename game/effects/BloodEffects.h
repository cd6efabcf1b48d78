// The blood of hits and the scorches of sprays: decals on what was hit and
// blood particles riding on a character. A decal draws as one quad standing
// on its target's surface, its indices in the shoot manager's decal ring;
// cutting it into the target's triangles comes with the decal renderer.
#pragma once
#include <cstdint>

#include "engine/foundation/String.h"
#include "engine/render/RenderScene.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Entity.h"
#include "engine/resources/ObjectRef.h"

namespace Corvane {
class ParticleInstance;
}

class FiredDecal : public Corvane::Entity, public Corvane::IRenderable {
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

  // Drawn in the "Transparent" queue while the decal is in its scene.
  static constexpr uint32_t RENDER_MASK = 1u << 1;
  static constexpr uint32_t VERTEX_RING = 4096;
  const Corvane::Matrix& GetWorldMatrix(Corvane::Matrix& buffer) override;
  void Render() override;
  void DrawSubset(uint32_t subset) override;
  const Corvane::Vector3* GetBoundingCorners() override;
  // The four corners of its quad: on the side of the target it was placed
  // on, Radius out each way, lifted a little off the surface.
  void GetQuad(Corvane::Vector3 corners[4]) const;
  // The first index of the last draw in the decal ring (-1: none).
  int32_t GetLastFirstIndex() const { return m_iLastFirstIndex; }
  // Frees the vertex ring every decal shares (at exit).
  static void ReleaseVertexRing();

 private:
  void JoinRenderScene();
  void LeaveRenderScene();

  float m_fRadius = 1.0f;
  Corvane::PluginNode* m_pMaterial = nullptr;
  float m_fTimeLeft = 0.0f;
  float m_fSecondLife = 0.0f;
  bool m_bFollow = false;
  Corvane::ObjectRef<Corvane::Entity> m_Target;
  // Where the decal sits relative to its target when it follows it.
  Corvane::Vector3 m_vTargetOffset;
  Corvane::Vector3 m_aCorners[8];
  int32_t m_iLastFirstIndex = -1;
};

// Blood from a wound: a particle system of the engine's (its Particle by name,
// in resource slot 0) riding on an actor for Time seconds; then it stops
// emitting and leaves once its last drops have gone.
class BloodParticle : public Corvane::Actor {
  CV_CLASS(BloodParticle, Corvane::Actor)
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
  // Setter of "Particle": the name, and the particle system of that name into
  // slot 0, started afresh; an unknown name leaves the slot empty.
  void SetParticleCB(const Corvane::Variant* value, uint32_t element);
  static void SetParticleValue(BloodParticle* blood, const char* name);
  Corvane::ParticleInstance* GetParticleInstance() const;
  float GetTimeLeft() const { return m_fTime; }

 private:
  Corvane::String m_sParticle;
  // Seconds the blood flows.
  float m_fTime = 1.0f;
  Corvane::ObjectRef<Corvane::Entity> m_Actor;
  Corvane::Vector3 m_vOffset;
};

namespace BloodEffectsService {

// Fills the characters' blood slot and the weapons' scorch slot (idempotent).
void Install();

}  // namespace BloodEffectsService
