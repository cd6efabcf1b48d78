// The Direct3D 9 forms of the GPU particle clouds: the master holds the
// built-in shader pair ("internal/ShaderParticleDX/VS" and ".../PS", made once
// per process from the packed text) and a constant buffer; the instance keeps
// its running time and has the master draw it.
#pragma once
#include <cstdint>

#include "engine/models/ShaderParticle.h"

namespace Corvane {
class ShaderConstantBuffer;
class ShaderInstance;
}  // namespace Corvane

namespace Corvane::DX9 {

class ShaderParticleDX : public ShaderParticle {
  CV_CLASS(ShaderParticleDX, ShaderParticle)
  CV_TYPE_NAME("ShaderParticle")
  CV_MASTER(ShaderParticleDX)

 public:
  static constexpr const char* VERTEX_SHADER = "internal/ShaderParticleDX/VS";
  static constexpr const char* PIXEL_SHADER = "internal/ShaderParticleDX/PS";
  static constexpr uint32_t CONSTANT_BYTES = 177;
  static const char* const s_aVertexDefines[];
  static const char* const s_aPixelDefines[];

  ShaderParticleDX() = default;
  ~ShaderParticleDX() override;
  const char* GetClassName() const override { return "ShaderParticleDX"; }
  bool onLoad() override;
  void onUnload() override;
  void Render(ShaderParticleInstance* instance) override;

  // The quads a draw covers: NumParticles, never more than the shared buffers hold.
  uint32_t GetDrawnQuads() const;

 private:
  ShaderInstance* m_pVertexShader = nullptr;
  // A missing shader is reported once, not at every draw.
  bool m_bShaderErrorReported = false;
  ShaderInstance* m_pPixelShader = nullptr;
  ShaderConstantBuffer* m_pConstants = nullptr;
};

class ShaderParticleInstanceDX : public ShaderParticleInstance {
  CV_CLASS(ShaderParticleInstanceDX, ShaderParticleInstance)
  CV_TYPE_NAME("ShaderParticleInstance")
  CV_MASTER(ShaderParticleInstanceDX)

 public:
  const char* GetClassName() const override { return "ShaderParticleInstanceDX"; }
  void Update() override;
  void Render() override;

  float GetTime() const { return m_fTime; }
  void SetTime(float seconds) { m_fTime = seconds; }
  // Moves the running time on by a frame step (not positive or not finite: no change).
  void Advance(double seconds);

 private:
  float m_fTime = 0.0f;
};

// Files the Direct3D 9 particle classes under their engine type names.
void RegisterParticleClassesDX(PluginNode* parent);

}  // namespace Corvane::DX9
