// The game's CPU particle systems. A FiredParticle holds the settings of one
// effect (read from the particle list); each FiredParticleInstance an entity
// carries emits along the path its emitter moved, moves its particles with
// speed, acceleration, attraction, damping, noise and an optional path at
// fixed 1/60 s steps, colours them by age through a colour curve or a
// three-colour gradient, and draws the live ones as quads in one draw. A
// system may instead give every particle an effect actor of its own.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/String.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderableEntityResourceInstance.h"
#include "engine/resources/EntityResource.h"
#include "game/effects/ColorsCurve.h"

class EffectEntity;

namespace Corvane {
class MaterialInstance;
}

// One particle: halves for everything but the position, packed colours.
struct FiredParticleRecord {
  Corvane::Vector3 position;  // world (local with RelativePos)
  Corvane::Half velocity[3];
  Corvane::Half acceleration[3];
  Corvane::Half noise[3];
  Corvane::Half noiseTarget[3];
  Corvane::Half lifeSpan;
  Corvane::Half lifeLeft;
  Corvane::Half size;
  Corvane::Half rotSpeed;
  Corvane::Half sizeOffset;
  Corvane::Half rotation;
  uint8_t color[4];     // r, g, b, a as channel x 254
  uint32_t colorOffset; // the random colour offset, packed the same way
};
static_assert(sizeof(FiredParticleRecord) == 56, "a particle is 56 bytes");

// The drawable instances of the game's effects: in the renderer's render
// scene while active, and active once attached to an entity in a scene.
class FiredEffectInstance : public Corvane::RenderableEntityResourceInstance {
  CV_CLASS(FiredEffectInstance, Corvane::RenderableEntityResourceInstance)

 public:
  void SetActive(bool active) override;
  void onAttach(Corvane::Entity* entity) override;
  // Once the master is loaded there is nothing to read: on the main thread the
  // instance loads at once, so that an effect carried by a short-lived
  // particle shows it from the particle's first frames.
  void Load() override;

 protected:
  // Whether what onLoad builds is settled for this thread: loaded, or loaded and
  // waiting for the main thread's unload. From LS_QUEUED on a loading thread may
  // be building it.
  bool IsLoadSettled() const;
};

class FiredParticle : public Corvane::EntityResource {
  CV_CLASS(FiredParticle, Corvane::EntityResource)
  CV_TYPE_NAME("FiredParticle")
  CV_MASTER(FiredParticle)

 public:
  static constexpr int32_t MAX_PARTICLES = 2048;
  static constexpr float STEP = 1.0f / 60.0f;
  // How long a load waits for the MeshEffect's template to load what it holds.
  static constexpr int64_t MESH_EFFECT_WAIT_US = 10000000;
  enum EmitterType : int32_t { EMIT_BOX = 0, EMIT_TERRAIN = 1, EMIT_WATER = 2 };
  enum Orientation : int32_t { FACE_CAMERA = 0, FACE_CAMERA_VELOCITY = 1, ALONG_VELOCITY = 2, FIXED = 3 };

