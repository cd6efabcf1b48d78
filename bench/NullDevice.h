// The null device the benchmarks' raw references draw on, made as the
// renderer makes its own: 800 x 600, two back buffers, windowed.
#pragma once
#include "engine/render/dx9/RendererDX.h"

namespace CorvaneBench {

inline Platform::D3D9::IDirect3DDevice9* CreateNullDevice(Platform::D3D9::IDirect3D9** d3d) {
  using namespace Platform::D3D9;
  *d3d = Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::Null);
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = 800;
  params.BackBufferHeight = 600;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.BackBufferCount = 2;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  (*d3d)->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, Corvane::DX9::RendererDX::DEVICE_FLAGS, &params, &device);
  return device;
}

}  // namespace CorvaneBench
