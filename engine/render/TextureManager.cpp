/*
 * Holds the process-wide texture settings and applies changes to the textures already loaded. The
 * constructor publishes the manager in its service slot and passes the quality to ImageLoader.
 * Later, a property callback turns the incoming Variant into a value in range, stores it and
 * starts a reload. Quality and the PS3 preview share one filtered walk over the resource list,
 * while antialiasing goes through ReloadAll.
 */
#include "engine/render/TextureManager.h"

#include <cstring>

#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/ImageLoader.h"
#include "engine/render/Texture.h"

namespace Corvane {

TextureManager::TextureManager() {
  ServiceSlot<TextureManager>::Set(this);
  // Passed on here because SetQuality returns early for an unchanged value, so setting the default
  // 2 again would not reach the loader.
  ImageLoader::SetTextureQuality(m_iQuality);
}

TextureManager::~TextureManager() {
  ServiceSlot<TextureManager>::Clear(this);
}

TextureManager* TextureManager::Get() { return ServiceSlot<TextureManager>::Get(); }

void TextureManager::RegisterProperties(const char* typeName) {
  ResourceManager::RegisterProperties(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_INT, "Quality", CV_OFFSET(m_iQuality), 1, MakeSetter(&TextureManager::SetQualityCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "PreviewPS3", CV_OFFSET(m_bPreviewPS3), 1,
                                          MakeSetter(&TextureManager::SetPreviewPS3CB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "AntiAliasing", CV_OFFSET(m_iAntiAliasing), 1,
                                          MakeSetter(&TextureManager::SetAntiAliasingCB)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Import", "VOID", 1, MakeHandler(&TextureManager::ImportFN)));
}

void TextureManager::onCreate() {
  RegisterPlugin<BaseTexture>(this);
  RegisterPlugin<Texture>(this);
  RegisterPlugin<TextureInstance>(this);
}

void TextureManager::Uninit() { ResourceManager::Uninit(); }

void TextureManager::ReloadQualityTextures() {
  // Held for the whole walk, so ReloadImage runs under the shared lock.
  ScopedSharedLock hold(*this);
  for (Resource* resource : m_aResources) {
    Texture* texture = dynamic_cast<Texture*>(resource);
    // The exact type name is compared because the cast alone would also accept classes derived
    // from Texture under other names.
    if (texture && std::strcmp(texture->GetTypeName(), "Texture") == 0 && !texture->GetIgnoreQuality())
      texture->ReloadImage();
  }
}

void TextureManager::SetQuality(int32_t quality) {
  if (quality == m_iQuality) return;
  // Clamped to 0..2: 7 is stored as 2 and -1 as 0.
  m_iQuality = quality < 0 ? 0 : quality > 2 ? 2 : quality;
  // The loader gets the new quality before the reload, so the images are read again under it.
  ImageLoader::SetTextureQuality(m_iQuality);
  ReloadQualityTextures();
}

// A null value stands for the default, 2.
void TextureManager::SetQualityCB(const Variant* value, uint32_t element) { SetQuality(value ? value->ToInt() : 2); }

void TextureManager::SetPreviewPS3CB(const Variant* value, uint32_t element) {
  // A null value counts as false.
  const bool preview = value && value->ToBool();
  if (preview == m_bPreviewPS3) return;
  m_bPreviewPS3 = preview;
  ReloadQualityTextures();
}

void TextureManager::SetAntiAliasingCB(const Variant* value, uint32_t element) {
  // Null gives 2, and the result is clamped to 0..2 as for the quality, so 4 is stored as 2.
  const int32_t level = value ? value->ToInt() : 2;
  m_iAntiAliasing = level < 0 ? 0 : level > 2 ? 2 : level;
  ReloadAll();
}

Variant* TextureManager::ImportFN(Variant* result, uint32_t argc, Variant* argv) { return result; }

}  // namespace Corvane