  FiredParticle();
  ~FiredParticle() override;
  const char* GetClassName() const override { return "FiredParticle"; }
  const char* GetInstanceTypeName() const override { return "FiredParticleInstance"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  Corvane::BoundingBox GetBoundingBox() override;
  bool IntersectRay(Corvane::EntityResourceInstance* instance, const Corvane::Vector3& start,
                    const Corvane::Vector3& end, float* t) override;

  // Values that are not finite become 0, a negative life 0, each with a warning.
  void ClampBadValues();

  void SetMaxParticlesCB(const Corvane::Variant* value, uint32_t element);
  void SetMaterialCB(const Corvane::Variant* value, uint32_t element);
  void SetMeshEffectCB(const Corvane::Variant* value, uint32_t element);
  void SetPathCB(const Corvane::Variant* value, uint32_t element);
  void SetColorsCurveCB(const Corvane::Variant* value, uint32_t element);
  void SetColorSamplesCB(const Corvane::Variant* value, uint32_t element);
  void SetEnableTrailsCB(const Corvane::Variant* value, uint32_t element);
  void SetIgnoredCB(const Corvane::Variant* value, uint32_t element) {}

  ColorsCurve& GetCurve() { return m_Curve; }
  bool UsesCurve() const { return m_Curve.GetKeyCount() >= 3; }

  int32_t m_iMaxParticles = 128;
  Corvane::MaterialInstance* m_pMaterial = nullptr;
  float m_fAnimSpeed = 0.0f;
  Corvane::ResourceInstance* m_pMeshEffect = nullptr;
  float m_fPathFactor = 0.0f;
  Corvane::ResourceInstance* m_apPath[4] = {};
  bool m_bRelativePos = false;
  int32_t m_iEmitterType = EMIT_BOX;
  Corvane::Vector3 m_vEmitterSize{0.0f, 0.0f, 0.0f};
  float m_fEmitRate = 8.0f;
  Corvane::Vector2 m_vLifeTime{1.0f, 1.0f};
  int32_t m_iOrientation = FACE_CAMERA;
  Corvane::Vector3 m_vOrientationVector{0.0f, 0.0f, -1.0f};
  Corvane::Vector3 m_vInitialSpeed{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 m_vInitialAcceleration{0.0f, 0.0f, 0.0f};
  Corvane::Vector2 m_vSize{1.0f, 1.0f};
  float m_fInitialRotSpeed = 0.0f;
  Corvane::Vector4 m_vStartColor{1.0f, 1.0f, 1.0f, 1.0f};
  Corvane::Vector4 m_vMidColor{1.0f, 1.0f, 1.0f, 1.0f};
  Corvane::Vector4 m_vEndColor{1.0f, 1.0f, 1.0f, 1.0f};
  Corvane::Vector4 m_vColors{0.0f, 0.0f, 0.0f, 0.0f};
  Corvane::String m_sColorsCurve;
  int32_t m_iColorSamples = 0;
  Corvane::Vector2 m_vAlpha{1.0f, 1.0f};
  Corvane::Vector3 m_vSpeedRandom{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 m_vAccelerationRandom{0.0f, 0.0f, 0.0f};
  Corvane::Vector2 m_vSizeRandom{0.0f, 0.0f};
  float m_fRotSpeedRandom = 0.0f;
  Corvane::Vector4 m_vColorRandom{0.0f, 0.0f, 0.0f, 0.0f};
  bool m_bSpeedNoise = false;
  Corvane::Vector4 m_vNoiseScale{0.0f, 0.0f, 0.0f, 0.0f};
  Corvane::Vector4 m_vNoiseFreq{1.0f, 1.0f, 1.0f, 1.0f};
  bool m_bSpeedInherit = false;
  Corvane::Vector3 m_vEmitterAttraction{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 m_vVelocityDamp{0.0f, 0.0f, 0.0f};
  bool m_bEnableTrails = false;
  float m_fTrailLife = 0.25f;
  Corvane::Vector3 m_vTrailAcceleration{0.0f, 0.0f, 0.0f};
  Corvane::Vector2 m_vTrailSize{0.25f, 0.25f};
  Corvane::Vector4 m_vTrailStartColor{1.0f, 1.0f, 1.0f, 1.0f};
  Corvane::Vector4 m_vTrailEndColor{1.0f, 1.0f, 1.0f, 1.0f};
  int32_t m_iLightMask = 1;
  int32_t m_iRenderMask = 1;
  bool m_bCollision = false;
  int32_t m_iColGroup = 1;
  int32_t m_iColMask = 1;

 private:
  ColorsCurve m_Curve;
  // When the load began waiting for the MeshEffect's template (steady clock, us; 0 not waiting).
  int64_t m_iMeshEffectWaitStart = 0;
};

class FiredParticleInstance : public FiredEffectInstance {
  CV_CLASS(FiredParticleInstance, FiredEffectInstance)
  CV_TYPE_NAME("FiredParticleInstance")
  CV_MASTER(FiredParticleInstance)

 public:
  using Vertex = Corvane::ImmediateRenderer::Vertex;

  FiredParticleInstance();
  ~FiredParticleInstance() override;
  const char* GetClassName() const override { return "FiredParticleInstance"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  void Update() override;
  void onAttach(Corvane::Entity* entity) override;
  void onDetach(Corvane::Entity* entity) override;
  void UpdateBoundingBox() override;
  void Render() override;
  // A material that reads the scene's depth may read it anywhere: the
  // particles' box is their owner's, not where they fly.
  void AddSceneReads(uint32_t passMask, Corvane::ScreenRegion& region) override;
  void DrawSubset(uint32_t subset) override;

  FiredParticle* GetSystem() const;
  // One update of dt seconds: the emitter moved from p0 to p1 (world) and
  // faces by rotation. Emission, the walk over the slots, the fixed steps.
  void Simulate(float dt, const Corvane::Vector3& p0, const Corvane::Vector3& p1, const Corvane::Matrix3& rotation);
  // Four vertices for each of the used slots, for a camera at camera.
  void WriteVertices(const Corvane::Vector3& camera, Vertex* out) const;
  // Whether camera-facing quads are built four at a time (the default) or
  // each on its own; both give the same vertices.
  static void SetGroupedVertices(bool grouped);

  bool IsEnabled() const { return m_bEnabled; }
  void SetEnabled(bool enabled) { m_bEnabled = enabled; }
  int32_t GetUsedSlots() const { return m_iUsedSlots; }
  // The slots exist once the load has ended: a loading thread builds them, and
  // before that they may be half made.
  int32_t GetSlotCount() const { return IsLoaded() ? m_iSlotCount : 0; }
  uint32_t GetLiveCount() const;
  bool IsAlive(int32_t slot) const {
    return IsLoaded() && slot >= 0 && slot < m_iSlotCount && m_aAlive[size_t(slot)] != 0;
  }
  const FiredParticleRecord& GetRecord(int32_t slot) const { return m_aParticles[size_t(slot)]; }
  EffectEntity* GetParticleEffect(int32_t slot) const {
    return IsLoaded() && size_t(slot) < m_aEffects.size() ? m_aEffects[size_t(slot)] : nullptr;
  }
  float GetEmitDebt() const { return m_fEmitDebt; }
  float GetStepClock() const { return m_fStepClock; }
  uint32_t GetFirstVertex() const { return m_uFirstVertex; }

 private:
  void Emit(int32_t slot, const FiredParticle& p, float k, const Corvane::Vector3& p0, const Corvane::Vector3& p1,
            const Corvane::Matrix3& rotation, const Corvane::Vector3& inherit, bool effectReady);
  // The quads of the four slots from first when all are live, unturned and
  // facing the camera without a fallback axis; false leaves out untouched.
  bool WriteFacingGroup(int32_t first, const Corvane::Vector3& camera, const uint32_t shifts[4], Vertex* out) const;
  // Stops every particle's effect actor and lets it go.
  void StopEffects();
  void StopEffect(int32_t slot);
  // The slot's particle takes an effect of the MeshEffect's template at its place.
  EffectEntity* SpawnEffect(int32_t slot, const FiredParticle& p, const Corvane::Vector3& position, float size);

  std::vector<uint8_t> m_aAlive;
  std::vector<FiredParticleRecord> m_aParticles;
  std::vector<EffectEntity*> m_aEffects;  // counted; only with a MeshEffect
  int32_t m_iSlotCount = 0;
  float m_fStepClock = 0.0f;
  float m_fClock = 0.0f;
  float m_fEmitDebt = 0.0f;
  int32_t m_iUsedSlots = 0;
  uint32_t m_uFirstVertex = 0;
  bool m_bEnabled = true;
  int32_t m_iPriority = 0;
  bool m_bEffectsOwed = false;  // particles emitted before their template was ready
};
