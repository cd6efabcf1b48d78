// The terrain's material: up to four texture layers (albedo and optional
// normal map each) blended by the terrain's layer-weight texture, lit by one
// directional light, up to 32 point and spot lights, a two-colour hemisphere and a rim
// light per layer, with fog and the game's two shadow maps; below shader
// model 2 a base texture modulated by the terrain's fixed-colour texture.
// The terrain calls Apply once per draw and Render once per visible block
// with the block's layer mask as the subset.
//
// GrassMaterial: one albedo texture, fog, point lights and the far shadow map.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/render/Material.h"
#include "engine/render/ShaderKey.h"

namespace Corvane {

class BaseTexture;
class Map;
class Renderer;
class ShaderInstance;
struct LightRecord;

class HeightmapMaterial : public Material {
  CV_CLASS(HeightmapMaterial, Material)
  CV_TYPE_NAME("HeightmapMaterial")
  CV_MASTER(HeightmapMaterial)

 public:
  static constexpr uint32_t LAYERS = 4;
  static constexpr uint32_t MAX_SORTED_LIGHTS = 64;
  static constexpr uint32_t MAX_POINT_LIGHTS = 32;
  static const char* const s_aVertexDefines[];
  static const char* const s_aPixelDefines[];
  enum VertexBit : uint32_t { VS_LIGHT0_DIRECTIONAL = 0, VS_NO_LIGHTING = 1, VS_SHADOWMAP = 2, VS_VERTEX_RIM = 3,
                              VS_WIREFRAME = 4 };
  enum PixelBit : uint32_t {
    PS_LIGHT0_DIRECTIONAL = 0,
    PS_NO_LIGHTING = 1,
    PS_LAYER0 = 2,  // layer k: LAYERk = 2 + 3k, LAYERkN = 3 + 3k, LAYERkNC = 4 + 3k
    PS_FOG = 14,
    PS_VERTICAL_FOG = 15,
    PS_SHADOWMAP = 16,
    PS_SHADOW_SPLITS = 17,
    PS_PIXEL_RIM = 18,
    PS_WIREFRAME = 19,
    PS_DRAFT = 20,
    PS_WALKABLE_SLOPES = 21,
    PS_RIM_BY_LAYER = 22,
    PS_LIT_PER_PIXEL = 23,
    PS_FULL_WEIGHT = 24,
    PS_NEAR_SHADOW = 25,
    PS_DARKER_SHADOW = 26,
  };
  // Bit 4 of a block's subset: every weight texel the draw reads holds the
  // subset's one layer at full weight and the others at 0, so the pixels take
  // the weights from a constant (c17) instead of the weight texture.
  static constexpr uint32_t FULL_WEIGHT_SUBSET = 0x10u;
  // Bits 5 and 6 of a block's subset: the draw's tiles lie wholly inside the
  // near shadow map's box (the near tap alone), or wholly outside it (the far
  // tap alone). Without either each pixel takes the near tap inside the box.
  static constexpr uint32_t NEAR_SHADOW_SUBSET = 0x20u;
  static constexpr uint32_t FAR_SHADOW_SUBSET = 0x40u;
  // The shadow tap of the world box (lo, hi) against the near shadow camera
  // (clip: its view x projection; its box clip x and y in [-1, 1], z in [0, 1]):
  // NEAR_SHADOW_SUBSET wholly inside, FAR_SHADOW_SUBSET wholly outside, else 0
  // (also for a camera that is not orthographic).
  static uint32_t ShadowTaps(const Matrix& clip, const Vector3& lo, const Vector3& hi);
  // How the pixels choose between the two shadow maps: the darker of both
  // taps (as before, tests and benchmarks compare), the near tap inside its
  // box chosen per pixel everywhere, or per run of tiles where the run lies
  // wholly on one side (the default).
  enum class SplitRule : uint8_t { Darker, PerPixel, PerRun };
  static void SetSplitRule(SplitRule rule);
  // True when the last Apply gave the pixels both shadow maps and the rule is
  // per run: clip is then the near shadow camera's view x projection.
  static bool SplitsChosenByRun(Matrix& clip);
  // Draws since the process started that took the near tap alone, and the far tap alone.
  static uint64_t GetNearTapDraws();
  static uint64_t GetFarTapDraws();

  struct Layer {
    ResourceInstance* pAlbedo = nullptr;
    ResourceInstance* pNormalMap = nullptr;
    float fBumpFactor = 1.0f;
    Vector4 vGrassColor{0.0f, 0.5f, 0.0f, 1.0f};
    Vector4 vRimColor{0.5f, 0.5f, 0.5f, 0.5f};
    float fRimPower = 2.0f;
    float fRimOffset = 0.5f;
  };

  HeightmapMaterial() = default;
  const char* GetClassName() const override { return "HeightmapMaterial"; }
  const char* GetInstanceTypeName() const override { return "HeightmapMaterialInstance"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  bool Apply(MaterialInstance* instance) override;
  void Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) override;
  bool isReady();
  uint32_t CreateShaders() override;
  // The define masks CreateShaders requests for one pass-flag value, shader model and quality.
  ShaderPermutationSet VertexPermutations(uint16_t passFlags, uint8_t shaderModel, uint8_t quality) const;
  ShaderPermutationSet PixelPermutations(uint16_t passFlags, uint8_t shaderModel, uint8_t quality) const;

