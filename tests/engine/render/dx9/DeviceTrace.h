// Every device call in order, and at each draw the state a draw depends on:
// the world and material registers, the render states materials set and the
// bound shaders (named by their byte code's order of first appearance, so
// that two runs that make new shader objects, perhaps at the addresses of
// freed ones, compare alike).
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9.h"

namespace CorvaneTest {

struct DeviceTrace {
  Platform::D3D9::IDirect3DDevice9* pDevice = nullptr;
  bool bInside = false;
  uint32_t uDraws = 0;
  std::vector<std::string> aCalls;
  std::map<std::string, size_t> aShaderNames;

  // Records through the device layer's call trace until destroyed.
  void Start(Platform::D3D9::IDirect3DDevice9* device) {
    pDevice = device;
    Platform::D3D9::SetCallTrace(&DeviceTrace::Record, this);
  }
  void Stop() { Platform::D3D9::SetCallTrace(nullptr, nullptr); }

  static void Record(Platform::D3D9::D3D9Call call, uint32_t detail, void* user) {
    auto* self = static_cast<DeviceTrace*>(user);
    if (self->bInside) return;  // the reads below
    self->aCalls.push_back(std::string(Platform::D3D9::GetCallName(call)) + ":" + std::to_string(detail));
    if (call == Platform::D3D9::D3D9Call::DrawIndexedPrimitive) {
      ++self->uDraws;
      self->bInside = true;
      self->aCalls.push_back(self->Snapshot());
      self->bInside = false;
    }
  }

  template <class T>
  std::string ShaderName(T* shader) {
    if (!shader) return "none";
    UINT size = 0;
    shader->GetFunction(nullptr, &size);
    std::string code(size, '\0');
    if (size) shader->GetFunction(code.data(), &size);
    auto found = aShaderNames.emplace(code, aShaderNames.size());
    return "s" + std::to_string(found.first->second);
  }

  std::string Snapshot() {
    using namespace Platform::D3D9;
    std::ostringstream out;
    float registers[4 * 6];
    pDevice->GetVertexShaderConstantF(13, registers, 4);
    pDevice->GetVertexShaderConstantF(44, registers + 16, 2);
    for (float value : registers) out << value << ' ';
    for (D3DRENDERSTATETYPE state : {D3DRS_ZENABLE, D3DRS_ZFUNC, D3DRS_ZWRITEENABLE, D3DRS_ALPHABLENDENABLE,
                                     D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ALPHATESTENABLE, D3DRS_ALPHAFUNC,
                                     D3DRS_CULLMODE, D3DRS_COLORWRITEENABLE}) {
      DWORD value = 0;
      pDevice->GetRenderState(state, &value);
      out << state << '=' << value << ' ';
    }
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    pDevice->GetVertexShader(&vertex);
    pDevice->GetPixelShader(&pixel);
    out << "vs " << ShaderName(vertex) << " ps " << ShaderName(pixel);
    if (vertex) vertex->Release();
    if (pixel) pixel->Release();
    return out.str();
  }
};

}  // namespace CorvaneTest
