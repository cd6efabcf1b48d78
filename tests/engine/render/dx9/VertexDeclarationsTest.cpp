// Prebuilt vertex declarations and FVF codes per vertex format key.
#include "engine/render/dx9/DX9TestTree.h"

namespace CorvaneTest {
namespace {

using namespace Platform::D3D9;

// Asks twice: the null buffer call returns only the count, which sizes the vector for the second
// call. The count includes the D3DDECL_END marker, so sizes checked against it are one above the
// real elements. The pointer is dereferenced unchecked, so callers assert it non-null first.
std::vector<D3DVERTEXELEMENT9> ElementsOf(IDirect3DVertexDeclaration9* declaration) {
  UINT count = 0;
  declaration->GetDeclaration(nullptr, &count);
  std::vector<D3DVERTEXELEMENT9> elements(count);
  declaration->GetDeclaration(elements.data(), &count);
  return elements;
}

// Sizes are compared first so memcmp stays inside both arrays. D3DVERTEXELEMENT9 is 8 bytes
// without padding, so equal bytes mean equal fields.
bool SameElements(const std::vector<D3DVERTEXELEMENT9>& a, const std::vector<D3DVERTEXELEMENT9>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(D3DVERTEXELEMENT9)) == 0;
}

TEST(VertexDeclarationLayout, TangentsFollowTheTextureCoordinates) {
  const auto elements = VertexFormatsDX::BuildElements(VertexFormats::POSITION | VertexFormats::UV0 |
                                                       VertexFormats::TANGENT);
  // Three elements plus the end marker. Offsets add up the sizes before them: position takes 12
  // bytes, then the 8 byte texture coordinate puts the tangent at 20.
  ASSERT_EQ(4u, elements.size());
  EXPECT_EQ(0, elements[0].Offset);
  EXPECT_EQ(D3DDECLUSAGE_POSITION, elements[0].Usage);
  EXPECT_EQ(12, elements[1].Offset);
  EXPECT_EQ(D3DDECLUSAGE_TEXCOORD, elements[1].Usage);
  EXPECT_EQ(20, elements[2].Offset);
  EXPECT_EQ(D3DDECLUSAGE_TANGENT, elements[2].Usage);
  // Stream 0xFF is what D3DDECL_END carries.
  EXPECT_EQ(0xFF, elements[3].Stream);
}

TEST(VertexDeclarationLayout, SkinAndSecondaryStreams) {
  const auto skinned = VertexFormatsDX::BuildElements(VertexFormats::GetElementMask(9));
  ASSERT_EQ(7u, skinned.size());
  EXPECT_EQ(D3DDECLUSAGE_BLENDINDICES, skinned[4].Usage);
  // Blend indices take 16 bytes here, which moves the weights from 48 to 64.
  EXPECT_EQ(48, skinned[4].Offset);
  EXPECT_EQ(D3DDECLUSAGE_BLENDWEIGHT, skinned[5].Usage);
  EXPECT_EQ(64, skinned[5].Offset);
  // The shift binds before the OR, so the key is 0x0501: format 1 in the low byte, secondary kind
  // 5 in the next. That gives one primary element, four in stream 1 and the end marker.
  const auto wide = VertexFormatsDX::BuildElements(VertexFormats::GetElementMask(1 | 5 << 8));
  ASSERT_EQ(6u, wide.size());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(1, wide[1 + i].Stream);
    // Offsets restart at 0 in stream 1, while usage indices run from 3 to 6.
    EXPECT_EQ(16 * i, wide[1 + i].Offset);
    EXPECT_EQ(3 + i, wide[1 + i].UsageIndex);
    EXPECT_EQ(D3DDECLTYPE_FLOAT4, wide[1 + i].Type);
  }
  const auto single = VertexFormatsDX::BuildElements(VertexFormats::GetElementMask(1 | 1 << 8));
  EXPECT_EQ(D3DDECLTYPE_FLOAT1, single[1].Type);
}

