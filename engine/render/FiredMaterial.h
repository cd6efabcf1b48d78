// The game's surface material: per-pixel lighting by the level's lights with
// shadow maps, sky, hemisphere, rim and water values of the current level, up
// to eight texture maps and the game renderer's targets, a second material
// blended on top, per-instance tint and fade, and the game renderer's special
// passes (occluded silhouettes, bloom). Shaders "Fired/VS" and "Fired/PS".
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/render/Material.h"
#include "engine/render/RenderLights.h"
#include "engine/render/ShaderKey.h"

namespace Corvane {

class BaseTexture;
class FiredMaterialInstance;
class LightManager;
struct LightRecord;
struct ShadowReadState;
class Renderer;

class FiredMaterial : public Material {
  CV_CLASS(FiredMaterial, Material)
  CV_TYPE_NAME("FiredMaterial")
  CV_MASTER(FiredMaterial)

 public:
  static const char* const s_aVertexDefines[];
  static const char* const s_aPixelDefines[];
  enum VertexBit : uint32_t {
    VS_LIGHT0_DIRECTIONAL = 0,
    VS_NO_LIGHTING = 1,
    VS_NORMAL_MAP = 2,
    VS_IS_WATER = 3,
    VS_REFRACTION_MAP = 4,
    VS_ENVIRONMENT_MAP = 5,
    VS_SHADOWMAP = 6,
    VS_SKYDOME = 7,
    VS_OCCLUDED = 8,
    VS_NORMAL_WAVE = 9,
    VS_DECAL = 10,
    VS_DECAL_MODEL = 11,
    VS_SKIN_1BONE = 12,
  };
  enum PixelBit : uint32_t {
    PS_LIGHT0_DIRECTIONAL = 0,
    PS_NO_LIGHTING = 1,
    PS_NORMAL_MAP = 2,
    PS_ENVIRONMENT_MAP = 3,
    PS_ENV_CUBE = 4,
    PS_REFLECTION_MAP = 5,
    PS_ALPHA_TEST = 6,
    PS_FOG = 7,
    PS_VERTICAL_FOG = 8,
    PS_IS_WATER = 9,
    PS_REFRACTION_MAP = 10,
    PS_SHADOWMAP = 11,
    PS_SHADOW_SPLITS = 12,
    PS_VANISH = 13,
    PS_SKYDOME = 14,
    PS_OCCLUDED = 15,
    PS_DUAL_ALBEDO = 16,
    PS_DUAL_NORMAL = 17,
    PS_BLOOM = 18,
    PS_NORMALMAP_COMPRESSION = 19,
    PS_DECAL = 20,
    PS_DECAL_MODEL = 21,
    PS_MATERIAL_MAP = 22,
    PS_ADDITIVE = 23,
    PS_COLOR_MASK = 24,
  };
  static constexpr uint64_t Bit(uint32_t n) { return uint64_t(1) << n; }

  // "AlphaBlend" values.
  enum AlphaBlendMode : int32_t { BLEND_NONE = 0, BLEND_ALWAYS = 1, BLEND_WHILE_FADING = 2 };
  // The game renderer's pass masks of its special passes.
  static constexpr int32_t MASK_OCCLUDED = 16;
  static constexpr int32_t MASK_BLOOM = 128;
  static constexpr uint32_t MAX_SORTED_LIGHTS = 64;
  static constexpr uint32_t MAX_POINT_LIGHTS = 16;
  // The vertex formats whose permutations are compiled ahead of use (the
  // terrain's registered format is added at run time).
  static constexpr uint32_t PRECOMPILED_FORMATS[] = {4, 5, 8, 9, 10};
  // The skinned vertex format, the only one drawn with one-bone keys.
  static constexpr uint32_t SKINNED_FORMAT = 9;
  static constexpr uint32_t TERRAIN_ELEMENTS = 103;

  // The 28 floats of pixel registers c6 to c12, in register order.
  struct ColorBlock {
    Vector4 Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vector4 Specular{1.0f, 1.0f, 1.0f, 64.0f};
    Vector3 Ambient{1.0f, 1.0f, 1.0f};
    float Scatter = 0.0f;
    Vector3 Ambient2{1.0f, 1.0f, 1.0f};
    float Ambient2_Pad = 0.0f;
    Vector3 Emissive{0.0f, 0.0f, 0.0f};
    float BumpFactor = 1.0f;
    float ParallaxFactor = 0.0f;
    float ReflectionFactor = 1.0f;
    float HemiSphereFactor = 1.0f;
    float RimPower = 1.0f;
    Vector3 RimColor{1.0f, 1.0f, 1.0f};
    float RimOffset = 0.0f;
  };
  static_assert(sizeof(ColorBlock) == 28 * sizeof(float), "seven registers");

