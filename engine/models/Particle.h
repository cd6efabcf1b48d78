// CPU particle systems: a Particle master holds the emitter's settings (list
// "resources/ParticleSystem.xml"); each ParticleInstance attached to an
// entity emits, moves, ages and recolours its own particles every frame on the
// main thread and draws them as quads through the particle manager's shared
// buffers: one dynamic vertex ring of 32,768 vertices written with
// no-overwrite maps within a frame, and one quad index buffer.
//
// The manager also holds the static buffer of the GPU particle clouds
// (ShaderParticle.h), and its index buffer covers every quad that buffer has.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/render/RenderableEntityResourceInstance.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class Entity;
class MaterialInstance;
class RenderBuffer;

// One particle. Directions are packed into bytes (see PackDirection), colours
// into bytes of value x 254.
struct ParticleRecord {
  float age;  // seconds since birth, pre-aged at birth
  Half size;
  Half spin;   // radians per second
  Half angle;  // radians
  Half reserved;
  Vector3 position;  // world space
  uint8_t velocityDir[4];
  float speed;
  uint8_t accelerationDir[4];
  float acceleration;
  uint8_t color[4];        // red, green, blue, alpha
  uint8_t colorOffset[4];  // the particle's random colour offset
};

// A value clamped to [0, 1] as the byte of value x 254 (truncated), and back.
inline uint8_t PackParticleUnit(float value) {
  // Without branches: the maximum with 0 keeps 0 for a negative value or a NaN.
  const float clamped = std::min(std::max(0.0f, value), 1.0f);
  return static_cast<uint8_t>(clamped * 254.0f);
}
inline float UnpackParticleUnit(uint8_t byte) { return float(byte) * (1.0f / 254.0f); }
// v as a unit direction in bytes ((d x 0.5 + 0.5) packed per axis, fourth byte
// 0) and its length; a zero vector packs as the zero direction.
inline void PackParticleDirection(const Vector3& v, uint8_t out[4], float& length) {
  const float lengthSq = v.x * v.x + v.y * v.y + v.z * v.z;
  length = lengthSq < 3.0e38f ? std::sqrt(lengthSq) : 0.0f;  // NaN and infinite lengths count as none
  out[3] = 0;
  if (!(length > 0.0f)) {
    length = 0.0f;
    out[0] = out[1] = out[2] = 127;  // the zero direction
    return;
  }
  const float half = 0.5f / length;
  out[0] = PackParticleUnit(v.x * half + 0.5f);
  out[1] = PackParticleUnit(v.y * half + 0.5f);
  out[2] = PackParticleUnit(v.z * half + 0.5f);
}
inline Vector3 UnpackParticleDirection(const uint8_t in[4]) {
  constexpr float scale = 2.0f / 254.0f;
  return {float(in[0]) * scale - 1.0f, float(in[1]) * scale - 1.0f, float(in[2]) * scale - 1.0f};
}
// The eight world corners a particle instance is culled with: the owner's
// local box through the owner's world matrix (the empty box at world without one).
void ParticleBoxCorners(const Entity* owner, const Matrix& world, Vector3 outCorners[8]);

class ParticleManager : public EntityResourceManager {
  CV_CLASS(ParticleManager, EntityResourceManager)
  CV_TYPE_NAME("ParticleManager")
  CV_SINGLETON()

 public:
  static constexpr uint32_t CPU_VERTICES = 32768;
  static constexpr uint32_t MAX_PARTICLES = CPU_VERTICES / 4;  // per CPU instance
  static constexpr uint32_t GPU_QUADS = 131072;
  static constexpr uint32_t GPU_VERTICES = GPU_QUADS * 4;
  // The index buffer covers every quad of the GPU buffer (the CPU ring uses its start).
  static constexpr uint32_t INDEXED_QUADS = GPU_QUADS;

  ParticleManager();
  ~ParticleManager() override;
  static ParticleManager* Get();
  const char* GetClassName() const override { return "ParticleManagerBase"; }
  void onCreate() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  // The resource manager's step, then the frame's ring use starts again.
  void Update() override;
  const char* GetListName() const override { return "ParticleSystem"; }
  bool HasResourceList() const override { return true; }

  // Maps count vertices of the CPU ring for writing: from vertex 0 with a
  // discarding map when the frame has used none yet or they do not fit
  // behind what it used, else behind it without overwriting. Null when there
  // is no ring, count is 0 or above the ring, or the map fails. Unmap with
  // UnmapVertices.
  void* AllocateVertices(uint32_t count, uint32_t& first);
  void UnmapVertices();

  RenderBuffer* GetQuadIndexBuffer() const { return m_pQuadIndices; }
  RenderBuffer* GetCPUVertexBuffer() const { return m_pCPUVertices; }
  RenderBuffer* GetGPUVertexBuffer() const { return m_pGPUVertices; }
  uint32_t GetFrameVertices() const { return m_uFrameVertices; }
  // Makes the shared buffers (when missing); false without a renderer.
  bool CreateBuffers();
  void DeleteBuffers();
  // The shared buffers are made by the first step after start-up that is not
  // held: a program whose first picture must not wait behind their upload
  // holds them until it is shown.
  void HoldBuffers(bool hold) { m_bBuffersHeld = hold; }
  bool BuffersDue() const { return m_bBuffersDue; }

