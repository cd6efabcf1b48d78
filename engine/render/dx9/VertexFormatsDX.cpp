/*
 * Turns vertex format keys into Direct3D 9 declarations and FVF codes ahead of drawing. A key
 * holds the primary format in its low 8 bits, the secondary kind in the next 8 and instancing
 * above those. Create expands a key to an element mask, BuildElements lays the mask out as
 * declaration elements, and the result is stored in the built-in or the registered table, which
 * the lookups then only read. Each filled slot owns one reference, released when the slot is
 * rebuilt or ReleaseAll runs.
 */
#include "engine/render/dx9/VertexFormatsDX.h"

#include "engine/render/Renderer.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/ShaderManagerDX.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

VertexFormatsDX::VertexFormatsDX(IDirect3DDevice9* device) : m_pDevice(device) {}

// During destruction the virtual call resolves to this class's ReleaseAll, not to an override in a
// derived class.
VertexFormatsDX::~VertexFormatsDX() { ReleaseAll(); }

std::vector<D3DVERTEXELEMENT9> VertexFormatsDX::BuildElements(uint32_t mask) {
  std::vector<D3DVERTEXELEMENT9> elements;
  WORD offset = 0;
  // Appends an element at the running offset when its bit is in the mask, so the order of the
  // calls below fixes the vertex layout. POSITION, NORMAL and UV0 land at 0, 12 and 24, 32 bytes
  // in all; vertex data must follow the same order.
  auto add = [&](uint32_t bit, BYTE type, BYTE usage, BYTE index, WORD size) {
    if (!(mask & bit)) return;
    elements.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = static_cast<WORD>(offset + size);
  };
  add(VertexFormats::POSITION, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
  add(VertexFormats::NORMAL, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
  add(VertexFormats::COLOR, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
  add(VertexFormats::COLOR2, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
  add(VertexFormats::UV0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0, 8);
  add(VertexFormats::UV1, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1, 8);
  add(VertexFormats::UV2, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 2, 8);
  add(VertexFormats::UV3, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 3, 8);
  add(VertexFormats::TANGENT, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TANGENT, 0, 16);
  // One bit adds two elements: the blend indices, stored as floats, and the weights 16 bytes after
  // them.
  if (mask & VertexFormats::SKIN) {
    elements.push_back({0, offset, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0});
    elements.push_back(
        {0, WORD(offset + 16), D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0});
    offset = static_cast<WORD>(offset + 32);
  }
  // At most one secondary kind, in stream 1 from offset 0.
  if (mask & VertexFormats::SECONDARY_1XFLOAT1) {
    elements.push_back({1, 0, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3});
  } else {
    // Each vector takes 16 bytes and the next coordinate set from 3 up: SECONDARY_2XFLOAT4 gives
    // set 3 at offset 0 and set 4 at 16. If several bits are set, the smallest kind wins.
    int vectors = 0;
    if (mask & VertexFormats::SECONDARY_1XFLOAT4) vectors = 1;
    else if (mask & VertexFormats::SECONDARY_2XFLOAT4) vectors = 2;
    else if (mask & VertexFormats::SECONDARY_3XFLOAT4) vectors = 3;
    else if (mask & VertexFormats::SECONDARY_4XFLOAT4) vectors = 4;
    for (int i = 0; i < vectors; ++i)
      elements.push_back(
          {1, WORD(16 * i), D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, BYTE(3 + i)});
  }
  elements.push_back(D3DDECL_END());
  return elements;
}

// Tangents, skinning and the secondary stream leave no trace in the code, so different masks can
// share one.
uint32_t VertexFormatsDX::BuildFVF(uint32_t mask) {
  uint32_t fvf = 0;
  if (mask & VertexFormats::POSITION) fvf |= D3DFVF_XYZ;
  if (mask & VertexFormats::NORMAL) fvf |= D3DFVF_NORMAL;
  if (mask & VertexFormats::COLOR) fvf |= D3DFVF_DIFFUSE;
  if (mask & VertexFormats::COLOR2) fvf |= D3DFVF_SPECULAR;
  // FVF holds how many coordinate sets there are, not which: UV0 with UV2 counts 2, just like UV0
  // with UV1.
  uint32_t uvs = 0;
  for (uint32_t bit : {VertexFormats::UV0, VertexFormats::UV1, VertexFormats::UV2, VertexFormats::UV3})
    if (mask & bit) ++uvs;
  return fvf | (uvs << D3DFVF_TEXCOUNT_SHIFT);
}

IDirect3DVertexDeclaration9* VertexFormatsDX::Create(uint32_t key) {
  const uint32_t mask = VertexFormats::GetElementMask(key);
  // An empty format has nothing to declare; binding it binds no declaration.
  if (mask == 0 || !m_pDevice) return nullptr;
  // UV3 and the secondary stream both claim texture coordinate 3: no declaration can hold both.
  if ((mask & VertexFormats::UV3) && (mask & VertexFormats::SECONDARY_MASK)) return nullptr;
  std::vector<D3DVERTEXELEMENT9> elements = BuildElements(mask);
  IDirect3DVertexDeclaration9* declaration = nullptr;
  if (FAILED(m_pDevice->CreateVertexDeclaration(elements.data(), &declaration))) return nullptr;
  return declaration;
}

void VertexFormatsDX::CreateRegisteredFormat(uint32_t id) {
  // The low 7 bits pick the slot: id 0x81 fills index 1.
  const uint32_t index = id & 0x7F;
  if (!(id & VertexFormats::REGISTERED_FLAG) || index >= REGISTERED) return;
  ShaderManagerDX::EnsureDeclarationShader();
  m_aRegisteredFVF[index] = BuildFVF(VertexFormats::GetElementMask(id & 0xFF));
  for (uint32_t instancing = 0; instancing < INSTANCING; ++instancing) {
    for (uint32_t secondary = 0; secondary < SECONDARY; ++secondary) {
      IDirect3DVertexDeclaration9*& slot = m_apRegistered[RegisteredIndex(instancing, id, secondary)];
      // Dropping the old declaration first lets the same id be built again without leaving a
      // reference behind.
      if (slot) slot->Release();
      // Both instancing choices have the same elements.
      slot = Create((id & 0xFF) | secondary << 8);
    }
  }
}

void VertexFormatsDX::BuildAll() {
  ShaderManagerDX::EnsureDeclarationShader();
  for (uint32_t id = 0; id < BUILTIN; ++id) m_aBuiltinFVF[id] = BuildFVF(VertexFormats::GetBuiltinMask(id));
  for (uint32_t instancing = 0; instancing < INSTANCING; ++instancing) {
    for (uint32_t secondary = 0; secondary < SECONDARY; ++secondary) {
      for (uint32_t id = 0; id < BUILTIN; ++id) {
        IDirect3DVertexDeclaration9*& slot = m_apBuiltin[BuiltinIndex(instancing, id, secondary)];
        if (slot) slot->Release();
        slot = Create(id | secondary << 8);
      }
    }
  }
  const uint32_t count = VertexFormats::GetRegisteredCount();
  Renderer* renderer = Renderer::Get();
  // Index 0 is skipped, and the second bound keeps a larger registered count from running past the
  // table.
  for (uint32_t index = 1; index < count && index < REGISTERED; ++index) {
    if (renderer)
      renderer->CreateVertexFormat(index | VertexFormats::REGISTERED_FLAG);
    else
      CreateRegisteredFormat(index | VertexFormats::REGISTERED_FLAG);
  }
  VertexFormats::SetDeclarationsCreated(true);
}

// Clearing each slot makes a repeated call harmless, such as the destructor's after an explicit
// one. The FVF tables keep their codes.
void VertexFormatsDX::ReleaseAll() {
  for (IDirect3DVertexDeclaration9*& slot : m_apBuiltin) {
    if (slot) slot->Release();
    slot = nullptr;
  }
  for (IDirect3DVertexDeclaration9*& slot : m_apRegistered) {
    if (slot) slot->Release();
    slot = nullptr;
  }
}

IDirect3DVertexDeclaration9* VertexFormatsDX::GetDeclaration(uint32_t key) const {
  const uint32_t primary = key & 0xFF;
  const uint32_t secondary = (key >> 8) & 0xFF;
  // Any bit from 16 up counts as instancing, which keeps the index at 0 or 1. Key 0x10203 splits
  // into primary 3, secondary 2 and instancing 1, so the built-in slot is 1 + 2 * 3 + 24 * 2 = 55.
  const uint32_t instancing = (key >> 16) ? 1 : 0;
  if (secondary >= SECONDARY) return nullptr;
  if (primary & VertexFormats::REGISTERED_FLAG) {
    if ((primary & 0x7F) >= REGISTERED) return nullptr;
    return m_apRegistered[RegisteredIndex(instancing, primary, secondary)];
  }
  if (primary >= BUILTIN) return nullptr;
  return m_apBuiltin[BuiltinIndex(instancing, primary, secondary)];
}

// Secondary and instancing bits play no part here. An out-of-range primary gives 0, the same as an
// empty format.
uint32_t VertexFormatsDX::GetFVF(uint32_t key) const {
  const uint32_t primary = key & 0xFF;
  if (primary & VertexFormats::REGISTERED_FLAG)
    return (primary & 0x7F) < REGISTERED ? m_aRegisteredFVF[primary & 0x7F] : 0;
  return primary < BUILTIN ? m_aBuiltinFVF[primary] : 0;
}

}  // namespace Corvane::DX9