  FiredMaterial() = default;
  ~FiredMaterial() override = default;
  const char* GetClassName() const override { return "FiredMaterial"; }
  const char* GetInstanceTypeName() const override { return "FiredMaterialInstance"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  bool onLoad() override;

  void Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) override;
  bool Apply(MaterialInstance* instance) override;
  // The water reads the depth behind its surface.
  bool ReadsSceneDepth() const override { return m_bIsWater; }
  // The water binds the refraction target but its shader never reads it.
  bool ReadsRefraction() const override { return m_bRefractionMap && !m_bIsWater; }
  uint32_t CreateShaders() override;
  bool isReady();

  // Light order: kinds ranked directional, spot, point, point fill; within a
  // kind the one strictly nearer to the sort reference point first.
  static bool CompareLights(const LightRecord* a, const LightRecord* b);
  static void SetSortReference(const Vector3& point);

  // The define sets CreateShaders requests, for one pass-flag value and shader model.
  ShaderPermutationSet VertexPermutations(uint16_t passFlags, uint8_t shaderModel) const;
  ShaderPermutationSet PixelPermutations(uint16_t passFlags, uint8_t shaderModel) const;

  const ColorBlock& GetColorBlock() const { return m_Block; }
  bool GetLighting() const { return m_bLighting; }
  bool IsSky() const { return m_bIsSky; }
  int32_t GetAlphaBlend() const { return m_iAlphaBlend; }
  // How often the shader keys of a draw were chosen (a decal drawn in a run
  // of its material's decals takes the run's keys and does not count).
  uint64_t GetKeyChoiceCount() const { return m_uKeyChoices; }

  // The texture-slot setters.
  void SetAlbedoCB(const Variant* value, uint32_t element);
  void SetNormalMapCB(const Variant* value, uint32_t element);
  void SetSpecularMapCB(const Variant* value, uint32_t element);
  void SetEmissiveMapCB(const Variant* value, uint32_t element);
  void SetMaterialMapCB(const Variant* value, uint32_t element);
  void SetColorMaskMapCB(const Variant* value, uint32_t element);
  void SetEnvMapCB(const Variant* value, uint32_t element);
  void SetReflectionMapCB(const Variant* value, uint32_t element);

