// The blood of hits and the scorches of sprays: decals cut from what was hit
// and blood particles riding on a character. A decal copies the triangles of
// its target that come within its Radius and draws them again from the
// target's own vertex data with its material, which projects the image round
// the centre; its indices go through the shoot manager's decal ring.
#pragma once
#include <cstdint>

#include "engine/foundation/String.h"
#include "engine/models/MeshResource.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/render/RenderScene.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Entity.h"
#include "engine/resources/ObjectRef.h"

namespace Corvane {
class FiredMaterialInstance;
class MaterialInstance;
class ParticleInstance;
class ParticleMaterialInstance;
}

// diag(scale, 1) x the rotation of q, with position in elements 12 to 14.
Corvane::Matrix ComposeWorldMatrix(const Corvane::Quaternion& q, const Corvane::Vector3& scale,
                                   const Corvane::Vector3& position);
// Whether the triangle (a, b, c) comes strictly nearer than radius to point;
// distance (when given) receives the distance.
bool TriangleNearPoint(const Corvane::Vector3& point, const Corvane::Vector3& a, const Corvane::Vector3& b,
                       const Corvane::Vector3& c, float radius, float* distance = nullptr);

class FiredDecal : public Corvane::Entity, public Corvane::IRenderable {
  CV_CLASS(FiredDecal, Corvane::Entity)
  CV_TYPE_NAME("FiredDecal")
  CV_MASTER(FiredDecal)

 public:
  // Gathering limits: a whole mesh, a mesh of pieces, a skinned model.
  static constexpr uint32_t MESH_LIMIT = 512;
  static constexpr uint32_t PIECES_LIMIT = 2048;
  static constexpr uint32_t SKIN_LIMIT = 4096;

  FiredDecal();
  ~FiredDecal() override;

  const char* GetClassName() const override { return "FiredDecal"; }
  void RegisterProperties(const char* typeName) override;
  void UpdateLogic() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;

  // The target chosen by the creator (a counted reference): no search is made.
  void SetProjectionTarget(Corvane::Entity* target);
  // The target in use (the hint until the decal enters its scene).
  Corvane::Entity* GetProjectionTarget();
  Corvane::Entity* GetTarget() { return m_Target.Get(); }
  void SetMaterial(Corvane::Scriptable* material);
  Corvane::PluginNode* GetMaterial() const { return m_pMaterial; }
  // Seconds left, the whole life (for the fades), and whether it moves with its target.
  void SetLifeTimes(float timeLeft, float lifeTime, bool follow);
  float GetTimeLeft() const { return m_fTimeLeft; }
  float GetLifeTime() const { return m_fLifeTime; }
  float GetRadius() const { return m_fRadius; }
  uint32_t GetTriangleCount() const { return m_nTriangles; }
  const uint16_t* GetIndices() const { return m_pIndices; }
  // Appends to out (3 indices each) the triangles of indices[first, first +
  // count) that come within radius of centre, while fewer than limit are
  // gathered in all; gathered counts them.
  static void GatherTriangles(const Corvane::Vector3& centre, float radius, const Corvane::Vector3* positions,
                              uint32_t positionCount, const uint16_t* indices, uint32_t first, uint32_t count,
                              uint32_t limit, uint16_t* out, uint32_t& gathered);
  // The decal's own fade: in over the first half second, out over the last one.
  static float FadeAlpha(float lifeTime, float timeLeft);
  // The alpha it draws with: its fade, or less when its target fades.
  float GetDrawAlpha();

  void SetMaterialCB(const Corvane::Variant* value, uint32_t element);

  // Drawn in the "Transparent" pass from its first update on.
  static constexpr uint32_t RENDER_MASK = 1u << 1;
  const Corvane::Matrix& GetWorldMatrix(Corvane::Matrix& buffer) override;
  using Corvane::Entity::GetWorldMatrix;
  void Render() override;
  void DrawSubset(uint32_t subset) override;
  const Corvane::Vector3* GetBoundingCorners() override;
  void AddSceneReads(uint32_t passMask, Corvane::ScreenRegion& region) override;
  // The first index of the last draw in the decal ring (-1: none).
  int32_t GetLastFirstIndex() const { return m_iLastFirstIndex; }
  // Draws made so far.
  uint32_t GetDrawCount() const { return m_uDraws; }
  // Frees the gathering buffer every decal shares (at exit).
  static void ReleaseGatheringBuffer();
  // The box in the mesh's own frame of the triangles (3 indices each) into positions; false for none.
  static bool GatheredBox(const Corvane::Vector3* positions, uint32_t positionCount, const uint16_t* triangles,
                          uint32_t count, Corvane::BoundingBox& box);
  // Whether the gathered triangles lie wholly outside the view the decal's
  // render scene is drawn through, as its draw would place them: by the box of
  // the gathered triangles on a whole mesh, by the model's box on a model (the
  // box the model itself is left out by); a mesh of pieces is never out.
  bool IsOutOfView();
  // Decals out of view drawn all the same (true) or left out (false, the default).
  static void SetDrawnOutOfView(bool drawn);
  // The draws found out of view so far (left out, or drawn all the same).
  static uint64_t GetOutOfViewCount();

