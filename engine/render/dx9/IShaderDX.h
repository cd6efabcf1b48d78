// What the state commit asks of a bound shader: the device shader of the
// permutation for the draw, or null while that permutation is not compiled
// (the draw is then skipped and retried).
#pragma once
#include <cstdint>

#include "platform/d3d9/D3D9.h"

namespace Corvane::DX9 {

class IShaderDX {
 public:
  virtual ~IShaderDX() = default;
  // stage 0 answers an IDirect3DVertexShader9, stage 1 an IDirect3DPixelShader9.
  // elements: the vertex format's element mask; passFlags: the colour-write code.
  virtual Platform::D3D9::IUnknown* GetVariant(int32_t stage, uint16_t elements, uint16_t passFlags,
                                               uint64_t defineMask, const char* const* defineNames) = 0;
};

}  // namespace Corvane::DX9
