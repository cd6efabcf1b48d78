// The material of particle quads and other effect geometry: an optional
// albedo (2D or volume) and normal map, a blend mode, soft edges against the
// scene depth, refraction of the scene behind, fog, the hemisphere light, one
// directional and up to 16 point lights, the far shadow map and decals. Drawn
// with the shaders "Fired/ParticleVS" and "Fired/ParticlePS" (data files).
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/render/Material.h"
#include "engine/render/ShaderKey.h"

namespace Corvane {

class BaseTexture;
struct LightRecord;

class ParticleMaterialInstance : public MaterialInstance {
  CV_CLASS(ParticleMaterialInstance, MaterialInstance)
  CV_TYPE_NAME("ParticleMaterialInstance")
  CV_MASTER(ParticleMaterialInstance)

 public:
  const char* GetClassName() const override { return "ParticleMaterialInstance"; }

  // Written by the decals: w above 0 switches the decal defines on.
  Vector4 m_vDecal{0.0f, 0.0f, 0.0f, 0.0f};
  uint8_t m_uModelDecal = 0;
};

class ParticleMaterial : public Material {
  CV_CLASS(ParticleMaterial, Material)
  CV_TYPE_NAME("ParticleMaterial")
  CV_MASTER(ParticleMaterial)

 public:
  static constexpr const char* VERTEX_SHADER = "Fired/ParticleVS";
  static constexpr const char* PIXEL_SHADER = "Fired/ParticlePS";
  static const char* const s_aVertexDefines[];
  static const char* const s_aPixelDefines[];
  enum VertexBit : uint32_t {
    VS_LIGHT0_DIRECTIONAL = 0,
    VS_NO_LIGHTING = 1,
    VS_NORMAL_MAP = 2,
    VS_REFRACTION_MAP = 3,
    VS_SHADOWMAP = 4,
    VS_DECAL = 5,
  };
  enum PixelBit : uint32_t {
    PS_LIGHT0_DIRECTIONAL = 0,
    PS_NO_LIGHTING = 1,
    PS_ALBEDO_MAP = 2,
    PS_NORMAL_MAP = 3,
    PS_FOG = 4,
    PS_VERTICAL_FOG = 5,
    PS_REFRACTION_MAP = 6,
    PS_SHADOWMAP = 7,
    PS_ALBEDO_3D = 8,
    PS_SOFT_PARTICLES = 9,
    PS_DECAL = 10,
    PS_DECAL_MODEL = 11,
    PS_ADDITIVE = 12,
    PS_BLEND = 13,
  };
  static constexpr uint32_t MAX_POINT_LIGHTS = 16;
  static constexpr uint32_t MAX_SORTED_LIGHTS = 64;
  // The quality above which soft particles are drawn.
  static constexpr int32_t SOFT_PARTICLE_QUALITY = 3;

  ParticleMaterial() = default;
  ~ParticleMaterial() override = default;
  const char* GetClassName() const override { return "ParticleMaterial"; }
  const char* GetInstanceTypeName() const override { return "ParticleMaterialInstance"; }
  void onCreate() override;
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;

  bool isReady();
  bool Apply(MaterialInstance* instance) override;
  // Soft particles read the scene's depth above a quality.
  bool ReadsSceneDepth() const override;
  // Any refraction factor other than 0 reads the scene's copy.
  bool ReadsRefraction() const override { return m_fRefractionFactor != 0.0f; }
  void Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) override;
  uint32_t CreateShaders() override;
  // Sort order of lights: by kind (directional, spot, point, point fill), then by range.
  static bool CompareLights(const LightRecord* a, const LightRecord* b);

  // The keys of the last shader-path draw (for tests and tools).
  const ShaderKey& GetLastVertexKey() const { return m_LastVertexKey; }
  const ShaderKey& GetLastPixelKey() const { return m_LastPixelKey; }

  void SetAlbedoCB(const Variant* value, uint32_t element);
  void SetNormalMapCB(const Variant* value, uint32_t element);

  bool m_bLighting = true;
  bool m_bShadows = false;
  bool m_bFog = true;
  bool m_bSoftParticles = false;
  Vector4 m_vFixedDiffuse{1.0f, 1.0f, 1.0f, 1.0f};
  Vector3 m_vFixedAmbient{1.0f, 1.0f, 1.0f};
  Vector3 m_vDiffuse{1.0f, 1.0f, 1.0f};
  Vector3 m_vAmbient{1.0f, 1.0f, 1.0f};
  float m_fAlpha = 1.0f;
  float m_fBumpFactor = 1.0f;
  float m_fParallaxFactor = 0.02f;
  float m_fRefractionFactor = 0.0f;
  float m_fHemiSphereFactor = 1.0f;
  ResourceInstance* m_pAlbedo = nullptr;
  ResourceInstance* m_pNormalMap = nullptr;
  int32_t m_iBlendMode = 0;
  bool m_bDepthWrite = false;
  bool m_bDepthTest = true;
  int32_t m_iPriority = 0;

 private:
  // The pixel defines of the colour pass that follow from the settings and the targets Apply bound.
  uint64_t ColourPassPixelDefines(bool albedoSet) const;
  // Sends the light count (i0, or c39 without integer constants).
  static void SendLightCount(uint32_t count);
  // The far shadow map's constants, unit and defines when it is in use.
  void ApplyShadows(ShaderKey& vertexKey, ShaderKey& pixelKey);

  ShaderInstance* m_pVertexShader = nullptr;
  ShaderInstance* m_pPixelShader = nullptr;
  // What the last Apply bound: a define is only set when its target is there.
  bool m_bRefractionBound = false;
  bool m_bSceneDepthBound = false;
  ShaderKey m_LastVertexKey;
  ShaderKey m_LastPixelKey;
};

}  // namespace Corvane