 private:
  // Whether the lighting path runs: a sky draws unlit whatever "Lighting" says.
  bool Lit() const { return m_bLighting && !m_bIsSky; }
  // The texture of a slot when it is on the device, else the named constant colour texture.
  BaseTexture* SlotOr(ResourceInstance* slot, const char* constant) const;
  // PS_NORMAL_MAP, with the compression bit for a normal-map compressed texture.
  uint64_t NormalMapPixelBits() const;
  // PS_ENVIRONMENT_MAP, with PS_ENV_CUBE for a cube map.
  uint64_t EnvMapPixelBits() const;
  // The colour pass's fog, material, normal, environment, reflection, refraction and dual-albedo bits.
  void ColourPassKeys(Renderer* renderer, uint64_t& vertex, uint64_t& pixel) const;
  // The keys without an instance (Apply binds them itself).
  void NoInstanceKeys(Renderer* renderer, bool colourPass, uint64_t& vertex, uint64_t& pixel) const;
  // The per-draw vertex constants c20 to c23.
  void SendMovementConstants(Renderer* renderer) const;
  // Lights, decals, shadows of the colour and depth passes; false: nothing is drawn.
  bool ChooseKeys(Renderer* renderer, FiredMaterialInstance* fired, MaterialInstance* instance,
                  IRenderable* renderable, bool colourPass, uint64_t& vertex, uint64_t& pixel);
  bool BindShaders(uint64_t vertex, uint64_t pixel);
  // The chosen lights' constants (ambient and count always) and the sun's key
  // bits; changesOnly (in a run): nothing goes out when they are as last sent.
  void SendLights(Renderer* renderer, LightManager* lights, const KeptLights* chosen, uint64_t& vertex,
                  uint64_t& pixel, bool changesOnly = false);
  // The shadow maps' keys, read matrices and textures of the colour pass,
  // with what each matrix was made of (its camera's view-projection and the
  // map's depth range).
  struct ShadowSends {
    uint64_t uVertex = 0, uPixel = 0;
    BaseTexture* apMaps[2] = {};  // null: that map is not read
    Matrix aRead[2];
    Matrix aViewProjection[2];
    float aDepthRange[2][2] = {};
  };
  ShadowSends ShadowsNow(int32_t mask, bool colourPass) const;
  // The same into now, leaving the matrix of a map not read as it was.
  void ReadShadows(int32_t mask, bool colourPass, ShadowSends& now) const;
  // The host's shadow state, when the draws of the pass read shadows at all (model: the active shader model).
  bool ShadowStateNow(int32_t mask, bool colourPass, uint8_t model, ShadowReadState& state) const;
  // The maps read in state: their keys into now, and their matrices with what they are made of.
  static void ShadowsFrom(const ShadowReadState& state, uint8_t model, ShadowSends& now);
  // Whether the maps read in state are those last sent, made of the same
  // view-projections and ranges, under the keys vertex and pixel: then
  // SendShadows would send nothing.
  bool ShadowsAsSent(const ShadowReadState& state, uint8_t model, uint64_t vertex, uint64_t pixel) const;
  // The maps' matrices and textures; changesOnly (in a run): only those that changed since last sent.
  void SendShadows(Renderer* renderer, const ShadowSends& now, bool changesOnly);
  // The keys of a decal draw that vary from decal to decal.
  struct DecalFeeds {
    bool bSkin = false, bVanish = false, bColorMask = false, bModel = false;
    bool operator==(const DecalFeeds& o) const {
      return bSkin == o.bSkin && bVanish == o.bVanish && bColorMask == o.bColorMask && bModel == o.bModel;
    }
  };
  DecalFeeds FeedsOf(Renderer* renderer, FiredMaterialInstance* fired) const;
  // A decal drawn while the renderer still holds the state the draw of the
  // decal before it left (same pass, lights, shadows and keys): only its
  // alpha, colour and box go out. False: the whole path must run.
  bool DrawDecalInRun(Renderer* renderer, FiredMaterialInstance* fired, IRenderable* renderable, uint32_t subset);
  // Notes what a decal's full draw chose (feeds: read before its draw), for the decals after it.
  void StartDecalRun(Renderer* renderer, const DecalFeeds& feeds);
  // Whether a draw of the instance may take part in a run of decals.
  bool DecalRunnable(const FiredMaterialInstance* fired, int32_t mask) const;
  // The block as drawn: tinted by the instance's colour, the bloom factor in the bloom pass.
  static ColorBlock Tinted(ColorBlock block, int32_t mask, const FiredMaterialInstance* fired);
  // The blend mode for the pass and the draw's alpha.
  void SetBlend(Renderer* renderer, bool colourPass, bool hasInstance, float alpha) const;
  // Apply with the instance already cast (fired: it as a FiredMaterialInstance, or null).
  bool ApplyWith(MaterialInstance* instance, FiredMaterialInstance* fired);
  void ApplyFixedFunction(Renderer* renderer, MaterialInstance* instance, bool colourPass, BaseTexture* albedo);
  void RenderFixedFunction(Renderer* renderer, MaterialInstance* instance, IRenderable* renderable, bool colourPass);

  ShaderInstance* m_pVertexShader = nullptr;
  ShaderInstance* m_pPixelShader = nullptr;
  // Properties
  bool m_bLighting = true;
  bool m_bFog = true;
  bool m_bIsWater = false;
  bool m_bIsSky = false;
  bool m_bTwoSided = false;
  bool m_bTerrainBlend = false;
  bool m_bDecals = false;
  bool m_bVanish = false;
  // Fixed colours
  Vector4 m_vFixedDiffuse{1.0f, 1.0f, 1.0f, 1.0f};
  Vector4 m_vFixedSpecular{0.5f, 0.5f, 0.5f, 64.0f};
  Vector3 m_vFixedAmbient{1.0f, 1.0f, 1.0f};
  // Colours, misc and rim
  ColorBlock m_Block;
  // Movement
  bool m_bNormalDislacement = false;
  float m_fWaveFactor = 0.0f;
  float m_fWaveOffset = 0.0f;
  float m_fWaveFreq = 1.0f;
  // Scroll: UVScale0, UVSpeed0, UVScale1, UVSpeed1 (vertex c22, c23)
  Vector2 m_aUV[4] = {{1.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}};
  // Textures
  bool m_bDualAlbedo = false;
  bool m_bDualNormal = false;
  ResourceInstance* m_pAlbedo = nullptr;
  ResourceInstance* m_pNormalMap = nullptr;
  ResourceInstance* m_pSpecularMap = nullptr;
  ResourceInstance* m_pEmissiveMap = nullptr;
  ResourceInstance* m_pMaterialMap = nullptr;
  ResourceInstance* m_pColorMaskMap = nullptr;
  ResourceInstance* m_pEnvMap = nullptr;
  ResourceInstance* m_pReflectionMap = nullptr;
  bool m_bRefractionMap = false;
  // Raster
  bool m_bAlphaTest = false;
  int32_t m_iAlphaBlend = BLEND_NONE;
  bool m_bAdditive = false;
  bool m_bDepthWrite = true;

