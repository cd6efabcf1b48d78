/*
 * Keeps a texture's single colour as a property and finds or makes such textures by name; a
 * texture that already exists keeps its own colour.
 */
#include "engine/render/ColorTexture.h"

#include "engine/foundation/Variant.h"
#include "engine/render/TextureManager.h"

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

// A null value leaves the colour alone but still reloads.
void ColorTexture::SetColorCB(const Variant* value, uint32_t element) {
  if (value) value->ToVector4(m_vColor);
  Reload();
}

BaseTexture* FindColorTexture(const char* name, const Vector4& colour) {
  TextureManager* textures = TextureManager::Get();
  if (!textures) return nullptr;
  BaseTexture* texture = dynamic_cast<BaseTexture*>(textures->Find(name));
  if (!texture) {
    ColorTexture* made = dynamic_cast<ColorTexture*>(textures->GetOrCreate(name, "ColorTexture"));
    if (!made) return nullptr;
    // Set directly and before Load, so the first load already has the colour and SetColorCB's
    // reload is not needed.
    made->m_vColor = colour;
    made->Load();
    texture = made;
  }
  return texture->IsCreated() ? texture : nullptr;
}

}  // namespace Corvane