 private:
  bool m_bBuffersDue = false;
  bool m_bBuffersHeld = false;
  RenderBuffer* m_pQuadIndices = nullptr;
  RenderBuffer* m_pCPUVertices = nullptr;
  RenderBuffer* m_pGPUVertices = nullptr;
  uint32_t m_uFrameVertices = 0;
};

class Particle : public EntityResource {
  CV_CLASS(Particle, EntityResource)
  CV_TYPE_NAME("Particle")
  CV_MASTER(Particle)

 public:
  enum Orientation : int32_t { BILLBOARD = 0, SPEED = 1, SPEED_BILLBOARD = 2, FIXED = 3 };
  static const char* const s_aOrientationNames[];

  Particle() = default;
  ~Particle() override = default;
  const char* GetClassName() const override { return "ParticleBase"; }
  const char* GetInstanceTypeName() const override { return "ParticleInstance"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  // The segment against the sphere of radius 1 round the instance.
  bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end, float* t) override;

  void SetMaterialCB(const Variant* value, uint32_t element);
  void SetMaxParticlesCB(const Variant* value, uint32_t element);
  void SetOrientationCB(const Variant* value, uint32_t element);

  MaterialInstance* m_pMaterial = nullptr;
  int32_t m_iMaxParticles = 0;
  float m_fEmitRate = 0.5f;
  int32_t m_iOrientation = BILLBOARD;
  Vector3 m_vSpeed{0.0f, 0.0f, 0.0f};
  Vector3 m_vAcceleration{0.0f, 0.0f, 0.0f};
  Vector2 m_vLifeTime{1.0f, 1.0f};
  Vector2 m_vSize{1.0f, 1.0f};
  float m_fRotSpeed = 0.0f;
  Vector3 m_vOrientationVector{0.0f, 0.0f, -1.0f};
  Vector4 m_vStartColor{1.0f, 1.0f, 1.0f, 1.0f};
  Vector4 m_vEndColor{1.0f, 1.0f, 1.0f, 1.0f};
  Vector2 m_vAlpha{1.0f, 1.0f};
  float m_fCreationRadius = 0.0f;
  Vector3 m_vSpeedRandom{0.0f, 0.0f, 0.0f};
  Vector3 m_vAccelerationRandom{0.0f, 0.0f, 0.0f};
  Vector4 m_vColorRandom{0.0f, 0.0f, 0.0f, 0.0f};
  float m_fRotSpeedRand = 0.0f;
  int32_t m_iLightMask = 1;
  int32_t m_iRenderMask = 1;
};

class ParticleInstance : public RenderableEntityResourceInstance {
  CV_CLASS(ParticleInstance, RenderableEntityResourceInstance)
  CV_TYPE_NAME("ParticleInstance")
  CV_MASTER(ParticleInstance)

 public:
  // The longest frame step the simulation takes; longer steps count as this.
  static constexpr float MAX_STEP_SECONDS = 3600.0f;

  ParticleInstance();
  ~ParticleInstance() override;
  const char* GetClassName() const override { return "ParticleInstanceBase"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  void Update() override;
  void SetActive(bool active) override;
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void UpdateBoundingBox() override;
  void Render() override;
  // A material that reads the scene's depth may read it anywhere: the
  // particles' box is their owner's, not where they fly.
  void AddSceneReads(uint32_t passMask, ScreenRegion& region) override;
  void DrawSubset(uint32_t subset) override;

  Particle* GetParticle() const;
  // One simulation step of seconds (the frame step; not finite or negative
  // counts as 0): emission, movement, ageing, colour.
  void Step(float seconds);
  // Writes the quads of the live particles (dead ones as degenerate quads)
  // for a camera at eye; false when nothing can be written.
  bool WriteQuads(const Vector3& eye, void* vertices) const;

  bool IsEnabled() const { return m_bEnabled; }
  void SetEnabled(bool enabled) { m_bEnabled = enabled; }
  uint32_t GetParticleCount() const { return m_uCount; }
  uint32_t GetCapacity() const { return static_cast<uint32_t>(m_aParticles.size()); }
  // Live records once the load has ended: a loading thread may be making them before.
  uint32_t GetLiveCount() const;
  bool IsAlive(uint32_t index) const { return IsLoaded() && index < m_aAlive.size() && m_aAlive[index] != 0; }
  const ParticleRecord& GetRecord(uint32_t index) const { return m_aParticles[index]; }
  float GetAccumulator() const { return m_fAccumulator; }
  void SetAccumulator(float seconds) { m_fAccumulator = seconds; }
  uint32_t GetFirstVertex() const { return m_uFirstVertex; }

 private:
  void Birth(ParticleRecord& record, const Particle& system, const Matrix& world);
  // 0..99 as the hundredths of the next number of the instance's generator.
  float NextUnit();

  std::vector<ParticleRecord> m_aParticles;
  std::vector<uint8_t> m_aAlive;
  uint32_t m_uFirstVertex = 0;
  uint32_t m_uCount = 0;
  float m_fAccumulator = 0.0f;
  uint32_t m_uRandomState = 0;
  bool m_bEnabled = true;
};

}  // namespace Corvane
