/*
 * Exposes a render target's size, format, antialiasing and sampler settings to scripts and files
 * as named properties, and keeps what is written to them in a normalised form. The size fields are
 * registered without a setter, while the other settings pass through one that replaces a null
 * value or limits the range. No device surface is made here: Resolve only forwards to the virtual
 * ResolveTarget, which does nothing in the base class.
 */
#include "engine/render/RenderTexture.h"

#include "engine/foundation/Variant.h"

namespace Corvane {

// The position of a name is its TargetFormat value ("ShadowMap" at 3 is RT_SHADOW_MAP), so both
// lists must keep the same order. The closing null marks the end, as the table is handed over
// without a count.
const char* const RenderTexture::FORMAT_NAMES[] = {
    "Color",   "DepthStencil", "DepthStencil Cube", "ShadowMap", "Color Cubemap", "Shadow Cubemap",
    "HDR_64",  "HDR_128",      "Float_16",          "Float_32",  "Float2_16",     "Float2_32",
    nullptr};

void RenderTexture::RegisterProperties(const char* typeName) {
  BaseTexture::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "SizeType", CV_OFFSET(m_iSizeType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Width", CV_OFFSET(m_fWidth), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Height", CV_OFFSET(m_fHeight), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_ENUM, "Format", CV_OFFSET(m_iFormat), 1, MakeSetter(&RenderTexture::SetFormatCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "AntiAliasing", CV_OFFSET(m_iAntiAliasing), 1,
                                          MakeSetter(&RenderTexture::SetAntiAliasingCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Filtering", CV_OFFSET(m_iFiltering), 1,
                                          MakeSetter(&RenderTexture::SetFilteringCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Addressing", CV_OFFSET(m_iAddressing), 1,
                                          MakeSetter(&RenderTexture::SetAddressingCB)));
  RegisterFunction(typeName, FunctionInfo("()", "Resolve", "VOID", 0, MakeHandler(&RenderTexture::ResolveFN)));
}

bool RenderTexture::onLoad() { return BaseTexture::onLoad(); }

// Null selects RT_COLOR. Flag 0 is rewritten on each call, so it also follows a change from a
// shadow format back to another one.
void RenderTexture::SetFormatCB(const Variant* value, uint32_t element) {
  m_iFormat = value ? value->ToEnum(FORMAT_NAMES) : RT_COLOR;
  SetFlag(0, m_iFormat == RT_SHADOW_MAP || m_iFormat == RT_SHADOW_CUBE);
}

// Limits the level to 1..16 and rounds it down to a power of two: 6 gives 4, 0 gives 1, 100 gives
// 16. Null counts as 1.
void RenderTexture::SetAntiAliasingCB(const Variant* value, uint32_t element) {
  int32_t level = value ? value->ToInt() : 1;
  level = level < 1 ? 1 : level > 16 ? 16 : level;
  int32_t pow2 = 1;
  while (pow2 * 2 <= level) pow2 *= 2;
  m_iAntiAliasing = pow2;
}

void RenderTexture::SetFilteringCB(const Variant* value, uint32_t element) {
  StoreFiltering(value, m_iFiltering);
}

void RenderTexture::SetAddressingCB(const Variant* value, uint32_t element) {
  StoreAddressing(value, m_iAddressing);
}

Variant* RenderTexture::ResolveFN(Variant* result, uint32_t argc, Variant* argv) {
  ResolveTarget();
  return result;
}

}  // namespace Corvane
