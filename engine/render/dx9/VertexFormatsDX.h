// Direct3D 9 vertex declarations and FVF codes, prebuilt for every vertex
// format key the renderer can ask for, so that binding a format while
// drawing is a table lookup.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/d3d9/D3D9.h"

namespace Corvane::DX9 {

class VertexFormatsDX {
 public:
  static constexpr uint32_t BUILTIN = 12;
  static constexpr uint32_t REGISTERED = 65;
  static constexpr uint32_t SECONDARY = 6;
  static constexpr uint32_t INSTANCING = 2;

  explicit VertexFormatsDX(Platform::D3D9::IDirect3DDevice9* device);
  virtual ~VertexFormatsDX();
  VertexFormatsDX(const VertexFormatsDX&) = delete;
  VertexFormatsDX& operator=(const VertexFormatsDX&) = delete;

  // The FVF code and the 12 declarations of a registered format (0x81 ...).
  virtual void CreateRegisteredFormat(uint32_t id);
  // Everything for the built-in formats, then every registered format
  // through the renderer; later registrations are then built at once.
  virtual void BuildAll();
  // Releases every declaration; the tables end empty.
  virtual void ReleaseAll();

  // The declaration of a format key (null when none could be made).
  Platform::D3D9::IDirect3DVertexDeclaration9* GetDeclaration(uint32_t key) const;
  // The FVF code of the key's primary format.
  uint32_t GetFVF(uint32_t key) const;

  // The elements of an element mask, D3DDECL_END included.
  static std::vector<Platform::D3D9::D3DVERTEXELEMENT9> BuildElements(uint32_t mask);
  static uint32_t BuildFVF(uint32_t mask);

 private:
  static uint32_t BuiltinIndex(uint32_t instancing, uint32_t primary, uint32_t secondary) {
    return instancing + 2 * primary + 24 * secondary;
  }
  static uint32_t RegisteredIndex(uint32_t instancing, uint32_t primary, uint32_t secondary) {
    return instancing + 2 * secondary + 12 * (primary & 0x7F);
  }
  Platform::D3D9::IDirect3DVertexDeclaration9* Create(uint32_t key);

  Platform::D3D9::IDirect3DDevice9* m_pDevice;
  Platform::D3D9::IDirect3DVertexDeclaration9* m_apBuiltin[INSTANCING * SECONDARY * BUILTIN] = {};
  Platform::D3D9::IDirect3DVertexDeclaration9* m_apRegistered[REGISTERED * SECONDARY * INSTANCING] = {};
  uint32_t m_aBuiltinFVF[BUILTIN] = {};
  uint32_t m_aRegisteredFVF[REGISTERED] = {};
};

}  // namespace Corvane::DX9
