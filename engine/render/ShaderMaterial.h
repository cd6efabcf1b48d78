// A material that names its shaders directly: a vertex, a geometry and a pixel
// shader, up to eight textures and eight constant vectors. It chooses no
// permutation features: drawing asks for the permutation without defines.
// The abstract class draws nothing; the back end's form binds and draws.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/render/Material.h"

namespace Corvane {

class ShaderInstance;

class ShaderMaterial : public Material {
  CV_CLASS(ShaderMaterial, Material)
  CV_TYPE_NAME("ShaderMaterial")
  CV_MASTER(ShaderMaterial)

 public:
  static constexpr uint32_t TEXTURE_SLOTS = 8;
  static constexpr uint32_t CONSTANT_SLOTS = 8;
  // The constants that reach the pixel stage: registers c16 to c18.
  static constexpr int32_t FIRST_REGISTER = 16;
  static constexpr uint32_t BOUND_CONSTANTS = 3;

  ShaderMaterial() = default;
  ~ShaderMaterial() override = default;
  const char* GetClassName() const override { return "ShaderMaterialBase"; }
  void RegisterProperties(const char* typeName) override;

  void Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) override {}
  bool Apply(MaterialInstance* instance) override { return false; }
  uint32_t CreateShaders() override { return 0; }
  // A texture slot naming the depth pre-pass's target ("PP/ColorDepth") reads the scene's depth.
  bool ReadsSceneDepth() const override;
  // One naming the refraction target ("RT/Refraction") reads the scene's copy.
  bool ReadsRefraction() const override;

  ShaderInstance* GetVertexShader() const { return m_pVertexShader; }
  ShaderInstance* GetGeometryShader() const { return m_pGeometryShader; }
  ShaderInstance* GetPixelShader() const { return m_pPixelShader; }
  ResourceInstance* GetTexture(uint32_t index) const { return index < TEXTURE_SLOTS ? m_apTextures[index] : nullptr; }
  const Vector4& GetConstant(uint32_t index) const { return m_aConstants[index < CONSTANT_SLOTS ? index : 0]; }

  void SetVertexShaderCB(const Variant* value, uint32_t element);
  void SetGeometryShaderCB(const Variant* value, uint32_t element);
  void SetPixelShaderCB(const Variant* value, uint32_t element);
  void SetTexturesCB(const Variant* value, uint32_t element);
  void SetConstantsCB(const Variant* value, uint32_t element);

 protected:
  // Whether a texture slot holds an instance of the texture of that name.
  bool HasTextureNamed(const char* name) const;

  ShaderInstance* m_pVertexShader = nullptr;
  ShaderInstance* m_pGeometryShader = nullptr;
  ShaderInstance* m_pPixelShader = nullptr;
  ResourceInstance* m_apTextures[TEXTURE_SLOTS] = {};
  Vector4 m_aConstants[CONSTANT_SLOTS] = {};
  // The bound constants changed since they were last written.
  bool m_bConstantsDirty = true;
};

}  // namespace Corvane
