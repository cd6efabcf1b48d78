// The engine's unlit material: a diffuse colour, an optional texture with a
// UV offset and scale, blend, alpha-test, depth-write and fog switches, drawn
// with the built-in basic shaders ("internal/basicVS", "internal/basicPS").
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/render/Material.h"

namespace Corvane {

class BaseTexture;
class Renderer;
class ShaderConstantBuffer;
class ShaderInstance;

// The texture a material slot holds (the instance's master or the object itself), ready or not.
BaseTexture* SlotTexture(ResourceInstance* slot);
// SlotTexture when its device data exists.
BaseTexture* ReadyTexture(ResourceInstance* slot);
// Whether the slot's texture is queued, loading or waiting for its device objects.
bool TexturePending(ResourceInstance* slot);
// The lesser of the renderer's shader model and its device's (0 without a renderer).
uint8_t ActiveShaderModel();
// True while the renderer writes every colour channel (colour-write mode 1). The other modes are
// the passes that write no colour (shadow maps, the depth pre-pass); the back end gives their
// shaders the mode's pass flag, which picks the shared output of Common.hlsl.
bool IsColourPass(const Renderer* renderer);
// True in the passes that write depth as colour (modes 2 and 3, the depth pre-pass): blending
// would mix depths, so what draws there replaces the target.
bool WritesDepthAsColour(const Renderer* renderer);
// Texture matrix 0 of the fixed-function path: none for the identity offset and scale, else
// coordinates scaled, then moved by the offset times the scale.
void SetUVTextureMatrix(Renderer* renderer, const Vector2& offset, const Vector2& scale);

class BasicMaterial : public Material {
  CV_CLASS(BasicMaterial, Material)
  CV_TYPE_NAME("BasicMaterial")
  CV_MASTER(BasicMaterial)

 public:
  static const char* const s_aVertexDefines[];
  static const char* const s_aPixelDefines[];
  enum PixelBit : uint32_t { TEXTURE = 0, ALPHA_TEST = 1, FOG = 2, VERTICAL_FOG = 3 };

  BasicMaterial() = default;
  ~BasicMaterial() override;
  const char* GetClassName() const override { return "BasicMaterialBase"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;

  void Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) override;
  bool Apply(MaterialInstance* instance) override;
  uint32_t CreateShaders() override;
  bool DrawsRenderablesAlike() const override { return true; }
  bool isReady();
  // isReady of a loaded material at that shader model.
  bool IsReadyFor(uint8_t shaderModel);

  void SetUVOffsetCB(const Variant* value, uint32_t element);
  void SetUVScaleCB(const Variant* value, uint32_t element);
  void SetDiffuseCB(const Variant* value, uint32_t element);
  const Vector4& GetDiffuse() const { return m_vDiffuse; }
  // Blend mode 0 without the alpha test: what it draws replaces what lies under it.
  bool ReplacesWhatIsUnder() const { return m_iBlendMode == 0 && !m_bAlphaTest; }
  void SetTextureCB(const Variant* value, uint32_t element);

 private:
  // The 32 bytes of the constant buffer: matUV (offset, scale) and matDiffuse.
  Vector2 m_vUVOffset{0.0f, 0.0f};
  Vector2 m_vUVScale{1.0f, 1.0f};
  Vector4 m_vDiffuse{1.0f, 1.0f, 1.0f, 1.0f};
  int32_t m_iBlendMode = 0;
  bool m_bAlphaTest = false;
  bool m_bZWrite = true;
  bool m_bFog = false;
  ResourceInstance* m_pTexture = nullptr;
  bool m_bDirty = true;
  ShaderConstantBuffer* m_pCB = nullptr;
  ShaderInstance* m_pVertexShader = nullptr;
  ShaderInstance* m_pPixelShader = nullptr;
};

}  // namespace Corvane