  // a before b: by kind (directional, spot, point, point fill), then nearer to reference.
  static bool CompareLights(const LightRecord* a, const LightRecord* b, const Vector3& reference);
  // The pixel shader's sun registers (c10, c11) from the light's direction and
  // colour: towards the light at unit length (0 for no direction), then the colour.
  static void SunPixelConstants(const float* direction, const float* colour, float* out);
  // The keys the last Apply built.
  static const ShaderKey& GetAppliedVertexKey();
  static const ShaderKey& GetAppliedPixelKey();
  // The pixel rim sums only a block's layers when each of them has a map (on
  // unless switched off, as tests and benchmarks do to compare).
  static void SetRimByLayer(bool on);
  static bool IsRimByLayer();
  // Blocks drawn with one layer's rim alone since the process started.
  static uint64_t GetRimByLayerBlocks();
  // Where no layer bends the normal the pixels take the sun's light and the
  // rims from the vertices, and every pixel the fog's shares; on, each pixel
  // works them all out itself (tests and benchmarks compare).
  static void SetLitPerPixel(bool on);
  // A colour pass's pixel defines whose shader lights from the vertices: no
  // normal map among the layers and not switched to per pixel.
  static bool IsLitFromVertices(uint64_t pixelDefines);
  // Blocks drawn lit from their vertices since the process started.
  static uint64_t GetVertexLitBlocks();
  // Exactly one of the four layer bits.
  static bool IsSingleLayer(uint32_t layers);

  const Vector4& GetFixedColor(uint32_t index) const { return m_aFixedColors[index < LAYERS ? index : 0]; }
  const Layer& GetLayer(uint32_t index) const { return m_aLayers[index < LAYERS ? index : 0]; }

  // Setters of "Albedo"k and "NormalMap"k.
  template <uint32_t K>
  void SetAlbedoCB(const Variant* value, uint32_t element);
  template <uint32_t K>
  void SetNormalMapCB(const Variant* value, uint32_t element);
  void SetAlbedoBaseCB(const Variant* value, uint32_t element);
  // Stores the element; the current map's terrain rebuilds its colours when this is its material.
  void SetFixedColorsCB(const Variant* value, uint32_t element);

 private:
  void ApplyFixedFunction(Renderer* renderer, bool colourPass, const Map* map);
  void ApplyShaderConstants(Renderer* renderer, const Map* map);
  // Lights of the renderable into the key and the constants.
  void SendLights(Renderer* renderer, IRenderable* renderable, ShaderKey& vertexKey, ShaderKey& pixelKey);

  ShaderInstance* m_pVertexShader = nullptr;
  ShaderInstance* m_pPixelShader = nullptr;
  bool m_bFog = true;
  Vector4 m_vDiffuse{1.0f, 1.0f, 1.0f, 1.0f};
  Vector4 m_vSpecular{1.0f, 1.0f, 1.0f, 1.0f};
  Vector3 m_vAmbient{1.0f, 1.0f, 1.0f};
  float m_fSmoothness = 0.0f;
  Vector3 m_vEmissive{0.0f, 0.0f, 0.0f};
  float m_fHemiSphereFactor = 0.25f;
  Vector2 m_vUVOffset{0.0f, 0.0f};
  Vector2 m_vUVScale{1.0f, 1.0f};
  Layer m_aLayers[LAYERS];
  ResourceInstance* m_pAlbedoBase = nullptr;
  Vector4 m_aFixedColors[LAYERS] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
};

class HeightmapMaterialInstance : public MaterialInstance {
  CV_CLASS(HeightmapMaterialInstance, MaterialInstance)
  CV_TYPE_NAME("HeightmapMaterialInstance")
  CV_MASTER(HeightmapMaterialInstance)

 public:
  const char* GetClassName() const override { return "HeightmapMaterialInstance"; }
};

class GrassMaterial : public Material {
  CV_CLASS(GrassMaterial, Material)
  CV_TYPE_NAME("GrassMaterial")
  CV_MASTER(GrassMaterial)

 public:
  static const char* const s_aVertexDefines[];
  static const char* const s_aPixelDefines[];
  enum VertexBit : uint32_t { VS_SHADOWMAP = 0 };
  enum PixelBit : uint32_t { PS_ALBEDO_MAP = 0, PS_FOG = 1, PS_VERTICAL_FOG = 2, PS_SHADOWMAP = 3 };
  static constexpr uint32_t MAX_POINT_LIGHTS = 32;

  const char* GetClassName() const override { return "GrassMaterial"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  bool Apply(MaterialInstance* instance) override;
  void Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) override;
  bool isReady();
  void SetAlbedoCB(const Variant* value, uint32_t element);

 private:
  ShaderInstance* m_pVertexShader = nullptr;
  ShaderInstance* m_pPixelShader = nullptr;
  ResourceInstance* m_pAlbedo = nullptr;
};

}  // namespace Corvane
