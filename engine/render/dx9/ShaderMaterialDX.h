// The shader material on the Direct3D 9 renderer: binds the material's vertex
// and pixel shaders for the current vertex format with no defines, its first
// three constants as pixel registers c16 to c18 and its textures on units 0
// to 7, then draws the subset.
#pragma once
#include "engine/render/ShaderMaterial.h"

namespace Corvane {
class ShaderConstantBuffer;
}

namespace Corvane::DX9 {

class ShaderMaterialDX : public ShaderMaterial {
  CV_CLASS(ShaderMaterialDX, ShaderMaterial)
  CV_MASTER(ShaderMaterialDX)

 public:
  // 36 bytes asked for, three registers after rounding.
  static constexpr uint32_t CONSTANT_BYTES = 36;

  ShaderMaterialDX() = default;
  ~ShaderMaterialDX() override;
  const char* GetClassName() const override { return "ShaderMaterialDX"; }
  bool onLoad() override;
  void onUnload() override;
  void Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) override;

  ShaderConstantBuffer* GetConstantBuffer() const { return m_pCB; }

 private:
  ShaderConstantBuffer* m_pCB = nullptr;
};

}  // namespace Corvane::DX9