TEST(VertexDeclarationLayout, FVFCodesOfTheBuiltInFormats) {
  EXPECT_EQ(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1,
            VertexFormatsDX::BuildFVF(VertexFormats::GetBuiltinMask(6)));
  EXPECT_EQ(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1,
            VertexFormatsDX::BuildFVF(VertexFormats::GetBuiltinMask(3)));
  EXPECT_EQ(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, VertexFormatsDX::BuildFVF(VertexFormats::GetBuiltinMask(9)))
      << "tangents and skin have no FVF form";
}

class VertexDeclarations : public DX9Tree {};

TEST_F(VertexDeclarations, EveryBuiltInKeyHasItsDeclaration) {
  VertexFormatsDX* formats = m_pRenderer->GetVertexFormats();
  ASSERT_NE(nullptr, formats);
  // Ids start at 1 because 0 is the empty format, checked below; secondary 0 means no second
  // stream.
  for (uint32_t id = 1; id < VertexFormatsDX::BUILTIN; ++id)
    for (uint32_t secondary = 0; secondary < VertexFormatsDX::SECONDARY; ++secondary)
      EXPECT_NE(nullptr, formats->GetDeclaration(id | secondary << 8)) << id << " " << secondary;
  EXPECT_EQ(nullptr, formats->GetDeclaration(0)) << "an empty format declares nothing";
  EXPECT_EQ(nullptr, formats->GetDeclaration(3 | 9 << 8)) << "no secondary kind 9";
  EXPECT_EQ(D3DFVF_XYZ | D3DFVF_DIFFUSE, formats->GetFVF(2));
}

TEST_F(VertexDeclarations, ASecondaryKindAddsAStreamOneElement) {
  IDirect3DVertexDeclaration9* declaration = m_pRenderer->GetVertexFormats()->GetDeclaration(0x0203);
  ASSERT_NE(nullptr, declaration);
  const auto elements = ElementsOf(declaration);
  // Key 0x0203 is format 3 with secondary kind 2: four primary elements, one in stream 1 at index
  // 4, and the end marker.
  ASSERT_EQ(6u, elements.size());
  EXPECT_EQ(1, elements[4].Stream);
  EXPECT_EQ(0, elements[4].Offset);
  EXPECT_EQ(D3DDECLTYPE_FLOAT4, elements[4].Type);
  EXPECT_EQ(D3DDECLUSAGE_TEXCOORD, elements[4].Usage);
  EXPECT_EQ(3, elements[4].UsageIndex);
}

TEST_F(VertexDeclarations, InstancingBitsSelectEqualDeclarations) {
  VertexFormatsDX* formats = m_pRenderer->GetVertexFormats();
  // 0x0083 is not registered here, so the test relies on that id already existing.
  for (uint32_t key : {0x0005u, 0x0208u, 0x0083u}) {
    IDirect3DVertexDeclaration9* plain = formats->GetDeclaration(key);
    // Bit 16 lies above both key bytes, so 0x0208 becomes 0x10208.
    IDirect3DVertexDeclaration9* instanced = formats->GetDeclaration(key | 1u << 16);
    ASSERT_NE(nullptr, plain) << std::hex << key;
    ASSERT_NE(nullptr, instanced) << std::hex << key;
    // Compares contents, not pointers, so a shared declaration and a separate equal one both pass.
    EXPECT_TRUE(SameElements(ElementsOf(plain), ElementsOf(instanced))) << std::hex << key;
  }
}

TEST_F(VertexDeclarations, TheStartUpFormatsAreRegisteredAndBuilt) {
  const uint32_t id = VertexFormats::RegisterFormat(0x7F);
  EXPECT_GE(id, 0x81u);
  EXPECT_NE(nullptr, m_pRenderer->GetVertexFormats()->GetDeclaration(id));
  EXPECT_TRUE(VertexFormats::AreDeclarationsCreated());
  // Fixed function draws (shader model 0) bind the FVF code instead.
  EXPECT_EQ(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (2u << D3DFVF_TEXCOUNT_SHIFT),
            m_pRenderer->GetVertexFormats()->GetFVF(id));
}

}  // namespace
}  // namespace CorvaneTest
