#include "engine/render/ColorTexture.h"

#include "engine/foundation/Variant.h"

namespace Corvane {

void ColorTexture::RegisterProperties(const char* typeName) {
  BaseTexture::RegisterProperties(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_VECTOR4, "Color", CV_OFFSET(m_vColor), 1, MakeSetter(&ColorTexture::SetColorCB)));
}

bool ColorTexture::onLoad() {
  m_uFormat = GetNativeFormat();
  return BaseTexture::onLoad();
}

void ColorTexture::SetColorCB(const Variant* value, uint32_t element) {
  if (value) value->ToVector4(m_vColor);
  Reload();
}

}  // namespace Corvane
