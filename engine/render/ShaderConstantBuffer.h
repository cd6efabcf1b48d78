// A block of shader constants (16 bytes per register) that a user fills and
// binds with Renderer::SetConstantBuffer. Users take their own buffer from the
// registered master (GetPlugin<ShaderConstantBuffer>) and end it with Release.
#pragma once
#include <cstdint>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class ShaderConstantBuffer : public PluginNode {
  CV_CLASS(ShaderConstantBuffer, PluginNode)
  CV_TYPE_NAME("ShaderConstantBuffer")
  CV_MASTER(ShaderConstantBuffer)

 public:
  ShaderConstantBuffer() = default;
  ~ShaderConstantBuffer() override;

  const char* GetClassName() const override { return "ShaderConstantBufferBase"; }

  virtual bool IsReady() { return true; }
  // Rounds size up to whole registers and takes zeroed storage of that size.
  virtual void Allocate(uint32_t size);
  // Copies length bytes, or the whole buffer when length is 0 or larger.
  virtual void Write(const void* source, uint32_t length);
  virtual void Release() { Delete(); }

  uint32_t GetBufferSize() const { return m_uSize; }
  const uint8_t* GetBytes() const { return m_pStorage; }

 private:
  uint32_t m_uSize = 0;
  uint8_t* m_pStorage = nullptr;
};

}  // namespace Corvane
