// The engine's lit material: Blinn lighting from up to four lights and eight
// point fills per draw, with albedo, normal, specular, emissive and
// environment maps, drawn with the built-in shaders "internal/blinnVS" and
// "internal/blinnPS" (fixed-function lighting below shader model 2).
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/render/Material.h"

namespace Corvane {

class ShaderConstantBuffer;
class ShaderInstance;

class BlinnMaterial : public Material {
  CV_CLASS(BlinnMaterial, Material)
  CV_TYPE_NAME("BlinnMaterial")
  CV_MASTER(BlinnMaterial)

 public:
  static const char* const s_aVertexDefines[];
  static const char* const s_aPixelDefines[];
  // Bits shared by both tables; light k of kind j is bit 3k + j.
  enum SharedBit : uint32_t { NO_LIGHTING = 12 };
  enum VertexBit : uint32_t { VS_NORMAL_MAP = 13 };
  enum PixelBit : uint32_t {
    ALBEDO_MAP = 13,
    NORMAL_MAP = 14,
    SPECULAR_MAP = 15,
    EMISSIVE_MAP = 16,
    ENVIRONMENT_MAP = 17,
    ENVIRONMENT_CUBE_MAP = 18,
    PARALLAX = 19,
    ALPHA_TEST = 20,
    FOG = 21,
    VERTICAL_FOG = 22,
  };
  static constexpr uint32_t MAX_MAIN_LIGHTS = 4;
  static constexpr uint32_t MAX_FILLS = 8;
  static constexpr uint32_t LIGHT_BLOCK_BYTES = 720;

  // The process-wide block every lit draw fills (the light buffer's layout).
  struct LightBlock {
    float ambient[4];         // w: the fill count when it goes through the buffer
    float lights[4][12];      // position and w, direction and cone, colour and range
    float fills[8][8];        // position and w, colour and range
    float matrices[4][16];    // never written here
  };
  static_assert(sizeof(LightBlock) == LIGHT_BLOCK_BYTES, "the light block is 720 bytes");

  // What one draw takes from the collected lights.
  struct LightChoice {
    uint32_t mainCount = 0;
    uint32_t fillCount = 0;
    int32_t kinds[MAX_MAIN_LIGHTS] = {-1, -1, -1, -1};
  };
  // Sorts the first 12 of count records (in list order) into main lights and
  // fills of block; answers which.
  static LightChoice ChooseLights(const struct LightRecord* const* records, size_t count, LightBlock& block);
  static LightBlock& SharedLightBlock();

  BlinnMaterial() = default;
  ~BlinnMaterial() override;
  const char* GetClassName() const override { return "BlinnMaterialBase"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;

  void Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) override;
  bool Apply(MaterialInstance* instance) override;
  uint32_t CreateShaders() override { return 0; }
  virtual void SetDirty() { m_bDirty = true; }
  bool isReady();

  bool IsDirty() const { return m_bDirty; }

 private:
  // The 80 bytes of the material buffer, in register order c45 to c49.
  struct MaterialBlock {
    Vector4 diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vector4 specular{1.0f, 1.0f, 1.0f, 1.0f};
    Vector3 ambient{1.0f, 1.0f, 1.0f};
    float environmentFactor = 1.0f;
    Vector3 emissive{0.0f, 0.0f, 0.0f};
    float parallax = 0.0f;
    Vector2 uvOffset{0.0f, 0.0f};
    Vector2 uvScale{1.0f, 1.0f};
  };
  // Stores one field of the material block and marks it dirty.
  template <typename T, T MaterialBlock::*FIELD>
  void SetBlockCB(const Variant* value, uint32_t element);
  // Each puts a texture into its slot.
  void SetAlbedoCB(const Variant* value, uint32_t element);
  void SetNormalMapCB(const Variant* value, uint32_t element);
  void SetSpecularMapCB(const Variant* value, uint32_t element);
  void SetEmissiveMapCB(const Variant* value, uint32_t element);
  void SetEnvironmentMapCB(const Variant* value, uint32_t element);

  MaterialBlock m_Block;
  bool m_bLighting = true;
  bool m_bFog = true;
  bool m_bAlphaTest = false;
  bool m_bAlphaBlend = false;
  ResourceInstance* m_pAlbedo = nullptr;
  ResourceInstance* m_pNormalMap = nullptr;
  ResourceInstance* m_pSpecularMap = nullptr;
  ResourceInstance* m_pEmissiveMap = nullptr;
  ResourceInstance* m_pEnvironmentMap = nullptr;
  bool m_bDirty = true;
  ShaderConstantBuffer* m_pCB = nullptr;
  ShaderConstantBuffer* m_pLightCB = nullptr;
  ShaderInstance* m_pVertexShader = nullptr;
  ShaderInstance* m_pPixelShader = nullptr;
};

}  // namespace Corvane