  // The run of decals drawn last: what their draws share.
  struct DecalRun {
    int32_t iMask = 0;
    DecalFeeds feeds;
    uint64_t uShadowVertex = 0, uShadowPixel = 0;
    bool bLit = false;
    uint64_t uLightChanges = 0;
    uint32_t uLightCount = 0;
    bool bFirstIsSun = false;
    const LightRecord* aLights[KeptLights::CAPACITY] = {};
    ColorBlock block;
    float aHemiGround[3] = {};
    // The block tinted by tintColour, once a decal of the run was drawn.
    bool bTinted = false;
    Vector4 tintColour;
    ColorBlock tinted;
    // What the run's last decal left in the registers of alpha, block and
    // colour mask, once one was drawn in the run.
    bool bSent = false;
    float aSentFactors[4] = {};
    Vector4 sentColorMask;
    // The shadows as the last decal read them.
    ShadowSends shadows;
  };
  DecalRun m_Run;
  uint64_t m_uKeyChoices = 0;
  // The light constants as last sent.
  struct LightSends {
    float aSun[12] = {};
    float aPixel[12] = {};
    float aPoints[MAX_POINT_LIGHTS * 12];
    uint32_t uPointCount = 0;
  };
  LightSends m_SentLights;
  // Whether the chosen lights would send exactly m_SentLights.
  bool LightsAsSent(const LightManager* lights, const KeptLights* chosen) const;
  ShadowSends m_SentShadows;
  // What the last colour-pass ChooseKeys found (lights and shadow keys).
  const KeptLights* m_pChosenLights = nullptr;
  uint64_t m_uChosenShadowVertex = 0, m_uChosenShadowPixel = 0;
  // The level-adjusted block and hemisphere ground of the last ApplyWith.
  ColorBlock m_AppliedBlock;
  float m_aAppliedHemiGround[3] = {};
};

class FiredMaterialInstance : public MaterialInstance {
  CV_CLASS(FiredMaterialInstance, MaterialInstance)
  CV_TYPE_NAME("FiredMaterialInstance")
  CV_MASTER(FiredMaterialInstance)

 public:
  const char* GetClassName() const override { return "FiredMaterialInstance"; }
  void RegisterProperties(const char* typeName) override;

  // Puts a material (a master is instanced first) into the "BlendMaterial" slot; null clears it.
  void SetBlendMaterial(Scriptable* material);
  void SetBlendMaterialCB(const Variant* value, uint32_t element);
  MaterialInstance* GetBlendMaterial() const;
  // The blend material while its factor is above 0.
  MaterialInstance* GetDrawnOver() const override { return m_fFactor > 0.0f ? GetBlendMaterial() : nullptr; }

  float m_fBloomFactor = 1.0f;
  float m_fFactor = 0.0f;
  ResourceInstance* m_pBlendMaterial = nullptr;
  Vector4 m_vColor{1.0f, 1.0f, 1.0f, 1.0f};
  bool m_bRenderOccluded = false;
  Vector3 m_vRenderOccludedColor{0.0f, 1.0f, 0.0f};
  Vector4 m_vColorMaskColor{0.0f, 0.0f, 0.0f, 0.0f};
  // Written by the game's decals: position xyz, size in w (w above 0: decal permutations).
  Vector4 m_vDecal{0.0f, 0.0f, 0.0f, 0.0f};
  uint8_t m_bModelDecal = 0;
  // The lights chosen for the last drawable drawn with the instance.
  KeptLights m_KeptLights;
};

}  // namespace Corvane
