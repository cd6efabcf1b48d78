// GPU particle clouds: a ShaderParticle describes a looping cloud of up to
// 131,072 particles whose whole life the vertex shader computes from a random
// value per quad, the settings and the instance's running time. The CPU only
// sends ten constant registers and draws once per instance. The engine files
// these base classes; the Direct3D 9 forms (ShaderParticleDX.h) take their
// type names and do the drawing.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/render/RenderableEntityResourceInstance.h"
#include "engine/resources/EntityResource.h"

namespace Corvane {

class ResourceInstance;

class ShaderParticle : public EntityResource {
  CV_CLASS(ShaderParticle, EntityResource)
  CV_TYPE_NAME("ShaderParticle")
  CV_MASTER(ShaderParticle)

 public:
  static constexpr int32_t MAX_PARTICLES = 131072;

  // The ten registers from vertex register 20 on, in order.
  struct Constants {
    Vector4 uv;              // UVOffset, UVScale
    Vector4 speed;           // Speed, LifeTime.x
    Vector4 acceleration;    // Acceleration, RotSpeed
    Vector4 creationRange;   // CreationRange, instance time
    Vector4 startColor;
    Vector4 endColor;
    Vector4 colorRandom;
    Vector4 speedRandom;         // SpeedRandom, Size.x
    Vector4 accelerationRandom;  // AccelerationRandom, Size.y
    Vector4 rotation;            // RotSpeedRand, 0, 0, 0
  };
  static_assert(sizeof(Constants) == 160, "ten registers");

  ShaderParticle() = default;
  ~ShaderParticle() override = default;
  const char* GetClassName() const override { return "ShaderParticleBase"; }
  const char* GetInstanceTypeName() const override { return "ShaderParticleInstance"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  // Draws one instance; nothing in the base.
  virtual void Render(class ShaderParticleInstance* instance) {}

  // The registers for an instance that has run for time seconds.
  Constants MakeConstants(float time) const;

  void SetTextureCB(const Variant* value, uint32_t element);
  void SetNumParticlesCB(const Variant* value, uint32_t element);

  ResourceInstance* m_pTexture = nullptr;
  int32_t m_iNumParticles = 0;
  int32_t m_iBlendMode = 0;
  bool m_bAlphaTest = false;
  bool m_bZWrite = false;
  bool m_bBillboardY = false;
  Vector2 m_vUVOffset{0.0f, 0.0f};
  Vector2 m_vUVScale{1.0f, 1.0f};
  Vector3 m_vSpeed{0.0f, 0.0f, 0.0f};
  Vector3 m_vAcceleration{0.0f, 0.0f, 0.0f};
  Vector2 m_vLifeTime{1.0f, 1.0f};
  Vector2 m_vSize{1.0f, 1.0f};
  float m_fRotSpeed = 0.0f;
  Vector4 m_vStartColor{1.0f, 1.0f, 1.0f, 1.0f};
  Vector4 m_vEndColor{1.0f, 1.0f, 1.0f, 1.0f};
  Vector3 m_vCreationRange{0.0f, 0.0f, 0.0f};
  Vector3 m_vSpeedRandom{0.0f, 0.0f, 0.0f};
  Vector3 m_vAccelerationRandom{0.0f, 0.0f, 0.0f};
  Vector4 m_vColorRandom{0.0f, 0.0f, 0.0f, 0.0f};
  float m_fRotSpeedRand = 0.0f;
  int32_t m_iLightMask = 1;
  int32_t m_iRenderMask = 1;
};

class ShaderParticleInstance : public RenderableEntityResourceInstance {
  CV_CLASS(ShaderParticleInstance, RenderableEntityResourceInstance)
  CV_TYPE_NAME("ShaderParticleInstance")
  CV_MASTER(ShaderParticleInstance)

 public:
  ShaderParticleInstance() = default;
  ~ShaderParticleInstance() override;
  const char* GetClassName() const override { return "ShaderParticleInstanceBase"; }
  void Update() override;
  void SetActive(bool active) override;
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void UpdateBoundingBox() override;
  void Render() override {}
  void DrawSubset(uint32_t subset) override {}

  ShaderParticle* GetShaderParticle() const;
};

}  // namespace Corvane
