/*
 * Stores the shaders, textures and constants that a material names directly, and answers which
 * scene targets its textures read. Values arrive through the property setters: shaders and
 * textures go to SetInstanceProperty with their property name and slot, while constants are copied
 * in place. Changing a constant that reaches the pixel stage raises m_bConstantsDirty.
 */
#include "engine/render/ShaderMaterial.h"

#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/render/Shader.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

void ShaderMaterial::RegisterProperties(const char* typeName) {
  Material::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "VertexShader", CV_OFFSET(m_pVertexShader), 1,
                                          MakeSetter(&ShaderMaterial::SetVertexShaderCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "GeometryShader", CV_OFFSET(m_pGeometryShader), 1,
                                          MakeSetter(&ShaderMaterial::SetGeometryShaderCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "PixelShader", CV_OFFSET(m_pPixelShader), 1,
                                          MakeSetter(&ShaderMaterial::SetPixelShaderCB)));
  // An array property: the setter is given the index of the slot to fill, from 0 to TEXTURE_SLOTS
  // - 1.
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Textures", CV_OFFSET(m_apTextures), TEXTURE_SLOTS,
                                          MakeSetter(&ShaderMaterial::SetTexturesCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "Constants", CV_OFFSET(m_aConstants), CONSTANT_SLOTS,
                                          MakeSetter(&ShaderMaterial::SetConstantsCB)));
}

// A master shader is instanced for the material, owned and loaded with it.
void ShaderMaterial::SetVertexShaderCB(const Variant* value, uint32_t) {
  SetInstanceProperty("VertexShader", &m_pVertexShader, 0, value);
}
void ShaderMaterial::SetGeometryShaderCB(const Variant* value, uint32_t) {
  SetInstanceProperty("GeometryShader", &m_pGeometryShader, 0, value);
}
void ShaderMaterial::SetPixelShaderCB(const Variant* value, uint32_t) {
  SetInstanceProperty("PixelShader", &m_pPixelShader, 0, value);
}
void ShaderMaterial::SetTexturesCB(const Variant* value, uint32_t element) {
  // An index past the last slot is ignored, so no address outside the array is formed.
  if (element < TEXTURE_SLOTS) SetInstanceProperty("Textures", &m_apTextures[element], element, value);
}

bool ShaderMaterial::HasTextureNamed(const char* name) const {
  for (ResourceInstance* texture : m_apTextures) {
    // Slots hold instances, while the name searched for belongs to the master they were made from.
    // Empty slots and instances without a master are passed over.
    const Resource* master = texture ? texture->GetMaster() : nullptr;
    if (master && master->GetName() == name) return true;
  }
  return false;
}

// The slots are searched at each call, so the answer follows a texture change with no flag to keep
// up to date.
bool ShaderMaterial::ReadsSceneDepth() const { return HasTextureNamed("PP/ColorDepth"); }
bool ShaderMaterial::ReadsRefraction() const { return HasTextureNamed("RT/Refraction"); }

void ShaderMaterial::SetConstantsCB(const Variant* value, uint32_t element) {
  // A null value leaves the constant as it was instead of zeroing it.
  if (!value || element >= CONSTANT_SLOTS) return;
  Vector4 v;
  value->ToVector4(v);
  m_aConstants[element] = v;
  // Element 2 goes to register c18 and raises the flag; elements 3 to 7 are stored but have no
  // register, so they cause no new write.
  if (element < BOUND_CONSTANTS) m_bConstantsDirty = true;
}

}  // namespace Corvane