 private:
  void Generate();
  void ReleaseTarget();
  void RemoveSelf();
  void JoinRenderScene();
  void LeaveRenderScene();
  // The centre handed to the material.
  Corvane::Vector3 MaterialCentre();

  float m_fRadius = 1.0f;
  Corvane::PluginNode* m_pMaterial = nullptr;
  uint32_t m_nTriangles = 0;
  uint16_t* m_pIndices = nullptr;
  Corvane::ObjectRef<Corvane::Entity> m_TargetHint;
  Corvane::ObjectRef<Corvane::Entity> m_Target;
  Corvane::ObjectRef<Corvane::MeshResourceInstance> m_MeshInstance;
  Corvane::ObjectRef<Corvane::SkinModelInstance> m_SkinInstance;
  Corvane::Vector3 m_vCorners[8];
  // The gathered triangles' box in the mesh's frame (whole-mesh targets only).
  Corvane::BoundingBox m_GatheredBox;
  bool m_bGatheredBox = false;
  float m_fTimeLeft = 5.0f;
  float m_fLifeTime = 5.0f;
  bool m_bFollowTarget = false;
  bool m_bPieces = false;
  Corvane::Vector3 m_vLocalPos;
  int32_t m_iLastFirstIndex = -1;
  // The ring's lap of m_iLastFirstIndex: while it lasts the indices are drawn from there again.
  uint32_t m_uRingLap = 0;
  uint32_t m_uDraws = 0;
  // The material slot's object as the draw casts it, cast again when the slot holds another.
  const Corvane::PluginNode* m_pCastMaterial = nullptr;
  Corvane::MaterialInstance* m_pMaterialInstance = nullptr;
  Corvane::FiredMaterialInstance* m_pFiredInstance = nullptr;
  Corvane::ParticleMaterialInstance* m_pParticleInstance = nullptr;
  // The target mesh's master as the draw casts it, with its serial; cast again when the mesh holds another.
  const Corvane::Resource* m_pCastMesh = nullptr;
  int32_t m_iCastMeshSerial = 0;
  Corvane::MeshResource* m_pMeshMaster = nullptr;
};

// Blood from a wound: a particle system of the engine's (its Particle by name,
// in resource slot 0) riding on an actor, or drifting at Speed once that
// actor is gone, for Time seconds; then it stops emitting and leaves once its
// last drops have gone.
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
  void onAddToScene() override;
  void onRemoveFromScene() override;

  // Rides on actor (a counted reference) at its present offset; null drops
  // the actor held and the offset.
  void AttachTo(Corvane::Entity* actor);
  Corvane::Entity* GetAttached() const { return m_pActor; }
  // Setter of "Particle": the name, and the particle system of that name into
  // slot 0, started afresh; an unknown name leaves the slot empty.
  void SetParticleCB(const Corvane::Variant* value, uint32_t element);
  static void SetParticleValue(BloodParticle* blood, const char* name);
  Corvane::ParticleInstance* GetParticleInstance() const;
  float GetTimeLeft() const { return m_fTime; }
  const Corvane::Vector3& GetSpeed() const { return m_vSpeed; }
  const Corvane::Vector3& GetAttachOffset() const { return m_vOffset; }

 private:
  // Sets "Enabled" on the particle system's instance, which starts it afresh.
  void StartFlow();

  // Seconds the blood flows.
  float m_fTime = 1.0f;
  // Drift in world units per second.
  Corvane::Vector3 m_vSpeed;
  Corvane::String m_sParticle;
  Corvane::Entity* m_pActor = nullptr;
  Corvane::Vector3 m_vOffset;
};

namespace BloodEffectsService {

// Fills the characters' blood slot and the weapons' scorch slot (idempotent).
void Install();

}  // namespace BloodEffectsService
